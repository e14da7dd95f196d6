// The publication configuration entry: splitting into fields, the buffer time field, and which
// entries are badly formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/tests/PublishTestSupport.h"
#include "publish/zorPubGroup.h"
#include "publish/zorPublicationManager.h"

namespace {

// Tests how a publication configuration entry is parsed. extractStringsFromCompoundString splits
// an entry into fields and appends them to a vector it does not clear. readBufferTime turns the
// second field into a buffer time. updateConfig, applied to a list made by configList, either
// reports an entry with its text and builds nothing, or builds a group with the entry's name,
// buffer time and tuples. Each test text is written with '|' between fields and passed through
// entry() before parsing, and that converted text is also what the error report quotes.
struct SplitCase {
  const char* text;
  std::vector<std::string> fields;
};

// An empty text gives no field and a leading or doubled delimiter gives an empty field. One
// trailing delimiter ends the last field without adding an empty one, so "a||" gives "a" and ""
// but not a second "".
TEST(PubConfigParser, splitsAtEveryDelimiterAndATrailingOneAddsNoField) {
  const SplitCase cases[] = {
      {"", {}},
      {"P1|0|pump1.speed", {"P1", "0", "pump1.speed"}},
      {"P2|500|pump1.speed|speed|pump1.state|state", {"P2", "500", "pump1.speed", "speed", "pump1.state", "state"}},
      {"P6|0|a|", {"P6", "0", "a"}},
      {"|0|a|t", {"", "0", "a", "t"}},
      {"P5||a|t", {"P5", "", "a", "t"}},
      {"a||", {"a", ""}},
      {"|", {""}},
      {"x", {"x"}},
  };
  for (const SplitCase& c : cases) {
    CharString text(entry(c.text));
    // Starting from "kept" shows that the fields are appended after what the vector already holds,
    // not written over it.
    std::vector<std::string> fields{"kept"};
    CzorPublicationManager::extractStringsFromCompoundString(text, fields);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(fields, expected) << c.text;
  }
}

struct BufferTimeCase {
  const char* field;
  bool accepted;
  int value;
};

// Parsing skips leading spaces, takes a sign and reads digits up to the first non-digit, so
// "250ms" gives 250. A negative result, a value above 2147483647, or no digits at all is refused;
// "-0" is 0 and is accepted.
TEST(PubConfigParser, bufferTimeIsReadLikeADecimalScanAndMustFitWithoutWrapping) {
  const BufferTimeCase cases[] = {
      {"0", true, 0},           {"500", true, 500},          {"250ms", true, 250},
      {"  42", true, 42},       {"+7", true, 7},             {"-0", true, 0},
      {"2147483647", true, 2147483647},
      {"-1", false, 0},         {"-500", false, 0},          {"2147483648", false, 0},
      {"99999999999999999999", false, 0},                   {"ms250", false, 0},
      {"abc", false, 0},        {"", false, 0},              {"-", false, 0},
      {" ", false, 0},
  };
  for (const BufferTimeCase& c : cases) {
    // The sentinel is checked only when the field is accepted; what a refused field leaves in
    // value is not tested.
    int value = -12345;
    EXPECT_EQ(CzorPublicationManager::readBufferTime(c.field, value), c.accepted) << '"' << c.field << '"';
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << c.field;
    }
  }
}

using PubConfigEntries = PublishFixture;

