#include "pdf_kestrel/tables/detect_rects/detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/tables/detect_rects/generators.h"
#include "pdf_kestrel/tables/detect_rects/methods.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::RectScene;
using testing::scene_word;

bool has_line(const std::string& log, const std::string& line) {
  return log.find("debug " + line + "\n") != std::string::npos;
}

std::vector<DrawnRect> drawn(const std::vector<RectBox>& rects, bool flipped = false) {
  std::vector<DrawnRect> out;
  for (const RectBox& r : rects) {
    DrawnRect d{};
    d.page = 1;
    d.x = flipped ? r.x + r.width : r.x;
    d.y = flipped ? r.y + r.height : r.y;
    d.width = flipped ? -r.width : r.width;
    d.height = flipped ? -r.height : r.height;
    out.push_back(d);
  }
  return out;
}

void expect_same(const RectDetection& a, const RectDetection& b, const std::string& what) {
  ASSERT_EQ(a.tables.size(), b.tables.size()) << what;
  for (std::size_t t = 0; t < a.tables.size(); ++t) {
    EXPECT_EQ(a.tables[t].cells, b.tables[t].cells) << what;
    EXPECT_EQ(a.tables[t].column_xs, b.tables[t].column_xs) << what;
    EXPECT_EQ(a.tables[t].row_ys, b.tables[t].row_ys) << what;
    EXPECT_EQ(a.tables[t].item_indices, b.tables[t].item_indices) << what;
  }
  ASSERT_EQ(a.hints.size(), b.hints.size()) << what;
  for (std::size_t h = 0; h < a.hints.size(); ++h) {
    EXPECT_EQ(a.hints[h].rects.size(), b.hints[h].rects.size()) << what;
    EXPECT_EQ(a.hints[h].left, b.hints[h].left) << what;
    EXPECT_EQ(a.hints[h].top, b.hints[h].top) << what;
  }
}

struct Detected {
  RectDetection result;
  std::string log;
  bool has(const std::string& line) const { return has_line(log, line); }
};

// The detector with Debug off and on (the results must agree), the shape of every table
// checked, and no hints beside a table.
Detected detect(const std::vector<TextItem>& items, const std::vector<DrawnRect>& rects) {
  Detected out;
  const RectDetection quiet = detect_rect_tables(items, rects, 1);
  {
    testing::LogCapture capture(kDetectRectsLog);
    out.result = detect_rect_tables(items, rects, 1);
    out.log = capture.text();
  }
  expect_same(quiet, out.result, "debug on and off");
  for (const DetectedTable& t : out.result.tables) EXPECT_EQ(testing::table_shape_fault(t, items.size()), "");
  if (!out.result.tables.empty()) EXPECT_TRUE(out.result.hints.empty());
  return out;
}
Detected detect(const RectScene& s) { return detect(s.items, drawn(s.rects)); }

// Eight bars 20 wide and 15 apart on a baseline at y = 100, heights 40 to 160, a label
// inside each, with flat links between their feet that join them into one cluster.
RectScene bar_chart(std::size_t word_labels, bool links = true) {
  RectScene s;
  for (std::size_t k = 0; k < 8; ++k) {
    const float x = 300 + 35 * static_cast<float>(k), h = 40 + 120 * static_cast<float>(k) / 7;
    s.rects.push_back({x, 100, 20, h});
    s.items.push_back(scene_word(k < word_labels ? "Sales" : std::to_string(10 * k) + "%", x + 2, 105, 16));
  }
  for (std::size_t k = 0; links && k < 7; ++k) s.rects.push_back({320 + 35 * static_cast<float>(k), 100, 15, 5});
  return s;
}

// ---- chart test ----

