/*
 * Holds the simulated project: datapoint types as flat node arrays, datapoints with one LeafState
 * per leaf element, and a NameIndex from each element's full name to its datapoint number and
 * node. A type must go through addType before addDatapoint uses it, because addType computes the
 * dotted path and leaf number of every node that datapoint names and leaf slots rely on. resolve
 * turns a name into a DpIdentifier. nodeOf checks an identifier and is the gate that leafOf, read,
 * write, elementName and nameOf pass through. Datapoint numbers come from the size of dps_, whose
 * entry 0 is a placeholder. Deleted datapoints stay in place, marked, so no number is handed out
 * twice.
 */
#include "ProjectModel.h"

#include <iterator>

#include "BitVar.h"
#include "ElementTypes.h"
#include "IntegerVar.h"
#include "TextVar.h"
#include "TimeVar.h"

namespace pvsssim {

namespace {

struct AttrName {
  std::string_view name;
  AttrCode code;
};
// Attributes of _original and _online; the eight user bits take consecutive codes from
// ATTR_USERBIT1.
const AttrName valueAttrs[] = {
    {"_value", ATTR_VALUE},         {"_stime", ATTR_STIME},         {"_invalid", ATTR_INVALID},
    {"_exp_inv", ATTR_EXP_INV},     {"_userbit1", ATTR_USERBIT1},   {"_userbit2", AttrCode(ATTR_USERBIT1 + 1)},
    {"_userbit3", AttrCode(ATTR_USERBIT1 + 2)}, {"_userbit4", AttrCode(ATTR_USERBIT1 + 3)},
    {"_userbit5", AttrCode(ATTR_USERBIT1 + 4)}, {"_userbit6", AttrCode(ATTR_USERBIT1 + 5)},
    {"_userbit7", AttrCode(ATTR_USERBIT1 + 6)}, {"_userbit8", AttrCode(ATTR_USERBIT1 + 7)},
};
const AttrName addressAttrs[] = {{"_type", ATTR_TYPE}, {"_drv_ident", ATTR_DRV_IDENT}, {"_reference", ATTR_REFERENCE}};

// userbit1..8 are ATTR_USERBIT1 to ATTR_USERBIT1 + 7.
bool isUserBit(uint16_t attr) { return attr >= ATTR_USERBIT1 && attr < ATTR_USERBIT1 + 8; }

// Whether (config, attribute) is an attribute that exists.
bool validAttribute(uint16_t config, uint16_t attr) {
  // _online has no _exp_inv; the bare element (CONFIG_NONE) goes only with ATTR_NONE.
  switch (config) {
    case CONFIG_NONE: return attr == ATTR_NONE;
    case CONFIG_ORIGINAL: return attr == ATTR_VALUE || attr == ATTR_STIME || attr == ATTR_INVALID || attr == ATTR_EXP_INV || isUserBit(attr);
    case CONFIG_ONLINE: return attr == ATTR_VALUE || attr == ATTR_STIME || attr == ATTR_INVALID || isUserBit(attr);
    case CONFIG_ADDRESS: return attr == ATTR_TYPE || attr == ATTR_DRV_IDENT || attr == ATTR_REFERENCE;
    default: return false;
  }
}

const char* configName(uint16_t config) {
  switch (config) {
    case CONFIG_ORIGINAL: return "_original";
    case CONFIG_ONLINE: return "_online";
    case CONFIG_ADDRESS: return "_address";
    default: return "";
  }
}

std::string_view attrName(uint16_t attr) {
  for (const auto& a : valueAttrs)
    if (a.code == attr) return a.name;
  for (const auto& a : addressAttrs)
    if (a.code == attr) return a.name;
  // Empty for a code found in neither table.
  return "";
}

}  // namespace

// Matches with '*' and '?' only. On a mismatch, the last '*' seen is retried with one more text
// character consumed (mark). E.g. pattern "a*c" on "abcc" first matches the c at index 2, hits a
// pattern end with text left, backtracks, and matches the final c.
bool globMatch(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match nothing; an empty pattern matches only empty text.
  return pi == p.size();
}

// Number 0 is reserved: nodeOf refuses it and list starts at 1, so real datapoints are numbered
// from 1.
ProjectModel::ProjectModel() { dps_.emplace_back(); }

int ProjectModel::findType(std::string_view name) const {
  const int* t = typeIndex_.find(name);
  return t ? *t : -1;
}

// Nodes must come parent before child, since each path is built from the parent's already set
// path. E.g. root, "a" (struct) under root, "b" under "a" gives paths "", "a", "a.b".
// Non-structure nodes, including a non-structure root, are numbered 0,1,... in node order;
// structures get -1.
int ProjectModel::addType(DpType type) {
  int leaves = 0;
  for (size_t i = 0; i < type.nodes.size(); ++i) {
    TypeNode& n = type.nodes[i];
    if (i == 0) {
      n.path.clear();
    } else {
      const TypeNode& parent = type.nodes[static_cast<size_t>(n.parent)];
      n.path = parent.path.empty() ? n.name : parent.path + "." + n.name;
    }
    n.leaf = n.type == DPELEMENT_RECORD ? -1 : leaves++;
  }
  type.leafCount = leaves;
  int index = static_cast<int>(types_.size());
  typeIndex_.insert(type.name, index);
  types_.push_back(std::move(type));
  return index;
}

bool ProjectModel::hasDatapoint(std::string_view name) const { return elementIndex_.find(name) != nullptr; }

// Letters, digits, '_' and '-' only, so a name never holds the '.' or ':' that resolve splits on.
bool ProjectModel::validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Registers every node's full name: the root under the bare name, others as "name.path". Each leaf
// gets the type's default value and the given source time.
uint32_t ProjectModel::addDatapoint(const std::string& name, int type, long long stimeSec, int stimeMs) {
  const DpType& t = types_[static_cast<size_t>(type)];
  uint32_t dpNumber = static_cast<uint32_t>(dps_.size());
  Datapoint& dp = dps_.emplace_back();
  dp.name = name;
  dp.type = type;
  dp.leaves.reserve(static_cast<size_t>(t.leafCount));
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    const TypeNode& n = t.nodes[i];
    elementIndex_.insert(n.path.empty() ? name : name + "." + n.path, ElementRef{dpNumber, static_cast<uint32_t>(i)});
    if (n.leaf >= 0) {
      LeafState& s = dp.leaves.emplace_back();
      s.type = n.type;
      s.value.reset(defaultValueOf(n.type));
      s.stimeSeconds = stimeSec;
      s.stimeMillis = stimeMs;
    }
  }
  ++liveDatapoints_;
  return dpNumber;
}

