#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/tables/layout_tables.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using Row = std::vector<std::string>;

// One box per left edge, all in one band.
std::vector<Rect> boxes_at(const std::vector<float>& lefts) {
  std::vector<Rect> out;
  for (float x : lefts) out.push_back({x, 590, 18, 14});
  return out;
}

TEST(RectColumnTable, ColumnsComeFromDistinctBoxLefts) {
  // Lefts within 2 of each other are one column; four columns are too few.
  const std::vector<TextItem> row = {item("a").at(0, 600).width(10), item("b").at(100, 600).width(10),
                                     item("c").at(200, 600).width(10), item("d").at(300, 600).width(10),
                                     item("e").at(400, 600).width(10)};
  EXPECT_FALSE(table_from_rect_columns(row, boxes_at({0, 1.5f, 100, 200, 300, 301})));

  // A gap of twice the median width hides a column: 0, 100, 300, 400, 500 gain 200.
  const auto table = table_from_rect_columns(row, boxes_at({0, 100, 300, 400, 500}));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->column_xs, (std::vector<float>{0, 100, 200, 300, 400, 500}));
  EXPECT_EQ(table->cells, (std::vector<Row>{{"a", "b", "c", "d", "e", ""}}));
  EXPECT_EQ(table->row_ys, (std::vector<float>{600}));
  EXPECT_FALSE(table_from_rect_columns({}, boxes_at({0, 100, 200, 300, 400})));
  // A gap beyond reason (or an infinite one) is not filled.
  const std::vector<TextItem> far_row = {item("a").at(0, 600).width(10), item("b").at(100, 600).width(10),
                                         item("c").at(200, 600).width(10), item("d").at(300, 600).width(10),
                                         item("e").at(400, 600).width(10)};
  for (float far : {1e9f, std::numeric_limits<float>::infinity()}) {
    const auto wide = table_from_rect_columns(far_row, boxes_at({0, 100, 200, 300, 400, far}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->column_xs, (std::vector<float>{0, 100, 200, 300, 400, far}));
  }
  EXPECT_FALSE(table_from_rect_columns(row, {}));
}

TEST(RectColumnTable, LeadingNumbersAreCutIntoColumns) {
  const std::vector<Rect> rects = boxes_at({0, 100, 200, 300, 400, 500});
  const std::vector<TextItem> items = {
      item("Name").at(0, 600).width(40),
      // Three numbers and a word from the second column: one number per column, the word
      // with the last number.
      item("12 7 3 total").at(100, 600).width(200),
      item("9").at(400, 600).width(10),
      // A first word that is a word keeps the item whole.
      item("Total 12 7").at(0, 580).width(150),
      item("a~~~hidden").at(200, 580).width(40),
      item("45 ~~~ 9").at(300, 580).width(60),
      // Past one and a half column widths beyond the last column start.
      item("far").at(660, 600).width(20),
  };
  const auto table = table_from_rect_columns(items, rects);
  ASSERT_TRUE(table);
  EXPECT_EQ(testing::table_shape_fault(*table, items.size()), "");
  EXPECT_EQ(table->cells, (std::vector<Row>{{"Name", "12", "7", "3 total", "9", ""},
                                            {"Total 12 7", "", "a", "45", "", ""}}));
  EXPECT_EQ(table->item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(table->row_ys, (std::vector<float>{600, 580}));
}

TEST(RectColumnTable, NeedsARowOfFiveFilledCells) {
  const std::vector<Rect> rects = boxes_at({0, 100, 200, 300, 400, 500});
  std::vector<TextItem> items = {item("a").at(0, 600).width(10), item("b").at(100, 600).width(10),
                                 item("c").at(200, 600).width(10), item("d").at(300, 600).width(10),
                                 item("e").at(0, 580).width(10), item("f").at(500, 580).width(10)};
  EXPECT_FALSE(table_from_rect_columns(items, rects));
  items.push_back(item("g").at(400, 600).width(10));
  EXPECT_TRUE(table_from_rect_columns(items, rects));
}


const std::vector<float> kLefts = {72, 200, 330, 460};

// `rows` lines from y = 700 down, `pitch` apart, an item 40 wide at each column left with
// the text `text(row, column)` (none for an empty text).
std::vector<TextItem> table_items(const std::vector<float>& lefts, std::size_t rows, float pitch,
                                  const std::function<std::string(std::size_t, std::size_t)>& text) {
  std::vector<TextItem> out;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < lefts.size(); ++c) {
      std::string t = text(r, c);
      if (!t.empty()) out.push_back(item(std::move(t)).at(lefts[c], 700 - pitch * static_cast<float>(r)).width(40));
    }
  return out;
}
std::string numbers(std::size_t r, std::size_t c) {
  return c == 0 ? "Row" + std::to_string(r) : std::to_string(10 * r + c);
}

