/*
 * Checks where group_single_column starts a new line, when it sorts its input first and what it
 * leaves in each line. Most tests flatten the result with shape and compare strings, so a missing
 * or extra break shows as a missing or extra bar. Inputs can be reused after a call because the
 * function consumes its own copy.
 */
#include "pdf_kestrel/extractor/layout/lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;

// The lines as texts of their items, "a b|c" for two lines.
std::string shape(const std::vector<TextLine>& lines) {
  // Spaces inside an item's text look like spaces between items, so the result proves line breaks
  // and order, not item boundaries.
  std::string out;
  for (const TextLine& line : lines) {
    if (!out.empty()) out += '|';
    for (std::size_t i = 0; i < line.items.size(); ++i) out += (i ? " " : "") + line.items[i].text;
  }
  return out;
}

TEST(GroupSingleColumn, OpensLinesWhereTheRulesSay) {
  struct Case {
    const char* name;
    // A height difference above 0.5 but below 3 also tests x: 76 is within 5 of the opener's 72
    // and breaks, 85 joins, and 80 breaks because it lies more than 10 left of the last item at
    // 100.
    std::vector<TextItem> items;
    const char* want;
  } cases[] = {
      {"2.9 apart share a line", {item("a").at(72, 700).width(10), item("b").at(90, 697.1f).width(10)}, "a b"},
      {"3.0 apart do not", {item("a").at(72, 700).width(10), item("b").at(90, 697).width(10)}, "a|b"},
      {"another page opens a line", {item("a").at(72, 700).width(10), item("b").at(90, 700).width(10).page(2)},
       "a|b"},
      {"1 below, near the first item's x", {item("a").at(72, 700).width(10), item("b").at(76, 699).width(10)},
       "a|b"},
      {"1 below, after the last item", {item("a").at(72, 700).width(10), item("b").at(85, 699).width(10)}, "a b"},
      {"1 below, well left of the last item",
       {item("a").at(72, 700).width(10), item("b").at(100, 700).width(10), item("c").at(80, 699).width(5)}, "a b|c"},
      {"a raised item joins by its unshifted y",
       {item("a").at(72, 700).width(10), item("2").at(83, 704).width(4).shift(4)}, "a 2"},
      {"prose after a wide gap opens a line",
       {item("It was the best").at(72, 700).width(70), item("the quick brown fox jumps").at(222, 700).width(100)},
       "It was the best|the quick brown fox jumps"},
      {"a number after the same gap joins",
       {item("It was the best").at(72, 700).width(70), item("42").at(222, 700).width(10)}, "It was the best 42"},
      {"capitalised prose after a wide gap joins",
       {item("It was the best").at(72, 700).width(70), item("The quick brown fox jumps").at(222, 700).width(100)},
       "It was the best The quick brown fox jumps"},
      {"a bold heading, then capitalised prose",
       {item("Chapter One Begins").at(72, 700).width(70).bold(),
        item("The quick brown fox jumps").at(222, 700).width(100)},
       "Chapter One Begins|The quick brown fox jumps"},
      {"a gap of exactly 30 is not wide",
       {item("It was the best").at(72, 700).width(70), item("the quick brown fox jumps").at(172, 700).width(100)},
       "It was the best the quick brown fox jumps"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(group_single_column(c.items, false, 0.1f)), c.want) << c.name;
}

TEST(GroupSingleColumn, SortsOnlyOrdersThatJumpUpAndDown) {
  // Two columns drawn line by line alternately: left 700, right 700, left 688 ... would
  // not jump; drawing each line bottom to top does.
  auto at = [](const char* t, float y) { return item(t).at(72, y).width(10); };
  // The steps are +100, -150, +100, -150: 2 of 4 go up, a share of 0.5 against the limit of 0.4,
  // so the items are sorted.
  std::vector<TextItem> jumping{at("c", 600), at("a", 700), at("d", 550), at("b", 650), at("e", 500)};
  EXPECT_EQ(shape(group_single_column(jumping, false, 0.1f)), "a|b|c|d|e");
  // Four items are below the minimum of five, so they stay unsorted although 2 of 3 steps go up.
  std::vector<TextItem> four{at("c", 600), at("a", 700), at("d", 550), at("b", 650)};
  EXPECT_EQ(shape(group_single_column(four, false, 0.1f)), "c|a|d|b");
  // Top to bottom with one step up (a column change) stays as it is.
  std::vector<TextItem> plain{at("a", 700), at("b", 640), at("c", 580), at("d", 700), at("e", 640)};
  EXPECT_EQ(shape(group_single_column(plain, false, 0.1f)), "a|b|c|d|e");
}

TEST(GroupSingleColumn, LineKeepsItsOpenerAndOrdersByX) {
  std::vector<TextItem> items{item("b").at(90, 700).width(10), item("a").at(72, 699.8f).width(10)};
  const auto lines = group_single_column(items, false, 0.7f);
  ASSERT_EQ(lines.size(), 1u);
  // The opener's 700 stays; the second item's 699.8 is not averaged in.
  EXPECT_EQ(lines[0].y, 700);
  EXPECT_EQ(lines[0].word_gap_ratio, 0.7f);
  EXPECT_EQ(shape(lines), "a b");
  EXPECT_TRUE(group_single_column({}, false, 0.1f).empty());
}

TEST(GroupSingleColumn, NumbersThatAreNotNumbersJoinTheLastLine) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Comparisons with NaN are false, so b and c pass every test that would open a line. The gap
  // before d is infinite and so wide, but a single word is not prose and joins.
  std::vector<TextItem> items{item("a").at(72, 700).width(10), item("b").at(nan, 700), item("c").at(80, nan),
                              item("d").at(inf, 700).width(nan), item("e").at(72, 600)};
  const auto lines = group_single_column(items, false, 0.1f);
  std::size_t total = 0;
  for (const auto& l : lines) total += l.items.size();
  EXPECT_EQ(total, items.size());
  EXPECT_EQ(lines.size(), 2u);  // nothing but the 100 step down opens a line
}

TEST(GroupSingleColumn, LogsTheLineCountAndGivesOneResultAtEveryLevel) {
  std::vector<TextItem> items;
  // Steps of 12 are enough to open a line (3) but too small to count as a jump (50).
  for (int i = 0; i < 12; ++i) items.push_back(item("w").at(72, 700.0f - 12.0f * static_cast<float>(i)).width(10));
  // Taken before the capture exists, so the two results come from different logging states.
  const std::string quiet = shape(group_single_column(items, false, 0.1f));
  testing::LogCapture log("pdf_kestrel::extractor::layout");
  EXPECT_EQ(shape(group_single_column(items, false, 0.1f)), quiet);
  EXPECT_NE(log.text().find("debug group_single_column: 12 lines"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace pdf_kestrel