// A second call does nothing. All names of the datapoint leave the index and its leaves are freed.
// The entry stays, marked deleted, so nodeOf refuses its number from then on.
void ProjectModel::deleteDatapoint(uint32_t dpNumber) {
  Datapoint& dp = dps_[dpNumber];
  if (dp.deleted) return;
  for (const TypeNode& n : types_[static_cast<size_t>(dp.type)].nodes)
    elementIndex_.erase(n.path.empty() ? dp.name : dp.name + "." + n.path);
  dp.deleted = true;
  dp.leaves.clear();
  dp.leaves.shrink_to_fit();
  --liveDatapoints_;
}

// With system name "S": "S:pump.flow:_original.._value" has "S:" stripped; "pump:_online.._value"
// keeps its colon as the config separator because '_' follows it; "T:pump" is refused. If "S" is
// itself an element name, "S:..." is read as that element with a config.
bool ProjectModel::resolve(std::string_view name, DpIdentifier& id) const {
  id.clear();
  std::string_view rest = name;
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    // "System1:..." unless the text before the colon is an element ("dp:_config.._attr").
    std::string_view prefix = rest.substr(0, colon);
    if (prefix == systemName_ && !elementIndex_.find(prefix)) {
      rest.remove_prefix(colon + 1);
      colon = rest.find(':');
    } else if (colon + 1 >= rest.size() || rest[colon + 1] != '_') {
      return false;  // another system
    }
  }
  std::string_view element = rest.substr(0, colon);
  std::string_view config = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  // A trailing dot is dropped, so "pump." finds the root element as "pump" does.
  if (!element.empty() && element.back() == '.') element.remove_suffix(1);
  const ElementRef* ref = elementIndex_.find(element);
  if (!ref) return false;
  uint16_t configCode = CONFIG_NONE, attrCode = ATTR_NONE;
  if (colon != std::string_view::npos) {
    size_t dots = config.find("..");
    if (dots == std::string_view::npos) return false;
    std::string_view cname = config.substr(0, dots), aname = config.substr(dots + 2);
    if (cname == "_original") configCode = CONFIG_ORIGINAL;
    else if (cname == "_online") configCode = CONFIG_ONLINE;
    else if (cname == "_address") configCode = CONFIG_ADDRESS;
    else return false;
    // An unknown attribute name leaves attrCode at ATTR_NONE, which validAttribute refuses for
    // every config but CONFIG_NONE.
    const AttrName* table = configCode == CONFIG_ADDRESS ? addressAttrs : valueAttrs;
    size_t count = configCode == CONFIG_ADDRESS ? std::size(addressAttrs) : std::size(valueAttrs);
    for (size_t i = 0; i < count; ++i)
      if (aname == table[i].name) attrCode = table[i].code;
    if (!validAttribute(configCode, attrCode)) return false;
    const Datapoint& dp = dps_[ref->dp];
    if (types_[static_cast<size_t>(dp.type)].nodes[ref->element].leaf < 0) return false;  // structures have no configs
  }
  // The detail part is always 0; nodeOf refuses any other.
  id = DpIdentifier(systemNumber(), ref->dp, ref->element, configCode, 0, attrCode);
  return true;
}

