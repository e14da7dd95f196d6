/*
 * Tests the datapoint file loader with the example file, which holds every kind of value,
 * attribute and address. It also checks the error text for each kind of bad line and that a
 * refused load leaves SimulatedProject's current model in place. The last tests cover the system
 * line, and that names built from a configured list of elements resolve and read back containing
 * the built text.
 */
#include <gtest/gtest.h>

#include "pvss.h"
#include "sim/DatapointFile.h"
#include "sim/SimulatedProject.h"

using namespace pvsssim;

namespace {
// Formats a name's current value for comparison: "<unknown>" when the name does not resolve, "-"
// when it resolves but cannot be read.
std::string readValue(ProjectModel& model, const char* name) {
  DpIdentifier id;
  if (!model.resolve(name, id)) return "<unknown>";
  std::unique_ptr<Variable> v(model.read(id));
  return v ? v->formatValue().str() : "-";
}
}  // namespace

// Texts and binary values come back quoted with escapes, bit patterns in hex with eight digits,
// and times in ISO form. An address config of _type 0 reads "-" for its texts, and so does a
// missing reference.
TEST(DatapointFile, theExampleLoadsWithEveryValue) {
  ProjectModel model;
  std::string error;
  ASSERT_TRUE(loadDatapointFile(EXAMPLE_DATAPOINT_FILE, model, error)) << error;
  EXPECT_EQ(model.datapointCount(), 5u);
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"pump1.speed", "12.5"},
      {"pump1.running", "true"},
      {"pump1.mode", "\"A\""},
      {"pump1.starts", "4000000000"},
      {"pump1.errors", "-3"},
      {"pump1.flags", "0x8000000F"},
      {"pump1.name", "\"Pump \\\"one\\\"\\tnorth\""},
      {"pump1.lastStart", "2026-12-12T10:00:00.250Z"},
      {"pump1.image", "\"\\x00\\x01\\xFFraw\""},
      {"pump1.state.detail.level", "2"},
      {"pump1.limits", "[0.5, 99.5]"},
      {"pump1.history", "[]"},
      {"pump1.tags", "[\"a b\", \"c\", \"\"]"},
      {"pump1.letters", "[\"x\", \"A\", \"\\x00\"]"},
      {"pump1.bits", "[true, false, true]"},
      {"pump1.masks", "[0x00000001, 0x00000005, 0xFFFFFFFF]"},
      {"level1", "3.25"},
      {"pump2.speed", "0"},
      {"pump1.speed:_online.._userbit1", "true"},
      {"pump2.speed:_online.._invalid", "true"},
      {"pump1.speed:_address.._type", "16"},
      {"pump1.speed:_address.._drv_ident", "\"ZOR\""},
      {"pump1.speed:_address.._reference", "\"PumpPub\\x1Aspeed\""},
      {"pump1.running:_address.._type", "0"},
      {"pump1.running:_address.._drv_ident", "-"},
      {"pump2.speed:_address.._drv_ident", "\"ZOR\""},
      {"pump2.speed:_address.._reference", "-"},
      {"pump2.errors:_address.._drv_ident", "-"},
      {"zorClients", "[\"pump1.speed\", \"pump1.state.code\", \"level1.\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(readValue(model, c.name), c.value) << c.name;

  DpIdentifier id;
  // Checks the stored text rather than its formatted form, so the separator must be stored as one
  // byte, not as escape text.
  ASSERT_TRUE(model.resolve("pump1.speed:_address.._reference", id));
  std::unique_ptr<Variable> ref(model.read(id));
  EXPECT_EQ(static_cast<TextVar*>(ref.get())->getValue(), CharString("PumpPub\x1A" "speed"));
}

