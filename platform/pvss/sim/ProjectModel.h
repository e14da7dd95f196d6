#pragma once
// The structure and the current state of the simulated project: datapoint types (trees of elements),
// datapoints, one state record per leaf element, and the name index. The structure is fixed once the
// datapoint file is loaded; the leaf states change. ProjectModel itself has no lock: SimulatedProject
// guards the states with its mutex; the structure is read without one.
//
// Identifiers: dp = datapoint number (1-based), element = node number inside its type (0 = the
// datapoint's root), config/attribute = the codes below. Every leaf has the configs _original, _online
// and _address; _online reads what _original holds (no driver sits between them here).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CharString.h"
#include "DpElementType.h"
#include "DpIdentifier.h"
#include "NameIndex.h"
#include "Variable.h"

namespace pvsssim {

enum ConfigCode : uint16_t { CONFIG_NONE = 0, CONFIG_ORIGINAL = 1, CONFIG_ONLINE = 2, CONFIG_ADDRESS = 3 };
enum AttrCode : uint16_t {
  ATTR_NONE = 0,
  ATTR_VALUE = 1,
  ATTR_STIME = 2,
  ATTR_INVALID = 3,
  ATTR_EXP_INV = 4,
  ATTR_USERBIT1 = 11,  // .. ATTR_USERBIT1 + 7 for _userbit8
  ATTR_TYPE = 21,
  ATTR_DRV_IDENT = 22,
  ATTR_REFERENCE = 23,
};

// _address.._type of an element with an address config (0 without one).
constexpr int ADDRESS_CONFIG_TYPE = 16;

// Which configs a write touched, as a bit mask.
enum ConfigMask : uint8_t { MASK_VALUE_CONFIGS = 1, MASK_ADDRESS = 2 };
inline uint8_t maskOfConfig(uint16_t config) { return config == CONFIG_ADDRESS ? MASK_ADDRESS : MASK_VALUE_CONFIGS; }

struct TypeNode {
  std::string name;  // "" for the root
  std::string path;  // "state.code"; "" for the root
  DpElementType type = DPELEMENT_RECORD;
  int parent = -1;
  int leaf = -1;  // index among the type's leaves; -1 for a structure
};

struct DpType {
  std::string name;
  std::vector<TypeNode> nodes;  // [0] is the root
  int leafCount = 0;
};


// Who is told about writes to a leaf: a connect or a control-port watch.
struct LeafSubscriber {
  uint32_t id;
  uint8_t mask;  // configs whose writes concern it
};

struct LeafState {
  DpElementType type = DPELEMENT_NOELEMENT;
  std::unique_ptr<Variable> value;  // of the element type's kind
  long long stimeSeconds = 0;
  int stimeMillis = 0;
  bool expInv = false;
  uint8_t userBits = 0;
  int addressType = 0;
  bool hasDriver = false;
  bool hasReference = false;
  CharString driver;
  CharString reference;
  std::vector<LeafSubscriber> connects;
  std::vector<LeafSubscriber> watches;
};

struct Datapoint {
  std::string name;
  int type = 0;
  // A deleted datapoint keeps its number (identifiers are not given out again) but names nothing.
  bool deleted = false;
  // Its own buffer, so pointers to leaf states stay valid while other datapoints come and go.
  std::vector<LeafState> leaves;
};

// Which element an identifier names, resolved.
struct ElementRef {
  uint32_t dp = 0;
  uint32_t element = 0;
};

class ProjectModel {
 public:
  ProjectModel();

  const std::string& systemName() const { return systemName_; }
  void setSystemName(std::string name) { systemName_ = std::move(name); }
  SystemNumType systemNumber() const { return 1; }

  // Building (datapoint file).
  int findType(std::string_view name) const;  // -1 if unknown
  int addType(DpType type);                   // computes paths and leaf numbers
  bool hasDatapoint(std::string_view name) const;
  // Letters, digits, '_' and '-': names of types, elements, datapoints and systems.
  static bool validName(std::string_view name);
  // The type must exist and the name be free. Leaf states get their type's zero value and this source
  // time. Returns the datapoint's number.
  uint32_t addDatapoint(const std::string& name, int type, long long stimeSec, int stimeMs);
  // Its names go; its number names nothing from now on. Leaf states of it must no longer be referred to.
  void deleteDatapoint(uint32_t dpNumber);

  // Names.
  bool resolve(std::string_view name, DpIdentifier& id) const;
  bool nameOf(const DpIdentifier& id, std::string& name) const;  // with the system prefix
  DpElementType elementTypeOf(const DpIdentifier& id) const;      // DPELEMENT_NOELEMENT if it names nothing
  // The leaf state an identifier's attribute lives in; null for a structure or an invalid identifier.
  LeafState* leafOf(const DpIdentifier& id);
  const TypeNode* nodeOf(const DpIdentifier& id) const;
  // Element name (no system, no config) of the identifier's element.
  std::string elementName(const DpIdentifier& id) const;

  // A new copy of the attribute's current value; null when it cannot be read.
  Variable* read(const DpIdentifier& id);
  // Writes one attribute. A value, _exp_inv or user-bit write gives the leaf this source time; an
  // _address write leaves it. False with `error` for a read-only attribute or an unsuitable value.
  bool write(const DpIdentifier& id, const Variable& value, long long stimeSec, int stimeMs, std::string& error);
  // Whether `write` would take the value, without writing it.
  bool check(const DpIdentifier& id, const Variable& value, std::string& error);

  // Gives the leaf an address config with this driver identifier and reference (null: cannot be read),
  // or with `present` false takes it away (type 0, neither can be read).
  static void setAddress(LeafState& leaf, const CharString* driver, const CharString* reference, bool present = true);

  // All leaf element names matching the glob pattern (* and ?), in datapoint and element order; the
  // one element of a datapoint of a simple type is "dp." as nameOf spells it.
  void list(std::string_view pattern, std::vector<std::pair<std::string, DpElementType>>& out) const;

  size_t datapointCount() const { return liveDatapoints_; }

 private:
  std::string systemName_ = "System1";
  std::vector<DpType> types_;
  bool write(const DpIdentifier& id, const Variable& value, long long stimeSec, int stimeMs, std::string& error,
             bool dryRun);

  std::vector<Datapoint> dps_;  // [0] unused
  size_t liveDatapoints_ = 0;
  NameIndex<ElementRef> elementIndex_;  // "pump1.state.code" -> element
  NameIndex<int> typeIndex_;
};

// Glob match with * and ?.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace pvsssim
