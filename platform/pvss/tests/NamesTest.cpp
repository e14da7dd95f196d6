/*
 * Tests how the simulated manager resolves datapoint names: getId turns a name into a
 * DpIdentifier, and getLIName and getElementType read it back, for both valid names and names that
 * must fail. Names without a system prefix resolve as if they were written with "System1:". A name
 * given back always carries that prefix, and a bare datapoint gains a trailing dot. A further test
 * checks that every element the simulated project lists, joined with each attribute suffix,
 * survives that round trip. The last test drives NameIndex through random inserts and erases
 * against an unordered_map kept as a model.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "TestProject.h"
#include "sim/NameIndex.h"

using NamesTest = ManagerFixture;

// Config attributes carry their own types whatever the element's type: _stime is a time, and
// _invalid and _exp_inv are bits, even on a float element. "pump1" and "level1:..." come back with
// the dot after the datapoint name.
TEST_F(NamesTest, resolvesNamesWithAndWithoutSystemPrefix) {
  struct Case {
    const char* name;
    const char* liName;
    DpElementType type;
  } cases[] = {
      {"pump1.speed:_original.._value", "System1:pump1.speed:_original.._value", DPELEMENT_FLOAT},
      {"System1:pump1.speed:_online.._value", "System1:pump1.speed:_online.._value", DPELEMENT_FLOAT},
      {"pump1.speed:_online.._stime", "System1:pump1.speed:_online.._stime", DPELEMENT_TIME},
      {"pump1.speed:_online.._invalid", "System1:pump1.speed:_online.._invalid", DPELEMENT_BIT},
      {"pump1.speed:_original.._exp_inv", "System1:pump1.speed:_original.._exp_inv", DPELEMENT_BIT},
      {"pump1.speed:_original.._userbit8", "System1:pump1.speed:_original.._userbit8", DPELEMENT_BIT},
      {"pump1.speed:_address.._type", "System1:pump1.speed:_address.._type", DPELEMENT_INT},
      {"pump1.speed:_address.._drv_ident", "System1:pump1.speed:_address.._drv_ident", DPELEMENT_TEXT},
      {"pump1.speed:_address.._reference", "System1:pump1.speed:_address.._reference", DPELEMENT_TEXT},
      {"pump2.state.code:_original.._value", "System1:pump2.state.code:_original.._value", DPELEMENT_INT},
      {"pump2.tags:_online.._value", "System1:pump2.tags:_online.._value", DPELEMENT_DYNTEXT},
      {"pump1.speed", "System1:pump1.speed", DPELEMENT_FLOAT},
      {"pump1.state", "System1:pump1.state", DPELEMENT_RECORD},
      {"pump1", "System1:pump1.", DPELEMENT_RECORD},
      {"level1.", "System1:level1.", DPELEMENT_INT},
      {"level1.:_online.._value", "System1:level1.:_online.._value", DPELEMENT_INT},
      {"level1:_online.._value", "System1:level1.:_online.._value", DPELEMENT_INT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DpIdentifier id;
    // ASSERT ends this case on a failed lookup before id is used further.
    ASSERT_TRUE(Manager::getId(c.name, id));
    EXPECT_FALSE(id.isNull());
    CharString name;
    // The expected names still start with "System1:", so passing the default system does not drop
    // the prefix.
    EXPECT_TRUE(Manager::getLIName(id, name, DpIdentification::getDefaultSystem()));
    EXPECT_EQ(name, c.liName);
    DpElementType type = DPELEMENT_NOELEMENT;
    EXPECT_TRUE(Manager::getElementType(id, type));
    EXPECT_EQ(type, c.type);
    // The name given back resolves to the same identifier.
    DpIdentifier again;
    // The returned spelling must itself resolve to the same identifier.
    EXPECT_TRUE(Manager::getId(name, again));
    EXPECT_EQ(again, id);
  }
}

TEST_F(NamesTest, unknownNamesFailAndClearTheIdentifier) {
  const char* names[] = {
      "",
      "pump3.speed",
      "pump1.sped:_original.._value",
      "pump1.speed:_original.._valu",
      "pump1.speed:_orig.._value",
      "pump1.speed:_online.._exp_inv",
      "pump1.speed:_address.._value",
      "pump1.speed:_original",
      "System2:pump1.speed",
      "pump1.state:_original.._value",  // a structure has no configs
      "Pump1.speed",                    // names are case-sensitive
      "pump1..speed",
  };
  for (const char* n : names) {
    // The identifier starts non-null so the test sees a failed lookup reset it rather than leave
    // it untouched.
    DpIdentifier id(1, 1, 1, 1, 0, 1);
    EXPECT_FALSE(Manager::getId(n, id)) << n;
    EXPECT_TRUE(id.isNull()) << n;
  }
  DpIdentifier none;
  EXPECT_FALSE(Manager::getId(nullptr, none));
  CharString name("x");
  // name starts as "x" so the test can see that a failed lookup empties it.
  EXPECT_FALSE(Manager::getLIName(DpIdentifier(1, 99, 0, 0, 0, 0), name, 1));
  EXPECT_EQ(name, "");
  DpElementType type;
  // type is left unset so the check proves that failure writes DPELEMENT_NOELEMENT.
  EXPECT_FALSE(Manager::getElementType(DpIdentifier(1, 1, 99, 0, 0, 0), type));
  EXPECT_EQ(type, DPELEMENT_NOELEMENT);
}

TEST_F(NamesTest, attributesOfOneElementHaveDistinctOrderedIdentifiers) {
  DpIdentifier value = idOf("pump1.speed:_online.._value");
  DpIdentifier stime = idOf("pump1.speed:_online.._stime");
  DpIdentifier invalid = idOf("pump1.speed:_online.._invalid");
  DpIdentifier other = idOf("pump2.speed:_online.._value");
  EXPECT_NE(value, stime);
  EXPECT_NE(value, invalid);
  EXPECT_NE(value, other);
  // Identifiers also order, here with pump1's attribute before pump2's.
  EXPECT_TRUE(value < other);
  // Resolving twice gives the same identifier.
  EXPECT_EQ(idOf("pump1.speed:_online.._value"), value);
}

// The bridge builds attribute names from a configured element name and checks the names read back by
// containment; every element as `list` spells it must pass that check.
TEST_F(NamesTest, everyListedElementIsFoundInTheNamesReadBack) {
  std::vector<std::pair<std::string, DpElementType>> elements;
  // The pattern "*" lists every element, 11 of them, and spells the last one with its dot.
  pvsssim::SimulatedProject::instance().list("*", elements);
  ASSERT_EQ(elements.size(), 11u);
  EXPECT_EQ(elements.back().first, "level1.");
  const char* attributes[] = {":_original.._value", ":_original.._exp_inv", ":_original.._userbit2",
                              ":_online.._value",   ":_online.._invalid",   ":_online.._stime",
                              ":_address.._type",   ":_address.._drv_ident", ":_address.._reference"};
  for (const auto& [element, type] : elements) {
    for (const char* attribute : attributes) {
      // e.g. "level1." + ":_online.._value" gives "level1.:_online.._value"; getLIName returns
      // "System1:level1.:_online.._value", where indexOf finds it at 8, after the eight characters
      // of "System1:".
      std::string built = element + attribute;
      DpIdentifier id;
      ASSERT_TRUE(Manager::getId(built.c_str(), id)) << built;
      CharString name;
      ASSERT_TRUE(Manager::getLIName(id, name, DpIdentification::getDefaultSystem()));
      EXPECT_GE(name.indexOf(built.c_str()), 0) << name.str() << " does not contain " << built;
    }
  }
  // Patterns find the element with or without its dot.
  for (const char* pattern : {"level1", "level1.", "lev*"}) {
    elements.clear();
    pvsssim::SimulatedProject::instance().list(pattern, elements);
    ASSERT_EQ(elements.size(), 1u) << pattern;
    EXPECT_EQ(elements[0].first, "level1.") << pattern;
  }
}

// Names come and go with datapoints created and deleted at run time; lookups stay right for every
// name left, also where probe runs wrapped around or met erased entries.
TEST(NameIndex, findsEveryNameLeftAfterInsertsAndErases) {
  // The unordered_map is the reference: each insert, erase and final lookup must agree with it.
  pvsssim::NameIndex<int> index;
  std::unordered_map<std::string, int> expected;
  uint32_t state = 12345;
  // A linear congruential generator with a fixed seed repeats the same sequence on every run.
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    // Shifting out the low bits, which cycle with short periods in this generator, gives better
    // spread. Drawing from only 700 names makes inserts hit existing names and erases hit both
    // present and absent ones.
    std::string name = "dp" + std::to_string((next() >> 8) % 700);
    if ((next() >> 4) % 3 == 0) {
      // erase must report whether the name was present, as the map's erase count of 1 or 0 does.
      EXPECT_EQ(index.erase(name), expected.erase(name) == 1) << name;
    } else {
      bool fresh = expected.emplace(name, round).second;
      // A duplicate insert must return false. The later value check shows it also keeps the first
      // value, as emplace does.
      EXPECT_EQ(index.insert(name, round), fresh) << name;
    }
  }
  EXPECT_EQ(index.size(), expected.size());
  // All 700 possible names are checked, so absent names must return nullptr too.
  for (int i = 0; i < 700; ++i) {
    std::string name = "dp" + std::to_string(i);
    auto it = expected.find(name);
    const int* found = index.find(name);
    if (it == expected.end()) {
      EXPECT_EQ(found, nullptr) << name;
    } else {
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(*found, it->second) << name;
    }
  }
}
