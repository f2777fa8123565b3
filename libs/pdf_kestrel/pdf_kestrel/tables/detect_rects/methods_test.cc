/*
 * Checks the grid, row-stripe and cell-rectangle methods on small drawn scenes, and the row
 * folding and cell merging on bare cell grids. Scene builders place rectangles and words at known
 * coordinates; run() passes a scene to one method, once plainly and once with the debug log
 * captured, and compares both results. Most limits are tested by a pair of scenes on either side
 * of the limit, and the expected log line shows that the intended rule decided, not an earlier
 * one. The log texts are therefore part of what these tests hold fixed.
 */
#include "pdf_kestrel/tables/detect_rects/methods.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/generators.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::RectScene;
using testing::scene_word;
using TextAt = std::function<std::string(std::size_t row, std::size_t col)>;

// The text names its own row and column, so a cell that lands in the wrong place shows up in a
// comparison.
const TextAt kEveryCell = [](std::size_t r, std::size_t c) { return "r" + std::to_string(r) + "c" + std::to_string(c); };

// rows × cols cells of 80 × 20 from (72, 700) down, each drawn, with text(r, c) in it
// (no item for an empty text).
RectScene drawn_grid(std::size_t rows, std::size_t cols, const TextAt& text = kEveryCell, float width = 80) {
  RectScene s;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      // y is the lower edge of the box: row 0 spans 680 to 700, row 1 660 to 680. Neighbouring
      // boxes share their edges exactly, so r rows and c columns give r + 1 and c + 1 distinct
      // edges.
      const float x = 72 + static_cast<float>(c) * width, y = 700 - static_cast<float>(r + 1) * 20;
      s.rects.push_back({x, y, width, 20});
      if (const std::string t = text(r, c); !t.empty()) s.items.push_back(scene_word(t, x + 4, y + 5, width / 2));
    }
  return s;
}

// The same grid with no cell drawn: zero-width rules at every column edge and, at the
// right, one per row; `boxes` (row, column) are drawn as cells. A drawn cell counts as
// filled for its own row and the rows next to it.
RectScene ruled_frame(std::size_t rows, std::size_t cols, std::vector<std::pair<std::size_t, std::size_t>> boxes) {
  // Only the rectangles are replaced; the words of the full grid stay, so the content tests pass
  // and the fill ratio alone decides.
  RectScene s = drawn_grid(rows, cols);
  s.rects.clear();
  const float height = 20 * static_cast<float>(rows), bottom = 700 - height;
  // The full-height rules give every column edge but only the top and bottom row edges. The short
  // rules at the right add the row edges between, and having no width they add no column.
  for (std::size_t c = 0; c <= cols; ++c) s.rects.push_back({72 + 80 * static_cast<float>(c), bottom, 0, height});
  for (std::size_t r = 0; r < rows; ++r)
    s.rects.push_back({72 + 80 * static_cast<float>(cols), 700 - 20 * static_cast<float>(r + 1), 0, 20});
  for (const auto& [r, c] : boxes)
    s.rects.push_back({72 + 80 * static_cast<float>(c), 700 - 20 * static_cast<float>(r + 1), 80, 20});
  return s;
}

// One method's result with its log. `kind` has a meaning for the grid method only and keeps its
// default for the others. has() looks for the level word before the line and the newline after it,
// so a line that goes on after the expected text does not match.
struct Logged {
  std::optional<DetectedTable> table;
  GridOutcome::Kind kind = GridOutcome::Kind::Rejected;
  std::string log;
  bool has(const std::string& line) const { return log.find("debug " + line + "\n") != std::string::npos; }
};

// Grid and GridStrict call the same function and differ only in its `strict` argument.
enum class Method { Grid, GridStrict, Stripe, CellRect };

// Runs the method twice on the same scene, first without a capture and then with one, and expects
// equal results. Every table made is also checked for its shape, so each test that goes through
// here checks that too. It returns a value, which rules out gtest's ASSERT macros; a failed check
// is reported and the run goes on.
Logged run(Method method, const RectScene& s) {
  auto call = [&] {
    Logged out;
    const std::vector<bool> flags(s.rects.size(), false);
    // std::vector<bool> has no contiguous storage; the method takes a span of bools.
    const std::unique_ptr<bool[]> background(new bool[s.rects.size() + 1]());
    switch (method) {
      case Method::Grid:
      case Method::GridStrict: {
        GridOutcome g = grid_table_from_rects(s.items, s.rects, 1, {background.get(), s.rects.size()},
                                              method == Method::GridStrict);
        out.kind = g.kind;
        out.table = std::move(g.table);
        break;
      }
      case Method::Stripe: out.table = row_stripe_table(s.items, s.rects, 1); break;
      case Method::CellRect: out.table = cell_rect_table(s.items, s.rects, 1); break;
    }
    if (out.table) {
      // An empty string means no fault. The item count is passed along with the table, whose
      // item_indices refer to the scene's items.
      const std::string fault = testing::table_shape_fault(*out.table, s.items.size());
      EXPECT_EQ(fault, "");
      // One position per row and one per column, not edges: the lists are as long as the cells,
      // without the extra one.
      EXPECT_EQ(out.table->row_ys.size(), out.table->cells.size());
      if (!out.table->cells.empty()) EXPECT_EQ(out.table->column_xs.size(), out.table->cells[0].size());
    }
    return out;
  };
  // Must come before the capture is set up, or both calls would run under it and the comparison
  // would show nothing.
  const Logged quiet = call();
  testing::LogCapture capture(kDetectRectsLog);
  Logged logged = call();
  logged.log = capture.text();
  // The log changes nothing.
  EXPECT_EQ(quiet.kind, logged.kind);
  EXPECT_EQ(quiet.table.has_value(), logged.table.has_value());
  // The has_value check above does not stop the function, so both tables are tested again before
  // they are read.
  if (quiet.table && logged.table) {
    EXPECT_EQ(quiet.table->cells, logged.table->cells);
    EXPECT_EQ(quiet.table->column_xs, logged.table->column_xs);
    EXPECT_EQ(quiet.table->row_ys, logged.table->row_ys);
    EXPECT_EQ(quiet.table->item_indices, logged.table->item_indices);
  }
  return logged;
}

