#include "pdf_kestrel/extractor/layout/columns.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {

void PrintTo(const ColumnBounds& c, std::ostream* os) { *os << "[" << c.left << ".." << c.right << "]"; }

namespace {

using testing::item;
using Columns = std::vector<ColumnBounds>;

struct Run {
  Columns columns;
  std::string log;
};
// Once with the layout log off and once at trace: both give the same columns.
Run detect(const std::vector<TextItem>& items, bool has_table = false, std::uint32_t page = 1) {
  Columns quiet;
  {
    auto log = logger(kLayoutLog);
    const auto level = log->level();
    log->set_level(spdlog::level::off);
    quiet = detect_columns(items, page, has_table);
    log->set_level(level);
  }
  testing::LogCapture capture(kLayoutLog);
  Run run{detect_columns(items, page, has_table), {}};
  run.log = capture.text();
  EXPECT_EQ(run.columns, quiet);
  return run;
}
bool logged(const Run& run, const std::string& line) { return run.log.find("debug " + line) != std::string::npos; }

// One item a line, `lines` lines from `top` down at `pitch`, in [x, x + width].
std::vector<TextItem> block(float x, float width, std::size_t lines, float top, float pitch = 10,
                            const char* text = "words") {
  std::vector<TextItem> out;
  for (std::size_t l = 0; l < lines; ++l)
    out.push_back(item(text).at(x, top - static_cast<float>(l) * pitch).width(width));
  return out;
}
std::vector<TextItem> operator+(std::vector<TextItem> a, const std::vector<TextItem>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Two prose columns of 20 lines, `words` items a line, [72, 300] and [300 + gutter, 528 + gutter].
std::vector<TextItem> two_columns(float gutter, std::size_t words = 2) {
  testing::ProseColumns layout;
  layout.lefts = {72, 300 + gutter};
  layout.column_width = 232;  // the last word of a line ends 4 short of the next column start
  layout.words = words;
  auto items = testing::prose_columns(layout);
  for (TextItem& t : items)
    if (t.x + t.width > 299 && t.x < 300) t.width = 300 - t.x;  // left column ends at 300
  return items;
}

TEST(DetectColumns, AShortLastColumnIsAColumn) {
  // The last page of a description: the left column full, the right one four lines at the
  // top; the gutter between them is empty all the way down.
  std::vector<TextItem> items;
  for (int line = 0; line < 40; ++line) {
    const float y = 720 - 14.0f * static_cast<float>(line);
    items.push_back(item("left column line of prose").at(54, y).width(236));
    if (line < 4) items.push_back(item("right column line of prose").at(322, y).width(236));
  }
  const auto run = detect(items);
  ASSERT_EQ(run.columns.size(), 2u);
  EXPECT_GT(run.columns[0].right, 290.0f);
  EXPECT_LT(run.columns[0].right, 322.0f);
}

TEST(DetectColumns, NothingToWorkOnAndTooLittleForColumns) {
  EXPECT_TRUE(detect({}).columns.empty());
  EXPECT_TRUE(detect(two_columns(12), false, 2).columns.empty()) << "no item of the page";
  std::vector<TextItem> images;
  for (int i = 0; i < 30; ++i) images.push_back(item("").at(72.0f + 20.0f * static_cast<float>(i), 700).width(10).image());
  EXPECT_TRUE(detect(images).columns.empty());
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(detect({item("a").at(nan, 700), item("b").at(72, 700).width(inf)}).columns.empty());

  // 199.9 wide: two blocks 20 apart, one column.
  const auto narrow = block(72, 80, 20, 700) + block(171.9f, 100, 20, 700);
  EXPECT_EQ(detect(narrow).columns, (Columns{{72, 271.9f}}));
  // 19 items in two blocks far apart, one column.
  const auto few = block(72, 100, 10, 700) + block(400, 100, 9, 700);
  EXPECT_EQ(detect(few).columns, (Columns{{72, 500}}));
}

TEST(DetectColumns, DetachedItemsLeaveTheBounds) {
  auto items = block(72, 400, 25, 700);
  items.push_back(item("x").at(20000, 300).width(10));
  auto run = detect(items);
  EXPECT_EQ(run.columns, (Columns{{72, 472}}));
  EXPECT_TRUE(logged(run, "page 1: bounds 72..20010 exceed one page; dropped 1/26 detached item(s), using 72..472"))
      << run.log;
  // Three of 28 outside the longest run: more than a tenth, every item counts.
  for (int i = 0; i < 2; ++i) items.push_back(item("x").at(20000, 290.0f - static_cast<float>(i)).width(10));
  EXPECT_EQ(detect(items).columns, (Columns{{72, 20010}}));
}

TEST(DetectColumns, TwoProseColumnsSplitAtTheGutterCentre) {
  auto run = detect(two_columns(12));
  EXPECT_EQ(run.columns, (Columns{{72, 306}, {306, 540}}));
  EXPECT_TRUE(logged(run, "page 1: detect_columns: 80 items")) << run.log;
  EXPECT_TRUE(logged(run, "page 1: 2 columns detected (boundaries: [306.0])")) << run.log;
  // An item of another page and an image in the gutter change nothing.
  auto mixed = two_columns(12);
  mixed.push_back(item("x").at(301, 500).width(10).page(2));
  mixed.push_back(item("").at(290, 500).width(30).image());
  EXPECT_EQ(detect(mixed).columns, (Columns{{72, 306}, {306, 540}}));
}

TEST(DetectColumns, RelativeValleyBehindANarrowGutter) {
  // A 6-point gutter is no absolute candidate; the relative valley finds it, and the
  // prose test decides.
  auto prose = detect(two_columns(6));
  EXPECT_EQ(prose.columns.size(), 2u) << prose.log;
  EXPECT_TRUE(logged(prose, "page 1: relative valley detection found 2 columns")) << prose.log;
  auto labels = detect(two_columns(6, 4));
  EXPECT_EQ(labels.columns.size(), 1u);
  EXPECT_TRUE(logged(labels, "page 1: relative valley rejected — columns lack prose density")) << labels.log;
}

TEST(DetectColumns, GutterNearAnEdgeIsNoCandidate) {
  // Line numbers in [72, 80], text from 96: the gutter's centre is 16 from the left
  // edge, inside 5 % of the 464 width.
  const auto items = block(72, 8, 20, 700, 10, "12") + block(96, 218, 20, 700) + block(318, 218, 20, 700);
  const auto run = detect(items);
  EXPECT_EQ(run.columns, (Columns{{72, 536}}));
  EXPECT_FALSE(logged(run, "page 1: 2 columns detected")) << run.log;
}

TEST(DetectColumns, ValleyRejections) {
  // A column of bullets beside the list text, under a full-width heading.
  auto bullets = block(100, 5, 20, 700, 10, "\u2022") + testing::prose_columns({{130}, 410, 20, 2, 700, 10});
  bullets.push_back(item("Heading").at(72, 750).width(468));
  auto run = detect(bullets);
  EXPECT_EQ(run.columns, (Columns{{72, 540}}));
  EXPECT_TRUE(logged(run, "  valley rejected: list-marker column")) << run.log;

  // Side by side, but the blocks overlap by 120 of the 500 points the narrow items span.
  const auto apart = block(72, 228, 17, 700, 20) + block(312, 228, 16, 500, 20);
  run = detect(apart);
  EXPECT_EQ(run.columns, (Columns{{72, 540}}));
  EXPECT_TRUE(logged(run, "  valley rejected: overlap 120/500 = 0.24 < 0.30")) << run.log;

  const auto lopsided = block(72, 228, 2, 700) + block(312, 228, 25, 700);
  run = detect(lopsided);
  EXPECT_TRUE(logged(run, "  valley rejected: counts smaller=2 larger=25")) << run.log;
  EXPECT_TRUE(logged(run, "page 1: 1 valleys found but none passed validation")) << run.log;
}

TEST(DetectColumns, TheThreeBestOfFiveGuttersLeftToRight) {
  // Six columns of 10 items; gutters 10, 20, 12, 24 and 16 wide. Scores (bins x smaller
  // side): 50, 200, 180, 240, 80.
  const float lefts[] = {72, 142, 222, 294, 378, 454};
  std::vector<TextItem> items;
  for (float x : lefts) items = items + block(x, 60, 10, 700);
  const auto run = detect(items);
  EXPECT_EQ(run.columns, (Columns{{72, 212}, {212, 288}, {288, 366}, {366, 514}}));
  EXPECT_TRUE(logged(run, "page 1: 6 columns detected (boundaries: [137.0, 212.0, 288.0, 366.0, 446.0])")) << run.log;
}

TEST(DetectColumns, XyCutAtTheWidestEmptyStrip) {
  // Gutter candidates fail the overlap test (48 of 192 = 0.25), which the XY-cut's 0.2 allows.
  const auto items = block(72, 226.5f, 12, 700) + block(313.5f, 226.5f, 14, 638);
  auto run = detect(items);
  EXPECT_EQ(run.columns, (Columns{{72, 306}, {306, 540}}));
  EXPECT_TRUE(logged(run, "page 1: XY-cut split at x=306.0 (gap=15.0pt, left=12, right=14)")) << run.log;
  EXPECT_EQ(detect(items, true).columns, (Columns{{72, 540}})) << "a table page tries no XY-cut";
  const auto closer = block(72, 226.5f, 12, 700) + block(313.4f, 226.5f, 14, 638);
  EXPECT_EQ(detect(closer).columns.size(), 1u) << "a gap of 14.9";
}

TEST(ColumnParts, ItemRightOfSplit) {
  const TextItem t = item("ab").at(100, 700).width(20);
  EXPECT_TRUE(item_right_of_split(109.9f, true, t));
  EXPECT_FALSE(item_right_of_split(110, true, t));
  EXPECT_TRUE(item_right_of_split(100, false, t));
  EXPECT_FALSE(item_right_of_split(100.1f, false, t));
}

TEST(ColumnParts, GutterCandidatesAreWideEnoughAndAwayFromTheEdges) {
  // Content 400 wide in bins of 2: the centre must lie strictly between 20 and 380.
  struct Case {
    ValleyCandidate run;
    bool candidate;
  } cases[] = {
      {{100, 104}, true},   // exactly 8 wide
      {{100, 103}, false},  // 6 wide
      {{8, 12}, false},     // centred at 20 exactly
      {{9, 13}, true},
      {{188, 192}, false},  // centred at 380 exactly
      {{187, 191}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_gutter_candidate(c.run, 2, 400), c.candidate) << c.run.first << ".." << c.run.second;
}

TEST(DetectColumns, NumbersThatAreNotNumbersAndHugePages) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto items = two_columns(12);
  items.push_back(item("n").at(nan, 500).width(10));
  items.push_back(item("i").at(inf, 500).width(10));
  items.push_back(item("w").at(200, 500).width(inf));
  items.push_back(item("y").at(310, nan).width(10));
  const auto run = detect(items);
  EXPECT_EQ(run.columns, (Columns{{72, 306}, {306, 540}}));
  // 65,536 bins at most: content ten million points wide.
  std::vector<TextItem> wide;
  for (int i = 0; i < 40; ++i) wide.push_back(item("w").at(250000.0f * static_cast<float>(i), 700).width(22000));
  const auto huge = detect(wide);
  ASSERT_FALSE(huge.columns.empty());
  EXPECT_EQ(huge.columns.front().left, 0);
}

}  // namespace
}  // namespace pdf_kestrel
