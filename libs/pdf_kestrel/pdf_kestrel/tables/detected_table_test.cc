/*
 * Pins down the grid rules that the detectors share, using small hand-placed items whose
 * coordinates sit on or just beside a limit. The edge tests call the list helpers directly. The
 * grid tests pass items, column edges and row edges to assign_items_to_grid, then compare the cell
 * texts and the indices of the items used. Those indices count positions in the full input list,
 * so adding or moving an item shifts the expected numbers. The last tests cover used-item sets,
 * the first-cell step and shared items.
 */
#include "pdf_kestrel/tables/detected_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {
namespace {

using testing::item;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TextItem rotated(TextItem t, float degrees) {
  t.rotation = degrees;
  return t;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(TableEdges, CloseEdgesKeepTheFirstOfEachRun) {
  struct Case {
    std::vector<float> values;
    std::vector<float> want;
  } cases[] = {
      {{12.5f, 10, 11}, {10, 12.5f}},
      {{10, 11, 12, 13}, {10, 12}},  // compared with the last kept value, not the neighbour
      {{}, {}},
      {{5, 5, 6.6f}, {5, 6.6f}},
  };
  // With tolerance 1.5, 10, 11, 12.5 loses 11 (1 past 10) and keeps 12.5 (2.5 past 10). In the
  // last case 6.6 is 1.6 past 5 and stays.
  for (const Case& c : cases) EXPECT_EQ(merge_close_edges(c.values, 1.5f), c.want);
  const std::vector<float> with_nan{kNaN, 1, 1.5f};
  // Checked element by element, because NaN never equals itself and a comparison of whole vectors
  // would fail. The value 1.5 goes, being only 0.5 past 1; the NaN sorts behind the numbers and is
  // kept.
  const auto kept = merge_close_edges(with_nan, 1.5f);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], 1);
  EXPECT_TRUE(std::isnan(kept[1]));
  // The caller's list keeps its three entries: sorting and thinning must not touch the input.
  EXPECT_EQ(with_nan.size(), 3u);

  // (700 + 680) / 2 = 690 and (680 + 650) / 2 = 665. A single edge has no neighbour and so gives
  // no midpoint.
  EXPECT_EQ(collect_edge_midpoints(std::vector<float>{700, 680, 650}), (std::vector<float>{690, 665}));
  EXPECT_TRUE(collect_edge_midpoints(std::vector<float>{1}).empty());
}