// Three values side by side in each of the four columns: the header row splits every
// column once, and the 24 items of two rows are enough for column detection.
std::vector<TextItem> split_rows(int rows) {
  std::vector<TextItem> out;
  for (int r = 0; r < rows; ++r)
    for (float x : kLefts)
      for (int k = 0; k < 3; ++k) out.push_back(item("v").at(x + 14.0f * k, 700.0f - 20.0f * r).width(12));
  return out;
}

TEST(ColumnTable, NeedsFourColumnsAndThreeToFortyLines) {
  // Over 14 lines in every column reads as newspaper columns, so the long cases keep the
  // last column down to four lines.
  auto sparse_last = [](std::size_t rows) {
    return table_items(kLefts, rows, 12, [](std::size_t r, std::size_t c) {
      return c == 3 && r % 10 != 0 ? std::string() : numbers(r, c);
    });
  };
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::size_t columns;
    bool table;
  } cases[] = {
      {"three columns", table_items({72, 200, 330}, 12, 14, numbers), 3, false},
      {"two lines", split_rows(2), 4, false},
      {"three lines", split_rows(3), 4, true},
      {"forty lines", sparse_last(40), 4, true},
      {"forty-one lines", sparse_last(41), 4, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(detect_columns(c.items, 1, false).size(), c.columns) << c.name;
    const auto table = column_based_table(c.items, 1);
    EXPECT_EQ(table.has_value(), c.table) << c.name;
    if (table) EXPECT_EQ(testing::table_shape_fault(*table, c.items.size()), "") << c.name;
  }
}

