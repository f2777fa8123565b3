// Segment grids, dense-grid hints and the whole ruled-line detector.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/tables/rule_fixtures.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::rule_fixture_item;
using testing::RuledPage;

TextItem item(const std::string& text, float x, float y) { return rule_fixture_item(text, x, y, 1); }
DrawnLine hline(float y, float x0, float x1) { return {x0, y, x1, y, 1}; }
DrawnLine vline(float x, float y0, float y1) { return {x, y0, x, y1, 1}; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One line of cells at `y`, a column every 80 from x 80; empty cells are left out.
void put_row(RuledPage& page, float y, const std::vector<std::string>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c)
    if (!cells[c].empty()) page.items.push_back(item(cells[c], 80 + 80.0f * static_cast<float>(c), y));
}

// A run of four rules from x 100 to 400 at 700, 680, 660 and 640, split at x 250 by a
// full-height rule, with a body line in each row and the given headings above the top.
struct SegmentPage {
  std::vector<TextItem> items;
  std::vector<RuleSegment> merged, vertical;
};
SegmentPage segment_page(const std::vector<TextItem>& headings, std::vector<DrawnLine> extra = {}) {
  RuledPage page;
  page.items = headings;
  const char* names[] = {"alpha", "beta", "gamma"};
  const char* values[] = {"12", "14", "16"};
  for (int r = 0; r < 3; ++r) {
    page.items.push_back(item(names[r], 110, 688 - 20.0f * static_cast<float>(r)));
    page.items.push_back(item(values[r], 260, 688 - 20.0f * static_cast<float>(r)));
  }
  for (float y : {700.0f, 680.0f, 660.0f, 640.0f}) page.lines.push_back(hline(y, 100, 400));
  page.lines.push_back(vline(250, 638, 702));
  for (const DrawnLine& l : extra) page.lines.push_back(l);
  const PageRules rules = page_rule_segments(page.lines, 1);
  return {page.items, merge_rule_segments(rules.horizontal), rules.vertical};
}

std::vector<RuleSegment> rules_between(const std::vector<RuleSegment>& merged, float low, float high) {
  std::vector<RuleSegment> out;
  for (const RuleSegment& r : merged)
    if (r.position >= low && r.position <= high && r.end - r.start > 250) out.push_back(r);
  return out;
}

TEST(SegmentGrids, HeadingsAboveTheTopRuleMakeTheFirstRow) {
  const SegmentPage page = segment_page({item("Name", 110, 706), item("Value", 260, 706)});
  const auto run = rules_between(page.merged, 600, 720);
  const auto table = segment_grid_table(page.items, page.merged, page.vertical, 1, run);
  ASSERT_TRUE(table);
  EXPECT_EQ(testing::table_shape_fault(*table, page.items.size()), "");
  EXPECT_EQ(table->cells, (CellGrid{{"Name", "Value"}, {"alpha", "12"}, {"beta", "14"}, {"gamma", "16"}}));
  EXPECT_EQ(table->column_xs, (std::vector<float>{100, 250, 400}));
  EXPECT_EQ(table->row_ys, (std::vector<float>{706, 700, 680, 660}));
  EXPECT_EQ(table->item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The detector finds it among its hypotheses.
  RuledPage drawn;
  drawn.items = page.items;
  for (float y : {700.0f, 680.0f, 660.0f, 640.0f}) drawn.lines.push_back(hline(y, 100, 400));
  drawn.lines.push_back(vline(250, 638, 702));
  const auto found = detect_line_tables(drawn.items, drawn.lines, 1, true, true);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].cells[0], (std::vector<std::string>{"Name", "Value"}));
}

TEST(SegmentGrids, HeadingsThatRefuseTheTable) {
  struct Case {
    const char* name;
    std::vector<TextItem> headings;
    std::vector<DrawnLine> extra;
  } cases[] = {
      {"no heading line", {}, {}},
      // Reaches within 6 of the left end (95 >= 94) but is centred left of it.
      {"a heading centred left of the run", {item("Label", 70, 706), item("Value", 260, 706)}, {}},
      {"the second heading empty", {item("Name", 110, 706)}, {}},
      {"another rule crosses the run under a first heading",
       {item("Name", 110, 706), item("Value", 260, 706)},
       {hline(670, 120, 200)}},
  };
  for (const Case& c : cases) {
    const SegmentPage page = segment_page(c.headings, c.extra);
    const auto run = rules_between(page.merged, 600, 720);
    ASSERT_EQ(run.size(), 4u) << c.name;
    EXPECT_FALSE(segment_grid_table(page.items, page.merged, page.vertical, 1, run)) << c.name;
  }
  // Without a first heading the crossing rule does not matter.
  const SegmentPage page = segment_page({item("Value", 260, 706)}, {hline(670, 120, 200)});
  EXPECT_TRUE(segment_grid_table(page.items, page.merged, page.vertical, 1, rules_between(page.merged, 600, 720)));
  // Two rules are no run.
  const auto two = rules_between(page.merged, 670, 720);
  EXPECT_FALSE(segment_grid_candidate(page.items, page.merged, page.vertical, 1, two));
}

