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
#include "core/Metrics.h"
#include "runtime/bridgeReport.h"

namespace {

// Why the fields make no entry (none empty, and exactly three or an even number of four or more);
// null when they make one.
const char* notAnEntry(const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].empty()) return i == 0 ? "the publication name is empty" : "a field is empty";
  if (fields.size() < 3) return "fewer than three fields (name, buffer time, DPE)";
  if (fields.size() > 3 && fields.size() % 2 != 0) return "a DPE without its tag (an odd number of fields)";
  return nullptr;
}

}  // namespace

std::map<const CharString*, CzorPubGroup*, CharStringLess>& CzorPublicationManager::publications =
    *new std::map<const CharString*, CzorPubGroup*, CharStringLess>;

CzorPublicationManager::CzorPublicationManager(bool publishInitialValues)
    : publishInitialValues(publishInitialValues) {}

CzorPublicationManager::~CzorPublicationManager() = default;

// A field ends at each delimiter, and the last field is taken at the text's final character only
// when that is not a delimiter. With d the delimiter, "AdBdC" gives A, B, C; "AdB" + d gives A, B;
// "dA" gives "", A; empty text adds nothing. Only the first character of pubNameDelimiter is
// matched.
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

// Overflow is checked after each digit, so the long long never wraps. "12ms" gives 12, "-0" gives
// 0, and "-5", "+", "ms" and "2147483648" give false. bufferTime_ms is written only on success.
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

// The text is copied because extractStringsFromCompoundString takes a non-const reference.
bool CzorPublicationManager::readEntry(const CharString& text, PublicationEntry& entry, std::string* why) {
  std::vector<std::string> fields;
  CharString copy(text);
  extractStringsFromCompoundString(copy, fields);
  const char* reason = notAnEntry(fields);
  // The buffer time is read only once the field layout is valid, so fields[1] exists. On either
  // failure, `entry` is left as it was.
  if (!reason && !readBufferTime(fields[1], entry.bufferTime_ms))
    reason = "the buffer time is not a number of milliseconds (0 .. 2147483647)";
  if (reason) {
    if (why) *why = reason;
    return false;
  }
  entry.pubName = fields[0];
  entry.untagged = fields.size() == 3;
  entry.dpesAndTags.clear();
  if (entry.untagged) {
    entry.dpesAndTags.emplace_back(fields[2], std::string());
  } else {
    // Pairs start at field 2: six fields give (2,3) and (4,5). notAnEntry has already rejected an
    // odd count.
    for (size_t i = 2; i + 1 < fields.size(); i += 2) entry.dpesAndTags.emplace_back(fields[i], fields[i + 1]);
  }
  return true;
}

void CzorPublicationManager::updateConfig(const DynVar* pubConfigurations) {
  if (!pubConfigurations) return;
  for (int element = 0; element < pubConfigurations->getNumberOfItems(); ++element) {
    const Variable* item = pubConfigurations->getAt(element);
    // A non-text element is formatted to text, so every element is read as an entry.
    CharString pubConf = item->isA() == TEXT_VAR ? static_cast<const TextVar*>(item)->getValue() : item->formatValue();

    PublicationEntry entry;
    if (!readEntry(pubConf, entry)) {
      reportError("zorPublicationManager", 86, "Badly formated publication configuration \"%s\"\n", pubConf.c_str());
      continue;
    }
    const CharString pubName(entry.pubName);
    // A group stays as built, unless a DPE of it was deleted: then it is built again from this entry
    // once every DPE the entry names exists.
    CzorPubGroup* existing = findPublication(pubName);
    // A group with no deleted DPE is kept even when its entry now reads differently.
    if (existing && !existing->hasDeletedDpe()) continue;

    std::vector<std::unique_ptr<CdpeMappingTuple>> owned;
    for (const auto& [dpe, tag] : entry.dpesAndTags) {
      const CharString tagName = entry.untagged ? CdpeMappingTuple::noTag : CharString(tag);
      owned.push_back(std::make_unique<CdpeMappingTuple>(CharString(dpe), tagName));
    }
    // Two DPEs under one tag would leave one field for two mappings: the group could never be complete.
    const CdpeMappingTuple* twice = nullptr;
    std::set<std::string_view> tags;
    // The first tag that is already in the set is the one reported. An untagged entry has a single
    // tuple, so its tag cannot repeat.
    for (size_t i = 0; i < owned.size() && !twice; ++i)
      if (!tags.insert(owned[i]->getTagName().view()).second) twice = owned[i].get();
    if (twice) {
      reportError("zorPublicationManager", 98, "Tag %s is named more than once in publication %s\n",
                  twice->getTagName().c_str(), pubName.c_str());
      continue;
    }
    // For a rebuild, every DPE must first resolve through Manager::getId. Otherwise the old group
    // stays as it is and the entry is tried again with the next list.
    if (existing) {
      DpIdentifier id;
      if (!std::all_of(owned.begin(), owned.end(),
                       [&](const auto& tuple) { return Manager::getId(tuple->getDpeName().c_str(), id); }))
        continue;
      reportMessage("Rebuilding Publication group %s\n", pubName.c_str());
      // The registry key points at the old group's own name, so the entry is erased before the
      // group is deleted.
      publications.erase(&existing->getPubName());
      delete existing;
    }
    // The tuples are only lent to makePublication; `owned` frees them at the end of this
    // iteration.
    CvectorOfdpeMappingTuples tuples;
    for (const auto& tuple : owned) tuples.push_back(tuple.get());

    // makePublication itself catches only CPubGroupException; any other std::exception from
    // building is reported here.
    try {
      makePublication(pubName, entry.bufferTime_ms, tuples, publishInitialValues);
    } catch (const std::exception& e) {
      // The other entries still get their groups; this one is tried again with the next list.
      reportError("zorPublicationManager", 66, "Publication %s not built: %s\n", pubName.c_str(), e.what());
    }
  }
  // Counted once the groups are built: a scrape (or /health) that sees the list applied sees its groups.
  metrics::publicationListApplied();
}

bool CzorPublicationManager::makePublication(const CharString& thePubName, int theBufferTime_ms,
                                             const CvectorOfdpeMappingTuples& mappingList, bool takeInitialValues) {
  CzorPubGroup* group;
  try {
    group = new CzorPubGroup(thePubName, theBufferTime_ms, mappingList, takeInitialValues);
  } catch (const CPubGroupException&) {
    reportError("zorPublicationManager", 130, "Failed to create Publication group %s\n", thePubName.c_str());
    return false;
  }
  // The key is the group's own name. If a group of that name were still registered, its value
  // would be replaced, and that group would no longer be found.
  publications[&group->getPubName()] = group;
  return true;
}

CzorPubGroup* CzorPublicationManager::findPublication(const CharString& pubName) {
  // A lookup with the address of the caller's name works because CharStringLess compares the
  // names, not the pointers.
  auto entry = publications.find(&pubName);
  return entry == publications.end() ? nullptr : entry->second;
}

void CzorPublicationManager::destroyAllPublications() {
  for (auto entry = publications.begin(); entry != publications.end();) {
    CzorPubGroup* group = entry->second;
    // Each entry is erased before its group is deleted, because its key points into the group.
    entry = publications.erase(entry);
    delete group;
  }
}
