#pragma once
// The text form of fields, used by the command-line tools and by tests that drive them:
//   TYPE:TAG=VALUE      e.g.  int:speed=5   string:name=pump one   double:=42.5 (untagged)
//   TYPE[]:TAG=V1,V2    e.g.  float[]:levels=1.5,2,-3   string[]:names=a,b\,c   int[]:empty=
// TYPE is bool, byte, short, int, long, float, double or string. Bools are true/false or 1/0. In
// string arrays a backslash escapes the next character (\, for a comma, \\ for a backslash).
#include <string>

#include "ZorData.h"

namespace ZorDataText {
// Writes one field given in the form above into `data`. Throws ZorException naming what is wrong
// (unknown type, missing '=', a number out of range or not a number).
void parseField(const std::string& fieldText, ZorData& data);

// All fields in the form above, separated by spaces; string values quoted with C escapes, arrays in
// brackets: int:speed=5 string:name="pump one" float[]:levels=[1.5,2,-3]. A float or double is
// written as the shortest text that parseField reads back to the very same value (float:flow=15.6).
std::string formatFields(ZorData& data);

// `text` in double quotes, with \" \\ \n \t and \xNN for other control bytes.
std::string quote(const std::string& text);

// A number given to a tool's option, read strictly: the whole text, within [min, max] (integers:
// decimal or 0x hex; reals: finite). Throws ZorException naming `option` and the range otherwise.
int64_t parseIntegerOption(const std::string& text, int64_t min, int64_t max, const std::string& option);
double parseRealOption(const std::string& text, double min, double max, const std::string& option);

// A time stamp as UTC "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ".
std::string isoTime(int64_t nanoseconds);
}  // namespace ZorDataText
