/*
 * Checks strip collection and repeated-text detection with hand-placed items, rectangles and
 * lines. Most inputs sit on or just beside a limit, so a changed comparison or tolerance shows up
 * as a wrong key, rectangle or line. Items are identified by their running index in the input, so
 * reordering an input list changes the expected keys.
 */
#include "pdf_kestrel/markdown/line_steps.h"

#include <gtest/gtest.h>

namespace pdf_kestrel::markdown {
namespace {

TextItem at(float x, float y, std::uint32_t page = 1, std::string text = "w") {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.page = page, t.width = 10, t.font_size = 10;
  return t;
}

TEST(LineSteps, ItemsInAnXRange) {
  // With tolerance 2 the range is 98 to 202: 98 is included, 97.5 falls short and 202 is excluded
  // as the open end.
  const std::vector<TextItem> items{at(98, 100), at(97.5f, 100), at(200, 100), at(202, 100), at(150, 300)};
  EXPECT_EQ(collect_items_in_x_range(items, 100, 2, 200).keys, (std::vector<std::uint64_t>{0, 2, 4}));
}

TEST(LineSteps, RegionContentsOfVerticalStrips) {
  const std::vector<TextItem> items{at(98, 0), at(97.5f, 0), at(202, 0), at(201.9f, 0)};
  // The strip is 100 wide, so a rectangle under 70 counts as narrow. The third spans 90 to 195
  // with 95 of its 105 inside, above the 73.5 it needs.
  const std::vector<DrawnRect> rects{
      {120, 0, 50, 10, 1},   // narrow, inside
      {150, 0, 100, 10, 1},  // wide, half outside
      {90, 0, 105, 10, 1},   // wide, mostly inside
      {300, 0, -150, 10, 1}, // drawn leftwards: 150..300, half outside
      {120, 0, 50, 10, 2},   // another page
  };
  const std::vector<DrawnLine> lines{{50, 0, 100, 0, 1}, {99, 0, 101, 0, 1}, {200, 5, 260, 5, 1}, {150, 0, 160, 0, 2}};
  const Strip strips[] = {{100, 200}};
  const auto regions = collect_region_contents(strips, items, rects, lines, 1);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].items.keys, (std::vector<std::uint64_t>{0, 3}));
  std::vector<float> xs;
  for (const DrawnRect& r : regions[0].rects) xs.push_back(r.x);
  EXPECT_EQ(xs, (std::vector<float>{120, 90}));
  ASSERT_EQ(regions[0].lines.size(), 1u);
  EXPECT_EQ(regions[0].lines[0].x1, 99);
}

TEST(LineSteps, RepeatedTexts) {
  EXPECT_TRUE(named_values_nearly_equal({{"a", {10, 10.2f}}}, "a", 10));
  EXPECT_FALSE(named_values_nearly_equal({{"a", {10, 12}}}, "a", 10));
  EXPECT_TRUE(named_values_nearly_equal({{"a", {10}}}, "a", 10));
  EXPECT_TRUE(named_values_nearly_equal({}, "a", 10));
  // Each rejected text fails one condition: the heading opens a block, "twice" has two pages of
  // the three needed, and "moving" deviates by about 245, or 0.31 of 792.
  std::map<std::string, std::set<std::uint32_t>> pages{
      {"Journal of Things", {1, 2, 3}}, {"# Heading", {1, 2, 3}}, {"twice", {1, 2}}, {"moving", {1, 2, 3}}};
  const std::map<std::string, std::vector<float>> positions{{"Journal of Things", {700, 700.5f, 700}},
                                                            {"moving", {100, 400, 700}}};
  std::set<std::string> repeated;
  collect_repeated_line_texts(pages, 3, positions, 792, repeated,
                              [](std::string_view t) { return t.starts_with("#"); });
  EXPECT_EQ(repeated, std::set<std::string>{"Journal of Things"});
}

}  // namespace
}  // namespace pdf_kestrel::markdown
