/*
 * Checks the box test, the prose test and the clearing of border marks. The first two run on
 * hand-made values around their limits. The last uses a ruled 3 by 3 grid with a heading below it,
 * drawn once as lines and once as rectangles, and marks items inside and outside the grid.
 */
#include "pdf_kestrel/extractor/table_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/rule_fixtures.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

// The limits belong to the inside: x 296 with width 20 has its centre at 306, which is 300 + 6.
// The negative width gives 320 - 20 = 300.
TEST(ItemOutsideBox, CentreAndBaselineWithinSix) {
  const Box box{100, 100, 300, 200};
  auto at = [](float x, float width, float y) {
    TextItem t;
    t.x = x;
    t.width = width;
    t.y = y;
    return t;
  };
  struct Case {
    const char* name;
    TextItem item;
    bool outside;
  } cases[] = {
      {"centre exactly 6 right of the box", at(296, 20, 150), false},
      {"centre 6.01 right", at(296.01f, 20, 150), true},
      {"centre 6 left", at(84, 20, 150), false},
      {"baseline 6 below", at(150, 10, 94), false},
      {"baseline 7 above", at(150, 10, 207), true},
      // The stored width, negative ones too, places the centre.
      {"negative width pulls the centre in", at(320, -40, 150), false},
  };
  for (const Case& c : cases) EXPECT_EQ(item_outside_box(box, c.item), c.outside) << c.name;
}

TEST(TableCellsNotProse, FewerThanThirtyPercentLongCells) {
  // One character over the limit of 100, the shortest text that counts as long.
  const std::string long_text(101, 'x');
  auto table_with = [&](std::size_t long_cells, std::size_t short_cells, std::size_t blank_cells) {
    CellGrid cells(1);
    for (std::size_t i = 0; i < long_cells; ++i) cells[0].push_back(long_text);
    for (std::size_t i = 0; i < short_cells; ++i) cells[0].push_back("12");
    for (std::size_t i = 0; i < blank_cells; ++i) cells[0].push_back(" \t");
    return DetectedTable({}, {}, std::move(cells), {});
  };
  // Three long cells of ten fail because 0.3 * 10 is not more than 3. If the five blank cells
  // counted, 0.3 * 15 = 4.5 would let that table pass.
  struct Case {
    const char* name;
    DetectedTable table;
    bool passes;
  } cases[] = {
      {"3 long of 10", table_with(3, 7, 0), false},
      {"2 long of 10", table_with(2, 8, 0), true},
      {"blank cells are not counted", table_with(3, 7, 5), false},
      {"no long cells", table_with(0, 1, 0), true},
      {"only blank cells", table_with(0, 0, 3), false},
      {"100 characters are not long", DetectedTable({}, {}, {{std::string(100, 'y')}}, {}), true},
      // Characters, not bytes: 60 two-byte letters.
      {"long in bytes only", DetectedTable({}, {}, {{[] {
                                                      // Sixty letters take 120 bytes, so counting bytes
                                                      // would make this cell long.
                                                      std::string s;
                                                      for (int i = 0; i < 60; ++i) s += "\xC3\xA9";
                                                      return s;
                                                    }()}},
                                            {}),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(table_cells_not_prose(c.table), c.passes) << c.name;
}

// A ruled grid of numbers with an underlined item inside it and one under the grid.
testing::RuledPage underlined_page() {
  testing::RuledPage page;
  // Row edges from top to bottom; row r lies between ys[r] and ys[r + 1], and its text baseline is
  // 14 below the upper edge.
  const float ys[] = {700, 680, 655, 635};
  for (float y : ys) page.lines.push_back({72, y, 312, y, 1});
  for (float x : {72.0f, 152.0f, 232.0f, 312.0f}) page.lines.push_back({x, 635, x, 700, 1});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      page.items.push_back(testing::rule_fixture_item(std::to_string(10 * r + c), 80 + 80.0f * c, ys[r] - 14, 1));
  // Added last, so tests reach it with back(); it lies 135 below the lowest rule.
  page.items.push_back(testing::rule_fixture_item("Heading under the table", 72, 500, 1));
  return page;
}

TEST(TableBorderMarks, CoveredItemsLoseTheirMarks) {
  testing::RuledPage page = underlined_page();
  // Items are stored row by row, so index 4 is row 1, column 1, and index 5 is its right
  // neighbour.
  page.items[4].underline = true;       // inside the grid
  page.items[5].strikethrough = true;   // inside the grid
  page.items.back().underline = true;   // outside it
  EXPECT_EQ(clear_table_border_marks(page.items, {}, page.lines, 1), 2u);
  EXPECT_FALSE(page.items[4].underline);
  EXPECT_FALSE(page.items[5].strikethrough);
  EXPECT_TRUE(page.items.back().underline);
  // Tables of rectangles count too: the same grid drawn as cells.
  testing::RuledPage boxed = underlined_page();
  boxed.items[4].underline = true;
  std::vector<DrawnRect> rects;
  const float ys[] = {700, 680, 655, 635};
  // A rectangle starts at its lower edge: the first row has y 680 and height 20.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rects.push_back({72 + 80.0f * c, ys[r + 1], 80, ys[r] - ys[r + 1], 1});
  clear_table_border_marks(boxed.items, rects, {}, 1);
  EXPECT_FALSE(boxed.items[4].underline);
}

// The detector's log shows whether it ran, which the count cannot, as it is 0 in both calls.
// Marking the heading starts the detection, but no table covers the heading.
TEST(TableBorderMarks, NoMarkedItemRunsNoDetector) {
  testing::LogCapture log(kDetectLinesLog);
  testing::RuledPage page = underlined_page();
  EXPECT_EQ(clear_table_border_marks(page.items, {}, page.lines, 1), 0u);
  EXPECT_EQ(log.text(), "");
  page.items.back().underline = true;
  EXPECT_EQ(clear_table_border_marks(page.items, {}, page.lines, 1), 0u);
  EXPECT_NE(log.text(), "");
}

}  // namespace
}  // namespace pdf_kestrel