// A scene, whether the method makes a table of it, and a line its debug log must hold.
struct SceneCase {
  const char* name;
  RectScene scene;
  bool table;
  const char* line;
};

// Checks the result and the log line of each scene. Both are needed: a scene rejected by another
// rule than the intended one would still give no table.
void expect_scene_cases(Method method, std::span<const SceneCase> cases) {
  for (const SceneCase& c : cases) {
    const Logged got = run(method, c.scene);
    EXPECT_EQ(got.table.has_value(), c.table) << c.name << "\n" << got.log;
    EXPECT_TRUE(got.has(c.line)) << c.name << "\n" << got.log;
  }
}

std::string bytes(std::size_t n) { return std::string(n, 'x'); }

// ---- grid ----

TEST(GridTableFromRects, EdgeColumnAndFillLimits) {
  // The edge counts follow from the drawn boxes: 3 x 2 cells have x-edges 72, 152 and 232 and
  // y-edges 700, 680, 660 and 640. For the fill of 4/14, the boxes in the first and last of seven
  // rows each have one neighbour row, so each fills two cells: 4 / 14 = 0.286, printed as 0.29. In
  // the 4 x 3 frame the first two columns fill all four rows and the third fills two, 10 in all.
  const SceneCase cases[] = {
      {"3 x-edges, 4 y-edges", drawn_grid(3, 2), true, "  edges: 3 x, 4 y — grid 3x2"},
      {"2 x-edges", drawn_grid(3, 1), false, "  rejected: 2 x-edges, 4 y-edges (need >=3, >=4)"},
      {"3 y-edges", drawn_grid(2, 2), false, "  rejected: 3 x-edges, 3 y-edges (need >=3, >=4)"},
      {"25 columns", drawn_grid(3, 25, kEveryCell, 20), true, "  edges: 26 x, 4 y — grid 3x25"},
      {"26 columns", drawn_grid(3, 26, kEveryCell, 20), false, "  rejected: 26 columns > 25"},
      // One box fills its row and both neighbours: 3 of 10 cells.
      {"fill 0.30", ruled_frame(5, 2, {{1, 0}}), true, "  grid: 5x2 = 10 cells, 3 filled, ratio=0.30"},
      {"fill 4/14", ruled_frame(7, 2, {{0, 0}, {6, 0}}), false, "  rejected: fill ratio 0.29 < 0.30"},
      {"10 of 12", ruled_frame(4, 3, {{1, 0}, {3, 0}, {1, 1}, {3, 1}, {0, 2}}), true,
       "  grid: 4x3 = 12 cells, 10 filled, ratio=0.83"},
  };
  expect_scene_cases(Method::Grid, cases);
  // None of these rejections is TooFewRows, the kind that asks for a retry; too few edges or too
  // little fill end as Rejected.
  for (const SceneCase& c : cases)
    EXPECT_EQ(run(Method::Grid, c.scene).kind, c.table ? GridOutcome::Kind::Table : GridOutcome::Kind::Rejected)
        << c.name;
  const Logged ten = run(Method::Grid, ruled_frame(4, 3, {{1, 0}, {3, 0}, {1, 1}, {3, 1}, {0, 2}}));
  EXPECT_TRUE(ten.has("  edges: 4 x, 5 y — grid 4x3")) << ten.log;
  // A scene without rectangles reaches the same edge test and is turned down there, with zero
  // counts.
  EXPECT_TRUE(run(Method::Grid, RectScene{}).has("  rejected: 0 x-edges, 0 y-edges (need >=3, >=4)"));
}

// Two rows give three y-edges, which the 2 x 2 grid of the test before is rejected for. With four
// columns the same count can pass, but then the boxes and the texts must meet tighter needs, tried
// here one at a time.
TEST(GridTableFromRects, HeaderOverOneRowOnlyWhenFullyDrawnAndFilled) {
  RectScene undrawn = drawn_grid(2, 4);
  // The second column's boxes gone, its edges still given by the boxes beside it.
  undrawn.rects.erase(undrawn.rects.begin() + 5);
  // Boxes lie row by row, so with four columns index 5 is row 1, column 1 and index 1 is row 0,
  // column 1. The higher index goes first, because erasing the lower one would shift it. The edges
  // 152 and 232 remain, from columns 0 and 2.
  undrawn.rects.erase(undrawn.rects.begin() + 1);
  RectScene header_boxed = drawn_grid(2, 4);
  // Keeps row 0 only. The label box set next reaches from 660 to 700 and is then the one source of
  // the edge at 660; without it there would be two y-edges.
  header_boxed.rects.resize(4);  // a plain data row under a boxed header, the label cell over both
  header_boxed.rects[0] = {72, 660, 80, 40};
  // The second header cell filled as two boxes, the second a sliver no text reaches.
  RectScene sliver = drawn_grid(2, 4);
  // The two boxes meet at 222, which becomes a sixth x-edge. The word of this header cell runs
  // from 156 to 196, so the column from 222 to 232 stays without text and the table is still
  // accepted.
  sliver.rects[1] = {152, 680, 70, 20};
  sliver.rects.push_back({222, 680, 10, 20});
  // Both blank out cells of the second row only: a blank label cell is let through, a second blank
  // cell is not.
  const TextAt two_blank = [](std::size_t r, std::size_t c) { return r == 1 && c < 2 ? "" : kEveryCell(r, c); };
  const TextAt one_blank = [](std::size_t r, std::size_t c) { return r == 1 && c == 0 ? "" : kEveryCell(r, c); };
  const SceneCase cases[] = {
      {"full", drawn_grid(2, 4), true, "  edges: 5 x, 3 y — grid 2x4"},
      {"header boxed only", header_boxed, true, "  edges: 5 x, 3 y — grid 2x4"},
      {"a sliver box", sliver, true, "  edges: 6 x, 3 y — grid 2x5"},
      {"label cell blank", drawn_grid(2, 4, one_blank), true, "  edges: 5 x, 3 y — grid 2x4"},
      {"two cells blank", drawn_grid(2, 4, two_blank), false, "  rejected: two rows not full of short cells"},
      {"long cell", drawn_grid(2, 4, [](std::size_t r, std::size_t c) { return r == 1 && c == 2 ? bytes(101) : kEveryCell(r, c); }),
       false, "  rejected: two rows not full of short cells"},
      {"a column not drawn", undrawn, false, "  rejected: two rows with 3 of 4 columns boxed"},
  };
  expect_scene_cases(Method::Grid, cases);
  const Logged full = run(Method::Grid, drawn_grid(2, 4));
  ASSERT_TRUE(full.table);
  EXPECT_EQ(full.table->cells, (CellGrid{{"r0c0", "r0c1", "r0c2", "r0c3"}, {"r1c0", "r1c1", "r1c2", "r1c3"}}));
}