TEST(ChartLikeCluster, BarsLabelsAndPairing) {
  auto bars_of = [](std::vector<float> heights) {
    RectScene s;
    for (std::size_t k = 0; k < heights.size(); ++k) s.rects.push_back({300 + 35 * static_cast<float>(k), 100, 20, heights[k]});
    return s;
  };
  RectScene horizontal;
  for (std::size_t k = 0; k < 8; ++k)
    horizontal.rects.push_back({100, 300 + 35 * static_cast<float>(k), 40 + 20 * static_cast<float>(k), 20});
  struct Case {
    const char* name;
    RectScene scene;
    bool chart;
  } cases[] = {
      {"numeric labels", bar_chart(0, false), true},
      {"two word labels of eight", bar_chart(2, false), true},
      {"three word labels of eight", bar_chart(3, false), false},
      {"horizontal bars", horizontal, true},
      {"six equal bars", bars_of({80, 80, 80, 80, 80, 80}), false},
      {"6 of 10 paired", bars_of({40, 40, 60, 60, 80, 80, 100, 120, 140, 160}), false},
      {"4 of 10 paired", bars_of({40, 40, 60, 60, 80, 90, 100, 120, 140, 160}), true},
      {"three bars", bars_of({40, 80, 160}), false},
      {"abutting bars", [] {
         RectScene s;
         for (std::size_t k = 0; k < 6; ++k) s.rects.push_back({300 + 20 * static_cast<float>(k), 100, 20, 40 + 20 * static_cast<float>(k)});
         return s;
       }(), false},
      {"nothing", RectScene{}, false},
      // Four bars of three segments each: a position holds three bars of twelve.
      {"stacked bars", [] {
         RectScene s;
         for (std::size_t k = 0; k < 4; ++k) {
           float y = 100;
           for (float h : {30 + 10 * static_cast<float>(k), 20 + 7 * static_cast<float>(k), 45 - 4 * static_cast<float>(k)}) {
             s.rects.push_back({300 + 35 * static_cast<float>(k), y, 20, h});
             y += h;
           }
         }
         return s;
       }(), true},
      // Fill, outline and a shadow drawn at the same place are one bar.
      {"a bar drawn three times beside another", [] {
         RectScene s;
         for (float dy : {0.0f, 0.0f, 0.4f}) s.rects.push_back({300, 100 + dy, 20, 120});
         s.rects.push_back({340, 100, 20, 40});
         return s;
       }(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_chart_like_cluster(c.scene.items, c.scene.rects, 1), c.chart) << c.name;
}

// A ledger of twelve rows of abutting cells (date, company, count, city) just above its
// summary table, whose header row is twice as tall and has one cell as wide as the count
// column, 60 to the right of its end. The count cells with their numbers and that header
// cell look like bars of one width and varying lengths at two places, and the summary's
// rows have more edges than the ledger's, so the grid counter-check finds too few matching
// rows.
RectScene ledger_over_summary() {
  RectScene s;
  auto cell = [&](float x, float top, float w, float h, std::string text) {
    s.rects.push_back({x, top - h, w, h});
    const float width = std::min(5 * static_cast<float>(text.size()), w - 4);
    s.items.push_back(scene_word(std::move(text), x + 2, top - h + 3, width));
  };
  float top = 600;
  for (std::size_t r = 0; r < 12; ++r, top -= 13) {
    cell(72, top, 70, 13, "03/" + std::to_string(10 + r) + "/2016");
    cell(142, top, 190, 13, r % 2 ? "Scripps Health" : "Boeing Company");
    cell(332, top, 80, 13, std::to_string(3 + 17 * r));
    cell(412, top, 100, 13, "San Diego");
  }
  top -= 4;
  const float widths[6] = {120, 70, 70, 70, 70, 80};
  const char* heads[6] = {"Summary", "Notices", "Employees", "Layoff", "Closure", "Not identified"};
  for (std::size_t r = 0; r < 3; ++r) {
    const float h = r == 0 ? 26 : 13;
    float x = 72;
    for (std::size_t c = 0; c < 6; ++c) {
      cell(x, top, widths[c], h, r == 0 ? heads[c] : c == 0 ? (r == 1 ? "July" : "August") : std::to_string(7 * c + r));
      x += widths[c];
    }
    top -= h;
  }
  return s;
}

// Figures on boxes that hug their text, 3 apart or more: a header row of years and "%"
// on taller boxes, ten rows of right-aligned numbers, and a "Total" box under the label
// column as tall as the header's. The header boxes and the total box look like horizontal
// bars at two places; no row of boxes abuts, so no grid row is found.
RectScene boxed_figures() {
  RectScene s;
  auto box = [&](float x, float y, float w, float h, std::string text) {
    s.rects.push_back({x, y, w, h});
    s.items.push_back(scene_word(std::move(text), x + 2, y + 3, w - 4));
  };
  for (std::size_t c = 0; c < 8; ++c) {
    const float column = 150 + 50 * static_cast<float>(c);
    if (c % 2 == 0) box(column + 10, 500, 30, 15, std::to_string(2014 + c / 2));
    else box(column + 20, 500, 20, 15, "%");
  }
  for (std::size_t r = 0; r < 10; ++r) {
    const float y = 500 - 14 * static_cast<float>(r + 1);
    box(100, y, 50, 11, "Apr-" + std::to_string(2010 + r));
    for (std::size_t c = 0; c < 8; ++c) {
      const float w = 28 + 4 * static_cast<float>(r % 3);
      box(150 + 50 * static_cast<float>(c) + 40 - w, y, w, 11, std::to_string(100 + 7 * r + c));
    }
  }
  box(100, 500 - 14 * 11 - 4, 60, 15, "Total");
  return s;
}

TEST(ChartLikeCluster, ATableColumnIsNoRowOfBars) {
  const struct {
    const char* name;
    RectScene scene;
  } tables[] = {{"ledger over its summary", ledger_over_summary()}, {"boxed figures", boxed_figures()}};
  for (const auto& t : tables) {
    EXPECT_FALSE(is_chart_like_cluster(t.scene.items, t.scene.rects, 1)) << t.name;
    EXPECT_TRUE(rect_table_hints(t.scene.items, drawn(t.scene.rects), 1).empty()) << t.name;
  }
  const Detected ledger = detect(ledger_over_summary());
  EXPECT_FALSE(ledger.result.tables.empty()) << ledger.log;
  EXPECT_FALSE(ledger.has("page 1: skipping chart-bar cluster (66 rects)")) << ledger.log;
}

TEST(ChartLikeCluster, GridRowsWithdrawTheVerdictUnlessBackgroundsAreDrawn) {
  RectScene s = bar_chart(0, false);
  // Four rows of four abutting 60 × 20 cells, each row directly on the next.
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) s.rects.push_back({72 + 60 * static_cast<float>(c), 500 + 20 * static_cast<float>(r), 60, 20});
  EXPECT_FALSE(is_chart_like_cluster(s.items, s.rects, 1));
  std::vector<RectBox> three_rows(s.rects.begin(), s.rects.end() - 4);
  EXPECT_TRUE(is_chart_like_cluster(s.items, three_rows, 1));
  for (int k = 0; k < 8; ++k) s.rects.push_back({0, 0, 600, 600});
  EXPECT_TRUE(is_chart_like_cluster(s.items, s.rects, 1));
}

TEST(ChartLikeCluster, ManyBarsWithWordLabelsStayQuick) {
  // 2,000 bars whose widths differ slightly, on one baseline, five words in each: every
  // reference fails at the labels after the same group and pairing work.
  RectScene s;
  for (std::size_t k = 0; k < 2000; ++k) {
    const float x = 35 * static_cast<float>(k);
    s.rects.push_back({x, 100, 20 + 0.1f * static_cast<float>(k % 5), 40 + static_cast<float>(k % 120)});
    for (int w = 0; w < 5; ++w) s.items.push_back(scene_word("word", x + 2, 105 + 6 * static_cast<float>(w), 16));
  }
  EXPECT_FALSE(is_chart_like_cluster(s.items, s.rects, 1));
}

TEST(RectTableHints, ChartClustersGiveTheirBounds) {
  const RectScene chart = bar_chart(0);
  std::vector<DrawnRect> rects = drawn(chart.rects);
  auto hints = rect_table_hints(chart.items, rects, 1);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0], (HintBox{300, 100, 565, 260}));
  // Origin-anchored rects join no cluster, the bounds stay the chart's.
  for (float w : {300.0f, 590.0f}) rects.push_back({0, 0, w, 97, 1});
  EXPECT_EQ(rect_table_hints(chart.items, rects, 1), hints);
  // A second chart higher up gives a second region; another page's rects none.
  RectScene second = bar_chart(0);
  for (RectBox& r : second.rects) r.y += 400;
  std::vector<DrawnRect> both = drawn(chart.rects);
  for (const DrawnRect& d : drawn(second.rects)) both.push_back(d);
  EXPECT_EQ(rect_table_hints(chart.items, both, 1).size(), 2u);
  EXPECT_TRUE(rect_table_hints(chart.items, both, 2).empty());
  // Five significant rects: no region.
  EXPECT_TRUE(rect_table_hints(chart.items, std::vector<DrawnRect>(both.begin(), both.begin() + 5), 1).empty());
}