TEST(SegmentGrids, RulesEveryThirdLineAreReRowedByTheText) {
  // Five rules 36 apart hold twelve text lines 12 apart; `dense` of them fill both columns.
  auto page_with = [](std::size_t dense) {
    RuledPage page;
    for (std::size_t i = 0; i < 12; ++i) {
      const float y = 694 - 12.0f * static_cast<float>(i);
      page.items.push_back(item("row" + std::to_string(i), 110, y));
      if (i < dense) page.items.push_back(item(std::to_string(10 * i), 260, y));
    }
    return page;
  };
  const std::vector<RuleSegment> run{{700, 100, 400}, {664, 100, 400}, {628, 100, 400}, {592, 100, 400}, {556, 100, 400}};
  const DetectedTable drawn({100, 250, 400}, {700, 664, 628, 592}, CellGrid(4, std::vector<std::string>(2)), {});

  testing::LogCapture log(kDetectLinesLog);
  const RuledPage eight = page_with(8);
  const auto refined = refine_segment_grid(eight.items, run, 1, drawn);
  ASSERT_TRUE(refined);
  EXPECT_EQ(testing::table_shape_fault(*refined, eight.items.size()), "");
  EXPECT_EQ(refined->cells.size(), 12u);
  EXPECT_EQ(refined->cells[1], (std::vector<std::string>{"row1", "10"}));
  EXPECT_EQ(refined->cells[11], (std::vector<std::string>{"row11", ""}));
  EXPECT_EQ(refined->column_xs, drawn.column_xs);
  EXPECT_EQ(refined->row_ys.front(), 694);
  EXPECT_EQ(refined->item_indices.size(), eight.items.size());
  EXPECT_TRUE(contains(log.text(), "detect_lines p1: refined segment grid from 4 physical rows to 12 text rows (8 dense)"));

  struct Case {
    std::size_t dense;
    bool refined;
  } cases[] = {{6, true}, {5, false}};
  for (const Case& c : cases) EXPECT_EQ(refine_segment_grid(page_with(c.dense).items, run, 1, drawn).has_value(), c.refined) << c.dense;
  // As many drawn rows as text lines, or a single column, stay as drawn.
  const DetectedTable tall({100, 250, 400}, {}, CellGrid(12, std::vector<std::string>(2)), {});
  EXPECT_FALSE(refine_segment_grid(eight.items, run, 1, tall));
  const DetectedTable one_column({100, 400}, {}, CellGrid(4, std::vector<std::string>(1)), {});
  EXPECT_FALSE(refine_segment_grid(eight.items, run, 1, one_column));
}

TEST(SegmentGrids, ClosingPunctuationIsOneSet) {
  for (char32_t c : std::u32string(U"!),.:;?]}")) EXPECT_TRUE(is_closing_punctuation(c)) << static_cast<int>(c);
  const char32_t others[] = {U'(', U'[', U'{', U'-', U'\'', U'a', U' ', U'\u3002'};
  for (char32_t c : others) EXPECT_FALSE(is_closing_punctuation(c)) << static_cast<int>(c);
}

// `columns` vertical rules 10 apart from x 100 between y 500 and 600, crossed by rules at
// 500, 550 and 600.
std::vector<DrawnLine> dense_grid(int columns) {
  std::vector<DrawnLine> lines;
  for (int i = 0; i < columns; ++i) lines.push_back(vline(100 + 10.0f * static_cast<float>(i), 500, 600));
  const float right = 100 + 10.0f * static_cast<float>(columns - 1);
  for (float y : {500.0f, 550.0f, 600.0f}) lines.push_back(hline(y, 100, right));
  return lines;
}

TEST(LineTableHints, DenseRuledGridsGiveOneRegion) {
  EXPECT_TRUE(line_table_hints(dense_grid(26), {}, 1).empty());
  EXPECT_EQ(line_table_hints(dense_grid(27), {}, 1), (std::vector<HintRegion>{{100, 500, 360, 600}}));
  EXPECT_TRUE(line_table_hints(dense_grid(27), {}, 2).empty());
  // Two horizontal rules are not enough.
  std::vector<DrawnLine> two_rows = dense_grid(27);
  two_rows.pop_back();
  EXPECT_TRUE(line_table_hints(two_rows, {}, 1).empty());

  // Snapped to the smallest rectangle that frames it; the page frame at the origin and a
  // frame far taller than the grid do not.
  const std::vector<DrawnRect> rects{{0, 0, 612, 792, 1}, {90, 490, 280, 120, 1}, {365, 605, -270, -110, 1},
                                     {95, 100, 270, 505, 1}};
  EXPECT_EQ(line_table_hints(dense_grid(27), rects, 1), (std::vector<HintRegion>{{95, 495, 365, 605}}));
}

TEST(LineTableHints, FrameTestOfARectangle) {
  const HintRegion region{100, 500, 360, 600};
  const HintRegion beside{370, 500, 500, 600}, far_away{100, 100, 200, 150};
  struct Case {
    const char* name;
    std::vector<HintRegion> regions;
    DrawnRect rect;
    bool frames;
  } cases[] = {
      {"close frame", {region}, {94, 494, 272, 112, 1}, true},
      {"frame 7 short on the left", {region}, {107, 494, 265, 112, 1}, false},
      {"holds a neighbour beside it", {region, beside}, {94, 494, 412, 112, 1}, true},
      {"holds a region far below", {region, far_away}, {94, 94, 272, 512, 1}, false},
      {"at the page origin", {{0, 0, 260, 100}}, {0, 0, 262, 102, 1}, false},
      {"holds nothing", {far_away}, {94, 494, 272, 112, 1}, false},
  };
  for (const Case& c : cases) {
    const HintRegion& own = c.regions[0];
    const auto frame = rect_frame_for_line_hints(c.regions, own, c.rect);
    EXPECT_EQ(frame.has_value(), c.frames) << c.name;
  }
  const auto frame = rect_frame_for_line_hints(std::vector<HintRegion>{region}, region, {366, 606, -272, -112, 1});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->box, (HintRegion{94, 494, 366, 606}));
  EXPECT_EQ(frame->area, 272.0f * 112.0f);
}

// ---- the detector ----

// `rows` × `cols` cells ruled on all sides, row heights alternating 20 and 25 from y 700,
// columns 80 wide from x 72; one item per cell except those listed, and `loose` items
// below the grid.
struct FullGrid {
  std::size_t rows = 5, cols = 4;
  std::vector<std::pair<std::size_t, std::size_t>> empty_cells{{1, 2}, {3, 1}};
  std::size_t loose = 7;
  bool even_rows = false;  // every row 20 high
};
RuledPage full_grid(const FullGrid& g) {
  RuledPage page;
  std::vector<float> ys{700};
  for (std::size_t r = 0; r < g.rows; ++r) ys.push_back(ys.back() - (r % 2 && !g.even_rows ? 25.0f : 20.0f));
  const float right = 72 + 80.0f * static_cast<float>(g.cols);
  for (float y : ys) page.lines.push_back(hline(y, 72, right));
  for (std::size_t c = 0; c <= g.cols; ++c) page.lines.push_back(vline(72 + 80.0f * static_cast<float>(c), ys.back(), 700));
  for (std::size_t r = 0; r < g.rows; ++r)
    for (std::size_t c = 0; c < g.cols; ++c) {
      if (std::find(g.empty_cells.begin(), g.empty_cells.end(), std::pair{r, c}) != g.empty_cells.end()) continue;
      page.items.push_back(item(std::to_string(10 * r + c), 80 + 80.0f * static_cast<float>(c), ys[r] - 14));
    }
  for (std::size_t i = 0; i < g.loose; ++i) page.items.push_back(item("note", 72 + 40.0f * static_cast<float>(i), 300));
  return page;
}

