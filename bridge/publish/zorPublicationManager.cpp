// Report texts are the system's own, kept letter for letter with their misspellings ("Badly formated"): operators and scripts match them.
#include "publish/zorPublicationManager.h"

#include <Manager.h>
#include <TextVar.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <set>
#include <string_view>

#include "publish/zorPubGroup.h"
#include "runtime/bridgeReport.h"

namespace {

// Whether the fields make an entry: none empty, and exactly three or an even number of four or more.
bool isWellFormed(const std::vector<std::string>& fields) {
  for (const std::string& field : fields)
    if (field.empty()) return false;
  return fields.size() == 3 || (fields.size() >= 4 && fields.size() % 2 == 0);
}

}  // namespace

std::map<const CharString*, CzorPubGroup*, CharStringLess>& CzorPublicationManager::publications =
    *new std::map<const CharString*, CzorPubGroup*, CharStringLess>;

CzorPublicationManager::CzorPublicationManager() = default;

CzorPublicationManager::~CzorPublicationManager() = default;

void CzorPublicationManager::extractStringsFromCompoundString(CharString& compoundString,
                                                              std::vector<std::string>& strings) {
  const std::string text = compoundString.str();
  size_t fieldStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == pubNameDelimiter[0]) {
      strings.push_back(text.substr(fieldStart, i - fieldStart));
      fieldStart = i + 1;
    } else if (i == text.size() - 1) {
      strings.push_back(text.substr(fieldStart, i + 1 - fieldStart));
    }
  }
}

bool CzorPublicationManager::readBufferTime(const std::string& field, int& bufferTime_ms) {
  size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  const size_t digitsStart = i;
  long long value = 0;
  for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
    value = value * 10 + (field[i] - '0');
    if (value > 0x7FFFFFFFLL) return false;
  }
  if (i == digitsStart || (negative && value != 0)) return false;
  bufferTime_ms = static_cast<int>(value);
  return true;
}

void CzorPublicationManager::updateConfig(const DynVar* pubConfigurations) {
  if (!pubConfigurations) return;
  for (int element = 0; element < pubConfigurations->getNumberOfItems(); ++element) {
    const Variable* item = pubConfigurations->getAt(element);
    CharString pubConf = item->isA() == TEXT_VAR ? static_cast<const TextVar*>(item)->getValue() : item->formatValue();

    std::vector<std::string> fields;
    extractStringsFromCompoundString(pubConf, fields);
    int bufferTime_ms = 0;
    if (!isWellFormed(fields) || !readBufferTime(fields[1], bufferTime_ms)) {
      reportError("zorPublicationManager", 86, "Badly formated publication configuration \"%s\"\n", pubConf.c_str());
      continue;
    }
    const CharString pubName(fields[0]);
    // A group stays as built, unless a DPE of it was deleted: then it is built again from this entry
    // once every DPE the entry names exists.
    CzorPubGroup* existing = findPublication(pubName);
    if (existing && !existing->hasDeletedDpe()) continue;

    std::vector<std::unique_ptr<CdpeMappingTuple>> owned;
    if (fields.size() == 3) {
      owned.push_back(std::make_unique<CdpeMappingTuple>(CharString(fields[2]), CdpeMappingTuple::noTag));
    } else {
      for (size_t i = 2; i + 1 < fields.size(); i += 2)
        owned.push_back(std::make_unique<CdpeMappingTuple>(CharString(fields[i]), CharString(fields[i + 1])));
    }
    // Two DPEs under one tag would leave one field for two mappings: the group could never be complete.
    const CdpeMappingTuple* twice = nullptr;
    std::set<std::string_view> tags;
    for (size_t i = 0; i < owned.size() && !twice; ++i)
      if (!tags.insert(owned[i]->getTagName().view()).second) twice = owned[i].get();
    if (twice) {
      reportError("zorPublicationManager", 98, "Tag %s is named more than once in publication %s\n",
                  twice->getTagName().c_str(), pubName.c_str());
      continue;
    }
    if (existing) {
      DpIdentifier id;
      if (!std::all_of(owned.begin(), owned.end(),
                       [&](const auto& tuple) { return Manager::getId(tuple->getDpeName().c_str(), id); }))
        continue;
      reportMessage("Rebuilding Publication group %s\n", pubName.c_str());
      publications.erase(&existing->getPubName());
      delete existing;
    }
    CvectorOfdpeMappingTuples tuples;
    for (const auto& tuple : owned) tuples.push_back(tuple.get());

    try {
      makePublication(pubName, bufferTime_ms, tuples);
    } catch (const std::exception& e) {
      // The other entries still get their groups; this one is tried again with the next list.
      reportError("zorPublicationManager", 66, "Publication %s not built: %s\n", pubName.c_str(), e.what());
    }
  }
}

bool CzorPublicationManager::makePublication(const CharString& thePubName, int theBufferTime_ms,
                                             const CvectorOfdpeMappingTuples& mappingList) {
  CzorPubGroup* group;
  try {
    group = new CzorPubGroup(thePubName, theBufferTime_ms, mappingList);
  } catch (const CPubGroupException&) {
    reportError("zorPublicationManager", 130, "Failed to create Publication group %s\n", thePubName.c_str());
    return false;
  }
  publications[&group->getPubName()] = group;
  return true;
}

CzorPubGroup* CzorPublicationManager::findPublication(const CharString& pubName) {
  auto entry = publications.find(&pubName);
  return entry == publications.end() ? nullptr : entry->second;
}

void CzorPublicationManager::destroyAllPublications() {
  for (auto entry = publications.begin(); entry != publications.end();) {
    CzorPubGroup* group = entry->second;
    entry = publications.erase(entry);
    delete group;
  }
}