// The same grid function with and without `strict`. The kind is checked beside the log line
// because it is what tells a caller whether a retry is worth it: too few rows is one kind, too
// little content or too long a cell the other.
TEST(GridTableFromRects, RowContentAndLengthNeedsByMode) {
  // Every box is drawn in these scenes, so the fill ratio is 1 and only the text decides.
  auto rows_with_text = [](std::size_t filled) {
    return [filled](std::size_t r, std::size_t c) { return r < filled ? kEveryCell(r, c) : std::string(); };
  };
  auto with_long_cell = [](std::size_t n) {
    return [n](std::size_t r, std::size_t c) { return r == 1 && c == 1 ? bytes(n) : kEveryCell(r, c); };
  };
  // 6 of 25 and 5 of 20 non-blank cells, over two rows.
  const TextAt six_of_25 = [](std::size_t r, std::size_t c) { return r == 0 || (r == 1 && c == 0) ? kEveryCell(r, c) : ""; };
  // Four texts in the first row and one in the last column of the second: each column has a text,
  // so none is trimmed or found hollow, and 5 / 20 is exactly 0.25.
  const TextAt five_of_20 = [](std::size_t r, std::size_t c) {
    return (r == 0 && c < 4) || (r == 1 && c == 4) ? kEveryCell(r, c) : "";
  };
  // Strict needs more rows in taller grids: three filled rows do for 3 x 2 but not for nine rows,
  // which need four. Rows are tested before content: three of nine rows are also only 6 / 18 =
  // 0.33 of the cells, under 0.40, yet the result is TooFewRows. Four rows give 8 / 18 = 0.44 and
  // pass both.
  struct Case {
    const char* name;
    Method method;
    RectScene scene;
    GridOutcome::Kind kind;
    const char* line;
  } cases[] = {
      {"lenient, one row", Method::Grid, drawn_grid(3, 2, rows_with_text(1)), GridOutcome::Kind::TooFewRows,
       "  rejected: only 1 non-empty rows (need 2)"},
      {"lenient, content 0.24", Method::Grid, drawn_grid(5, 5, six_of_25), GridOutcome::Kind::Rejected,
       "  rejected: content ratio 0.24 < 0.25 (6 non-empty / 25 total)"},
      {"lenient, content 0.25", Method::Grid, drawn_grid(4, 5, five_of_20), GridOutcome::Kind::Table,
       "  grid: 4x5 = 20 cells, 20 filled, ratio=1.00"},
      {"lenient, 300 bytes", Method::Grid, drawn_grid(3, 2, with_long_cell(300)), GridOutcome::Kind::Table,
       "  edges: 3 x, 4 y — grid 3x2"},
      {"strict, 3 of 9 rows", Method::GridStrict, drawn_grid(9, 2, rows_with_text(3)), GridOutcome::Kind::TooFewRows,
       "  rejected: only 3 non-empty rows (need 4)"},
      {"strict, 4 of 9 rows", Method::GridStrict, drawn_grid(9, 2, rows_with_text(4)), GridOutcome::Kind::Table,
       "  grid: 9x2 = 18 cells, 18 filled, ratio=1.00"},
      {"strict, content 0.25", Method::GridStrict, drawn_grid(4, 5, five_of_20), GridOutcome::Kind::Rejected,
       "  rejected: content ratio 0.25 < 0.40 (5 non-empty / 20 total)"},
      {"strict, 201 bytes", Method::GridStrict, drawn_grid(3, 2, with_long_cell(201)), GridOutcome::Kind::Rejected,
       "  rejected: max cell length 201 > 200 (likely paragraph text)"},
      {"strict, 200 bytes", Method::GridStrict, drawn_grid(3, 2, with_long_cell(200)), GridOutcome::Kind::Table,
       "  edges: 3 x, 4 y — grid 3x2"},
  };
  for (const Case& c : cases) {
    const Logged got = run(c.method, c.scene);
    EXPECT_EQ(got.kind, c.kind) << c.name << "\n" << got.log;
    EXPECT_TRUE(got.has(c.line)) << c.name << "\n" << got.log;
  }
  // With no text at all the method stops earlier, with its own message instead of the row count.
  EXPECT_TRUE(run(Method::Grid, drawn_grid(3, 2, rows_with_text(0))).has("  rejected: no text items assigned to grid"));
}