TEST(LineTables, FullRuledGridIsTheSingleResult) {
  testing::LogCapture log(kDetectLinesLog);
  const RuledPage page = full_grid({});
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(testing::table_shape_fault(tables[0], page.items.size()), "");
  EXPECT_EQ(tables[0].cells.size(), 5u);
  EXPECT_EQ(tables[0].cells[0], (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(tables[0].cells[1][2], "");
  EXPECT_EQ(tables[0].column_xs, (std::vector<float>{72, 152, 232, 312, 392}));
  EXPECT_EQ(tables[0].row_ys, (std::vector<float>{700, 680, 655, 635, 610}));
  EXPECT_EQ(tables[0].item_indices.size(), 18u);
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "detect_lines p1: 6 horiz, 5 vert lines (of 11 total on page)\n")) << text;
  EXPECT_TRUE(contains(text, "detect_lines p1: 6 row edges, 5 col edges after snap")) << text;
  EXPECT_TRUE(contains(text, "detect_lines p1: 6 row_edges, 5 col_edges, table=(72,590)-(392,700), spanning_h=6, "
                             "spanning_v=5"))
      << text;
  EXPECT_TRUE(contains(text, "detect_lines p1: ACCEPTED 5x4 grid, 18 items captured of 25 on page, non_empty_rows=5, "
                             "cols_with_content=4"))
      << text;
  EXPECT_FALSE(contains(text, "selected")) << text;
  EXPECT_FALSE(contains(text, "accepted")) << text;
}

TEST(LineTables, EvenRowsAreATableOnlyWithColumnRules) {
  // A long register ruled at one row height: its column rules make it a table.
  FullGrid g;
  g.rows = 40;
  g.even_rows = true;
  g.empty_cells.clear();
  g.loose = 0;
  RuledPage page = full_grid(g);
  auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].cells.size(), 40u);
  EXPECT_EQ(tables[0].cells[39], (std::vector<std::string>{"390", "391", "392", "393"}));
  // The same rules without the column rules are ruled paper.
  std::erase_if(page.lines, [](const DrawnLine& l) { return l.x1 == l.x2; });
  tables = detect_line_tables(page.items, page.lines, 1, false, false);
  EXPECT_TRUE(tables.empty());
}

TEST(LineTables, TextOfAMergedCellGoesToItsTopRow) {
  // Two header rows; the rule between them stops short of the first column, whose label
  // sits low in the merged cell. Below, a row label set against the middle of two rows
  // whose first-column rule is missing too.
  RuledPage page;
  const float left = 72, right = 392;
  const std::vector<float> ys{700, 686, 672, 658, 644, 630};
  for (std::size_t r = 0; r < ys.size(); ++r) {
    const bool partial = r == 1 || r == 4;
    page.lines.push_back(hline(ys[r], partial ? 152 : left, right));
  }
  for (float x : {72.0f, 152.0f, 232.0f, 312.0f, 392.0f}) page.lines.push_back(vline(x, 630, 700));
  page.items.push_back(item("Region", 76, 679));
  for (const auto& [text, x] : std::vector<std::pair<std::string, float>>{{"Sales", 160}, {"Costs", 320}})
    page.items.push_back(item(text, x, 690));
  for (int c = 0; c < 3; ++c) page.items.push_back(item("Q" + std::to_string(c + 1), 160 + 80.0f * c, 676));
  page.items.push_back(item("North", 76, 662));
  page.items.push_back(item("East", 76, 637));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      page.items.push_back(item(std::to_string(10 * r + c), 160 + 80.0f * c, 662 - 14.0f * r));
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  const CellGrid& cells = tables[0].cells;
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0], (std::vector<std::string>{"Region", "Sales", "", "Costs"}));
  EXPECT_EQ(cells[1], (std::vector<std::string>{"", "Q1", "Q2", "Q3"}));
  EXPECT_EQ(cells[2][0], "North");
  EXPECT_EQ(cells[3], (std::vector<std::string>{"East", "10", "11", "12"}));
  EXPECT_EQ(cells[4], (std::vector<std::string>{"", "20", "21", "22"}));
}

TEST(LineTables, WideSheetRuledEveryFewRowsIsReRowedByItsLines) {
  // 24 columns 20 wide from x 40, a rule every three text lines 10 apart: four rule rows
  // of three lines each. Cells hold one figure each once re-rowed.
  RuledPage page;
  for (int r = 0; r <= 4; ++r) page.lines.push_back(hline(700 - 30.0f * static_cast<float>(r), 40, 520));
  for (int c = 0; c <= 24; ++c) page.lines.push_back(vline(40 + 20.0f * static_cast<float>(c), 580, 700));
  for (int line = 0; line < 12; ++line)
    for (int c = 0; c < 24; ++c) {
      TextItem t = item(std::to_string(line * 24 + c), 42 + 20.0f * static_cast<float>(c), 692 - 10.0f * line);
      t.width = 12;
      page.items.push_back(t);
    }
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].cells.size(), 12u);
  ASSERT_EQ(tables[0].cells[0].size(), 24u);
  EXPECT_EQ(tables[0].cells[0][0], "0");
  EXPECT_EQ(tables[0].cells[11][23], std::to_string(11 * 24 + 23));
  EXPECT_EQ(testing::table_shape_fault(tables[0], page.items.size()), "");
}