// Null for another system, number 0 or beyond dps_, a deleted datapoint, an element out of range,
// a nonzero detail, an invalid config/attribute pair, or a config on a structure.
const TypeNode* ProjectModel::nodeOf(const DpIdentifier& id) const {
  if (id.getSystem() != systemNumber() || id.getDp() == 0 || id.getDp() >= dps_.size()) return nullptr;
  const Datapoint& dp = dps_[id.getDp()];
  if (dp.deleted) return nullptr;
  const DpType& t = types_[static_cast<size_t>(dp.type)];
  if (id.getEl() >= t.nodes.size() || id.getDetail() != 0) return nullptr;
  const TypeNode& n = t.nodes[id.getEl()];
  if (!validAttribute(id.getConfig(), id.getAttr())) return nullptr;
  if (id.getConfig() != CONFIG_NONE && n.leaf < 0) return nullptr;
  return &n;
}

LeafState* ProjectModel::leafOf(const DpIdentifier& id) {
  const TypeNode* n = nodeOf(id);
  if (!n || n->leaf < 0) return nullptr;
  return &dps_[id.getDp()].leaves[static_cast<size_t>(n->leaf)];
}

std::string ProjectModel::elementName(const DpIdentifier& id) const {
  const TypeNode* n = nodeOf(id);
  if (!n) return {};
  const Datapoint& dp = dps_[id.getDp()];
  // The root gets a trailing dot, "pump."; other elements read "pump.flow".
  return n->path.empty() ? dp.name + "." : dp.name + "." + n->path;
}

bool ProjectModel::nameOf(const DpIdentifier& id, std::string& name) const {
  name.clear();
  if (!nodeOf(id)) return false;
  // E.g. "S:pump.flow:_original.._value".
  name = systemName_ + ":" + elementName(id);
  if (id.getConfig() != CONFIG_NONE) {
    name += ':';
    name += configName(id.getConfig());
    name += "..";
    name += attrName(id.getAttr());
  }
  return true;
}

DpElementType ProjectModel::elementTypeOf(const DpIdentifier& id) const {
  const TypeNode* n = nodeOf(id);
  if (!n) return DPELEMENT_NOELEMENT;
  switch (id.getAttr()) {
    case ATTR_NONE:
    case ATTR_VALUE: return n->type;
    case ATTR_STIME: return DPELEMENT_TIME;
    case ATTR_TYPE: return DPELEMENT_INT;
    case ATTR_DRV_IDENT:
    case ATTR_REFERENCE: return DPELEMENT_TEXT;
    // The remaining valid attributes are the bits: _invalid, _exp_inv and the user bits.
    default: return DPELEMENT_BIT;
  }
}

// The caller owns the result. _invalid and _exp_inv both read expInv. Driver and reference give
// null unless an address type is set and the text was written.
Variable* ProjectModel::read(const DpIdentifier& id) {
  LeafState* s = leafOf(id);
  if (!s) return nullptr;
  uint16_t attr = id.getAttr();
  switch (attr) {
    case ATTR_NONE:
    case ATTR_VALUE: return s->value->clone();
    case ATTR_STIME: return new TimeVar(s->stimeSeconds, s->stimeMillis);
    case ATTR_INVALID:
    case ATTR_EXP_INV: return new BitVar(s->expInv);
    case ATTR_TYPE: return new IntegerVar(s->addressType);
    case ATTR_DRV_IDENT: return s->addressType != 0 && s->hasDriver ? new TextVar(s->driver) : nullptr;
    case ATTR_REFERENCE: return s->addressType != 0 && s->hasReference ? new TextVar(s->reference) : nullptr;
    default:
      if (isUserBit(attr)) return new BitVar((s->userBits >> (attr - ATTR_USERBIT1)) & 1);
      return nullptr;
  }
}

// A write with dryRun set: same checks and messages, nothing changed.
bool ProjectModel::check(const DpIdentifier& id, const Variable& value, std::string& error) {
  return write(id, value, 0, 0, error, true);
}

bool ProjectModel::write(const DpIdentifier& id, const Variable& value, long long stimeSec, int stimeMs, std::string& error) {
  return write(id, value, stimeSec, stimeMs, error, false);
}

