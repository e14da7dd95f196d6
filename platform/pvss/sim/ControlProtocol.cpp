/*
 * Carries out one control request per call: handleLine splits the line with ValueParser,
 * dispatches on its first word and fills `replies`, ending with an OK or ERR line. Names are
 * resolved through attribute, or nextAttribute for the name chains of mset and mget, against the
 * SimulatedProject singleton, which does the reading, writing, listing, address changes and watch
 * bookkeeping. Watches a session holds are kept in watches_, keyed by full attribute name, and the
 * destructor removes every one still there. An error answers the request and keeps the connection
 * open; only quit returns false.
 */
#include "ControlProtocol.h"

#include "ElementTypes.h"
#include "ValueText.h"

namespace pvsssim {

namespace {
// Sent in this order by 'help', each line starting with HELP so that a client can tell them from
// the closing OK; indented HELP lines continue the entry above them.
const char* const helpLines[] = {
    "HELP get NAME                    the value of an attribute (a bare element: its _original.._value)",
    "HELP set NAME VALUE [at TIME]    writes an attribute, with the current time or TIME as source time",
    "HELP mset NAME VALUE [NAME VALUE]... [at TIME]",
    "HELP                                 writes all at once with one source time, or nothing; a NAME",
    "HELP                                 :_config.._attribute means that attribute of the element before",
    "HELP mget NAME [NAME]...         a VALUE line per name (read at one moment), then OK and the count",
    "HELP list [PATTERN]              datapoint elements matching the pattern (* and ?), with their types",
    "HELP dpcreate NAME TYPE          creates a datapoint of a declared type",
    "HELP dpdelete NAME               deletes a datapoint; its connects and watches end",
    "HELP address ELEMENT DRIVER [REFERENCE]",
    "HELP                                 gives the element an address config (quoted texts; '-' for no driver)",
    "HELP unaddress ELEMENT           takes the element's address config away",
    "HELP watch NAME                  a CHANGE line with value and source time on every write of NAME",
    "HELP unwatch NAME                ends a watch",
    "HELP quit                        closes the connection",
};
}  // namespace

ControlSession::~ControlSession() {
  for (auto& [name, id] : watches_) SimulatedProject::instance().removeWatch(id);
}

// Fails on an empty name, an unknown name or a bare structure element. A bare leaf element is
// widened to its _original.._value attribute, while a name that already carries a config is kept
// as given. `fullName` is the project's own spelling of the result; it keys watches_ and labels
// replies, so two spellings of one attribute meet in one entry.
bool ControlSession::attribute(std::string_view name, DpIdentifier& id, std::string& fullName, std::string& error) {
  SimulatedProject& project = SimulatedProject::instance();
  if (name.empty()) {
    error = "missing name";
    return false;
  }
  if (!project.getId(name, id)) {
    error = "unknown name " + std::string(name);
    return false;
  }
  if (id.getConfig() == CONFIG_NONE) {
    if (project.getElementType(id) == DPELEMENT_RECORD) {
      error = std::string(name) + " is a structure";
      return false;
    }
    id.setConfig(CONFIG_ORIGINAL);
    id.setAttr(ATTR_VALUE);
  }
  project.getName(id, fullName);
  return true;
}

// Example: in 'mget E.a :_original.._stime F.b', the second word becomes 'E.a:_original.._stime'
// (with E.a as the project spells it), and F.b then replaces the remembered element. A ':' word
// with no name before it fails.
bool ControlSession::nextAttribute(std::string_view word, std::string& element, DpIdentifier& id,
                                   std::string& fullName, std::string& error) {
  std::string name(word);
  if (!name.empty() && name[0] == ':') {
    if (element.empty()) {
      error = "no element before " + name;
      return false;
    }
    name = element + name;
  }
  if (!attribute(name, id, fullName, error)) return false;
  // Config and attribute are cleared so that `element` holds only the element's name; the next ':'
  // word appends to the element, not to a whole attribute name.
  DpIdentifier elementId = id;
  elementId.setConfig(CONFIG_NONE);
  elementId.setAttr(ATTR_NONE);
  SimulatedProject::instance().getName(elementId, element);
  return true;
}

// Every pair is parsed and checked before anything is written, and all of them go to writeAll in
// one call, so a bad name or value anywhere writes nothing. Without 'at' the TimeVar keeps its
// default value, which the help text describes as the current time.
bool ControlSession::multiSet(ValueParser& p, std::vector<std::string>& replies) {
  SimulatedProject& project = SimulatedProject::instance();
  DpIdValueList list;
  TimeVar time;
  std::string element, fullName, error;
  while (!p.atEnd()) {
    std::string_view word = p.word();
    // A word that is exactly 'at' always ends the pairs, so an element named 'at' cannot be
    // written through mset; the time must be the last thing on the line.
    if (word == "at") {
      long long sec = 0;
      int ms = 0;
      if (!p.parseTime(sec, ms, error)) return fail(replies, error);
      if (!p.atEnd()) return fail(replies, "unexpected text after the time");
      time.setValue(sec, ms);
      break;
    }
    DpIdentifier id;
    if (!nextAttribute(word, element, id, fullName, error)) return fail(replies, error);
    VariableType kind = variableTypeOf(project.getElementType(id));
    // NO_VAR is the element's type with no value kind that a request could write.
    if (kind == NO_VAR) return fail(replies, fullName + " cannot be written");
    auto value = p.parseValue(kind, error);
    if (!value) return fail(replies, "value of " + fullName + ": " + error);
    list.appendItem(id, value.release());
  }
  // Reached by 'mset' alone or 'mset at TIME': nothing has been written yet.
  if (list.getNumberOfItems() == 0) return fail(replies, "mset takes NAME VALUE pairs");
  if (!project.writeAll(time, list, error)) return fail(replies, error);
  replies.push_back("OK " + std::to_string(list.getNumberOfItems()));
  return true;
}

// Names are resolved one by one and the first failure answers with ERR before anything is read;
// then all values come from a single readAll.
bool ControlSession::multiGet(ValueParser& p, std::vector<std::string>& replies) {
  DpIdentList list;
  std::vector<std::string> names;
  std::string element, fullName, error;
  while (!p.atEnd()) {
    DpIdentifier id;
    if (!nextAttribute(p.word(), element, id, fullName, error)) return fail(replies, error);
    list.append(id);
    names.push_back(fullName);
  }
  if (names.empty()) return fail(replies, "mget takes one or more names");
  // Read under one lock: the values of one moment.
  auto answer = SimulatedProject::instance().readAll(list);
  AnswerGroup* group = answer->getFirstGroup();
  size_t i = 0;
  // Each answer item is labelled with names[i], the full name collected in the same order as the
  // ids went into the list; an item without a value gives a VALUE line with the name only.
  for (AnswerItem* item = group->getFirstItem(); item; item = group->getNextItem(), ++i) {
    const Variable* v = item->getValuePtr();
    replies.push_back("VALUE " + names[i] + (v ? " " + v->formatValue().str() : std::string()));
  }
  replies.push_back("OK " + std::to_string(names.size()));
  return true;
}

// Both forms take an element name with no config. 'unaddress' accepts nothing after it; 'address'
// takes the driver and reference texts, and either may stay unset in the optionals, which
// setAddress receives as they are.
bool ControlSession::addressRequest(const std::string& command, ValueParser& p, std::vector<std::string>& replies) {
  SimulatedProject& project = SimulatedProject::instance();
  std::string name(p.word()), error, what;
  DpIdentifier element;
  if (name.empty()) return fail(replies, command + " takes an element name");
  if (!project.getId(name, element)) return fail(replies, "unknown name " + name);
  if (element.getConfig() != CONFIG_NONE) return fail(replies, command + " takes an element name without config");
  if (command == "unaddress") {
    if (!p.atEnd()) return fail(replies, "unaddress takes one element name");
    if (!project.removeAddress(element, error)) return fail(replies, error);
  } else {
    std::optional<std::string> driver, reference;
    if (p.atEnd()) return fail(replies, "address takes an element, a driver identifier and a reference");
    if (!parseAddressTexts(p, driver, reference, what, error)) return fail(replies, what + ": " + error);
    if (!p.atEnd()) return fail(replies, "unexpected text after the reference");
    if (!project.setAddress(element, driver, reference, error)) return fail(replies, error);
  }
  replies.push_back("OK");
  return true;
}

// Returns true so that callers can write 'return fail(...)': the request is answered with ERR and
// the connection stays open.
bool ControlSession::fail(std::vector<std::string>& replies, const std::string& why) {
  replies.push_back("ERR " + why);
  return true;
}

// Only the last reply is escaped, and only when it is an ERR line; VALUE, DPE and other lines
// before it pass unchanged.
bool ControlSession::handleLine(std::string_view line, std::vector<std::string>& replies) {
  bool keep = handleRequest(line, replies);
  // Error lines quote parts of the request; whatever bytes it held, they reach a terminal escaped.
  if (!replies.empty() && replies.back().rfind("ERR ", 0) == 0) replies.back() = shownBytes(replies.back());
  return keep;
}

bool ControlSession::handleRequest(std::string_view line, std::vector<std::string>& replies) {
  SimulatedProject& project = SimulatedProject::instance();
  ValueParser p(line);
  std::string command(p.word());
  std::string error, fullName;
  DpIdentifier id;
  // Same contract as the static fail: true keeps the connection.
  auto fail = [&](const std::string& why) {
    replies.push_back("ERR " + why);
    return true;
  };

  if (command.empty()) return fail("empty request");
  if (command == "quit") {
    replies.push_back("OK bye");
    return false;
  }
  if (command == "help") {
    for (const char* h : helpLines) replies.emplace_back(h);
    replies.push_back("OK");
    return true;
  }
  if (command == "list") {
    std::string pattern(p.word());
    if (!p.atEnd()) return fail("list takes one pattern");
    // No pattern lists every datapoint element.
    if (pattern.empty()) pattern = "*";
    std::vector<std::pair<std::string, DpElementType>> found;
    project.list(pattern, found);
    for (auto& [name, type] : found) replies.push_back("DPE " + name + " " + elementTypeName(type));
    replies.push_back("OK " + std::to_string(found.size()));
    return true;
  }
  if (command == "dpcreate") {
    std::string name(p.word()), type(p.word());
    // The name is the first word, so an empty type also covers a request with no name at all.
    if (type.empty() || !p.atEnd()) return fail("dpcreate takes a name and a type");
    if (!project.createDatapoint(name, type, error)) return fail(error);
    replies.push_back("OK");
    return true;
  }
  if (command == "dpdelete") {
    std::string name(p.word());
    if (name.empty() || !p.atEnd()) return fail("dpdelete takes one name");
    if (!project.deleteDatapoint(name, error)) return fail(error);
    replies.push_back("OK");
    return true;
  }
  if (command == "address" || command == "unaddress") return addressRequest(command, p, replies);
  // The three share name resolution, so unwatch finds a watch by the same full name that watch
  // stored, however the client spelled it.
  if (command == "get" || command == "watch" || command == "unwatch") {
    std::string name(p.word());
    if (!p.atEnd()) return fail(command + " takes one name");
    if (!attribute(name, id, fullName, error)) return fail(error);
    // A watch ends by itself when its datapoint is deleted.
    if (auto dead = watches_.find(fullName); dead != watches_.end() && !project.hasWatch(dead->second)) watches_.erase(dead);
    if (command == "get") {
      auto v = project.read(id);
      if (!v) return fail(fullName + " cannot be read");
      replies.push_back("OK " + v->formatValue().str());
      return true;
    }
    if (command == "watch") {
      if (watches_.count(fullName)) return fail("already watching " + fullName);
      uint32_t watchId = project.addWatch(id, this);
      // A watch id of 0 means the project refused the watch; nothing is stored then.
      if (!watchId) return fail(fullName + " cannot be watched");
      watches_.emplace(fullName, watchId);
      replies.push_back("OK watching " + fullName);
      return true;
    }
    auto it = watches_.find(fullName);
    if (it == watches_.end()) return fail("not watching " + fullName);
    project.removeWatch(it->second);
    watches_.erase(it);
    replies.push_back("OK");
    return true;
  }
  if (command == "mset") return multiSet(p, replies);
  if (command == "mget") return multiGet(p, replies);
  if (command == "set") {
    std::string name(p.word());
    if (!attribute(name, id, fullName, error)) return fail(error);
    VariableType kind = variableTypeOf(project.getElementType(id));
    if (kind == NO_VAR) return fail(fullName + " cannot be written");
    auto value = p.parseValue(kind, error);
    if (!value) return fail("value of " + fullName + ": " + error);
    TimeVar time;
    if (!p.atEnd()) {
      // The position is taken before reading the word so that the error quotes the leftover text
      // as the client sent it.
      size_t extra = p.pos();
      if (p.word() != "at") return fail("unexpected text after the value: " + std::string(line.substr(extra)));
      long long sec = 0;
      int ms = 0;
      if (!p.parseTime(sec, ms, error)) return fail(error);
      if (!p.atEnd()) return fail("unexpected text after the time");
      time.setValue(sec, ms);
    }
    // Without 'at' the default TimeVar is passed, as in multiSet.
    if (!project.writeOne(id, *value, time, error)) return fail(fullName + ": " + error);
    replies.push_back("OK");
    return true;
  }
  return fail("unknown request '" + command + "' (try help)");
}

}  // namespace pvsssim
