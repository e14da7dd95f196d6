/*
 * Loads a datapoint description into a ProjectModel line by line, with the keywords system, type
 * (one element type on the same line, or a block of elements closed by end), dp, value and
 * address. Loader holds the state of the type block being read and stops at the first bad line
 * with the message "FILE:LINE: what is wrong"; types, datapoints and values taken from earlier
 * lines stay in the model. Every datapoint created and every value written gets one source time,
 * the moment loading began.
 */
#include "DatapointFile.h"

#include <fstream>
#include <sstream>

#include "ElementTypes.h"
#include "TimeVar.h"
#include "ValueText.h"

namespace pvsssim {

namespace {

bool validName(std::string_view n) { return ProjectModel::validName(n); }

class Loader {
 public:
  Loader(const std::string& file, ProjectModel& model) : file_(file), model_(model) {}

  // Lines are split on '\n' with a trailing '\r' removed; a last line without a line break is
  // still handled, and text ending in '\n' gives no extra empty line. After the last line, a type
  // block still open is an error.
  bool run(std::string_view text, std::string& error) {
    TimeVar now;
    loadSec_ = now.getSeconds();
    loadMs_ = now.getMilliSeconds();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      ++lineNo_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!handleLine(line)) {
        error = file_ + ":" + std::to_string(lineNo_) + ": " + error_;
        return false;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (inType_) {
      // Reported at the last line read, naming the line where the unfinished type began.
      error = file_ + ":" + std::to_string(lineNo_) + ": type '" + type_.name + "' (line " + std::to_string(typeLine_) +
              ") has no 'end'";
      return false;
    }
    return true;
  }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool handleLine(std::string_view line) {
    ValueParser p(line);
    if (p.atEnd()) return true;
    if (p.rest()[0] == '#') return true;
    std::string keyword(p.word());
    if (inType_) return typeLine(keyword, p);
    if (keyword == "system") {
      std::string name(p.word());
      if (!validName(name)) return fail("bad system name '" + name + "'");
      // Once a datapoint exists, the system name can no longer be set.
      if (sawDatapoint_) return fail("'system' must come before the first datapoint");
      if (!p.atEnd()) return fail("unexpected text after the system name");
      model_.setSystemName(name);
      return true;
    }
    if (keyword == "type") {
      std::string name(p.word());
      if (!validName(name)) return fail("bad type name '" + name + "'");
      // Only complete types are in the model, so the type being read is checked here and its
      // elements are checked against their siblings in typeLine.
      if (model_.findType(name) >= 0) return fail("type '" + name + "' is declared twice");
      type_ = DpType();
      type_.name = name;
      // Node 0 is the type's root. With an element type on the same line, e.g. 'type Level FLOAT',
      // the root itself is that leaf and the type is added at once; a RECORD there is refused.
      type_.nodes.emplace_back();
      std::string_view simple = p.word();
      if (!simple.empty()) {
        DpElementType t = elementTypeFromName(simple);
        if (t == DPELEMENT_NOELEMENT || t == DPELEMENT_RECORD) return fail("unknown element type '" + std::string(simple) + "'");
        if (!p.atEnd()) return fail("unexpected text after the element type");
        type_.nodes[0].type = t;
        model_.addType(std::move(type_));
        return true;
      }
      inType_ = true;
      typeLine_ = lineNo_;
      // The stack of open structures starts at the root, index 0.
      open_.assign(1, 0);
      return true;
    }
    if (keyword == "dp") {
      std::string name(p.word());
      std::string typeName(p.word());
      if (!validName(name)) return fail("bad datapoint name '" + name + "'");
      if (typeName.empty()) return fail("'dp " + name + "' needs a type");
      if (!p.atEnd()) return fail("unexpected text after the type of the datapoint");
      int t = model_.findType(typeName);
      if (t < 0) return fail("unknown type '" + typeName + "'");
      if (model_.hasDatapoint(name)) return fail("datapoint '" + name + "' is declared twice");
      model_.addDatapoint(name, t, loadSec_, loadMs_);
      sawDatapoint_ = true;
      return true;
    }
    if (keyword == "value") return valueLine(p);
    if (keyword == "address") return addressLine(p);
    if (keyword == "end") return fail("'end' without 'type'");
    return fail("unknown keyword '" + keyword + "'");
  }