// Each error starts with the source name and the line number; only that prefix and the message are
// compared, so more text may follow. A missing end is reported at the last line while naming the
// type's own line.
TEST(DatapointFile, errorsNameFileLineAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"type T\n  a int\n", "f.dpl:2: type 'T' (line 1) has no 'end'"},
      {"type T\n  a integer\nend\n", "f.dpl:2: unknown element type 'integer'"},
      {"type T\n  a int\n  a float\nend\n", "f.dpl:3: element 'a' is declared twice"},
      {"type T\nend\n", "f.dpl:2: type 'T' has no elements"},
      {"type T int\ntype T float\n", "f.dpl:2: type 'T' is declared twice"},
      {"dp x Missing\n", "f.dpl:1: unknown type 'Missing'"},
      {"type T int\ndp x T\ndp x T\n", "f.dpl:3: datapoint 'x' is declared twice"},
      {"type T int\ndp x.y T\n", "f.dpl:2: bad datapoint name 'x.y'"},
      {"type T int\ndp x T\nvalue x abc\n", "f.dpl:3: value of 'x': not a 32-bit integer: 'abc'"},
      {"type T int\ndp x T\nvalue y 1\n", "f.dpl:3: unknown element or attribute 'y'"},
      {"type T int\ndp x T\nvalue x 1 2\n", "f.dpl:3: unexpected text after the value of 'x'"},
      {"type T int\ndp x T\nvalue x:_online.._stime 5\n", "f.dpl:3: 'x:_online.._stime': read-only attribute"},
      {"type T int\ndp x T\nvalue x:_online.._value 5\n", "f.dpl:3: 'x:_online.._value': read-only attribute"},
      {"type T int\ndp x T\naddress x ZOR \"r\"\n", "f.dpl:3: driver identifier of 'x': expected a quoted text"},
      {"type T int\ndp x T\naddress x \"ZOR\" \"r\\x1\"\n", "f.dpl:3: reference of 'x': \\x needs two hex digits"},
      {"type T\n  s struct\n    a int\n  end\nend\ndp x T\nvalue x.s 1\n", "f.dpl:7: 'x.s' is a structure and has no value"},
      {"bogus line\n", "f.dpl:1: unknown keyword 'bogus'"},
      {"end\n", "f.dpl:1: 'end' without 'type'"},
      {"type T int\ndp x T\nsystem S2\n", "f.dpl:3: 'system' must come before the first datapoint"},
  };
  for (const Case& c : cases) {
    ProjectModel model;
    std::string error;
    EXPECT_FALSE(loadDatapointText(c.text, "f.dpl", model, error)) << c.text;
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.text;
  }
}

// A failed load, whether a bad value or a file that cannot be opened, leaves the model loaded
// before it: keep still resolves and other never appears.
TEST(DatapointFile, aRefusedFileLeavesTheLoadedProjectAlone) {
  SimulatedProject& project = SimulatedProject::instance();
  std::string error;
  ASSERT_TRUE(project.loadText("type T int\ndp keep T\nvalue keep 4\n", "good.dpl", error)) << error;
  EXPECT_FALSE(project.loadText("type T int\ndp other T\nvalue other x\n", "bad.dpl", error));
  EXPECT_EQ(error, "bad.dpl:3: value of 'other': not a 32-bit integer: 'x'");
  DpIdentifier id;
  EXPECT_TRUE(project.getId("keep", id));
  EXPECT_FALSE(project.getId("other", id));
  EXPECT_FALSE(project.loadFile("/nonexistent/file.dpl", error));
  EXPECT_EQ(error, "/nonexistent/file.dpl: cannot be opened");
}

// The system line renames the system of the whole model. Names without a system prefix still
// resolve, while System1 no longer does. nameOf prints the full form with the system and a
// trailing dot on the single element.
TEST(DatapointFile, namesTheSystem) {
  ProjectModel model;
  std::string error;
  ASSERT_TRUE(loadDatapointText("system Plant7\ntype T int\ndp x T\ndp _hidden T\n", "s.dpl", model, error)) << error;
  DpIdentifier id;
  EXPECT_TRUE(model.resolve("Plant7:x", id));
  EXPECT_TRUE(model.resolve("Plant7:_hidden:_online.._value", id));
  EXPECT_TRUE(model.resolve("_hidden:_online.._value", id));
  EXPECT_FALSE(model.resolve("System1:x", id));
  std::string name;
  ASSERT_TRUE(model.resolve("x:_online.._value", id));
  EXPECT_TRUE(model.nameOf(id, name));
  EXPECT_EQ(name, "Plant7:x.:_online.._value");
}

// The bridge reads a configured element's address through names it builds from the configured text and
// recognises the answers by containment in the names read back.
TEST(DatapointFile, theExampleConfigurationListsNameElementsAsTheyAreReadBack) {
  SimulatedProject& project = SimulatedProject::instance();
  std::string error;
  ASSERT_TRUE(project.loadFile(EXAMPLE_DATAPOINT_FILE, error)) << error;
  std::vector<std::string> configured;
  DpIdentifier listId;
  ASSERT_TRUE(project.getId("zorClients", listId));
  auto clients = project.read(listId);
  auto& dyn = static_cast<DynVar&>(*clients);
  // Reads the configured list of element names as plain strings.
  for (int i = 0; i < dyn.getNumberOfItems(); ++i) configured.push_back(static_cast<const TextVar*>(dyn.getAt(i))->getValue().str());
  ASSERT_EQ(configured.size(), 3u);
  EXPECT_EQ(configured[2], "level1.");
  for (const std::string& element : configured) {
    for (const char* attribute : {":_address.._drv_ident", ":_address.._reference"}) {
      std::string built = element + attribute;
      DpIdentifier id;
      ASSERT_TRUE(project.getId(built, id)) << built;
      std::string name;
      ASSERT_TRUE(project.getName(id, name));
      // Containment rather than equality: the name read back is the full form, with the system
      // prefix in front of the built text.
      EXPECT_NE(name.find(built), std::string::npos) << name << " does not contain " << built;
    }
  }
}
