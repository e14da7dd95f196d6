/*
 * runCheck connects a Manager without the control port, then checks each list. checkClientList and
 * checkPublicationList read their dyn_text DPE through readList and check every entry with the
 * bridge's own wrappers and parsers. A ReportCollector scoped around each wrapper resolution turns
 * the bridge's ERROR reports into the problem's text. Problems collect in order with their list
 * and position from 1, and the position maps catch duplicates across a whole list. Each problem is
 * printed, then a summary, and the exit code is 1 when any problem was kept.
 */
#include "core/ConfigCheck.h"

#include <DpIdentList.h>
#include <DynVar.h>
#include <Manager.h>
#include <Resources.h>
#include <TextVar.h>

#include <cstdio>
#include <string>

#include "client/AnswerCallBackHandler.h"
#include "client/CdpeWrapper.h"
#include "client/ZORClientManager.h"
#include "core/ZorApiResources.h"
#include "publish/pubDpeWrapper.h"
#include "publish/zorPublicationManager.h"
#include "runtime/ReportText.h"
#include "runtime/bridgeReport.h"
#include "typemap/PVSS_ZOR_TypeMap.h"

namespace {

// While it exists, the bridge's reports are kept here instead of reaching standard output; the error
// messages, without their "ERROR: unit line " prefix, are the reasons a check gives.
class ReportCollector : public ReportSink {
 public:
  // Installs itself and keeps the sink it replaced, which the destructor puts back; nested
  // collectors restore properly because scoped locals die in reverse order, and copies are deleted
  // so no sink is restored twice.
  ReportCollector() : replaced(setReportSink(this)) {}
  ~ReportCollector() { setReportSink(replaced); }
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  void write(std::string_view report) override {
    constexpr std::string_view error = "ERROR: ";
    // Reports without the error prefix, such as lifecycle lines, are dropped.
    if (report.substr(0, error.size()) != error) return;
    report.remove_prefix(error.size());
    // Example: "ERROR: ZorApiManager 88 Configuration list x is not a list of texts - ignoring\n"
    // keeps "Configuration list x is not a list of texts - ignoring".
    for (int word = 0; word < 2; ++word) {  // the unit and the line
      const size_t blank = report.find(' ');
      report.remove_prefix(blank == std::string_view::npos ? report.size() : blank + 1);
    }
    while (!report.empty() && (report.back() == '\n' || report.back() == ' ')) report.remove_suffix(1);
    // An answer item without value: the report that follows it says what was missing.
    if (report == "var is null") return;
    // Several errors from one resolution are joined into one reason.
    if (!errors.empty()) errors += "; ";
    errors += report;
  }

  std::string errors;

 private:
  ReportSink* replaced;
};

// Why a name that the wrapper could not resolve, with nothing reported, is no DPE.
std::string whyNoDpe(const std::string& name) {
  DpIdentifier id;
  // Reached only when the wrapper failed without reporting: a name that resolves to an identifier
  // exists, so it is taken for a structure.
  return Manager::getId(name.c_str(), id) ? "no value of its own (a structure)" : "no such DPE";
}

// Whether any Zor type may feed an element of this type.
bool takesSomeZorType(int elementType) {
  // A client element is usable when at least one conversion in the Zor-to-PVSS table targets its
  // type.
  for (const TConv* conversion : TMap::zorToPvsstypeConverterList)
    if (conversion->DPEtypeID == elementType) return true;
  return false;
}

bool canBePublished(int elementType) {
  try {
    // Only whether the lookup throws matters here; the converter it returns is not used.
    TMap::findDpeToZorConverterFor(elementType);
    return true;
  } catch (const BadTypeConversionException&) {
    return false;
  }
}

}  // namespace