TEST(TableEdges, OnlyVerticalItemsOverSeveralRowsSpanRows) {
  const TextItem tall = item("label").at(0, 0).size(10);
  auto spanning = [&](float degrees, float height) {
    TextItem t = rotated(tall, degrees);
    t.height = height;
    return t;
  };
  // At y 0 and height 100 the tested span runs from 2 to 98, both ends excluded: positions 2 and
  // 98 do not count, which leaves 50 alone and too few. Leaving out row 1 of 10, 50, 90 still
  // leaves two, while leaving out row 0 of 10, 50 leaves one. A rotation of -90 must act like 270.
  struct Case {
    const char* name;
    TextItem item;
    std::vector<float> positions;
    std::optional<std::size_t> own_row;
    bool want;
  } cases[] = {
      {"three rows inside", spanning(90, 100), {10, 50, 90}, {}, true},
      {"three rows, its own left out", spanning(90, 100), {10, 50, 90}, 1, true},
      {"two rows, one its own", spanning(90, 100), {10, 50}, 0, false},
      {"upright", spanning(0, 100), {10, 50, 90}, {}, false},
      {"at 270", spanning(270, 100), {10, 50}, {}, true},
      {"at -90", spanning(-90, 100), {10, 50}, {}, true},
      {"at 45, a bound", spanning(45, 100), {10, 50}, {}, false},
      {"at 135, a bound", spanning(135, 100), {10, 50}, {}, false},
      {"positions on the 2 margins", spanning(90, 100), {2, 98, 50}, {}, false},
      {"no positions", spanning(90, 100), {}, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(rotated_item_spans_rows(c.item, c.positions, c.own_row), c.want) << c.name;
}

TEST(AssignItemsToGrid, PlacesItemsByCentreAndUnshiftedLine) {
  const std::vector<TextItem> items{
      item("other page").at(50, 690).page(2),  // skipped, but counted
      item("in").at(-1.9f, 690),               // centre within the 2.0 margin of the first edge
      item("out").at(-2.1f, 690),
      item("b").at(150, 670).width(10),
      item("(").at(120, 690).width(3),
      item("a").at(126, 690).width(5),
      item("x").at(30, 670).width(5),
      item(")").at(40, 670).width(3),
      item("second").at(10, 682).width(30),
      item("first").at(50, 695).width(20),
      item("raised 2").at(160, 658.5f).shift(10).width(0),  // line 648.5: below every row
      item("bottom").at(160, 658).width(0),                // on the lower margin of the last row
      item("no place").at(kNaN, 690),
  };
  // Widened by 2, the rows cover 702 to 678 and 682 to 658. The item "second" at 682 fits both,
  // and the upper row takes it.
  const std::vector<float> columns{0, 100, 200}, rows{700, 680, 660};
  const GridCells grid = assign_items_to_grid(items, columns, rows, 1);
  // The first cell reads by falling line: 695, 690, 682. Brackets take no space on their inner
  // side, even across the gaps of 3 and 5 units here.
  const std::vector<std::vector<std::string>> want{{"first in second", "(a"}, {"x)", "b bottom"}};
  EXPECT_EQ(grid.cells, want);
  // Missing are 0 (other page), 2 (left of the margin), 10 (line below the last row) and 12 (NaN
  // x). Index 0 still counts, so the numbers refer to the whole list and not to the items of the
  // page.
  EXPECT_EQ(grid.item_indices, (std::vector<std::size_t>{1, 3, 4, 5, 6, 7, 8, 9, 11}));
  DetectedTable table({0, 100, 200}, {700, 680, 660}, grid.cells, grid.item_indices);
  EXPECT_EQ(testing::table_shape_fault(table, items.size()), "");

  // One edge bounds no column, so there is no grid at all. A page without items, below, still gets
  // its full 2 by 2 grid of empty cells, since the edges alone set the shape.
  EXPECT_TRUE(assign_items_to_grid(items, std::vector<float>{0}, rows, 1).cells.empty());
  const GridCells empty = assign_items_to_grid(items, columns, rows, 3);
  EXPECT_EQ(empty.cells, (std::vector<std::vector<std::string>>{{"", ""}, {"", ""}}));
  EXPECT_TRUE(empty.item_indices.empty());
}

TEST(AssignItemsToGrid, TouchingPiecesOfANumberReadAsOne) {
  // A bold row drawn glyph group by glyph group, and two figures of one cell stacked.
  const std::vector<TextItem> items{
      item("2").at(10, 690).size(10).width(5.6f),   item(",").at(15.7f, 690).size(10).width(2.8f),
      item("007").at(18.6f, 690).size(10).width(16.8f), item("108.").at(110, 690).size(10).width(19.6f),
      item("8").at(129.7f, 690).size(10).width(5.6f),  item("99.7").at(110, 676).size(10).width(22.4f),
  };
  // The pieces of "2,007" lie 0.1 apart and join without a space. "99.7" is 14 units lower in the
  // same row band, so it is a new line of the cell and a space goes before it.
  const GridCells grid = assign_items_to_grid(items, std::vector<float>{0, 100, 200}, std::vector<float>{700, 660}, 1);
  EXPECT_EQ(grid.cells, (std::vector<std::vector<std::string>>{{"2,007", "108.8 99.7"}}));
}

TEST(AssignItemsToGrid, AColumnEdgeInsideANumberInPiecesKeepsItWhole) {
  // Columns split at x 40, inside the run of pieces from x 10 to 52: the figure's last
  // group lies right of the edge, the run's centre left of it.
  struct Case {
    const char* what;
    std::vector<TextItem> pieces;
    std::vector<std::string> row;
  };
  // The first run spans 10 to 52 with its centre at 31, left of the edge at 40, so "738" follows
  // it although its own centre is 44.5. With a gap of 3 the pieces are placed one by one. The
  // label case shows that touching alone is not enough to join two items.
  const std::vector<Case> cases{
      {"a number in touching pieces",
       {item("7").at(10, 690).size(10).width(6), item(",").at(16, 690).size(10).width(3),
        item("538").at(19, 690).size(10).width(15), item(",").at(34, 690).size(10).width(3),
        item("738").at(37, 690).size(10).width(15)},
       {"7,538,738", ""}},
      {"pieces with a gap between them",
       {item("7,538,").at(10, 690).size(10).width(24), item("738").at(37, 690).size(10).width(15)},
       {"7,538,", "738"}},
      {"a label touching the figure of the next cell",
       {item("Total").at(10, 690).size(10).width(30), item("618.00").at(40, 690).size(10).width(15)},
       {"Total", "618.00"}},
  };
  for (const Case& c : cases) {
    std::vector<TextItem> items = c.pieces;
    // A separate figure with its centre at 72.5, which must stay in the third column whatever
    // happens to the pieces before it.
    items.push_back(item("100.3").at(60, 690).size(10).width(25));
    const GridCells grid = assign_items_to_grid(items, std::vector<float>{0, 40, 56, 100}, std::vector<float>{700, 680}, 1);
    ASSERT_EQ(grid.cells.size(), 1u) << c.what;
    EXPECT_EQ(grid.cells[0], (std::vector<std::string>{c.row[0], c.row[1], "100.3"})) << c.what;
  }
}

TEST(AssignItemsToGrid, SideLabelsScriptsAndRightToLeftCells) {
  TextItem side = rotated(item("Side label").at(10, 625), 90);
  // Its tested span is 627 to 693.
  side.height = 70;  // runs over the centres 690, 670 and 650 beside its own row
  TextItem short_side = rotated(item("Up").at(10, 645), 90);
  // Its span is 647 to 668, which holds only 650, the centre of its own row, so it is placed like
  // an ordinary item.
  short_side.height = 25;
  const std::vector<TextItem> items{
      side,
      short_side,
      item("x").at(120, 690).width(5),
      item("2").at(125, 694).size(6).width(3).shift(4),
      item("\u05E9\u05DC\u05D5\u05DD").at(110, 670).width(20),
      item("\u05E2\u05D5\u05DC\u05DD").at(140, 670).width(20),
  };
  const std::vector<float> columns{0, 100, 200}, rows{700, 680, 660, 640, 620};
  const GridCells grid = assign_items_to_grid(items, columns, rows, 1);
  // Only index 0, the tall label, is left out. It must not fill the cell of its own row either, as
  // the check of cells[3][0] shows.
  EXPECT_EQ(grid.item_indices, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(grid.cells.size(), 4u);
  EXPECT_EQ(grid.cells[2][0], "Up");
  EXPECT_EQ(grid.cells[3][0], "");
  EXPECT_EQ(grid.cells[0][1], "x<sup>2</sup>");

  // The expected text comes from the same reordering function the grid uses, so this compares the
  // two paths. The check on `reading` below fixes the actual direction, in case both were to
  // change together.
  std::vector<const TextItem*> hebrew{&items[4], &items[5]};
  reorder_items_for_reading(hebrew);
  const std::string reading = hebrew[0]->text + " " + hebrew[1]->text;
  EXPECT_EQ(grid.cells[1][1], reading);
  EXPECT_EQ(reading, items[5].text + " " + items[4].text) << "the right-hand item reads first";
}

TEST(TableSets, ATableCoveringAUsedItemIsPassedOver) {
  DetectedTable table;
  table.item_indices = {3, 5, 9};
  struct Case {
    // {4, 6} falls between the table's indices without meeting one; {0, 3} shows that one common
    // item is enough.
    IndexSet used;
    bool uses;
  } cases[] = {{{}, false}, {{4, 6}, false}, {{9}, true}, {{0, 3}, true}};
  for (const Case& c : cases) EXPECT_EQ(table_uses_set(table, c.used), c.uses) << c.used.size();
  EXPECT_FALSE(table_uses_set(DetectedTable{}, IndexSet{1, 2}));  // a table that covers nothing
}

TEST(ContentsTable, StepsSortsAndSharedItems) {
  const Rows rows{{}, {"  "}, {" Intro ", "3"}, {"Body"}};
  // The step only views `rows` and remembers its place between calls, so `rows` must outlive it.
  // The row without cells and the blank one are skipped before "Intro".
  auto first = next_row_first_cell_text(rows);
  EXPECT_EQ(first.next(), "Intro");
  EXPECT_EQ(first.next(), "Body");
  EXPECT_EQ(first.next(), std::nullopt);

  std::vector<std::size_t> indices{5, 1, 3};
  sort_indices(indices);
  EXPECT_EQ(indices, (std::vector<std::size_t>{1, 3, 5}));

  // Tables one and two share item 9. The indices of three lie among those of one, but overlapping
  // ranges do not count as sharing.
  const DetectedTable one({}, {}, {{"a"}}, {1, 4, 9}), two({}, {}, {{"b"}}, {2, 9}), three({}, {}, {{"c"}}, {0, 5});
  EXPECT_TRUE(tables_share_item(one, two));
  EXPECT_FALSE(tables_share_item(one, three));
}
}  // namespace
}  // namespace pdf_kestrel
