#pragma once
// `zorbridge -check`: the two configuration lists resolved entry by entry as the bridge resolves them
// (the same wrappers, address splitting, entry reading and type tables), with every problem kept with
// its list, its position and the entry as written. Nothing of the bridge is built: no Zor factory, no
// subscription, no publication, no hot link; the bridge's own reports during a resolution become the
// problem's text instead of reaching standard output.
//
// Main thread only, with a Manager connected to the project (runCheck makes one).
#include <CharString.h>
#include <DpIdentifier.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class ConfigCheck {
 public:
  struct Problem {
    std::string list;   // "client list NAME", "publication list NAME"
    int position;       // of the entry, from 1; 0: the list itself
    std::string entry;  // as written, with the delimiter made visible
    std::string what;
  };

  // Reads the list DPE and checks each entry; an empty name checks nothing (that side is off).
  void checkClientList(const CharString& listName);
  void checkPublicationList(const CharString& listName);

  const std::vector<Problem>& getProblems() const { return problems; }
  int getEntriesChecked() const { return entriesChecked; }

  // "client list zorClients, entry 3 \"pump2.speed\": what" (entry 0: no entry part).
  static std::string format(const Problem& problem);
  // The text with the delimiter 0x1A, and every other control byte, written as \xHH.
  static std::string showBytes(std::string_view text);
  // The name of an element type as the datapoint file writes it ("float", "dyn_text").
  static std::string elementTypeName(int type);

  // The whole check for the configuration already read (Resources, ZorApiResources): loads the project
  // without its control port, checks both lists, prints every problem and a summary on standard
  // output. 0 when all is well, 1 otherwise; 1 also without a configuration file (nothing to check).
  static int runCheck();

 private:
  // The list's texts, or false (with the problem kept) when the list cannot be read.
  bool readList(const std::string& list, const CharString& listName, std::vector<std::string>& entries);
  void checkClientEntry(const std::string& list, int position, const std::string& name);
  void checkPublicationEntry(const std::string& list, int position, const std::string& text);
  void add(const std::string& list, int position, const std::string& entry, const std::string& what);

  std::vector<Problem> problems;
  int entriesChecked = 0;
  // Client DPEs already listed, by their value identifier: the position that named each first.
  std::map<DpIdentifier, int> clientPositions;
  // Publication names already listed, with the position that named each first.
  std::map<std::string, int> publicationPositions;
};
