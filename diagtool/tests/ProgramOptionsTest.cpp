/*
 * Checks how the tool reads its command line against a table of argument lists. Each case gives
 * the arguments and the request, screenshot file and delay expected back, and a problem text is
 * expected exactly when the request is Wrong. Smaller tests check that the usage text names every
 * option, and how window rectangles are clamped into a screen and tiled into an area.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "WindowPlacement.h"

namespace diag {
namespace {

using Ask = ProgramOptions::Ask;

// One row of the table: the arguments as they follow the program name, and what
// parseProgramOptions should make of them. Rows without --after expect 4000, the delay the Nothing
// case shows when none is given.
struct OptionsCase {
  const char* name;
  std::vector<std::string> arguments;
  Ask ask;
  std::string screenshot;
  int afterMs;
};

// Lets the test runner print a case by its name instead of its bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class ProgramOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ProgramOptionsTest, readsWhatItKnowsAndRefusesTheRest) {
  const OptionsCase& c = GetParam();
  const ProgramOptions options = parseProgramOptions(c.arguments);
  EXPECT_EQ(options.ask, c.ask);
  EXPECT_EQ(options.screenshot, c.screenshot);
  EXPECT_EQ(options.afterMs, c.afterMs);
  // A problem text goes with Wrong and with nothing else: a refused line says why, an accepted one
  // says nothing.
  EXPECT_EQ(options.problem.empty(), c.ask != Ask::Wrong);
}

// Toolkit options such as -platform offscreen pass as a Run, while an unknown double-dash option,
// a bare argument, --screenshot without a file or --after without a number is refused. The last
// argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgramOptionsTest,
    ::testing::Values(OptionsCase{"Nothing", {}, Ask::Run, "", 4000},
                      OptionsCase{"HelpOneDash", {"-help"}, Ask::Help, "", 4000},
                      OptionsCase{"HelpTwoDashes", {"--help"}, Ask::Help, "", 4000},
                      OptionsCase{"HelpShort", {"-h"}, Ask::Help, "", 4000},
                      OptionsCase{"Version", {"--version"}, Ask::Version, "", 4000},
                      OptionsCase{"Screenshot", {"--screenshot", "a.png", "--after", "15"}, Ask::Run, "a.png", 15},
                      OptionsCase{"ScreenshotEquals", {"--screenshot=a.png"}, Ask::Run, "a.png", 4000},
                      OptionsCase{"ToolkitOptionsPass", {"-platform", "offscreen", "-reverse"}, Ask::Run, "", 4000},
                      OptionsCase{"Unknown", {"--bogus"}, Ask::Wrong, "", 4000},
                      OptionsCase{"PlainArgument", {"file"}, Ask::Wrong, "", 4000},
                      OptionsCase{"ScreenshotWithoutFile", {"--screenshot"}, Ask::Wrong, "", 4000},
                      OptionsCase{"AfterNotANumber", {"--after", "soon"}, Ask::Wrong, "", 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramUsage, namesEveryOption) {
  for (const char* option : {"--screenshot", "--after", "--help", "--version"}) {
    EXPECT_NE(programUsage().find(option), std::string::npos) << option;
  }
}

// A rectangle that fits is moved, not shrunk: 192 + 870 = 1062 passes the right edge 1024 by 38,
// so x becomes 154. One wider than the screen is cut to its width at x 0, and y 700 + 200 = 900
// passes 768, so y moves up to 568.
TEST(WindowPlacement, clampedInsideTheArea) {
  const QRect screen(0, 0, 1024, 768);
  EXPECT_EQ(ClampedTo(QRect(192, 107, 870, 640), screen), QRect(154, 107, 870, 640));
  EXPECT_EQ(ClampedTo(QRect(-50, 700, 3000, 200), screen), QRect(0, 568, 1024, 200));
  EXPECT_EQ(ClampedTo(QRect(10, 10, 100, 100), screen), QRect(10, 10, 100, 100));
}

// The distinct x and y values of the tiles give the columns and rows of their grid. Seven tiles in
// 900 by 500 make 3 by 3 when stacked and 4 by 2 when not; twenty tiles in 300 by 300 still keep
// 200 by 150, so they form 10 columns of 2 rows.
TEST(WindowPlacement, tilesNeverBelowTheMinimum) {
  struct Case {
    int count;
    QSize area, minimum;
    bool stacked;
    int columns, rows;  // of the grid the tiles make
  };
  for (const Case& c : {Case{3, {900, 600}, {200, 150}, true, 1, 3}, Case{7, {900, 500}, {200, 150}, true, 3, 3},
                        Case{7, {900, 500}, {200, 150}, false, 4, 2}, Case{20, {300, 300}, {200, 150}, true, 10, 2}}) {
    const QList<QRect> tiles = Tiles(c.count, c.area, c.minimum, c.stacked);
    ASSERT_EQ(tiles.size(), c.count);
    QList<int> xs, ys;
    for (const QRect& tile : tiles) {
      EXPECT_GE(tile.width(), c.minimum.width());
      EXPECT_GE(tile.height(), c.minimum.height());
      if (!xs.contains(tile.x())) xs << tile.x();
      if (!ys.contains(tile.y())) ys << tile.y();
      // Each tile is checked against every other; comparing addresses skips the tile itself.
      for (const QRect& other : tiles) EXPECT_TRUE(&other == &tile || !other.intersects(tile));
    }
    EXPECT_EQ(xs.size(), c.columns) << c.count;
    EXPECT_EQ(ys.size(), c.rows) << c.count;
  }
}

}  // namespace
}  // namespace diag