// `count` grids of a header and three rows 14 high under one span and one set of column
// rules, each under its own caption "Table k" set 12 above its top rule, 40 apart.
RuledPage captioned_grids(std::size_t count) {
  RuledPage page;
  float top = 720;
  for (std::size_t t = 0; t < count; ++t) {
    page.items.push_back(item("Table " + std::to_string(t + 1), 72, top + 12));
    for (std::size_t r = 0; r <= 4; ++r) page.lines.push_back(hline(top - 14.0f * static_cast<float>(r), 72, 312));
    for (float x : {72.0f, 152.0f, 232.0f, 312.0f}) page.lines.push_back(vline(x, top - 56, top));
    for (std::size_t r = 0; r < 4; ++r)
      for (std::size_t c = 0; c < 3; ++c)
        page.items.push_back(item(r == 0 ? std::string("Head") + std::to_string(c)
                                         : std::to_string(100 * (t + 1) + 10 * r + c),
                                  76 + 80.0f * static_cast<float>(c), top - 14.0f * static_cast<float>(r + 1) + 4));
    top -= 56 + 40;
  }
  return page;
}

TEST(LineTables, StackedGridsSplitAtTheirCaptions) {
  const RuledPage page = captioned_grids(3);
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    ASSERT_EQ(tables[t].cells.size(), 4u) << t;
    EXPECT_EQ(tables[t].cells[0], (std::vector<std::string>{"Head0", "Head1", "Head2"})) << t;
    const std::string first = std::to_string(100 * (t + 1) + 10);
    EXPECT_EQ(tables[t].cells[1][0], first) << t;
    for (const auto& row : tables[t].cells)
      for (const std::string& cell : row) EXPECT_FALSE(contains(cell, "Table")) << t << ": " << cell;
  }
  // One grid under its caption stays one table.
  const RuledPage single = captioned_grids(1);
  EXPECT_EQ(detect_line_tables(single.items, single.lines, 1, true, true).size(), 1u);
}

TEST(LineTables, GridsThatAreRejected) {
  struct Case {
    const char* name;
    RuledPage page;
    const char* message;
  };
  std::vector<Case> cases;
  {
    RuledPage frame;
    for (float y : {30.0f, 400.0f, 770.0f}) frame.lines.push_back(hline(y, 26, 586));
    for (float x : {26.0f, 306.0f, 586.0f}) frame.lines.push_back(vline(x, 30, 770));
    frame.items.push_back(item("Body text", 40, 600));
    cases.push_back({"page frame", frame, "detect_lines p1: rejected — page-spanning frame (560×740, 3 h + 3 v)"});
  }
  {
    RuledPage wide;
    for (int i = 0; i < 12; ++i) wide.lines.push_back(hline(700 - 20.0f * static_cast<float>(i), 50, 575));
    for (int j = 0; j < 22; ++j) wide.lines.push_back(vline(50 + 25.0f * static_cast<float>(j), 480, 700));
    cases.push_back({"22 column edges", wide, "detect_lines p1: rejected — too many edges (12x22)"});
  }
  {
    RuledPage tall;
    for (int i = 0; i < 81; ++i) tall.lines.push_back(hline(800 - 9.0f * static_cast<float>(i), 50, 400));
    for (float x : {50.0f, 200.0f, 400.0f}) tall.lines.push_back(vline(x, 80, 800));
    cases.push_back({"81 row edges", tall, "detect_lines p1: rejected — too many edges (81x3)"});
  }
  for (const Case& c : cases) {
    testing::LogCapture log(kDetectLinesLog);
    const auto tables = detect_line_tables(c.page.items, c.page.lines, 1, false, false);
    EXPECT_TRUE(tables.empty()) << c.name;
    EXPECT_TRUE(contains(log.text(), c.message)) << c.name << "\n" << log.text();
  }
}

TEST(LineTables, TwoHorizontalRulesLeaveOnlyTheAnchorPass) {
  RuledPage page;
  page.items.push_back(item("Key", 80, 700));
  page.items.push_back(item("Meaning", 200, 700));
  for (int i = 1; i <= 5; ++i) page.items.push_back(item("entry" + std::to_string(i), 80, 700 - 14.0f * i));
  page.lines = {hline(712, 72, 400), hline(700 - 14.0f * 5 - 6, 72, 400)};
  EXPECT_TRUE(detect_line_tables(page.items, page.lines, 1, false, true).empty());
  const PageRules rules = page_rule_segments(page.lines, 1);
  const auto anchored = text_anchor_rule_tables(page.items, rules.horizontal, rules.vertical, page.lines, 1);
  ASSERT_EQ(anchored.size(), 1u);
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].cells, anchored[0].table.cells);
}

// Rules at `ys` from x 72 to 540, a header of four labels and numeric rows between them.
RuledPage text_column_page(const std::vector<float>& ys) {
  RuledPage page;
  for (float y : ys) page.lines.push_back(hline(y, 72, 540));
  const std::vector<std::vector<std::string>> rows{
      {"Item", "Mass", "Size", "Cost"}, {"A1", "12", "3.5", "40"}, {"B2", "14", "2.5", "41"},
      {"C3", "16", "1.5", "42"},       {"D4", "18", "0.5", "43"}};
  const float line_ys[] = {700, 685, 675, 655, 625};
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < 4; ++c) page.items.push_back(item(rows[r][c], 80 + 120.0f * static_cast<float>(c), line_ys[r]));
  return page;
}