TEST(GridTableFromRects, ContentColumnsAreTrimmedButNeverHollow) {
  // Text in columns lo to hi except `hole`. An empty optional differs from every column number, so
  // without a hole the last condition holds throughout.
  auto columns = [](std::size_t lo, std::size_t hi, std::optional<std::size_t> hole = std::nullopt) {
    return [=](std::size_t r, std::size_t c) { return c >= lo && c <= hi && c != hole ? kEveryCell(r, c) : ""; };
  };
  // One column with text counts as none: the search from the right finds nothing once the search
  // from the left has taken it.
  EXPECT_TRUE(run(Method::Grid, drawn_grid(3, 3, columns(1, 1))).has("  rejected: no content columns"));
  EXPECT_TRUE(run(Method::Grid, drawn_grid(4, 5, columns(1, 3, 2))).has("  rejected: interior column 2 is completely empty"));
  const Logged trimmed = run(Method::Grid, drawn_grid(4, 5, columns(1, 3)));
  EXPECT_TRUE(trimmed.has("  trimmed 2 empty outer columns (1..=3)")) << trimmed.log;
  ASSERT_TRUE(trimmed.table);
  // Positions are column centres and move with the trim: column 1 spans 152 to 232, centre 192.
  // Rows are not trimmed and keep 690, 670, 650 and 630.
  EXPECT_EQ(trimmed.table->column_xs, (std::vector<float>{192, 272, 352}));
  EXPECT_EQ(trimmed.table->cells[0], (std::vector<std::string>{"r0c1", "r0c2", "r0c3"}));
  EXPECT_EQ(trimmed.table->row_ys, (std::vector<float>{690, 670, 650, 630}));
}

// The tall box covers rows 0 to 2 of the first column, on top of the single cells already drawn.
// Up to ten columns the three texts are joined; with eleven they stay apart. Row 3 and column 1
// lie outside the box and must keep their texts in both cases.
TEST(GridTableFromRects, ARectOverSeveralRowsIsOneCell) {
  for (const std::size_t cols : {2u, 10u, 11u}) {
    // Cells are 40 wide here, so the pushed box matches one column exactly.
    RectScene s = drawn_grid(4, cols, kEveryCell, 40);
    s.rects.push_back({72, 640, 40, 60});  // column 0, rows 0 to 2
    const Logged got = run(Method::Grid, s);
    ASSERT_TRUE(got.table) << cols << "\n" << got.log;
    const CellGrid& cells = got.table->cells;
    if (cols <= 10) {
      EXPECT_EQ(cells[0][0], "r0c0 r1c0 r2c0") << cols;
      EXPECT_EQ(cells[1][0], "");
      EXPECT_EQ(cells[2][0], "");
    } else {
      EXPECT_EQ(cells[0][0], "r0c0");
      EXPECT_EQ(cells[1][0], "r1c0");
    }
    EXPECT_EQ(cells[3][0], "r3c0");
    EXPECT_EQ(cells[0][1], "r0c1");
  }
  // Page-background rectangles merge nothing.
  CellGrid cells{{"a", "b"}, {"c", "d"}};
  // Column edges ascend and row edges descend, as merge_spanned_cells needs. The box covers both
  // rows of the first column.
  const std::vector<float> xs{0, 50, 100}, ys{40, 20, 0};
  const std::vector<RectBox> tall{{0, 0, 50, 40}};
  const bool flagged[] = {true};
  merge_spanned_cells(cells, xs, ys, tall, flagged);
  EXPECT_EQ(cells, (CellGrid{{"a", "b"}, {"c", "d"}}));
  // The flagged call left the cells as they were, so the same grid serves for the call that does
  // merge.
  const bool clear[] = {false};
  merge_spanned_cells(cells, xs, ys, tall, clear);
  EXPECT_EQ(cells, (CellGrid{{"a c", "b"}, {"", "d"}}));
}

// Calls the method directly, since run() passes only clear flags. The page rectangle adds y-edges
// at 0 and 792 either way, 6 with the four of the grid; its x-edges 0 and 612 are added only when
// it is not flagged, giving 5 instead of 3.
TEST(GridTableFromRects, FlaggedPageBackgroundsGiveRowEdgesOnly) {
  RectScene s = drawn_grid(3, 2);
  s.rects.push_back({0, 0, 612, 792});
  for (const bool flagged : {false, true}) {
    // The trailing () clears the flags; without it they would be indeterminate. Only the last one,
    // for the page rectangle, is then set.
    std::unique_ptr<bool[]> background(new bool[s.rects.size()]());
    background[s.rects.size() - 1] = flagged;
    testing::LogCapture capture(kDetectRectsLog);
    const GridOutcome got = grid_table_from_rects(s.items, s.rects, 1, {background.get(), s.rects.size()}, false);
    const std::string log = capture.text();
    EXPECT_NE(log.find(flagged ? "edges: 3 x, 6 y" : "edges: 5 x, 6 y"), std::string::npos) << log;
    if (!flagged) {
      // Unflagged, the page rectangle spans every row of every column and merges them all
      // into the top row: the rejection that earns a retry.
      EXPECT_EQ(got.kind, GridOutcome::Kind::TooFewRows) << log;
      continue;
    }
    ASSERT_EQ(got.kind, GridOutcome::Kind::Table) << log;
    EXPECT_EQ(got.table->cells.size(), 5u);  // the page's margins above and below are rows too
    // Row 0 is the margin from 792 down to 700, so the grid's first row has moved to index 1.
    EXPECT_EQ(got.table->cells[1], (std::vector<std::string>{"r0c0", "r0c1"}));
  }
}

// ---- row stripes ----

RectScene stripes_with(std::size_t rows, std::size_t cols, const TextAt& text) {
  // Replaces the texts and nothing else: items keep their places and widths whatever the text
  // length, so the text columns do not move. This relies on zebra_stripes giving its items row by
  // row, `cols` to a row. A text of one space keeps the item but leaves the cell blank.
  RectScene s = testing::zebra_stripes(rows, cols);
  for (std::size_t k = 0; k < s.items.size(); ++k) s.items[k].text = text(k / cols, k % cols);
  return s;
}