TEST(ColumnTable, HeaderRowWithTwoTitlesSplitsTheirColumn) {
  // "Min" and "Max" over the second column, two values under them; the lower rows fill
  // fewer cells.
  const std::vector<float> lefts = {72, 200, 245, 330, 460};
  std::vector<TextItem> items = table_items(lefts, 12, 14, [](std::size_t r, std::size_t c) -> std::string {
    static const char* titles[] = {"Name", "Min", "Max", "Mean", "Unit"};
    if (r == 0) return titles[c];
    if ((r >= 10 && c > 0) || (r >= 6 && c == 2) || (r % 2 == 1 && c == 3) || (r % 2 == 0 && c == 4)) return "";
    return numbers(r, c);
  });
  for (TextItem& t : items)
    if (t.x == 200 || t.x == 245) t.width = 20;
  testing::LogCapture log(kTablesLog);
  const auto table = column_based_table(items, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(testing::table_shape_fault(*table, items.size()), "");
  EXPECT_EQ(table->column_xs, (std::vector<float>{72, 156, 232.5f, 298, 415}));
  EXPECT_EQ(table->cells[0], (Row{"Name", "Min", "Max", "Mean", "Unit"}));
  EXPECT_EQ(table->cells[1], (Row{"Row1", "11", "12", "", "14"}));
  EXPECT_EQ(table->cells[11], (Row{"Row11", "", "", "", ""}));
  EXPECT_EQ(table->row_ys.front(), 700);
  EXPECT_EQ(table->item_indices.size(), items.size());
  const std::string text = log.text();
  EXPECT_NE(text.find("column refinement: 4 -> 5 columns from header row at y=700.0"), std::string::npos) << text;
  // 5 + 5 × 4 + 4 × 3 + 2 × 1 = 39 of 60 cells.
  EXPECT_NE(text.find("column-based table: 5 cols x 12 rows, fill=65%, multi_col_rows=10"), std::string::npos) << text;
}

TEST(ColumnTable, ItemsOverTwoColumnsAndStrayMarkers) {
  // Rows 15 apart; a lone "*" 6 below row 3 and 9 above row 4 joins row 3, a lone "†" 11
  // from rows 7 and 8 (22 apart) stays a row of its own.
  std::vector<TextItem> items;
  auto row_y = [](std::size_t r) { return 700.0f - 15.0f * static_cast<float>(r) - (r >= 8 ? 7.0f : 0.0f); };
  for (std::size_t r = 0; r < 12; ++r)
    for (std::size_t c = 0; c < kLefts.size(); ++c) items.push_back(item(numbers(r, c)).at(kLefts[c], row_y(r)).width(40));
  items.push_back(item("*").at(200, row_y(3) - 6).width(5));
  items.push_back(item("\u2020").at(330, row_y(7) - 11).width(5));
  const std::size_t wide = items.size();
  items.push_back(item("wide").at(140, row_y(5)).width(100));  // over the first two columns
  const auto table = column_based_table(items, 1);
  ASSERT_TRUE(table);
  EXPECT_EQ(testing::table_shape_fault(*table, items.size()), "");
  ASSERT_EQ(table->cells.size(), 13u);
  EXPECT_EQ(table->cells[3], (Row{"Row3", "31*", "32", "33"}));
  EXPECT_EQ(table->cells[8], (Row{"", "", "\u2020", ""}));
  EXPECT_EQ(table->row_ys.size(), 13u);
  EXPECT_EQ(table->row_ys[8], row_y(7) - 11);
  EXPECT_EQ(table->cells[5], (Row{"Row5", "51", "52", "53"}));
  EXPECT_EQ(std::count(table->item_indices.begin(), table->item_indices.end(), wide), 0);
  // The folded marker keeps its item.
  EXPECT_EQ(std::count(table->item_indices.begin(), table->item_indices.end(), wide - 2), 1);
}

TEST(ColumnTable, FlowingTextIsNoTable) {
  const std::string sentence = "This line ends a sentence.";  // 26 bytes
  auto with = [&](std::function<std::string(std::size_t, std::size_t)> text) { return table_items(kLefts, 12, 14, text); };
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    bool table;
  } cases[] = {
      // Blank items keep the columns visible to column detection but fill no cell: 12
      // of 18 filled cells in the first column, then 12 of 21.
      {"two thirds in one column", with([](std::size_t r, std::size_t c) { return c == 0 || r % 6 == c ? numbers(r, c) : " "; }), false},
      {"under three fifths in one column",
       with([](std::size_t r, std::size_t c) { return c == 0 || r % 4 == c ? numbers(r, c) : " "; }), true},
      // 8 and 7 sentences among 48 filled cells: 16.7 % and 14.6 %.
      {"sentences", with([&](std::size_t r, std::size_t c) { return c == 0 && r < 8 ? sentence : numbers(r, c); }), false},
      {"few sentences", with([&](std::size_t r, std::size_t c) { return c == 0 && r < 7 ? sentence : numbers(r, c); }), true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(detect_columns(c.items, 1, false).size(), 4u) << c.name;
    EXPECT_EQ(column_based_table(c.items, 1).has_value(), c.table) << c.name;
  }
}

TEST(ColumnLineGroups, ItemsGoToTheirOneColumn) {
  const std::vector<ColumnBounds> columns = {{0, 100}, {100, 200}};
  auto groups_for = [&](float gap) {
    const std::vector<TextItem> items = {item("a").at(10, 700).width(30), item("b").at(120, 700 - gap).width(30)};
    return column_line_groups(columns, items, 1, 5.0f, {});
  };
  EXPECT_EQ(groups_for(4.9f).ys, (std::vector<float>{700}));
  EXPECT_EQ(groups_for(5.0f).ys, (std::vector<float>{700, 695}));

  const std::vector<TextItem> items = {
      item("outside").at(300, 600).width(30),  // overlaps no column: the first
      item("across").at(80, 650).width(40),    // over both columns: left out
      item("right").at(120, 680).width(40),
      item("excluded").at(10, 620).width(30),
      item("other page").at(10, 640).width(30).page(2),
  };
  const ColumnLineGroups groups = column_line_groups(columns, items, 1, 5.0f, IndexSet{3});
  ASSERT_EQ(groups.lines.size(), 2u);
  ASSERT_EQ(groups.lines[0].size(), 1u);
  EXPECT_EQ(groups.lines[0][0].render_text(), "outside");
  ASSERT_EQ(groups.lines[1].size(), 1u);
  EXPECT_EQ(groups.lines[1][0].render_text(), "right");
  EXPECT_EQ(groups.ys, (std::vector<float>{680, 600}));

  // A vertical label over three row ys is set apart; an upright item never is.
  TextItem label = item("Group").at(20, 600).width(10);
  label.rotation = 90;
  label.height = 100;
  const std::vector<TextItem> labelled = {label, item("x").at(20, 650).width(100)};
  const std::vector<float> ys = {690, 660, 630, 610};
  IndexSet set;
  collect_spanning_rotated_items(labelled, 1, ys, 5.0f, set);
  EXPECT_EQ(set, (IndexSet{0}));
}

TEST(TableCellCounters, FilledAndSentenceCells) {
  const CellGrid cells = {{"a", " ", ""}, {"b", "c", "This is quite a long sentence!"}, {}};
  EXPECT_EQ(max_filled_cells_per_row(cells, 0), 3u);  // a blank is not empty
  EXPECT_EQ(max_filled_cells_per_row(cells, 5), 5u);
  EXPECT_EQ(count_sentence_like_cells(cells), 1u);
  struct Case {
    const char* text;
    std::size_t want;
  } cases[] = {{"  Twenty bytes long.  ", 0}, {"Twenty-one bytes long.", 1}, {"Is this a question here?", 1},
               {"A heading with a colon:", 1}, {"No full stop at the end here", 0}};
  for (const Case& c : cases) EXPECT_EQ(count_sentence_like(0, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pdf_kestrel