std::string ConfigCheck::showBytes(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: the delimiter 0x1A becomes \x1A (hex[1], hex[10]); bytes from 0x80 up pass
    // unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ConfigCheck::elementTypeName(int type) { return ::elementTypeName(type); }

std::string ConfigCheck::format(const Problem& problem) {
  std::string line = problem.list;
  if (problem.position > 0) line += ", entry " + std::to_string(problem.position) + " \"" + problem.entry + "\"";
  return line + ": " + problem.what;
}

void ConfigCheck::add(const std::string& list, int position, const std::string& entry, const std::string& what) {
  // The entry is kept with its bytes already made visible, so format never prints raw control
  // bytes.
  problems.push_back(Problem{list, position, showBytes(entry), what});
}

bool ConfigCheck::readList(const std::string& list, const CharString& listName, std::vector<std::string>& entries) {
  DpIdentifier id;
  if (!Manager::getId(listName.c_str(), id)) {
    add(list, 0, "", "no such DPE in the project");
    return false;
  }
  DpElementType type = DPELEMENT_NOELEMENT;
  // When this lookup fails, type stays DPELEMENT_NOELEMENT and the entry falls into the mismatch
  // below.
  Manager::getElementType(id, type);
  if (type != DPELEMENT_DYNTEXT) {
    add(list, 0, "", "not a list of texts (dyn_text) but " + elementTypeName(type));
    return false;
  }
  DpIdentList ids;
  ids.append(id);
  CdpGetCallBackHandler handler;
  const DpVCItem* item = nullptr;
  // A failed request or an answer without an item leaves item null, and the list counts as
  // unreadable.
  if (CsimpleDPEWrapper::getValuesOfDPEs(handler, ids)) item = handler.getListOfResponses().getItem(0);
  const auto* values = item ? dynamic_cast<const DynVar*>(item->getValuePtr()) : nullptr;
  if (!values) {
    add(list, 0, "", "its value cannot be read");
    return false;
  }
  for (int i = 0; i < values->getNumberOfItems(); ++i) {
    const Variable* element = values->getAt(i);
    const auto* text = dynamic_cast<const TextVar*>(element);
    // A non-text element is kept as its formatted value, so it is still checked as an entry.
    entries.push_back(text ? text->getValue().str() : element->formatValue().str());
  }
  return true;
}

void ConfigCheck::checkClientList(const CharString& listName) {
  if (listName.isEmpty()) return;
  const std::string list = "client list " + listName.str();
  std::vector<std::string> entries;
  if (!readList(list, listName, entries)) return;
  // Positions count from 1, since 0 marks a problem with the list itself.
  for (size_t i = 0; i < entries.size(); ++i) checkClientEntry(list, static_cast<int>(i) + 1, entries[i]);
}

void ConfigCheck::checkClientEntry(const std::string& list, int position, const std::string& name) {
  ++entriesChecked;
  // Scoped to this entry, so one entry's errors never become another's reason.
  ReportCollector reports;
  CdpeWrapper dpe{CharString(name)};
  if (!dpe.revalidateDPE()) {
    add(list, position, name, reports.errors.empty() ? whyNoDpe(name) : reports.errors);
    return;
  }
  // Keyed by the resolved value identifier, so two different names for one element are caught; the
  // first position is kept, and every later one is reported against it.
  const auto [first, fresh] = clientPositions.emplace(dpe.getZORValueID(), position);
  if (!fresh) add(list, position, name, "the same DPE as entry " + std::to_string(first->second));

  CharString pubName, tagName;
  // An address without a publication part leaves pubName empty.
  CzorClientManager::splitZorAddress(dpe.getZorAddress(), pubName, tagName);
  if (pubName.isEmpty())
    add(list, position, name, "its address \"" + showBytes(dpe.getZorAddress().str()) + "\" names no publication");
  const int type = dpe.getTypeOfValueID();
  if (!takesSomeZorType(type))
    add(list, position, name, "no Zor type can be written into an element of type " + elementTypeName(type));
}

void ConfigCheck::checkPublicationList(const CharString& listName) {
  if (listName.isEmpty()) return;
  const std::string list = "publication list " + listName.str();
  std::vector<std::string> entries;
  if (!readList(list, listName, entries)) return;
  for (size_t i = 0; i < entries.size(); ++i) checkPublicationEntry(list, static_cast<int>(i) + 1, entries[i]);
}

void ConfigCheck::checkPublicationEntry(const std::string& list, int position, const std::string& text) {
  ++entriesChecked;
  PublicationEntry entry;
  std::string why;
  if (!CzorPublicationManager::readEntry(CharString(text), entry, &why)) {
    add(list, position, text, "badly formed: " + why);
    return;
  }
  // A repeated publication is reported, but its DPEs are still checked.
  const auto [first, fresh] = publicationPositions.emplace(entry.pubName, position);
  if (!fresh)
    add(list, position, text,
        "publication " + entry.pubName + " is defined by entry " + std::to_string(first->second) +
            " already: this entry is ignored");

  // Both maps are per entry: a DPE or tag may recur in another publication.
  std::map<DpIdentifier, std::string> dpes;
  std::map<std::string, std::string> tags;
  for (const auto& [name, tag] : entry.dpesAndTags) {
    ReportCollector reports;
    CpubDpeWrapper dpe{CharString(name)};
    if (!dpe.revalidateDPE()) {
      add(list, position, text, "DPE " + name + ": " + (reports.errors.empty() ? whyNoDpe(name) : reports.errors));
      continue;
    }
    const auto [same, newDpe] = dpes.emplace(dpe.getZORValueID(), name);
    if (!newDpe) add(list, position, text, "DPE " + name + " is named twice (as " + same->second + " too)");
    const int type = dpe.getTypeOfValueID();
    if (!canBePublished(type))
      add(list, position, text,
          "DPE " + name + ": an element of type " + elementTypeName(type) + " cannot be published");
    // Tags are compared only for tagged entries.
    if (!entry.untagged) {
      const auto [other, newTag] = tags.emplace(tag, name);
      if (!newTag)
        add(list, position, text, "tag " + tag + " is given to " + other->second + " and " + name + " alike");
    }
  }
}

int ConfigCheck::runCheck() {
  // Reached under -check without a file, since startup skips that problem when -check is given.
  if (Resources::getConfigFile().isEmpty()) {
    std::printf("zorbridge -check: no configuration file: give one with -config FILE (without it both sides are off)\n");
    std::fflush(stdout);
    return 1;
  }
  // Only the project is looked at: no control port that a running manager may hold.
  Resources::withoutControlPort();
  // The Manager must exist before the project is loaded, and it lives until the check returns.
  Manager manager(ManagerIdentifier(0, API_MAN, Resources::getManNum(), 0));
  Manager::connectAndStart();

  ConfigCheck check;
  check.checkClientList(ZorApiResources::getClientSourceName());
  check.checkPublicationList(ZorApiResources::getPubSourceName());
  // Names and texts come from the project: escaped, so each problem stays one line on a terminal.
  for (const Problem& problem : check.getProblems())
    std::fputs(escapedReport(format(problem) + "\n").c_str(), stdout);

  const auto side = [](const char* what, const CharString& name) {
    return name.isEmpty() ? std::string(what) + " none (off)" : std::string(what) + " " + name.str();
  };
  const CharString& config = Resources::getConfigFile();
  // Example: "zorbridge -check: FILE: client list none (off), publication list P: 3 entries, 1
  // problem".
  const std::string summary =
      "zorbridge -check: " + (config.isEmpty() ? std::string("(no configuration file)") : config.str()) + ": " +
      side("client list", ZorApiResources::getClientSourceName()) + ", " +
      side("publication list", ZorApiResources::getPubSourceName()) + ": " + std::to_string(check.getEntriesChecked()) +
      " entries, " + std::to_string(check.getProblems().size()) + " problem" +
      (check.getProblems().size() == 1 ? "" : "s") + "\n";
  std::fputs(escapedReport(summary).c_str(), stdout);
  std::fflush(stdout);
  return check.getProblems().empty() ? 0 : 1;
}