  // Each line inside a block declares an element under the innermost open structure, and a RECORD
  // element opens a new level. Example: 'type T', 'a INT', 's RECORD', 'b FLOAT', 'end', 'end'
  // gives nodes root, a (parent 0), s (parent 0), b (parent 2); the first end closes s, the second
  // ends the type and adds it.
  bool typeLine(const std::string& keyword, ValueParser& p) {
    if (keyword == "end") {
      if (!p.atEnd()) return fail("unexpected text after 'end'");
      open_.pop_back();
      if (open_.empty()) {
        inType_ = false;
        // A type with only its root node has no elements and is refused.
        if (type_.nodes.size() == 1) return fail("type '" + type_.name + "' has no elements");
        model_.addType(std::move(type_));
      }
      return true;
    }
    if (!validName(keyword)) return fail("bad element name '" + keyword + "'");
    std::string typeName(p.word());
    DpElementType t = elementTypeFromName(typeName);
    if (typeName.empty()) return fail("element '" + keyword + "' needs a type");
    if (t == DPELEMENT_NOELEMENT) return fail("unknown element type '" + typeName + "'");
    if (!p.atEnd()) return fail("unexpected text after the element type");
    int parent = open_.back();
    // Names only need to differ among siblings: 'x' may appear under two different structures.
    for (const TypeNode& n : type_.nodes)
      if (n.parent == parent && n.name == keyword) return fail("element '" + keyword + "' is declared twice");
    TypeNode node;
    node.name = keyword;
    node.type = t;
    node.parent = parent;
    type_.nodes.push_back(node);
    if (t == DPELEMENT_RECORD) open_.push_back(static_cast<int>(type_.nodes.size() - 1));
    return true;
  }

  bool element(ValueParser& p, DpIdentifier& id, std::string& name) {
    name = std::string(p.word());
    if (name.empty()) return fail("missing element name");
    if (!model_.resolve(name, id)) return fail("unknown element or attribute '" + name + "'");
    return true;
  }

  bool valueLine(ValueParser& p) {
    DpIdentifier id;
    std::string name;
    if (!element(p, id, name)) return false;
    // leafOf gives no state for a structure, which has no value of its own.
    if (!model_.leafOf(id)) return fail("'" + name + "' is a structure and has no value");
    DpElementType t = model_.elementTypeOf(id);
    std::string error;
    auto v = p.parseValue(variableTypeOf(t), error);
    if (!v) return fail("value of '" + name + "': " + error);
    if (!p.atEnd()) return fail("unexpected text after the value of '" + name + "'");
    // The value is parsed before this check, so a value that does not parse is reported first.
    if (id.getConfig() == CONFIG_ADDRESS) return fail("use 'address' for address configs");
    if (!model_.write(id, *v, loadSec_, loadMs_, error)) return fail("'" + name + "': " + error);
    return true;
  }

  bool addressLine(ValueParser& p) {
    DpIdentifier id;
    std::string name;
    if (!element(p, id, name)) return false;
    if (id.getConfig() != CONFIG_NONE) return fail("'address' takes an element name without config");
    LeafState* s = model_.leafOf(id);
    if (!s) return fail("'" + name + "' is a structure and has no address config");
    std::string error, what;
    std::optional<std::string> driver, reference;
    if (!parseAddressTexts(p, driver, reference, what, error)) return fail(what + " of '" + name + "': " + error);
    if (!p.atEnd()) return fail("unexpected text after the reference of '" + name + "'");
    // A null pointer passes an absent driver or reference to setAddress, which is different from
    // passing an empty text.
    CharString driverText(driver.value_or("")), referenceText(reference.value_or(""));
    ProjectModel::setAddress(*s, driver ? &driverText : nullptr, reference ? &referenceText : nullptr);
    return true;
  }

  // Held by reference: the file name must outlive the Loader, as it does in loadDatapointText.
  const std::string& file_;
  ProjectModel& model_;
  int lineNo_ = 0;
  bool inType_ = false;
  int typeLine_ = 0;
  bool sawDatapoint_ = false;
  DpType type_;
  std::vector<int> open_;  // open structures of the type being read
  std::string error_;
  long long loadSec_ = 0;
  int loadMs_ = 0;
};

}  // namespace

bool loadDatapointText(std::string_view text, const std::string& fileName, ProjectModel& model, std::string& error) {
  Loader loader(fileName, model);
  return loader.run(text, error);
}

bool loadDatapointFile(const std::string& path, ProjectModel& model, std::string& error) {
  // Read in binary and whole, so line ends reach run unchanged and run removes the '\r' of CR-LF
  // lines itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  return loadDatapointText(all.str(), path, model, error);
}

}  // namespace pvsssim