TEST(RowStripeTable, OnlyWideAlikeStripesAreTried) {
  // Takes the words of a normal striped scene and draws its own stripes, 18 high with gaps of 18
  // between them, one for each width.
  auto widths = [](std::vector<float> ws) {
    RectScene s = testing::zebra_stripes(6, 2);
    s.rects.clear();
    for (std::size_t k = 0; k < ws.size(); ++k) s.rects.push_back({72, 700 - 36 * static_cast<float>(k + 1), ws[k], 18});
    return s;
  };
  // Each set fails one need: wide enough (three of 200 fail where three of 240 are tried), alike
  // in width (twice), and at least three stripes. These scenes are passed over in silence, so the
  // log must be empty; from the "trying" line on, a rejection gives its reason.
  for (const auto& ws : {std::vector<float>{200, 200, 200}, {201, 205, 400}, {300, 300, 300, 400}, {300, 300}}) {
    const Logged got = run(Method::Stripe, widths(ws));
    EXPECT_FALSE(got.table) << ws.size() << " " << ws[0];
    EXPECT_EQ(got.log, "") << ws[0];
  }
  EXPECT_TRUE(run(Method::Stripe, widths({240, 240, 240})).has("  trying row-stripe detection (3 rects)"));

  RectScene merged = widths({300, 300, 300});
  // The last two stripes are the same box, so the edges are only 700, 680 and 660. The three
  // stripes still pass the width test.
  merged.rects = {{72, 680, 300, 20}, {72, 660, 300, 20}, {72, 660, 300, 20}};
  EXPECT_TRUE(run(Method::Stripe, merged).has("  row-stripe rejected: only 3 y-edges"));
  EXPECT_TRUE(run(Method::Stripe, testing::zebra_stripes(6, 1, 300))
                  .has("  row-stripe rejected: only 1 columns from text clustering"));
}

TEST(RowStripeTable, DensityAndLayoutBackgroundLimits) {
  // The first n rows have text, with one long cell at the top left, and the rest hold a single
  // space. Those items still lie in their columns but count for neither density nor rows.
  auto first_rows = [](std::size_t n, std::size_t long_bytes) {
    return [=](std::size_t r, std::size_t c) {
      if (r >= n) return std::string(" ");
      return r == 0 && c == 0 ? bytes(long_bytes) : kEveryCell(r, c);
    };
  };
  // The length limit depends on the shape. With three filled rows it is 500 bytes for two columns
  // and 2000 for three; a fourth filled row lets 501 bytes through. Density is filled cells over
  // all cells: 4 of 5 rows make 80%, and 3 single cells of 10 give 0.30, below 0.40.
  const SceneCase cases[] = {
      {"2 columns, 3 rows, 501 bytes", stripes_with(5, 2, first_rows(3, 501)), false,
       "  row-stripe rejected: max cell length 501 > 500 (layout background, 3 rows)"},
      {"2 columns, 4 rows, 501 bytes", stripes_with(5, 2, first_rows(4, 501)), true,
       "  row-stripe table accepted: 5x2, 80% density"},
      {"3 columns, 3 rows, 2000 bytes", stripes_with(5, 3, first_rows(3, 2000)), true,
       "  row-stripe table accepted: 5x3, 60% density"},
      {"3 columns, 3 rows, 2001 bytes", stripes_with(5, 3, first_rows(3, 2001)), false,
       "  row-stripe rejected: max cell length 2001 > 2000 (layout background, 3 rows)"},
      {"density 0.4", stripes_with(5, 2, first_rows(2, 4)), true, "  row-stripe table accepted: 5x2, 40% density"},
      {"density 0.3", stripes_with(5, 2, [](std::size_t r, std::size_t c) { return r < 2 && !(r == 1 && c == 1) ? "v" : " "; }),
       false, "  row-stripe rejected: content ratio 0.30 < 0.40"},
      {"grid message", stripes_with(6, 3, kEveryCell), true, "  row-stripe grid: 6x3 (4 col edges, 7 row edges)"},
      {"one row", stripes_with(6, 3, first_rows(1, 4)), false, "  row-stripe rejected: only 1 non-empty rows"},
  };
  expect_scene_cases(Method::Stripe, cases);
}

TEST(RowStripeTable, ColumnsTrimmedAfterTheDensityIsTaken) {
  // Three blanks among 18 cells: 15 / 18 is 83%. The third column still has text in its lower
  // half, so it is not trimmed.
  const Logged five_of_six = run(Method::Stripe, stripes_with(6, 3, [](std::size_t r, std::size_t c) {
    return r < 3 && c == 2 ? std::string(" ") : kEveryCell(r, c);
  }));
  EXPECT_TRUE(five_of_six.has("  row-stripe table accepted: 6x3, 83% density")) << five_of_six.log;

  const Logged trimmed = run(Method::Stripe, stripes_with(6, 3, [](std::size_t r, std::size_t c) {
    return c == 2 ? std::string(" ") : kEveryCell(r, c);
  }));
  // The kept 6 x 2 cells are all filled, but the log says 67%: 12 filled of the 18 before the
  // trim. Taking the density after it would print 100%.
  EXPECT_TRUE(trimmed.has("  row-stripe table accepted: 6x2, 67% density")) << trimmed.log;
  ASSERT_TRUE(trimmed.table);
  EXPECT_EQ(trimmed.table->cells[0], (std::vector<std::string>{"r0c0", "r0c1"}));
  EXPECT_EQ(trimmed.table->column_xs.size(), 2u);

  // Text only in the second of two columns: silently no table; a hollow middle column is.
  EXPECT_EQ(run(Method::Stripe, stripes_with(6, 2, [](std::size_t r, std::size_t c) {
              return c == 0 ? std::string(" ") : kEveryCell(r, c);
            })).log.find("rejected"),
            std::string::npos);
  // Texts at both ends fix the outer columns, and the blank one between them is found and rejected
  // by name.
  EXPECT_TRUE(run(Method::Stripe, stripes_with(6, 3, [](std::size_t r, std::size_t c) {
                return c == 1 ? std::string(" ") : kEveryCell(r, c);
              })).has("  row-stripe rejected: interior column 1 is empty"));
}