TEST(LineTables, TextColumnTableUnderHorizontalRules) {
  testing::LogCapture log(kDetectLinesLog);
  const RuledPage page = text_column_page({712, 695, 668, 641, 610});
  const auto tables = detect_line_tables(page.items, page.lines, 1, false, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].cells.size(), 5u);
  EXPECT_EQ(tables[0].cells[0], (std::vector<std::string>{"Item", "Mass", "Size", "Cost"}));
  EXPECT_EQ(tables[0].cells[4], (std::vector<std::string>{"D4", "18", "0.5", "43"}));
  EXPECT_EQ(tables[0].column_xs, (std::vector<float>{72, 140, 260, 380, 540}));
  EXPECT_TRUE(contains(log.text(), "detect_lines p1: accepted 1 alternative table(s) (no legacy candidate)"));
  // Only with the alternative flag.
  EXPECT_TRUE(detect_line_tables(page.items, page.lines, 1, false, false).empty());

  struct Case {
    const char* name;
    std::vector<float> ys;
  } refused[] = {
      {"five evenly spaced rules", {712, 692, 672, 652, 632}},
      {"three evenly spaced gaps in a row", {712, 695, 668, 641, 614}},
      {"one gap far taller than the rest", {712, 695, 668, 641, 540}},
  };
  for (const Case& c : refused) {
    const RuledPage p = text_column_page(c.ys);
    EXPECT_TRUE(detect_line_tables(p.items, p.lines, 1, false, true).empty()) << c.name;
  }
  // Body rows whose three items fall under two of the header's four columns: only the
  // header reaches three distinct columns.
  RuledPage gathered = text_column_page({712, 695, 668, 641, 610});
  for (TextItem& t : gathered.items)
    if (t.y < 700 && t.x > 300) t.x = t.x > 400 ? 999 : 220;
  std::erase_if(gathered.items, [](const TextItem& t) { return t.x == 999; });
  EXPECT_TRUE(detect_line_tables(gathered.items, gathered.lines, 1, false, true).empty());
}

// Two tables of three rows, one above the other, their row rules drawn cell by cell with
// gaps of 4 and no vertical rules.
RuledPage stacked_tables() {
  RuledPage page;
  for (float top : {700.0f, 500.0f}) {
    for (int r = 0; r <= 3; ++r) {
      const float y = top - 20.0f * static_cast<float>(r);
      page.lines.push_back(hline(y, 72, 170));
      page.lines.push_back(hline(y, 174, 270));
      page.lines.push_back(hline(y, 274, 360));
    }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        page.items.push_back(item(std::to_string(static_cast<int>(top) + 10 * r + c), 80 + 100.0f * static_cast<float>(c),
                                  top - 14 - 20.0f * static_cast<float>(r)));
  }
  return page;
}

TEST(LineTables, StackedTablesComeBackAsIndependentGrids) {
  testing::LogCapture log(kDetectLinesLog);
  const RuledPage page = stacked_tables();
  const auto tables = detect_line_tables(page.items, page.lines, 1, false, true);
  ASSERT_EQ(tables.size(), 2u) << log.text();
  EXPECT_EQ(tables[0].cells, (CellGrid{{"700", "701", "702"}, {"710", "711", "712"}, {"720", "721", "722"}}));
  EXPECT_EQ(tables[0].column_xs, (std::vector<float>{72, 170, 270, 360}));
  EXPECT_EQ(tables[1].item_indices, (std::vector<std::size_t>{9, 10, 11, 12, 13, 14, 15, 16, 17}));
  const std::string text = log.text();
  EXPECT_TRUE(contains(text, "detect_lines p1: recovered 2 independent horizontal-segment grids")) << text;
  EXPECT_TRUE(contains(text, " — columns from horizontal segments")) << text;
  EXPECT_TRUE(contains(text, "detect_lines p1: rejected page-wide grid spanning multiple independent segment grids"))
      << text;
  EXPECT_TRUE(contains(text, "detect_lines p1: accepted 2 alternative table(s) (no legacy candidate)")) << text;
}

// Two boxed tables one under the other, ruled on all sides, their rules of different
// widths: a narrow one of a label and three columns under a heading over those three (the
// column rules break off in the heading's row), and under it a wide one of six columns
// whose first body row wraps its label over two lines.
RuledPage boxed_tables_of_two_widths() {
  RuledPage page;
  auto boxed = [&](float top, std::size_t cols, std::size_t rows, float width) {
    std::vector<float> ys{top};
    for (std::size_t r = 0; r < rows; ++r) ys.push_back(ys.back() - 24);
    const float right = 72 + width * static_cast<float>(cols);
    for (float y : ys) page.lines.push_back(hline(y, 72, right));
    for (std::size_t c = 0; c <= cols; ++c) {
      const float x = 72 + width * static_cast<float>(c);
      // Column rules between the value columns leave out the heading's row on the narrow table.
      page.lines.push_back(vline(x, ys.back(), cols == 4 && c >= 2 && c < cols ? ys[1] : top));
    }
    return ys;
  };
  const std::vector<float> a = boxed(700, 4, 5, 80);
  page.items.push_back(item("Fleet", 190, a[0] - 16));
  for (std::size_t r = 1; r < 5; ++r)
    for (std::size_t c = 0; c < 4; ++c)
      page.items.push_back(item(c == 0 ? "row" + std::to_string(r) : std::to_string(100 * r + c),
                                80 + 80.0f * static_cast<float>(c), a[r] - 16));
  const std::vector<float> b = boxed(520, 6, 4, 70);
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 6; ++c) {
      const float x = 78 + 70.0f * static_cast<float>(c);
      if (r == 1 && c == 0) {
        page.items.push_back(item("long", x, b[r] - 9));
        page.items.push_back(item("label", x, b[r] - 19));
        continue;
      }
      page.items.push_back(item(std::to_string(1000 + 10 * r + c), x, b[r] - 16));
    }
  return page;
}

TEST(LineTables, BoxedTablesOfTwoWidthsStayApart) {
  testing::LogCapture log(kDetectLinesLog);
  const RuledPage page = boxed_tables_of_two_widths();
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 2u) << log.text();
  for (const DetectedTable& t : tables) EXPECT_EQ(testing::table_shape_fault(t, page.items.size()), "");
  // The heading over the value columns stands in the first column it spans.
  ASSERT_EQ(tables[0].cells.size(), 5u) << log.text();
  EXPECT_EQ(tables[0].cells[0], (std::vector<std::string>{"", "Fleet", "", ""}));
  EXPECT_EQ(tables[0].cells[1], (std::vector<std::string>{"row1", "101", "102", "103"}));
  // The wrapped label stays one cell of one row.
  ASSERT_EQ(tables[1].cells.size(), 4u) << log.text();
  EXPECT_EQ(tables[1].cells[1], (std::vector<std::string>{"long label", "1011", "1012", "1013", "1014", "1015"}));
  EXPECT_TRUE(contains(log.text(), "detect_lines p1: recovered 2 independent horizontal-segment grids")) << log.text();
}

