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

class CzorPublicationManager : public CzorManager {
 public:
  CzorPublicationManager();
  ~CzorPublicationManager() override;

  // Builds a group for every well-formed entry whose publication has none yet; reports badly formed
  // entries and groups that cannot be built, and goes on with the next entry. The list is lent.
  void updateConfig(const DynVar* pubConfigurations) override;

  // Builds one group and registers it; false (reported) when the group could not be built.
  static bool makePublication(const CharString& thePubName, int theBufferTime_ms,
                              const CvectorOfdpeMappingTuples& mappingList);
  // Appends the entry's fields to `strings`, in order. A trailing delimiter adds no empty field; a
  // leading one, or two in a row, give an empty field.
  static void extractStringsFromCompoundString(CharString& compoundString, std::vector<std::string>& strings);
  // Reads a buffer time field the way "%d" scans it (blanks, a sign, digits, then anything). False
  // unless it starts with a number in 0 .. 2^31-1, so that no delay can wrap round.
  static bool readBufferTime(const std::string& field, int& bufferTime_ms);

  // The group of a publication, or null.
  static CzorPubGroup* findPublication(const CharString& pubName);
  // Destroys every group and forgets it. Nothing in the bridge calls it: groups live for the process;
  // it is there for tests that build one bridge after another in one process.
  static void destroyAllPublications();

 private:
  // Keys point at the groups' own names. Groups are never destroyed while the bridge runs.
  static std::map<const CharString*, CzorPubGroup*, CharStringLess>& publications;
};