// Four texts over the same six stripes and two columns; one of them must pass, so that the prose
// rules do not reject every table with long sentences.
TEST(RowStripeTable, ProseBehindStripesIsNoTable) {
  const std::string wordy = "alpha beta gamma delta epsilon zeta";
  const std::string sentence =
      "The pump drives the valve, and the valve feeds the tank below the deck of the ship all day long.";
  const std::string long_words =
      "Hydrodynamically-balanced-counterweights Electromechanical-servoactuators-assembly Thermoplastics";
  // Guards the test data: a sentence shortened to 90 characters or less would no longer test what
  // the cases are about.
  ASSERT_GT(sentence.size(), 90u);
  // In the fragments case the sentences change sides after row 2, so each column holds three of
  // them. With the same sentences all in the first column the table is accepted: what counts is
  // that they spread over both. The dominant cell has 60 times "word ", 300 bytes, which is under
  // the 500-byte limit of the test before, so a rule of its own must reject it.
  struct Case {
    const char* name;
    TextAt text;
    const char* line;  // nullptr: accepted
  } cases[] = {
      {"sparse outline",
       [&](std::size_t r, std::size_t c) {
         if (c == 0) return r == 0 ? std::string("Scope") : wordy;
         return r == 0 ? std::string("Part") : std::string(r == 1 ? " " : "");
       },
       "  row-stripe rejected: sparse outline/prose continuation shape"},
      {"fragments over two columns",
       [&](std::size_t r, std::size_t c) { return (c == 0) == (r < 3) ? sentence : long_words; },
       "  row-stripe rejected: prose fragments behind stripes"},
      {"sentences in one column", [&](std::size_t, std::size_t c) { return c == 0 ? sentence : long_words; }, nullptr},
      {"dominant prose cell",
       [&](std::size_t r, std::size_t c) {
         std::string many;
         for (int k = 0; k < 60; ++k) many += "word ";
         return r == 0 && c == 0 ? many : kEveryCell(r, c);
       },
       "  row-stripe rejected: dominant prose cell (chart/figure region over body text)"},
  };
  for (const Case& c : cases) {
    RectScene s = stripes_with(6, 2, c.text);
    // An empty text stands for no item at all, unlike the single space, which stays as an item. In
    // the outline case this leaves the second column with items in rows 0 and 1 only.
    std::erase_if(s.items, [](const TextItem& t) { return t.text.empty(); });
    const Logged got = run(Method::Stripe, s);
    if (c.line) {
      EXPECT_FALSE(got.table) << c.name << "\n" << got.log;
      EXPECT_TRUE(got.has(c.line)) << c.name << "\n" << got.log;
    } else {
      EXPECT_TRUE(got.table) << c.name << "\n" << got.log;
    }
  }
}

// ---- cell rects ----

TEST(CellRectTable, RowsFromBoxesOrFromTheirTextLines) {
  // Two rows of three boxes: 3 y-edges, so the rows come from the two text lines.
  RectScene two = testing::description_boxes(2, 0);
  ASSERT_EQ(two.rects.size(), 6u);
  const Logged six = run(Method::CellRect, two);
  ASSERT_TRUE(six.table) << six.log;
  // Lines at 687 and 671, 10 high: edges 692, 682, 676 and 666, with a gap row between.
  EXPECT_EQ(six.table->cells, (CellGrid{{"K0", "100", "Valve body"}, {"", "", ""}, {"K1", "101", "Valve body"}}));
  EXPECT_EQ(six.table->row_ys, (std::vector<float>{687, 679, 671}));
  // Five boxes are too few for this method; the same scene with six made a table.
  two.rects.pop_back();
  EXPECT_FALSE(run(Method::CellRect, two).table);

  // One line of six boxes: its text gives only two row edges.
  RectScene line;
  // All six boxes share one y and one height, and so do their words. Box edges and text lines
  // therefore describe a single row.
  for (int k = 0; k < 6; ++k) {
    line.rects.push_back({72 + 60.0f * k, 680, 60, 16});
    line.items.push_back(scene_word("v" + std::to_string(k), 76 + 60.0f * k, 684, 20));
  }
  EXPECT_FALSE(run(Method::CellRect, line).table);

  // A surrounding frame: its edges add rows but no columns, and it does not widen the frame.
  RectScene framed = testing::description_boxes(4, 0);
  framed.rects.push_back({40, 600, 560, 200});
  framed.items.push_back(scene_word("outside", 530, 650, 30));  // inside the frame only
  const Logged got = run(Method::CellRect, framed);
  ASSERT_TRUE(got.table) << got.log;
  // The centres belong to the three box columns. The frame's top and bottom put one more row above
  // and one below the four drawn ones, six in all, and the log counts 12 of the 13 items because
  // the outside word is not used.
  EXPECT_EQ(got.table->column_xs, (std::vector<float>{107, 172, 352}));
  EXPECT_EQ(got.table->row_ys.size(), 6u);
  EXPECT_TRUE(got.has("  cell-rect table: 6x3 from 13 rects, 12 items")) << got.log;
}