TEST(LineTables, BandsOfStackedFiguresAreARowPerLine) {
  // Four columns ruled from x 72, 80 apart; rules under a header, under a band of three
  // months of figures, under a total and under a band whose label wraps over two lines.
  RuledPage page;
  const std::vector<float> ys{700, 680, 630, 610, 580};
  for (float y : ys) page.lines.push_back(hline(y, 72, 392));
  for (float x : {72.0f, 152.0f, 232.0f, 312.0f, 392.0f}) page.lines.push_back(vline(x, 580, 700));
  auto row = [&](float y, const std::vector<std::string>& cells) { put_row(page, y, cells); };
  row(686, {"Month", "Pax", "RPK", "L/F"});
  row(666, {"Apr", "653,278", "107.5", "74.9"});
  row(652, {"May", "686,908", "110.9", "77.7"});
  row(638, {"Jun", "667,181", "108.0", "81.2"});
  row(616, {"Q1", "2,007,367", "108.8", "77.9"});
  row(596, {"Year to", "6,066,893", "104.5", "79.1"});
  row(586, {"date", "", "", ""});
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(testing::table_shape_fault(tables[0], page.items.size()), "");
  EXPECT_EQ(tables[0].cells, (CellGrid{{"Month", "Pax", "RPK", "L/F"},
                                       {"Apr", "653,278", "107.5", "74.9"},
                                       {"May", "686,908", "110.9", "77.7"},
                                       {"Jun", "667,181", "108.0", "81.2"},
                                       {"Q1", "2,007,367", "108.8", "77.9"},
                                       {"Year to date", "6,066,893", "104.5", "79.1"}}));
  // A band whose lines open with a label in each of two columns is figures all the same.
  RuledPage routes;
  for (float y : {700.0f, 680.0f, 630.0f, 610.0f}) routes.lines.push_back(hline(y, 72, 392));
  for (float x : {72.0f, 152.0f, 232.0f, 312.0f, 392.0f}) routes.lines.push_back(vline(x, 610, 700));
  auto route_row = [&](float y, const std::vector<std::string>& cells) { put_row(routes, y, cells); };
  route_row(686, {"Group", "Route", "Pax", "L/F"});
  route_row(666, {"", "Europe", "42,097", "62.0"});
  route_row(652, {"JAL", "Guam", "13,156", "85.3"});
  route_row(638, {"", "Korea", "47,126", "79.9"});
  route_row(616, {"", "Total", "102,379", "75.7"});
  const auto by_route = detect_line_tables(routes.items, routes.lines, 1, true, true);
  ASSERT_EQ(by_route.size(), 1u);
  ASSERT_EQ(by_route[0].cells.size(), 5u);
  EXPECT_EQ(by_route[0].cells[2], (std::vector<std::string>{"JAL", "Guam", "13,156", "85.3"}));
}

// Five columns 80 wide from x 72 under a top band whose rule stops short of the first
// column and whose column rules at `broken` stop under it; `top` texts are set in that band
// at (x, text), the column headers in the band below, two rows of figures under them.
RuledPage header_band_page(const std::vector<std::pair<float, std::string>>& top, const std::vector<float>& broken) {
  RuledPage page;
  page.lines.push_back(hline(700, 72, 472));
  page.lines.push_back(hline(680, 152, 472));
  for (float y : {666.0f, 652.0f, 638.0f}) page.lines.push_back(hline(y, 72, 472));
  for (float x : {72.0f, 152.0f, 232.0f, 312.0f, 392.0f, 472.0f}) {
    const bool stops = std::find(broken.begin(), broken.end(), x) != broken.end();
    page.lines.push_back(vline(x, 638, stops ? 680 : 700));
  }
  for (const auto& [x, text] : top) page.items.push_back(item(text, x, 688));
  auto row = [&](float y, const std::vector<std::string>& cells) { put_row(page, y, cells); };
  row(670, {"Route", "Pax", "RPK", "ASK", "L/F"});
  row(656, {"Europe", "42,097", "383,539", "618,617", "62.0"});
  row(642, {"Guam", "13,156", "33,474", "39,239", "85.3"});
  return page;
}

TEST(LineTables, OneTitleOverMostColumnsIsTheCaptionBand) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, std::string>> top;
    std::vector<float> broken;
    std::vector<std::string> first, header;
  };
  const std::vector<Case> cases{
      {"a title over three of five columns leaves the header row whole",
       {{220, "Dec-2015"}, {400, "Previous"}},
       {232, 312},
       {"", "Dec-2015", "", "", ""},
       {"Route", "Pax", "RPK", "ASK", "Previous L/F"}},
      {"a short label over them is a group heading",
       {{220, "JAL"}, {400, "Previous"}},
       {232, 312},
       {"Route", "JAL", "", "", "Previous"},
       {"", "Pax", "RPK", "ASK", "L/F"}},
      {"two headings over two columns each are group headings",
       {{180, "Passengers"}, {340, "Seat km"}},
       {232, 392},
       {"Route", "Passengers", "", "Seat km", ""},
       {"", "Pax", "RPK", "ASK", "L/F"}},
  };
  for (const Case& c : cases) {
    const RuledPage page = header_band_page(c.top, c.broken);
    const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
    ASSERT_EQ(tables.size(), 1u) << c.what;
    EXPECT_EQ(testing::table_shape_fault(tables[0], page.items.size()), "") << c.what;
    ASSERT_EQ(tables[0].cells.size(), 4u) << c.what;
    EXPECT_EQ(tables[0].cells[0], c.first) << c.what;
    EXPECT_EQ(tables[0].cells[1], c.header) << c.what;
  }
  const RuledPage dated = header_band_page(cases[0].top, cases[0].broken);
  const auto tables = detect_line_tables(dated.items, dated.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_TRUE(format_table_markdown(tables[0]).starts_with("**Dec-2015**\n\n|Route|Pax|RPK|ASK|Previous L/F|\n"))
      << format_table_markdown(tables[0]);
}

