/*
 * Tests how Resources reads the command line and the configuration file, and tests the
 * ConfigReader line parser on its own. Each test goes through begin, which rebuilds argv with
 * "zorbridge" as the program name and calls Resources::begin. Option state from an earlier call
 * does not carry over into the next one. Problems are collected into a list read by getProblems
 * instead of being printed during begin. Configuration sections are walked by calling
 * generalSection, or the bridge-style isSection and getNextEntry loop, until the walk ends, and
 * the results are read through getters such as getControlPort and getDatapointFile.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pvss.h"
#include "sim/ConfigReader.h"
#include "testsupport/StderrCapture.h"

namespace {

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pvss_resources_XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place; path_ copies it before the buffer goes out of
    // scope.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    // rmdir only removes an empty directory, so the files made through write are unlinked first.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string f = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(f) << text;
    files_.push_back(f);
    return f;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

void begin(std::vector<std::string> args) {
  // The vector is static so the strings that argv points into outlive this call.
  static std::vector<std::string> keep;
  keep = std::move(args);
  keep.insert(keep.begin(), "zorbridge");
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(keep.size());
  Resources::begin(argc, argv.data());
}

// Every problem found, one per line.
std::string problems() {
  std::string all;
  // Each problem ends with a newline, so no problems gives "", matching the empty expectations.
  for (const std::string& p : Resources::getProblems()) all += p + "\n";
  return all;
}

}  // namespace

TEST(Resources, readsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int manNum;
    bool help, helpDbg;
    const char* problem;  // the problem, or "" for none
  } cases[] = {
      {{}, 1, false, false, ""},
      {{"-num", "4"}, 4, false, false, ""},
      {{"-num", "0"}, 0, false, false, ""},
      {{"-num", "255"}, 255, false, false, ""},
      {{"-help"}, 1, true, false, ""},
      {{"--help"}, 1, true, false, ""},
      {{"-helpdbg", "-num", "2"}, 2, false, true, ""},
      {{"-num"}, 1, false, false, "-num needs a manager number (0..255)\n"},
      {{"-num", "x"}, 1, false, false, "-num needs a manager number (0..255), not 'x'\n"},
      {{"-num", "300"}, 1, false, false, "-num needs a manager number (0..255), not '300'\n"},
      {{"-num", "-1"}, 1, false, false, "-num needs a manager number (0..255), not '-1'\n"},
      {{"-num", "4x"}, 1, false, false, "-num needs a manager number (0..255), not '4x'\n"},
      {{"-config"}, 1, false, false, "-config needs a file name\n"},
      {{"-config", ""}, 1, false, false, "-config needs a file name\n"},
      {{"-verbose"}, 1, false, false, "unknown option -verbose (see -help)\n"},
      {{"stray"}, 1, false, false, "unknown option stray (see -help)\n"},
      {{"-num", "300", "-x"}, 1, false, false,
       "-num needs a manager number (0..255), not '300'\nunknown option -x (see -help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    testsupport::StderrCapture capture;
    begin(c.args);
    // Parsing must not print; the problems are only read back through getProblems.
    EXPECT_EQ(capture.text(), "");  // problems are collected, not printed
    EXPECT_EQ(Resources::getManNum(), c.manNum);
    EXPECT_EQ(Resources::helpFlag, c.help);
    EXPECT_EQ(Resources::helpDbgFlag, c.helpDbg);
    EXPECT_EQ(problems(), c.problem);
    EXPECT_EQ(Resources::cfgState, CFG_EOF);  // no configuration file
  }
}

TEST(Resources, programOptionsAreKnownAndShownInTheUsage) {
  Resources::addProgramOption("-dryrun", "do nothing for real");
  begin({"-dryrun"});
  EXPECT_EQ(problems(), "");
  // hasOption reports the latest command line only, while the registered option stays in the usage
  // text.
  EXPECT_TRUE(Resources::hasOption("-dryrun"));
  begin({});
  EXPECT_FALSE(Resources::hasOption("-dryrun"));
  // The capture on descriptor 1 takes what printHelp writes to standard output.
  testsupport::StderrCapture capture(1);
  Resources::printHelp();
  const std::string help = capture.text();
  EXPECT_NE(help.find("[-dryrun]"), std::string::npos) << help;
  EXPECT_NE(help.find("  -dryrun        do nothing for real"), std::string::npos) << help;
}

TEST(Resources, walksSectionsAsTheBridgeReadsThem) {
  TempDir dir;
  // The file covers comments, a blank line, a quoted value with escapes, an unquoted value with
  // spaces around it, a repeated key and a section no reader claims.
  std::string cfg = dir.write("config",
                              "# comment\n"
                              "[general]\n"
                              "pvss_path = \"/opt/x\"\n"
                              "\n"
                              "[ZOR]\n"
                              "ClientDPList = zorClients\n"
                              "pubdplist = \"with \\\"quotes\\\" and \\x1A\"\n"
                              "  publisherName   =   My Publisher  \n"
                              "publisherName = \"Second\"\n"
                              "; another comment\n"
                              "[simulation]\n"
                              "datapointFile = project.dpl\n"
                              "controlPort = 0\n"
                              "controlPortFile = \"/tmp/port file\"\n"
                              "[other]\n"
                              "x = 1\n");
  testsupport::StderrCapture capture;
  begin({"-config", cfg});
  std::vector<std::pair<std::string, std::string>> zorEntries;
  // The bridge's loop: its own section first, everything else to the platform.
  auto readSection = [&]() -> bool {
    if (!Resources::isSection("zor")) return false;
    Resources::getNextEntry();
    while (Resources::cfgState == CFG_OK) {
      CharString value;
      Resources::cfgStream >> value;
      zorEntries.emplace_back(Resources::keyWord.str(), value.str());
      Resources::getNextEntry();
    }
    return Resources::cfgState != CFG_EOF;
  };
  int rounds = 0;
  while ((readSection() || Resources::generalSection()) && rounds < 10) ++rounds;
  int argc = 0;
  Resources::end(argc, nullptr);
  std::string err = capture.text();

  EXPECT_EQ(problems(), "");
  EXPECT_EQ(rounds, 3);
  ASSERT_EQ(zorEntries.size(), 4u);
  EXPECT_EQ(zorEntries[0], std::make_pair(std::string("ClientDPList"), std::string("zorClients")));
  EXPECT_EQ(zorEntries[1].first, "pubdplist");
  EXPECT_EQ(zorEntries[1].second, "with \"quotes\" and \x1A");
  EXPECT_EQ(zorEntries[2].second, "My Publisher");
  // A repeated key is handed over twice, in file order.
  EXPECT_EQ(zorEntries[3].second, "Second");
  // A relative datapointFile is resolved against the configuration file's folder; the quoted
  // absolute path in the next test is kept as is.
  EXPECT_EQ(Resources::getDatapointFile(), (dir.path() + "/project.dpl").c_str());
  EXPECT_EQ(Resources::getControlPort(), 0);
  // The quoted value keeps its inner space.
  EXPECT_EQ(Resources::getControlPortFile(), "/tmp/port file");
  EXPECT_EQ(Resources::cfgState, CFG_EOF);
  EXPECT_NE(err.find("section [other] not used"), std::string::npos) << err;
}

TEST(Resources, collectsEveryMistakeWithFileAndLine) {
  TempDir dir;
  std::string cfg = dir.write("config",
                              "stray = 1\n"
                              "[simulation]\n"
                              "no equals sign\n"
                              "controlPort = 99999\n"
                              "colour = red\n"
                              "datapointFile = \"/abs/file.dpl\"\n"
                              "controlPort = abc\n"
                              "controlPort = -1\n"
                              "controlPortFile = \"/no/such/folder/port\"\n"
                              "controlPortFile = \"subdir/\"\n"
                              "x = \"unterminated\n"
                              "[broken\n");
  testsupport::StderrCapture capture;
  begin({"-config", cfg});
  while (Resources::generalSection()) {
  }
  // The notes written to standard error are read out and discarded.
  capture.text();
  EXPECT_EQ(problems(), cfg + ":3: expected 'key = value', found 'no equals sign'\n" +  //
                            cfg + ":11: value of 'x': quoted text without closing quote\n" +    //
                            cfg + ":12: section header without ']'\n" +                //
                            cfg + ":1: entry 'stray' outside any section\n" +          //
                            cfg + ":4: controlPort '99999' is not a port number (0..65535 or off)\n" +
                            cfg +
                            ":5: unknown key 'colour' in section [simulation] (known: datapointFile, controlPort, "
                            "controlPortFile)\n" +
                            cfg + ":7: controlPort 'abc' is not a port number (0..65535 or off)\n" +
                            cfg + ":8: controlPort '-1' is not a port number (0..65535 or off)\n" + cfg +
                            ":9: controlPortFile '/no/such/folder/port': the folder /no/such/folder/ does not exist\n" +
                            cfg + ":10: controlPortFile '" + dir.path() + "/subdir/' names no file\n");
  // getConfigError holds only the first problem, without the newline.
  EXPECT_EQ(Resources::getConfigError(), (cfg + ":3: expected 'key = value', found 'no equals sign'").c_str());
  // None of 99999, abc and -1 is accepted, so the port stays -1.
  EXPECT_EQ(Resources::getControlPort(), -1);
  EXPECT_EQ(Resources::getDatapointFile(), "/abs/file.dpl");
}

TEST(Resources, aConfigurationFileThatCannotBeReadIsAProblem) {
  TempDir dir;
  begin({"-config", dir.path() + "/missing"});
  // The message carries the system's error text for the failed open; after it, generalSection has
  // nothing to walk.
  EXPECT_EQ(problems(), "configuration file " + dir.path() + "/missing cannot be opened: No such file or directory\n");
  EXPECT_FALSE(Resources::generalSection());
  begin({"-config", dir.path()});
  EXPECT_EQ(problems(), "configuration file " + dir.path() + " cannot be read: it is a directory\n");
  // A good file leaves no problems and no config error, and a '#' comment after the value is
  // allowed.
  begin({"-config", dir.write("good", "[simulation]\ncontrolPort = 0 # a comment\n")});
  EXPECT_EQ(problems(), "");
  EXPECT_TRUE(Resources::getConfigError().isEmpty());
}

TEST(Resources, withoutControlPortWhateverTheSectionSays) {
  TempDir dir;
  begin({"-config", dir.write("config", "[simulation]\ncontrolPort = 4711\n")});
  while (Resources::generalSection()) {
  }
  EXPECT_EQ(Resources::getControlPort(), 4711);
  // withoutControlPort overrides the configured port after the sections have been read.
  Resources::withoutControlPort();
  EXPECT_EQ(Resources::getControlPort(), -1);
}

// The reader on its own, line by line: what each line gives (key and value, or section), or the
// problem it is.
TEST(ConfigReader, readsEachKindOfLine) {
  struct Case {
    const char* line;
    const char* key;    // "[name]" for a section; null when the line gives nothing
    const char* value;  // entries only
    const char* problem;
  } cases[] = {
      {"key = value", "key", "value", ""},
      {"  key   =   two words  ", "key", "two words", ""},
      {"key =", "key", "", ""},
      {"key = \"\"", "key", "", ""},
      {"key = a=b", "key", "a=b", ""},
      {"key = value # comment", "key", "value", ""},
      {"key = value\t# comment", "key", "value", ""},
      {"key = a#b", "key", "a#b", ""},
      {"key = # only a comment", "key", "", ""},
      {"key = \"quoted\"", "key", "quoted", ""},
      {"key = \"quoted\"   # comment", "key", "quoted", ""},
      {"key = \"quoted\"# comment", "key", "quoted", ""},
      {"key = \"with # inside\" # and after", "key", "with # inside", ""},
      {"key = \"esc \\\" \\\\ \\t \\x1A\"", "key", "esc \" \\ \t \x1A", ""},
      {"key = \"a\" b", nullptr, nullptr, "value of 'key': text after the closing quote: 'b' (a comment starts with '#')"},
      {"key = \"a\" ; c", nullptr, nullptr, "value of 'key': text after the closing quote: '; c' (a comment starts with '#')"},
      {"key = \"open", nullptr, nullptr, "value of 'key': quoted text without closing quote"},
      {"key = value\r", "key", "value", ""},
      {"# comment", nullptr, nullptr, ""},
      {"; comment", nullptr, nullptr, ""},
      {"// comment", nullptr, nullptr, ""},
      {"   ", nullptr, nullptr, ""},
      {"[zor]", "[zor]", nullptr, ""},
      {"[ \"zor\" ]  # comment", "[zor]", nullptr, ""},
      {"[zor] x", nullptr, nullptr, "text after the section header: 'x'"},
      {"[]", nullptr, nullptr, "section header without a name"},
      {"[zor", nullptr, nullptr, "section header without ']'"},
      {"= value", nullptr, nullptr, "entry without key"},
      {"just words", nullptr, nullptr, "expected 'key = value', found 'just words'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<pvsssim::ConfigLine> lines;
    // An empty first line makes the tested line number 2, so problems must read "f:2: ..." and
    // ConfigLine.line must be 2.
    std::vector<std::string> found = pvsssim::parseConfigText(std::string("\n") + c.line + "\n", "f", lines);
    if (*c.problem) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0], std::string("f:2: ") + c.problem);
    } else {
      // gtest builds the message only on failure, so found[0] is read only when found is not
      // empty.
      EXPECT_TRUE(found.empty()) << found[0];
    }
    if (!c.key) {
      // Comments, blank lines and lines with a problem add no ConfigLine.
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, 2);
    if (c.key[0] == '[') {
      EXPECT_TRUE(lines[0].isSection);
      EXPECT_EQ("[" + lines[0].name + "]", c.key);
    } else {
      EXPECT_FALSE(lines[0].isSection);
      EXPECT_EQ(lines[0].name, c.key);
      EXPECT_EQ(lines[0].value, c.value);
    }
  }
}

TEST(Resources, usageNamesTheOptionsAndTheVersionTexts) {
  Resources::addVersionInfo("3.0  linked at Feb  8 2005 17:34:47");
  begin({"-help", "-num", "x"});
  testsupport::StderrCapture problems;
  testsupport::StderrCapture capture(1);
  Resources::printHelp();
  std::string help = capture.text();
  // The usage asked for on standard output, the mistake beside it on standard error.
  EXPECT_EQ(problems.text(), "zorbridge: -num needs a manager number (0..255), not 'x'\n");
  EXPECT_EQ(help.find("-num needs"), std::string::npos) << help;
  for (const char* option : {"-num", "-config", "-help", "-helpdbg"}) EXPECT_NE(help.find(option), std::string::npos) << option;
  // Registered version texts are listed in the usage after a fixed label.
  EXPECT_NE(help.find("\nRegistered version text: 3.0  linked at Feb  8 2005 17:34:47\n"), std::string::npos) << help;
  EXPECT_NE(Resources::getVersionInfo().indexOf("3.0  linked at"), -1);
  testsupport::StderrCapture debugCapture(1);
  // The debug usage is also written to standard output and names -helpdbg.
  Resources::printHelpDbg();
  EXPECT_NE(debugCapture.text().find("-helpdbg"), std::string::npos);
}