// rows rows of boxes with the given column edges, and items at the given xs: in every row,
// or, for `sparse_x`, in the first row only.
RectScene boxes_and_text(std::size_t rows, std::vector<float> edges, std::vector<float> xs, float sparse_x = -1) {
  // n edges make n - 1 touching boxes in each row. A negative `sparse_x`, the default, adds no
  // extra item.
  RectScene s;
  for (std::size_t r = 0; r < rows; ++r) {
    const float y = 700 - 20 * static_cast<float>(r + 1);
    for (std::size_t c = 0; c + 1 < edges.size(); ++c) s.rects.push_back({edges[c], y, edges[c + 1] - edges[c], 20});
    for (float x : xs) s.items.push_back(scene_word("v", x, y + 5, 20));
    if (r == 0 && sparse_x >= 0) s.items.push_back(scene_word("v", sparse_x, y + 5, 20));
  }
  return s;
}

// Tells which source gave the columns, the boxes or the text. With 26 edges the boxes make 25
// columns, and three words in 3 x 25 cells are 4%; one edge more and the text decides, with its
// single column. With four box columns of unequal width, 100 three times and then 300, three text
// columns win but five do not.
TEST(CellRectTable, ColumnsFromRectsOrText) {
  std::vector<float> edges27, edges26;
  for (int k = 0; k < 27; ++k) edges27.push_back(72 + 20.0f * k);
  edges26.assign(edges27.begin(), edges27.end() - 1);
  struct Case {
    const char* name;
    RectScene scene;
    std::size_t columns;  // 0: no table
    const char* line;
  } cases[] = {
      {"27 rect edges", boxes_and_text(3, edges27, {74}), 0, "  cell-rect rejected: only 1 columns from text clustering"},
      {"26 rect edges", boxes_and_text(3, edges26, {74}), 0, "  cell-rect rejected: density 4% < 25%"},
      // 3 rect edges skip the distribution test; the single item's text column is dropped.
      {"3 rect edges", boxes_and_text(4, {72, 172, 272}, {176}, 76), 2, "  cell-rect table accepted: 4x2, 62% density"},
      {"well distributed", boxes_and_text(4, {72, 172, 272, 372}, {76, 176, 276}), 3,
       "  cell-rect using 3 rect-derived columns (text clusters: 3; rect cols well-distributed)"},
      {"text wins", boxes_and_text(4, {72, 172, 272, 372, 672}, {76, 176, 380}, 276), 3,
       "  cell-rect table: 4x3 from 16 rects, 13 items"},
      {"rects over 5 text columns", boxes_and_text(4, {72, 172, 272, 372, 672}, {76, 176, 380, 480, 580}, 276), 4,
       "  cell-rect using 4 rect-derived columns over 5 text clusters"},
  };
  for (const Case& c : cases) {
    const Logged got = run(Method::CellRect, c.scene);
    // No table counts as 0 columns, which is how the cases write a rejection.
    EXPECT_EQ(got.table ? got.table->column_xs.size() : 0, c.columns) << c.name << "\n" << got.log;
    EXPECT_TRUE(got.has(c.line)) << c.name << "\n" << got.log;
  }
}

TEST(CellRectTable, ShapeAndLengthRejections) {
  auto with_long_cell = [](std::size_t n) {
    return [n](std::size_t r, std::size_t c) { return r == 1 && c == 1 ? bytes(n) : kEveryCell(r, c); };
  };
  // Four texts, one per column, over two rows: 4 / 16 is exactly the limit of 0.25. Without the
  // last one, 3 / 16 is 0.19 and falls below it.
  const TextAt four_of_16 = [](std::size_t r, std::size_t c) { return (r == 0 && c < 2) || (r == 1 && c >= 2) ? "v" : ""; };
  const TextAt three_of_16 = [](std::size_t r, std::size_t c) { return (r == 0 && c < 2) || (r == 1 && c == 2) ? "v" : ""; };
  // More than 20 rows are refused for three columns but not for four, so the shape rule looks at
  // both counts. The byte limit applies to three rows and no longer to four.
  const SceneCase cases[] = {
      {"21x3", drawn_grid(21, 3), false, "  cell-rect rejected: disproportionate grid 21x3"},
      {"20x3", drawn_grid(20, 3), true, "  cell-rect table accepted: 20x3, 100% density"},
      {"21x4", drawn_grid(21, 4), true, "  cell-rect table accepted: 21x4, 100% density"},
      {"density 0.25", drawn_grid(4, 4, four_of_16), true, "  cell-rect table accepted: 4x4, 25% density"},
      {"density 3/16", drawn_grid(4, 4, three_of_16), false, "  cell-rect rejected: density 19% < 25%"},
      {"501 bytes, 3 rows", drawn_grid(3, 3, with_long_cell(501)), false,
       "  cell-rect rejected: max cell length 501 > 500 (3 rows, layout background)"},
      {"501 bytes, 4 rows", drawn_grid(4, 3, with_long_cell(501)), true, "  cell-rect table accepted: 4x3, 100% density"},
      {"one row", drawn_grid(6, 3, [](std::size_t r, std::size_t c) { return r == 0 ? kEveryCell(r, c) : ""; }), false,
       "  cell-rect rejected: only 1 non-empty rows"},
  };
  expect_scene_cases(Method::CellRect, cases);
}