TEST(LineTables, GroupHeadingsOverSubHeadersInOneRuleRowAreRowsOfTheirOwn) {
  // A title band whose rule stops short of the first column, then one rule row holding a
  // group heading over two columns above the column headers, then rows of figures.
  RuledPage page;
  page.lines.push_back(hline(714, 72, 392));
  page.lines.push_back(hline(700, 152, 392));
  for (float y : {660.0f, 646.0f, 632.0f}) page.lines.push_back(hline(y, 72, 392));
  for (float x : {72.0f, 152.0f, 392.0f}) page.lines.push_back(vline(x, 632, 714));
  for (float x : {232.0f, 312.0f}) page.lines.push_back(vline(x, 632, 700));
  page.items.push_back(item("Monthly traffic", 200, 704));
  page.items.push_back(item("Passengers", 200, 688));
  auto row = [&](float y, const std::vector<std::string>& cells) { put_row(page, y, cells); };
  row(670, {"Route", "Pax", "RPK", "Tons"});
  row(650, {"Europe", "42,097", "383,539", "1,204"});
  row(636, {"Guam", "13,156", "33,474", "310"});
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(testing::table_shape_fault(tables[0], page.items.size()), "");
  // The heading is not glued to the header under it, and the first column's header, read
  // on its own line, is not lifted into the title band as well.
  EXPECT_EQ(tables[0].cells, (CellGrid{{"", "Monthly traffic", "", ""},
                                       {"", "Passengers", "", ""},
                                       {"Route", "Pax", "RPK", "Tons"},
                                       {"Europe", "42,097", "383,539", "1,204"},
                                       {"Guam", "13,156", "33,474", "310"}}));
}

TEST(LineTables, BoxedTablesOfLowRowsUnderHeadingsStayApart) {
  // Two tables of cells stroked one by one, rows 15 high with a gap of 1 between boxes,
  // three columns 120 wide from x 72; between them a heading with a rule under it.
  RuledPage page;
  auto box = [&](float x0, float x1, float top) {
    const float y0 = top - 15;
    for (const DrawnLine& l : {hline(top, x0, x1), hline(y0, x0, x1), vline(x0, y0, top), vline(x1, y0, top)})
      page.lines.push_back(l);
  };
  auto boxed_row = [&](float top, const std::vector<std::string>& cells) {
    if (cells.size() == 1) box(72, 432, top);
    else
      for (int c = 0; c < 3; ++c) box(72 + 120.0f * c + (c ? 1.0f : 0.0f), 192 + 120.0f * c, top);
    for (std::size_t c = 0; c < cells.size(); ++c) page.items.push_back(item(cells[c], 76 + 120.0f * c, top - 11));
  };
  boxed_row(700, {"Claim ID", "Claim type", "Claim date"});
  boxed_row(684, {"C-1", "Refund", "2016-01-04"});
  page.items.push_back(item("Supporting documents", 72, 652));
  page.lines.push_back(hline(646, 72, 432));
  boxed_row(636, {"Document type", "Document name", "Uploaded by"});
  boxed_row(620, {"No results"});
  const auto tables = detect_line_tables(page.items, page.lines, 1, true, true);
  ASSERT_EQ(tables.size(), 2u);
  for (const DetectedTable& t : tables) EXPECT_EQ(testing::table_shape_fault(t, page.items.size()), "");
  EXPECT_EQ(tables[0].cells, (CellGrid{{"Claim ID", "Claim type", "Claim date"}, {"C-1", "Refund", "2016-01-04"}}));
  EXPECT_EQ(tables[1].cells, (CellGrid{{"Document type", "Document name", "Uploaded by"}, {"No results", "", ""}}));
}

TEST(LineTables, RulesBoxingBlocksOfProseAreNoTable) {
  // Rules in two pieces, with no column rules, boxing three lines of prose on each side;
  // the lines of the two sides keep baselines of their own, so they read as no rows.
  RuledPage page;
  for (float y : {700.0f, 650.0f, 600.0f, 550.0f}) {
    page.lines.push_back(hline(y, 72, 300));
    page.lines.push_back(hline(y, 310, 540));
  }
  for (float top : {700.0f, 650.0f, 600.0f})
    for (int k = 0; k < 3; ++k) {
      page.items.push_back(item("comments on the work", 80, top - 12 - 13.0f * static_cast<float>(k)));
      page.items.push_back(item("before and after it", 318, top - 18 - 13.0f * static_cast<float>(k)));
    }
  testing::LogCapture log(kDetectLinesLog);
  const auto tables = detect_line_tables(page.items, page.lines, 1, false, false);
  EXPECT_TRUE(tables.empty()) << log.text();
  EXPECT_TRUE(contains(log.text(), "rejected — rule rows of several lines that are no rows")) << log.text();
}

TEST(LineTables, SubtotalRulesInsideAHorizontalTableEnd) {
  // Full-width rules and, inside their height, shorter rules of one span: the run of the
  // full-width rules holds every rule of the page, so searching it alone meets the same
  // page again.
  RuledPage page;
  for (float y : {700.0f, 650.0f, 600.0f, 550.0f}) page.lines.push_back(hline(y, 72, 540));
  for (float y : {690.0f, 640.0f, 590.0f}) page.lines.push_back(hline(y, 400, 500));
  for (int r = 0; r < 6; ++r) {
    const float y = 695 - 25.0f * static_cast<float>(r);
    page.items.push_back(item("Line " + std::to_string(r), 80, y));
    page.items.push_back(item(std::to_string(100 * r), 420, y));
  }
  for (bool anchor : {false, true}) {
    const auto tables = detect_line_tables(page.items, page.lines, 1, anchor, true);
    for (const DetectedTable& t : tables) EXPECT_EQ(testing::table_shape_fault(t, page.items.size()), "");
  }
  // A second copy of the page's rules beside it makes the same loop one level down.
  RuledPage twice = page;
  for (const DrawnLine& l : page.lines) twice.lines.push_back({l.x1, l.y1 - 300, l.x2, l.y2 - 300, 1});
  for (const DetectedTable& t : detect_line_tables(twice.items, twice.lines, 1, true, true))
    EXPECT_EQ(testing::table_shape_fault(t, twice.items.size()), "");
}

