#pragma once
// Reads a datapoint file (format in docs/pvss-datapoint-file.md) into a ProjectModel. The whole file
// is checked before anything is used: the first error is returned as "FILE:LINE: what is wrong" and the
// model is then incomplete and must be discarded.
#include <string>
#include <string_view>

#include "ProjectModel.h"

namespace pvsssim {

bool loadDatapointText(std::string_view text, const std::string& fileName, ProjectModel& model, std::string& error);
bool loadDatapointFile(const std::string& path, ProjectModel& model, std::string& error);

}  // namespace pvsssim
