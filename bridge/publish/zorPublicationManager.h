#pragma once
// The publication side's manager: turns the publication configuration list into publication groups.
// It only adds: an entry whose publication already has a group is ignored, so a changed or removed
// entry takes effect when the bridge restarts. The one exception is a group one of whose DPEs was
// deleted: it is built again from its entry at the first delivery of the list after every DPE the
// entry names exists. Main thread only; the registry has no lock.
//
// Entry format: fields separated by the byte 0x1A (pubNameDelimiter): publication name, buffer time in milliseconds
// (0 publishes on every change), then either one DPE published without tag, or pairs of DPE and tag.
#include <CharString.h>
#include <DynVar.h>

#include <map>
#include <string>
#include <vector>

#include "client/configNames.h"
#include "core/zorManager.h"
#include "publish/dpeMappingTuple.h"

class CzorPubGroup;

// One entry of the publication list, as read: the publication, its buffer time and its DPEs in order,
// each with its tag (a single DPE of a three-field entry has none).
struct PublicationEntry {
  std::string pubName;
  int bufferTime_ms = 0;
  bool untagged = false;  // three fields: one DPE published without tag
  std::vector<std::pair<std::string, std::string>> dpesAndTags;
};

class CzorPublicationManager : public CzorManager {
 public:
  // `publishInitialValues`: every group built takes the values its connect answers with (off: only
  // changes fill a group).
  explicit CzorPublicationManager(bool publishInitialValues = false);
  ~CzorPublicationManager() override;

  // Builds a group for every well-formed entry whose publication has none yet; reports badly formed
  // entries and groups that cannot be built, and goes on with the next entry. The list is lent.
  void updateConfig(const DynVar* pubConfigurations) override;

  // Builds one group and registers it; false (reported) when the group could not be built.
  static bool makePublication(const CharString& thePubName, int theBufferTime_ms,
                              const CvectorOfdpeMappingTuples& mappingList, bool takeInitialValues = false);
  // Appends the entry's fields to `strings`, in order. A trailing delimiter adds no empty field; a
  // leading one, or two in a row, give an empty field.
  static void extractStringsFromCompoundString(CharString& compoundString, std::vector<std::string>& strings);
  // Reads one entry of the list; false when it is badly formed, with the reason in `why` if given.
  static bool readEntry(const CharString& text, PublicationEntry& entry, std::string* why = nullptr);
  // Reads a buffer time field the way "%d" scans it (blanks, a sign, digits, then anything). False
  // unless it starts with a number in 0 .. 2^31-1, so that no delay can wrap round.
  static bool readBufferTime(const std::string& field, int& bufferTime_ms);

  // The group of a publication, or null.
  static CzorPubGroup* findPublication(const CharString& pubName);
  // Destroys every group and forgets it. Nothing in the bridge calls it: groups live for the process;
  // it is there for tests that build one bridge after another in one process.
  static void destroyAllPublications();

 private:
  const bool publishInitialValues;
  // Keys point at the groups' own names. Groups are never destroyed while the bridge runs.
  static std::map<const CharString*, CzorPubGroup*, CharStringLess>& publications;
};