// ---- stacked boxes and merged clusters ----

// Five 200 × 20 boxes stacked 4 apart from y = 600 down, a label in each.
RectScene stacked_boxes(const std::vector<std::string>& labels) {
  RectScene s;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const float y = 600 - 24 * static_cast<float>(k);
    s.rects.push_back({100, y, 200, 20});
    s.items.push_back(scene_word(labels[k], 110, y + 5, std::min(6 * static_cast<float>(labels[k].size()), 150.0f)));
  }
  return s;
}

struct MethodRun {
  std::optional<DetectedTable> table;
  std::string log;
};
template <class Method>
MethodRun run_method(Method method, const RectScene& s) {
  MethodRun out;
  testing::LogCapture capture(kDetectRectsLog);
  out.table = method(s.items, 1, s.rects);
  out.log = capture.text();
  if (out.table) EXPECT_EQ(testing::table_shape_fault(*out.table, s.items.size()), "");
  return out;
}

TEST(StackedBoxTable, OneColumnOfBoxesAndItsRejections) {
  const std::vector<std::string> five{"Alpha", "Beta", "Gamma", "Delta", "Omega"};
  const MethodRun plain = run_method(stacked_box_table, stacked_boxes(five));
  ASSERT_TRUE(plain.table) << plain.log;
  EXPECT_TRUE(has_line(plain.log, "page 1: stacked-box table: 5 single-column rows")) << plain.log;
  EXPECT_EQ(plain.table->cells, (CellGrid{{"Alpha"}, {"Beta"}, {"Gamma"}, {"Delta"}, {"Omega"}}));
  EXPECT_EQ(plain.table->column_xs, std::vector<float>{200});
  EXPECT_EQ(plain.table->row_ys.front(), 610);

  RectScene flanked = stacked_boxes(five);
  for (float y : {605.0f, 581.0f}) flanked.items.push_back(scene_word("Left", 40, y, 10));
  RectScene twin = stacked_boxes(five);
  twin.rects.push_back({100, 602, 200, 22});
  RectScene numbered = stacked_boxes({"1. Alpha", "2. Beta", "3. Gamma", "Delta", "Omega"});

  struct Case {
    const char* name;
    RectScene scene;
    std::size_t rows;  // 0: no table
    const char* line;  // nullptr: no message at all
  } cases[] = {
      {"flanked by text", flanked, 0, "  stacked-box rejected: 2/5 boxes flanked by rects or text"},
      {"twin box", twin, 5, "page 1: stacked-box table: 5 single-column rows"},
      {"numbered", numbered, 0, "  stacked-box rejected: 3/5 rows are numbered list items"},
      {"121 characters", stacked_boxes({"Alpha", "Beta", std::string(121, 'X'), "Delta", "Omega"}), 0, nullptr},
      {"120 characters", stacked_boxes({"Alpha", "Beta", std::string(120, 'X'), "Delta", "Omega"}), 5,
       "page 1: stacked-box table: 5 single-column rows"},
      {"two boxes", stacked_boxes({"Alpha", "Beta"}), 0, nullptr},
  };
  for (const Case& c : cases) {
    const MethodRun got = run_method(stacked_box_table, c.scene);
    EXPECT_EQ(got.table ? got.table->cells.size() : 0, c.rows) << c.name << "\n" << got.log;
    if (c.line) EXPECT_TRUE(has_line(got.log, c.line)) << c.name << "\n" << got.log;
    else EXPECT_EQ(got.log, "") << c.name;
  }
}