// With dryRun, every check runs and the call returns just before the first change. A value is
// converted into a clone, so range and kind failures still show.
bool ProjectModel::write(const DpIdentifier& id, const Variable& value, long long stimeSec, int stimeMs, std::string& error,
                         bool dryRun) {
  LeafState* s = leafOf(id);
  if (!s) {
    error = nodeOf(id) ? "a structure has no value" : "unknown identifier " + id.toString();
    return false;
  }
  uint16_t config = id.getConfig(), attr = id.getAttr();
  // _online, _stime and _invalid cannot be written.
  if (config == CONFIG_ONLINE || attr == ATTR_STIME || attr == ATTR_INVALID) {
    error = "read-only attribute";
    return false;
  }
  VariableType kind = value.isA();
  if (config == CONFIG_ADDRESS) {
    if (attr == ATTR_TYPE) {
      if (!isNumericKind(kind)) {
        error = "_type takes a number";
        return false;
      }
      if (!fitsNumeric(INTEGER_VAR, value)) {
        error = value.formatValue().str() + " is out of range for _type";
        return false;
      }
      long long i;
      double d;
      numericOf(value, i, d);
      if (dryRun) return true;
      // Type 0 is no address config at all: driver and reference go with it.
      if (i == 0) setAddress(*s, nullptr, nullptr, false);
      s->addressType = static_cast<int>(i);
      return true;
    }
    if (kind != TEXT_VAR) {
      error = "address texts take a text";
      return false;
    }
    if (dryRun) return true;
    const CharString& text = static_cast<const TextVar&>(value).getValue();
    if (attr == ATTR_DRV_IDENT) {
      s->driver = text;
      s->hasDriver = true;
    } else {
      s->reference = text;
      s->hasReference = true;
    }
    // Writing a driver or reference text to an element with no address config gives it one.
    if (s->addressType == 0) s->addressType = ADDRESS_CONFIG_TYPE;
    return true;
  }
  if (attr == ATTR_NONE || attr == ATTR_VALUE) {
    std::unique_ptr<Variable> trial(dryRun ? s->value->clone() : nullptr);
    std::string why;
    if (!assignConverted(dryRun ? *trial : *s->value, value, &why)) {
      error = !why.empty() ? why
                           : std::string("a ") + variableTypeName(kind) + " value does not fit an element of type " +
                                 elementTypeName(s->type);
      return false;
    }
    if (dryRun) return true;
  } else {
    if (!isNumericKind(kind)) {
      error = "a bit attribute takes a bit or a number";
      return false;
    }
    if (dryRun) return true;
    bool bit = value.isTrue();
    if (attr == ATTR_EXP_INV) {
      s->expInv = bit;
    } else {
      // userbitN is bit N-1 of userBits; e.g. userbit3 uses mask 4.
      uint8_t mask = static_cast<uint8_t>(1u << (attr - ATTR_USERBIT1));
      s->userBits = bit ? (s->userBits | mask) : (s->userBits & ~mask);
    }
  }
  // The source time changes only on a real write of the value, _exp_inv or a user bit; address
  // writes return earlier and leave it.
  s->stimeSeconds = stimeSec;
  s->stimeMillis = stimeMs;
  return true;
}

// present false sets type 0, which read treats as no driver or reference.
void ProjectModel::setAddress(LeafState& leaf, const CharString* driver, const CharString* reference, bool present) {
  leaf.addressType = present ? ADDRESS_CONFIG_TYPE : 0;
  leaf.hasDriver = driver != nullptr;
  leaf.driver = driver ? *driver : CharString("");
  leaf.hasReference = reference != nullptr;
  leaf.reference = reference ? *reference : CharString("");
}

void ProjectModel::list(std::string_view pattern, std::vector<std::pair<std::string, DpElementType>>& out) const {
  size_t colon = pattern.find(':');
  // The system prefix is stripped only when it names this system; any other prefix is left in the
  // pattern and matches no name.
  if (colon != std::string_view::npos && pattern.substr(0, colon) == systemName_) pattern.remove_prefix(colon + 1);
  for (size_t d = 1; d < dps_.size(); ++d) {
    const Datapoint& dp = dps_[d];
    if (dp.deleted) continue;
    for (const TypeNode& n : types_[static_cast<size_t>(dp.type)].nodes) {
      // Only leaf elements are listed; structures have no value to read.
      if (n.leaf < 0) continue;
      // A datapoint of a single-element type is listed as its root element, "level1.", the spelling
      // getLIName gives; a configuration list that copies it then matches the names read back.
      // "level1" finds it too, as getId takes both.
      std::string name = dp.name + "." + n.path;
      if (globMatch(pattern, name) || (n.path.empty() && globMatch(pattern, dp.name)))
        out.emplace_back(std::move(name), n.type);
    }
  }
}

}  // namespace pvsssim