TEST(CellRectTable, WrappedDescriptionsFoldAndRelaxTheProseTest) {
  const std::string prose =
      "the housing of the valve is cast in one piece and is tested at the works before it ships to the yard";
  // Works on a copy of the scene. Items right of 200 are the descriptions; the keys and numbers to
  // the left keep their short texts.
  auto with_prose = [&](RectScene s, const std::string& text) {
    for (TextItem& t : s.items)
      if (t.x > 200) t.text = text;
    return s;
  };
  // Two keyed rows, each followed by one wrapped line. After folding, a description is 100 + 1 +
  // 100 = 201 characters, and (2 + 3 + 201) / 3 gives 68, over the limit of 65 that would
  // otherwise reject the table.
  const Logged folded = run(Method::CellRect, with_prose(testing::description_boxes(2, 1), prose));
  ASSERT_TRUE(folded.table) << folded.log;
  EXPECT_TRUE(folded.has("  cell-rect collapsed 2 wrapped description rows")) << folded.log;
  // Cells of 2, 3 and 201 characters: mean 68.
  EXPECT_TRUE(folded.has("  cell-rect prose check relaxed: wrapped description rows, mean 68 chars (prose words 2/6)"))
      << folded.log;
  EXPECT_TRUE(folded.has("  cell-rect prose check relaxed: 3/3 cols filled, mean 68 chars — table-with-description-col"))
      << folded.log;
  EXPECT_EQ(folded.table->cells, (CellGrid{{"K0", "100", prose + " " + prose}, {"K1", "101", prose + " " + prose}}));
  // Each folded row covers two lines, so the row centres are 32 apart, twice the 16 of the
  // unwrapped rows in the test above.
  EXPECT_EQ(folded.table->row_ys, (std::vector<float>{684, 652}));

  // The same prose unwrapped: mean cell length over 65 rejects.
  const Logged flat = run(Method::CellRect, with_prose(testing::description_boxes(3, 0), prose + " " + prose));
  // Cells and mean are the same as in the folded case, 68. Here no row was folded, so nothing
  // relaxes the limit.
  EXPECT_FALSE(flat.table);
  EXPECT_TRUE(flat.has("  cell-rect rejected: prose-in-frame, mean non-empty cell 68 chars > 65 (prose words 3/9)"))
      << flat.log;

  // Sentences in two text-derived columns over full-width bands: the scaffold rule,
  // whatever the mean length.
  RectScene bands;
  // Each band is one box over the full width and gives only the outer two x-edges, so the columns
  // come from the words at 76 and 276. The texts have 14 and 13 characters, a mean of 13, far
  // below 65: the length rule cannot be what rejects this scene.
  for (int r = 0; r < 6; ++r) {
    const float y = 700 - 20.0f * (r + 1);
    bands.rects.push_back({72, y, 400, 20});
    bands.items.push_back(scene_word("the pump is on", 76, y + 5, 60));
    bands.items.push_back(scene_word("it has a seal", 276, y + 5, 60));
  }
  const Logged scaffold = run(Method::CellRect, bands);
  EXPECT_FALSE(scaffold.table);
  EXPECT_TRUE(scaffold.has("  cell-rect rejected: prose-in-frame with text-derived 2-col scaffold (mean 13 chars, prose "
                           "words 12/12)"))
      << scaffold.log;
}

TEST(RectTableMethods, NotANumberAndHugeValuesKeepTheTablesWhole) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<RectScene> scenes{drawn_grid(4, 3), testing::zebra_stripes(6, 3), testing::description_boxes(3, 1)};
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    // Works on a copy with the normal boxes and words still in it, so the odd values meet scenes
    // that can make tables.
    RectScene s = scenes[k];
    s.rects.push_back({nan, nan, nan, nan});
    s.rects.push_back({-inf, 0, inf, 1e30f});
    s.items.push_back(scene_word("nan", nan, 690, nan));
    s.items.push_back(scene_word("inf", 100, inf, 10));
    // Whether a table results is left open; run() checks the shape of any that does. It also
    // compares the positions of both calls, and since NaN is unequal to itself, a NaN among them
    // would fail there.
    for (const Method m : {Method::Grid, Method::GridStrict, Method::Stripe, Method::CellRect}) run(m, s);  // checks the shape
  }
}

TEST(CollapseWrappedRows, DescriptionRowsAndKeyFragments) {
  // The columns are 50, 50 and 200 wide: the widest is the last and takes 200 / 300 = 0.67 of the
  // width. Five descending edges go with the four rows.
  const std::vector<float> xs{0, 50, 100, 300}, edges{100, 80, 60, 40, 20};
  // Row 1 continues the description, row 3 adds a key fragment to the full row 2.
  const CellGrid cells{{"A", "1", "first"}, {"", "", "more"}, {"B", "2", "second"}, {"tail", " ", ""}};
  const CollapsedRows got = collapse_wrapped_rows(cells, edges, xs);
  EXPECT_EQ(got.collapsed, 1u);
  EXPECT_EQ(got.cells, (CellGrid{{"A", "1", "first more"}, {"B tail", "2", "second"}}));
  // Folding a row removes the edge above it: 80 goes with row 1 and 40 with row 3. Both rows are
  // gone, but only the description row is counted.
  EXPECT_EQ(got.row_edges, (std::vector<float>{100, 60, 20}));
  // Each case breaks one condition for folding, and then nothing at all is folded: the first two
  // hold the same cells as above, so the key fragment stays as well. In the second, the widest
  // column takes 100 / 290 = 0.34, just under 0.35.
  struct Unchanged {
    const char* name;
    std::vector<float> xs;
    CellGrid cells;
  } unchanged[] = {
      {"widest column first", {0, 250, 300, 350}, cells},
      {"widest column narrow", {0, 100, 200, 290}, cells},
      {"one keyed row", xs, {{"A", "1", "x"}, {"", "", "more"}, {"", "", "more"}, {"", "", "more"}}},
      {"two columns", {0, 50, 300}, {{"A", "x"}, {"", "y"}, {"B", "z"}, {"", "w"}}},
  };
  for (const Unchanged& u : unchanged) {
    // Every case has four rows, so the same five edges fit them all and must come back unchanged.
    const CollapsedRows same = collapse_wrapped_rows(u.cells, edges, u.xs);
    EXPECT_EQ(same.cells, u.cells) << u.name;
    EXPECT_EQ(same.row_edges, edges) << u.name;
    EXPECT_EQ(same.collapsed, 0u) << u.name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