TEST(MergedClusterTable, EdgesDensityAndBorders) {
  // Items: row r (top first) has its baseline 6 above the row's lower edge.
  auto scene = [](std::size_t rows, std::vector<std::pair<std::size_t, std::size_t>> filled) {
    RectScene s;
    for (std::size_t r = 0; r < rows; ++r) s.rects.push_back({72, 600 + 20 * static_cast<float>(r), 300, 20});
    const float top = 600 + 20 * static_cast<float>(rows);
    for (const auto& [r, c] : filled)
      s.items.push_back(scene_word("w" + std::to_string(r) + "c" + std::to_string(c), c == 0 ? 80.0f : 240.0f,
                                   top - 20 * static_cast<float>(r + 1) + 6, 30));
    return s;
  };
  std::vector<std::pair<std::size_t, std::size_t>> all3{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
  const MethodRun three = run_method(merged_cluster_table, scene(3, all3));
  ASSERT_TRUE(three.table) << three.log;
  EXPECT_TRUE(has_line(three.log, "  merged-cluster table accepted: 3x2, 100% density")) << three.log;
  // The outer column lines lie 5 outside the outermost text: left line 75, right 275.
  EXPECT_EQ(three.table->column_xs, (std::vector<float>{(75.0f + 160.0f) / 2, (160.0f + 275.0f) / 2}));

  const MethodRun two = run_method(merged_cluster_table, scene(2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  EXPECT_FALSE(two.table);
  EXPECT_TRUE(has_line(two.log, "  merged-cluster rejected: only 3 y-edges")) << two.log;

  // 10 rows of 2 columns: 8 filled cells pass at 0.40; 9 rows with 7 give 0.39.
  std::vector<std::pair<std::size_t, std::size_t>> eight{{0, 0}, {0, 1}, {2, 0}, {3, 1}, {5, 0}, {6, 1}, {8, 0}, {9, 1}};
  const MethodRun forty = run_method(merged_cluster_table, scene(10, eight));
  EXPECT_FALSE(has_line(forty.log, "  merged-cluster rejected: content ratio 0.40 < 0.40")) << forty.log;
  EXPECT_TRUE(forty.table) << forty.log;
  std::vector<std::pair<std::size_t, std::size_t>> seven{{0, 0}, {0, 1}, {2, 0}, {3, 1}, {5, 0}, {6, 1}, {8, 0}};
  const MethodRun low = run_method(merged_cluster_table, scene(9, seven));
  EXPECT_FALSE(low.table);
  EXPECT_TRUE(has_line(low.log, "  merged-cluster rejected: content ratio 0.39 < 0.40")) << low.log;

  // Text 4 left of the rects still fits and lands in the first column.
  RectScene edge = scene(3, all3);
  edge.items[0].x = 68;
  const MethodRun border = run_method(merged_cluster_table, edge);
  ASSERT_TRUE(border.table) << border.log;
  EXPECT_EQ(border.table->cells[0][0], "w0c0");
}

// ---- the detector ----

TEST(DetectRectTables, NegativeSizesGiveTheNormalisedResult) {
  struct Fixture {
    const char* name;
    RectScene scene;
  } fixtures[] = {
      {"grid", testing::gridded_cell_table(6, 3)},
      {"zebra", testing::zebra_stripes(12, 3)},
      {"description boxes", testing::description_boxes(5, 1)},
      {"hatched", RectScene{{}, testing::hatched_drawing(400, 20, 6)}},
      {"chart", bar_chart(0)},
      {"stack", stacked_boxes({"Alpha", "Beta", "Gamma", "Delta", "Omega", "Sigma"})},
  };
  for (const Fixture& f : fixtures) {
    const Detected plain = detect(f.scene.items, drawn(f.scene.rects));
    const Detected flipped = detect(f.scene.items, drawn(f.scene.rects, true));
    expect_same(plain.result, flipped.result, f.name);
  }
  EXPECT_EQ(detect(testing::gridded_cell_table(6, 3)).result.tables.size(), 1u);
}

TEST(DetectRectTables, FewRectsAndSmallGroupHints) {
  // Two by two boxes: no table, one hint region without rects.
  RectScene four;
  for (float x : {72.0f, 186.0f})
    for (float y : {100.0f, 140.0f}) four.rects.push_back({x, y, 114, 40});
  const Detected got = detect(four);
  EXPECT_TRUE(got.result.tables.empty());
  ASSERT_EQ(got.result.hints.size(), 1u) << got.log;
  EXPECT_TRUE(got.result.hints[0].rects.empty());
  EXPECT_TRUE(got.has("page 1: hint region y=100.0..180.0 x=72.0..300.0")) << got.log;
  // Rects under 5 on a side do not count; three boxes give nothing at all.
  RectScene thin = four;
  thin.rects.resize(3);
  thin.rects.push_back({72, 300, 4, 40});
  const Detected none = detect(thin);
  EXPECT_TRUE(none.result.tables.empty() && none.result.hints.empty());
  EXPECT_TRUE(none.has("page 1: 3 rects after size filter (from 4 raw)")) << none.log;
}

TEST(DetectRectTables, RectSetCleaning) {
  auto with = [](RectScene s, std::vector<RectBox> extra) {
    s.rects.insert(s.rects.end(), extra.begin(), extra.end());
    return s;
  };
  const RectScene grid = testing::gridded_cell_table(3, 3);  // cells 80 × 20 from (72, 700) down
  const RectScene low_grid = testing::gridded_cell_table(3, 3, 80, 20, 2, 62);
  std::vector<RectBox> backgrounds(9, RectBox{0, 0, 612, 792});
  const RectScene zebra = testing::zebra_stripes(8, 4);  // bands 480 × 18 from (72, 700) down
  RectScene frame_first = grid;
  frame_first.rects.insert(frame_first.rects.begin(), RectBox{72, 680, 240, 20});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    RectScene scene;
    const char* present;
    const char* absent;
  } cases[] = {
      {"frame round the top row", with(grid, {{72, 680, 240, 20}}), "page 1: removed 3 contained sub-rects",
       nullptr},
      {"after the filter", with(grid, {{72, 680, 240, 20}}), "page 1: 7 rects after size filter (from 10 raw)", nullptr},
      {"frame drawn before its cells", frame_first, "page 1: removed 3 contained sub-rects", nullptr},
      {"frame starting 2 right of the row", with(grid, {{74, 680, 240, 20}}), "page 1: removed 3 contained sub-rects",
       nullptr},
      {"frame starting past 2 right of the row", with(grid, {{74.5f, 680, 240, 20}}),
       "page 1: removed 2 contained sub-rects", nullptr},
      {"frame beside a rect with no left edge", with(grid, {{nan, 600, 10, 10}, {72, 680, 240, 20}}),
       "page 1: removed 3 contained sub-rects", nullptr},
      {"frame at the origin", with(low_grid, {{2, 2, 240, 20}}), "page 1: 10 rects after size filter (from 10 raw)",
       "page 1: removed 3 contained sub-rects"},
      {"frame round two row bands", with(zebra, {{71.6f, 663.6f, 480.8f, 36.8f}}),
       "page 1: 9 rects after size filter (from 9 raw)", "page 1: removed 2 contained sub-rects"},
      {"frame round one row band", with(zebra, {{71.6f, 680, 480.8f, 22}}), "page 1: removed 1 contained sub-rects",
       nullptr},
      {"frame four times as tall", with(grid, {{72, 620, 240, 80}}), "page 1: 10 rects after size filter (from 10 raw)",
       nullptr},
      {"frame under 1.2 times the area", with(grid, {{71, 679, 82, 21}}),
       "page 1: 10 rects after size filter (from 10 raw)", nullptr},
      {"overwhelming backgrounds", with(RectScene{{}, {{72, 100, 50, 50}, {200, 100, 50, 50}, {300, 100, 50, 50}}}, backgrounds),
       "page 1: removed 9 overwhelming page-background rects", nullptr},
      {"backgrounds in the minority", with(testing::gridded_cell_table(4, 3), backgrounds), nullptr,
       "page 1: removed 9 overwhelming page-background rects"},
      {"oversized", with(grid, {{72, 300, 900, 20}}), "page 1: removed 1 oversized rects (median_w=80, threshold=800)",
       nullptr},
  };
  for (const Case& c : cases) {
    const Detected got = detect(c.scene);
    if (c.present) EXPECT_TRUE(got.has(c.present)) << c.name << "\n" << got.log;
    if (c.absent) EXPECT_FALSE(got.has(c.absent)) << c.name << "\n" << got.log;
  }
  // The bands the frame holds stay rows of their own.
  const Detected framed = detect(with(zebra, {{71.6f, 663.6f, 480.8f, 36.8f}}));
  ASSERT_EQ(framed.result.tables.size(), 1u) << framed.log;
  const CellGrid& cells = framed.result.tables[0].cells;
  ASSERT_GE(cells.size(), 2u);
  EXPECT_EQ(cells[0], (std::vector<std::string>{"v0", "v1", "v2", "v3"}));
  EXPECT_EQ(cells[1], (std::vector<std::string>{"v4", "v5", "v6", "v7"}));
  // Long lists cleaned before are told apart by every rect: the same table framed two ways and
  // again, each with its own count.
  const RectScene big = testing::gridded_cell_table(8, 5);  // 40 cells, 80 × 20 from (72, 700) down
  const Detected one_row = detect(with(big, {{72, 680, 400, 20}}));
  const Detected two_rows = detect(with(big, {{72, 660, 400, 40}}));
  EXPECT_TRUE(one_row.has("page 1: removed 5 contained sub-rects")) << one_row.log;
  EXPECT_TRUE(two_rows.has("page 1: removed 10 contained sub-rects")) << two_rows.log;
  EXPECT_EQ(detect(with(big, {{72, 680, 400, 20}})).log, one_row.log);
  // The containment filter stands aside above 1,999 rects.
  auto hatched_with_frame = [](std::size_t squares) {
    RectScene s{{}, testing::hatched_drawing(squares, 200, 6)};
    s.rects.push_back({40, 40, 30, 12});
    return s;
  };
  EXPECT_TRUE(detect(hatched_with_frame(1990)).has("page 1: removed 10 contained sub-rects"));
  EXPECT_FALSE(detect(hatched_with_frame(2000)).log.contains("contained sub-rects"));
}

// A page that clips to its whole box before each cell gives the page box once per cell: in
// the minority it is no overwhelming background, yet it must not count once per repeat, or
// the median height is the page's and the page box joins every cell into one cluster.
TEST(DetectRectTables, APageBoxRepeatedBeforeEveryCellCountsOnce) {
  RectScene s;
  for (float top : {700.0f, 500.0f}) {
    const RectScene t = testing::gridded_cell_table(3, 3, 80, 20, 72, top);
    for (const RectBox& cell : t.rects) {
      s.rects.push_back({0, 0, 612, 792});
      s.rects.push_back(cell);
    }
    s.items.insert(s.items.end(), t.items.begin(), t.items.end());
  }
  const Detected got = detect(s);
  EXPECT_FALSE(got.has("page 1: removed 18 overwhelming page-background rects")) << got.log;
  EXPECT_TRUE(got.has("page 1: 18 origin-anchored page-bg rects excluded from clustering")) << got.log;
  ASSERT_EQ(got.result.tables.size(), 2u) << got.log;
  EXPECT_EQ(got.result.tables[0].cells[0], (std::vector<std::string>{"r0c0", "r0c1", "r0c2"}));
  EXPECT_EQ(got.result.tables[1].cells[2], (std::vector<std::string>{"r2c0", "r2c1", "r2c2"}));
}

TEST(DetectRectTables, MergedClustersReplaceNarrowTables) {
  // Three two-column tables side by side, 20 apart, on the same rows.
  RectScene s;
  for (float left : {72.0f, 252.0f, 432.0f}) {
    RectScene t = testing::gridded_cell_table(10, 2, 80, 20, left, 700);
    s.items.insert(s.items.end(), t.items.begin(), t.items.end());
    s.rects.insert(s.rects.end(), t.rects.begin(), t.rects.end());
  }
  const Detected got = detect(s);
  EXPECT_TRUE(got.has("page 1: trying merged-cluster fallback (3 clusters, 60 rects, replacing narrow tables)"))
      << got.log;
  ASSERT_EQ(got.result.tables.size(), 1u) << got.log;
  EXPECT_EQ(got.result.tables[0].column_xs.size(), 6u);
  EXPECT_EQ(got.result.tables[0].row_ys.size(), 10u);
  // Two such tables are too few clusters: both stay.
  s.rects.resize(40);
  const Detected two = detect(s);
  EXPECT_FALSE(two.log.contains("merged-cluster fallback")) << two.log;
  EXPECT_EQ(two.result.tables.size(), 2u);
}

TEST(DetectRectTables, ItemIndicesSkipImages) {
  RectScene s = testing::gridded_cell_table(6, 3);
  const Detected plain = detect(s);
  ASSERT_EQ(plain.result.tables.size(), 1u);
  std::vector<TextItem> with_images;
  for (const TextItem& t : s.items) {
    TextItem image = t;
    image.kind.value = TextItemKind::Image{};
    with_images.push_back(image);
    with_images.push_back(t);
  }
  const Detected images = detect(with_images, drawn(s.rects));
  expect_same(plain.result, images.result, "image items left out");
}

TEST(DetectRectTables, XGapSplitOnlyThroughAnUnplacedRect) {
  // Two grids of 3 × 2 cells 18 apart in x. Touching joins rects at most 6 apart in x, so a
  // finite rect joining them spans the gap and the cluster's x-extent has none; only a rect
  // whose x is NaN, which touches every rect it is tested against, joins them across it. Both
  // grids lie in the clustering grid's first column, where NaN x is put.
  RectScene s = testing::gridded_cell_table(3, 2, 20, 20, 5, 700);
  const RectScene right = testing::gridded_cell_table(3, 2, 20, 20, 63, 700);
  s.rects.insert(s.rects.end(), right.rects.begin(), right.rects.end());
  s.items.insert(s.items.end(), right.items.begin(), right.items.end());
  struct Case {
    const char* name;
    RectBox bridge;
    bool split;
  } cases[] = {
      {"NaN x", {std::numeric_limits<float>::quiet_NaN(), 650, 20, 40}, true},
      {"finite rect over the gap", {40, 650, 30, 40}, false},
  };
  for (const Case& c : cases) {
    RectScene joined = s;
    joined.rects.push_back(c.bridge);
    const Detected got = detect(joined);
    EXPECT_TRUE(got.has("page 1: 1 clusters with >= 6 rects")) << c.name << "\n" << got.log;
    EXPECT_EQ(got.has("page 1: splitting cluster of 13 rects into 6 + 7 at x-gap"), c.split) << c.name << "\n" << got.log;
    if (!c.split) continue;
    // A table from each side; the left one is untouched by the NaN rect's rows.
    ASSERT_EQ(got.result.tables.size(), 2u) << got.log;
    const DetectedTable& left = got.result.tables[0];
    EXPECT_EQ(left.row_ys.size(), 3u);
    EXPECT_EQ(left.column_xs.size(), 2u);
    EXPECT_EQ(left.cells[0][0], "r0c0");
    EXPECT_EQ(left.cells[2][1], "r2c1");
  }
}

TEST(DetectRectTables, ChartsTablesAndHints) {
  // A chart cluster: no table, no fallback and no hint from it.
  const Detected chart = detect(bar_chart(0));
  EXPECT_TRUE(chart.result.tables.empty() && chart.result.hints.empty());
  EXPECT_TRUE(chart.has("page 1: skipping chart-bar cluster (15 rects)")) << chart.log;
  EXPECT_TRUE(chart.has("page 1: cell-rect fallback: 0 failed clusters")) << chart.log;

  // Three tables far apart: three clusters, three tables, no hints.
  RectScene three;
  for (float top : {700.0f, 500.0f, 300.0f}) {
    RectScene t = testing::gridded_cell_table(6, 2, 80, 20, 72, top);
    for (TextItem& i : t.items) three.items.push_back(i);
    for (RectBox& r : t.rects) three.rects.push_back(r);
  }
  const Detected tables = detect(three);
  EXPECT_TRUE(tables.has("page 1: 3 clusters with >= 6 rects")) << tables.log;
  EXPECT_EQ(tables.result.tables.size(), 3u);

  // Forty empty cells over 228 × 300: a hint candidate; without text nearby it is dropped.
  RectScene empty;
  for (std::size_t r = 0; r < 10; ++r)
    for (std::size_t c = 0; c < 4; ++c) empty.rects.push_back({72 + 57 * static_cast<float>(c), 100 + 30 * static_cast<float>(r), 57, 30});
  const Detected hint = detect(empty);
  EXPECT_TRUE(hint.result.tables.empty());
  EXPECT_TRUE(hint.has("page 1: hint candidate from 40 rects: x=72.0..300.0 y=100.0..400.0 (228\u00d7300)")) << hint.log;
}

}  // namespace
}  // namespace pdf_kestrel