// Besides empty fields and a text buffer time, two fields or five fields are refused. An entry
// needs a name, a buffer time and then either one DPE or DPE and tag pairs, so three, four or six
// fields pass elsewhere.
TEST_F(PubConfigEntries, badlyFormedEntriesAreReportedWithTheirTextAndBuildNothing) {
  const char* bad[] = {
      "P3|0|a|ta|b",         // five fields
      "P4|0",                // two fields
      "P5||a|t",             // an empty field
      "|0|a|t",              // an empty name
      "P7|0|pump1.speed||",  // an empty tag
      "P8|fast|pump1.speed", // no number
      "P9|-5|pump1.speed",   // negative
      "P10|2147483648|pump1.speed",
  };
  for (const char* text : bad) {
    DynVar list = configList({text});
    reports.clear();
    CzorPublicationManager().updateConfig(&list);
    // The report quotes the converted entry, so the expected string is built with entry(text)
    // rather than the raw text.
    EXPECT_EQ(reports.take(),
              "ERROR: zorPublicationManager 86 Badly formated publication configuration \"" + entry(text) + "\"\n");
    std::vector<std::string> fields;
    CharString whole(entry(text));
    CzorPublicationManager::extractStringsFromCompoundString(whole, fields);
    // No lookup is made when the name field is empty, as for "|0|a|t".
    if (!fields.empty() && !fields[0].empty()) {
      EXPECT_EQ(CzorPublicationManager::findPublication(fields[0].c_str()), nullptr) << text;
    }
  }
}

TEST_F(PubConfigEntries, wellFormedEntriesGiveTheirGroupsNameBufferTimeAndTuples) {
  // P6's trailing delimiter leaves three fields, an untagged DPE, and P11 shows that text after
  // the number in the buffer time is ignored.
  DynVar list = configList({"P1|0|pump1.speed", "P2|500|pump1.speed|speed|pump1.state|state", "P6|0|pump2.state|",
                            "P11|250ms|pump3.speed|speed"});
  reports.clear();
  CzorPublicationManager().updateConfig(&list);
  const std::string out = reports.take();
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

  const std::pair<const char*, int> groups[] = {{"P1", 0}, {"P2", 500}, {"P6", 0}, {"P11", 250}};
  for (const auto& [name, bufferTime] : groups) {
    CzorPubGroup* group = CzorPublicationManager::findPublication(name);
    ASSERT_NE(group, nullptr) << name;
    EXPECT_EQ(group->getBufferTime(), bufferTime) << name;
    // Each group built is reported by name on its own line.
    EXPECT_NE(out.find(std::string("Created Publication group ") + name + "\n"), std::string::npos) << name;
  }
  // The tuples, in entry order, untagged for an entry of three fields.
  for (const char* line : {"Created publisher mapping between DPE pump1.speed tag \n",
                           "Created publisher mapping between DPE pump1.speed tag speed\n"
                           "Created DPEWrapper for DPE pump1.state\n",
                           "Created publisher mapping between DPE pump2.state tag \n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

// A tag repeated inside one entry gets its own report with code 98 instead of the badly formed
// one, and no group is built.
TEST_F(PubConfigEntries, theSameTagTwiceInOneEntryIsRefusedWithItsOwnMessageAndTriedAgainLater) {
  struct TagCase {
    const char* text;
    const char* name;
    const char* tag;
  };
  const TagCase cases[] = {
      {"T1|0|pump1.speed|speed|pump1.state|speed", "T1", "speed"},
      {"T2|100|pump1.speed|a|pump1.state|b|pump2.speed|a", "T2", "a"},
      {"T3|0|pump1.speed|x|pump1.speed|x", "T3", "x"},  // the tag is found before the DPE
  };
  for (const TagCase& c : cases) {
    DynVar list = configList({c.text});
    // Delivered twice, each time to a new manager, the refused entry is reported again both times,
    // so the refusal is not remembered.
    for (int delivery = 0; delivery < 2; ++delivery) {
      reports.clear();
      CzorPublicationManager().updateConfig(&list);
      EXPECT_EQ(reports.take(), std::string("ERROR: zorPublicationManager 98 Tag ") + c.tag +
                                    " is named more than once in publication " + c.name + "\n")
          << c.text << " delivery " << delivery;
      EXPECT_EQ(CzorPublicationManager::findPublication(c.name), nullptr) << c.text;
    }
  }
  // Different tags, and the same tag in two entries, are fine.
  DynVar fine = configList({"T4|0|pump1.speed|a|pump1.state|b", "T5|0|pump2.speed|a"});
  reports.clear();
  CzorPublicationManager().updateConfig(&fine);
  const std::string out = reports.take();
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_NE(CzorPublicationManager::findPublication("T4"), nullptr);
  EXPECT_NE(CzorPublicationManager::findPublication("T5"), nullptr);
}

}  // namespace