TEST(LineTables, SelectionBetweenLegacyAndAlternatives) {
  auto table = [](CellGrid cells, std::vector<std::size_t> covered, float top) {
    return DetectedTable({}, {top}, std::move(cells), std::move(covered));
  };
  const DetectedTable legacy = table({{"a", ""}, {"", ""}}, {1, 2}, 700);
  const DetectedTable richer = table({{"a", "b"}, {"c", "d"}}, {2, 3}, 650);
  const DetectedTable apart = table({{"x"}}, {7}, 300);
  {
    testing::LogCapture log(kDetectLinesLog);
    const auto kept = select_line_tables({legacy}, {richer, apart}, 3);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].item_indices, richer.item_indices);
    EXPECT_EQ(kept[1].item_indices, apart.item_indices);
    EXPECT_TRUE(contains(log.text(), "detect_lines p3: selected 2 table(s) from 1 legacy and alternative hypotheses"));
  }
  {
    // Equal scores: the one covering more items.
    const DetectedTable fewer = table({}, {4, 5}, 600), more = table({}, {5, 6, 7}, 500);
    ASSERT_EQ(detected_table_score(table({}, {4, 5, 6}, 0)), detected_table_score(more));
    const auto kept = select_line_tables({fewer}, {more}, 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].item_indices, more.item_indices);
  }
  {
    // No alternatives: the legacy list unchanged, without a message.
    testing::LogCapture log(kDetectLinesLog);
    EXPECT_EQ(select_line_tables({legacy}, {}, 1).size(), 1u);
    EXPECT_EQ(log.text(), "");
  }
}

// ---- generated pages ----

bool same_tables(const std::vector<DetectedTable>& a, const std::vector<DetectedTable>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].cells != b[i].cells || a[i].item_indices != b[i].item_indices || a[i].column_xs != b[i].column_xs ||
        a[i].row_ys != b[i].row_ys)
      return false;
  return true;
}

// A page of ruled tables drawn in many ways: grids with rules left out, rules drawn in
// pieces, horizontal-only tables, stray rules and text.
RuledPage generated_page(std::mt19937& rng) {
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RuledPage page;
  float top = uniform(600, 760);
  const int tables = pick(1, 3);
  for (int t = 0; t < tables && top > 100; ++t) {
    const int rows = pick(1, 8), cols = pick(1, 6);
    const float left = uniform(30, 120), pitch = uniform(30, 110), height = uniform(10, 30);
    const float right = left + pitch * static_cast<float>(cols);
    const float bottom = top - height * static_cast<float>(rows);
    const bool verticals = chance(0.5), pieces = chance(0.3);
    for (int r = 0; r <= rows; ++r) {
      if (chance(0.15)) continue;
      const float y = top - height * static_cast<float>(r) + uniform(-1, 1);
      if (pieces)
        for (int c = 0; c < cols; ++c)
          page.lines.push_back(hline(y, left + pitch * static_cast<float>(c), left + pitch * static_cast<float>(c + 1) - uniform(0, 8)));
      else
        page.lines.push_back(hline(y, left + uniform(-3, 3), right + uniform(-3, 3)));
      if (chance(0.2)) page.lines.push_back(hline(y - uniform(2, 8), right - pitch, right));  // a subtotal rule
    }
    if (verticals)
      for (int c = 0; c <= cols; ++c)
        if (!chance(0.15)) page.lines.push_back(vline(left + pitch * static_cast<float>(c), bottom, top));
    if (chance(0.5))
      for (int c = 0; c < cols; ++c) page.items.push_back(item("Head" + std::to_string(c), left + 4 + pitch * c, top + 4));
    for (int r = 0; r < rows; ++r) {
      const int lines_per_row = chance(0.2) ? pick(2, 4) : 1;
      for (int l = 0; l < lines_per_row; ++l)
        for (int c = 0; c < cols; ++c)
          if (chance(0.8)) {
            const float y = top - height * static_cast<float>(r) - 4 - static_cast<float>(l) * height / static_cast<float>(lines_per_row + 1);
            page.items.push_back(item(chance(0.6) ? std::to_string(pick(0, 999)) : "word", left + 4 + pitch * c, y));
          }
    }
    top = bottom - uniform(20, 200);
  }
  for (int i = pick(0, 6); i > 0; --i) {
    const float x = uniform(0, 600), y = uniform(0, 800);
    page.lines.push_back(chance(0.5) ? hline(y, x, x + uniform(0, 300)) : vline(x, y, y + uniform(0, 300)));
  }
  for (int i = pick(0, 10); i > 0; --i) page.items.push_back(item("stray text", uniform(0, 600), uniform(0, 800)));
  return page;
}

TEST(LineTables, GeneratedPagesGiveDisjointWellFormedTables) {
  std::mt19937 rng(20261215);
  for (int n = 0; n < 300; ++n) {
    const RuledPage page = generated_page(rng);
    std::vector<DetectedTable> quiet, verbose;
    {
      testing::LogCapture off(kDetectLinesLog);
      spdlog::get(kDetectLinesLog)->set_level(spdlog::level::off);
      quiet = detect_line_tables(page.items, page.lines, 1, true, true);
    }
    {
      testing::LogCapture on(kDetectLinesLog);
      verbose = detect_line_tables(page.items, page.lines, 1, true, true);
    }
    EXPECT_TRUE(same_tables(quiet, verbose)) << "page " << n;
    for (std::size_t i = 0; i < quiet.size(); ++i) {
      EXPECT_EQ(testing::table_shape_fault(quiet[i], page.items.size()), "") << "page " << n;
      for (std::size_t j = i + 1; j < quiet.size(); ++j)
        EXPECT_FALSE(tables_share_item(quiet[i], quiet[j])) << "page " << n << " tables " << i << ", " << j;
    }
    const auto selected = select_disjoint_tables(quiet);
    EXPECT_EQ(selected.size(), quiet.size()) << "page " << n;
  }
}

}  // namespace
}  // namespace pdf_kestrel
