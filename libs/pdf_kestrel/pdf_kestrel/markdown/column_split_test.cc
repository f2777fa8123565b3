#include "pdf_kestrel/markdown/column_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/markdown/chart_regions.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::rect;
using Ranges = std::vector<std::pair<float, float>>;

// `count` items of the given text and width at x, one row every 12 down from y = 700.
std::vector<TextItem> column(std::size_t count, float x, float width = 100, std::string text = "word",
                             float top = 700) {
  std::vector<TextItem> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(item(text).at(x, top - 12 * static_cast<float>(i)).width(width));
  return out;
}

std::vector<TextItem> joined(std::initializer_list<std::vector<TextItem>> parts) {
  std::vector<TextItem> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SideBySideSplit, DecidesFromTheTextAlone) {
  // Items of width 200 starting with the left column cross the gap midpoint 196.
  auto with_crossers = [](std::size_t left, std::size_t right) {
    return joined({column(left, 72), column(3, 72, 200, "across"), column(right, 320)});
  };
  // Right items 6 apart from x = 50: the only wide gap (0 to 50) has its midpoint at 15 %.
  std::vector<TextItem> near_edge = column(20, 0, 10);
  for (int k = 0; k < 20; ++k) near_edge.push_back(item("word").at(50 + 6.0f * float(k), 700 - 12.0f * float(k)).width(4));
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    Ranges want;
  };
  const Case cases[] = {
      {"39 items", joined({column(19, 72), column(20, 320)}), {}},
      // The outer edges are the extreme x values, not right edges (320 + 100).
      {"40 items", joined({column(20, 72), column(20, 320)}), {{72, 196}, {196, 320}}},
      {"midpoint at 15 % of the range", near_edge, {}},
      {"3 crossers on 59 items", with_crossers(28, 28), {}},
      {"3 crossers on 60 items", with_crossers(29, 28), {{72, 196}, {196, 320}}},
      {"three columns, candidates 60 apart", joined({column(20, 72, 20), column(20, 132, 20), column(20, 192, 20)}), {}},
      {"three columns, candidates 40 apart", joined({column(20, 72, 20), column(20, 112, 20), column(20, 152, 20)}),
       {{72, 92}, {92, 152}}},
      {"labels and prices on the same rows", joined({column(20, 72, 100, "Widget"), column(20, 320, 40, "12.50")}), {}},
      {"labels and prices on other rows", joined({column(20, 72, 100, "Widget"), column(20, 320, 40, "12.50", 694)}),
       {{72, 196}, {196, 320}}},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_side_by_side_split(c.items), c.want) << c.name;
}

TEST(SideBySideSplit, VetoedByARectTableAcrossTheSplit) {
  // 20 rows per column from y = 700 down to 472; a 3 x 2 grid of cells from x = 100 to 400
  // spans the split (196). From y = 566 up it frames 12 of the 20 right rows (60 %); from
  // 578 up only 11.
  const std::vector<TextItem> items = joined({column(20, 72), column(20, 320)});
  auto grid = [](float bottom) {
    std::vector<DrawnRect> cells;
    const float h = (702 - bottom) / 2;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) cells.push_back(rect(100 + 100.0f * float(c), bottom + h * float(r), 100, h));
    return cells;
  };
  struct Case {
    float bottom;
    bool vetoed;
  };
  for (const Case& c : {Case{566, true}, Case{578, false}}) {
    testing::LogCapture log(kMarkdownLog);
    const ColumnSplit split = split_page_columns(items, grid(c.bottom), 3);
    EXPECT_EQ(split.ranges.empty(), c.vetoed) << c.bottom;
    EXPECT_FALSE(split.hint_derived);
    EXPECT_EQ(log.text().find("debug page 3: side-by-side split vetoed by spanning rect cluster") != std::string::npos,
              c.vetoed)
        << log.text();
  }
  // Fewer than 6 rectangles never veto.
  std::vector<DrawnRect> five = grid(566);
  five.pop_back();
  EXPECT_FALSE(split_page_columns(items, five, 3).ranges.empty());
}

// A 6 x 5 block of touching 8 x 8 boxes (30 members) with its lower left corner at (x, y).
std::vector<DrawnRect> box_block(float x, float y) {
  std::vector<DrawnRect> out;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) out.push_back(rect(x + 10.0f * float(c), y + 10.0f * float(r), 8, 8));
  return out;
}

TEST(SideBySideSplit, DerivedFromSmallBoxesOnBothSides) {
  // A few lines from x = 72 to 540 (text centre 306): no split from the text.
  const std::vector<TextItem> items = {item("left").at(72, 700).width(100), item("right").at(440, 700).width(100)};
  auto blocks = [](std::initializer_list<std::pair<float, float>> corners) {
    std::vector<DrawnRect> out;
    for (auto [x, y] : corners)
      for (const DrawnRect& r : box_block(x, y)) out.push_back(r);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<DrawnRect> rects;
    Ranges want;
  };
  const Case cases[] = {
      // Blocks end at 208 on the left and start at 400 on the right: split at 304.
      {"four blocks side by side", blocks({{72, 500}, {150, 500}, {400, 500}, {478, 500}}), {{72, 304}, {304, 540}}},
      // Only two pairs lie beside each other across the centre.
      {"blocks stacked in pairs", blocks({{72, 500}, {72, 300}, {400, 500}, {400, 300}}), {}},
      {"three blocks", blocks({{72, 500}, {150, 500}, {400, 500}}), {}},
  };
  for (const Case& c : cases) {
    testing::LogCapture log(kMarkdownLog);
    const ColumnSplit split = split_page_columns(items, c.rects, 2);
    EXPECT_EQ(split.ranges, c.want) << c.name;
    EXPECT_EQ(split.hint_derived, !c.want.empty()) << c.name;
    EXPECT_EQ(log.text().find("debug page 2: hint-derived side-by-side split at x=304.0") != std::string::npos,
              !c.want.empty())
        << c.name << log.text();
  }
  // Without items the ranges run from 0 to 800.
  const auto empty_page = hint_derived_split({}, blocks({{72, 500}, {150, 500}, {400, 500}, {478, 500}}), 2);
  EXPECT_EQ(empty_page, (Ranges{{0, 304}, {304, 800}}));
}

TEST(TwoColumnGutter, TwoClustersOfProseLeftEdges) {
  // Each column 6 prose lines from y = 600 down by 20: 100 high.
  auto prose = [](float x, std::size_t count, float top = 600) {
    return column(count, x, 100, "alpha beta gamma delta", top);
  };
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::optional<float> want;
  };
  auto spaced = [](std::vector<TextItem> items) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i].y = 600 - 20.0f * float(i % 6);
    return items;
  };
  const Case cases[] = {
      {"12 prose items 150 apart", spaced(joined({prose(72, 6), prose(222, 6)})), 147.0f},
      {"11 prose items", spaced(joined({prose(72, 6), prose(222, 5)})), std::nullopt},
      {"columns 100 apart", spaced(joined({prose(72, 6), prose(172, 6)})), std::nullopt},
      {"short lines are not prose", spaced(joined({column(6, 72, 100, "a b c"), prose(222, 6)})), std::nullopt},
      {"a third column", spaced(joined({prose(72, 6), prose(222, 6), prose(372, 6)})), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_two_column_gutter(c.items), c.want) << c.name;
  // Two columns one above the other overlap in height by nothing.
  std::vector<TextItem> apart = spaced(joined({prose(72, 6), prose(222, 6)}));
  for (std::size_t i = 6; i < 12; ++i) apart[i].y -= 300;
  EXPECT_EQ(find_two_column_gutter(apart), std::nullopt);
}

std::vector<std::string> line_texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const TextLine& line : lines) out.push_back(line.render_text());
  return out;
}

TEST(ChartSplitPage, LaysOutBandByBandFromTheTop) {
  // One chart from y = 300 to 500 (band 292 .. 508), gutter 300. The right text above the
  // chart sits higher than the left one and still comes after it.
  const std::vector<Rect> regions = {{100, 300, 300, 200}};
  std::vector<TextItem> items = {item("below right").at(320, 250).width(50), item("bar label").at(200, 400).width(50),
                                 item("above left").at(72, 700).width(50),  item("above right").at(320, 710).width(50),
                                 item("below left").at(72, 200).width(50)};
  const std::vector<TextLine> lines = layout_chart_split_page(items, 300, regions, {}, {}, {});
  EXPECT_EQ(line_texts(lines),
            (std::vector<std::string>{"above left", "above right", "bar label", "below left", "below right"}));
}

TEST(ChartRegions, MembershipOfLabelsAroundARegion) {
  const std::vector<Rect> chart = {{100, 300, 300, 200}};  // x 100 .. 400, y 300 .. 500
  const TextItem wide_line = item("A long paragraph line that runs over the whole text width").at(72, 504).width(468);
  struct Case {
    const char* name;
    TextItem item;
    bool inside;
  };
  const Case cases[] = {
      {"axis number 3 below, centred", item("10").at(245, 297).width(10), true},
      {"paragraph line 4 above", wide_line, false},
      {"lone dash just under", item("-").at(245, 297).width(5), false},
      {"lone dash inside", item("-").at(245, 310).width(5), true},
      {"bullet just under", item("\u2022").at(245, 297).width(5), false},
      {"list item start just under", item("1. First").at(245, 297).width(40), false},
      {"caption 15 below", item("Figure 3: Sales by region and year of sale").at(100, 285).width(300), true},
      {"caption 25 below", item("Figure 3: Sales by region and year of sale").at(100, 275).width(300), false},
      {"label beside, 20 across", item("x").at(415, 400).width(10), true},
      {"label beside, 21 across", item("x").at(416, 400).width(10), false},
  };
  for (const Case& c : cases) EXPECT_EQ(item_in_figure_region(c.item, chart), c.inside) << c.name;
  EXPECT_FALSE(item_in_figure_region(item("10").at(245, 400), {}));
}

TEST(ChartRegions, CandidatesMergeWithinThree) {
  const Box a{0, 0, 100, 100};
  struct Case {
    const char* name;
    std::vector<Box> rects, lines;
    std::size_t count;
  };
  const Case cases[] = {
      {"2 apart", {a, {102, 0, 200, 100}}, {}, 1},
      {"4 apart", {a, {104, 0, 200, 100}}, {}, 2},
      {"a line candidate joins a rect one", {a}, {{150, 50, 103, 10}}, 1},
      {"a bridge joins both", {a, {150, 0, 250, 100}}, {{99, 20, 152, 30}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_chart_candidates(c.rects, c.lines).size(), c.count) << c.name;
  const auto merged = merge_chart_candidates(std::vector<Box>{a}, std::vector<Box>{{150, 50, 103, 10}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].x0, 0);
  EXPECT_EQ(merged[0].x1, 150);
  EXPECT_EQ(merged[0].y1, 100);
}

TEST(ChartRegions, ARuledGridCountsOnlyInsideATwoColumnText) {
  // 28 vertical rules 5 apart from x = 235 and three horizontal ones: a dense grid from
  // 235 to 370, y 300 .. 400. The two-column page's gutter (301) runs 66 from its left side
  // and 69 from its right.
  std::vector<DrawnLine> lines;
  for (int k = 0; k < 28; ++k) lines.push_back(testing::rule(235 + 5.0f * float(k), 300, 235 + 5.0f * float(k), 400));
  for (float y : {300.0f, 350.0f, 400.0f}) lines.push_back(testing::rule(235, y, 370, y));
  const std::string line_text = "alpha beta gamma delta epsilon";
  std::vector<TextItem> one_column, two_columns;
  for (int i = 0; i < 20; ++i) {
    const float y = 700 - 20.0f * float(i);
    one_column.push_back(item(line_text).at(72, y).width(468));
    two_columns.push_back(item(line_text).at(72, y).width(200));
    two_columns.push_back(item(line_text).at(530, y).width(200));
  }
  EXPECT_TRUE(group_text_items_by_page(one_column, {}, lines).empty());
  const FigureRegions regions = group_text_items_by_page(two_columns, {}, lines);
  ASSERT_EQ(regions.size(), 1u);
  ASSERT_EQ(regions.at(1).size(), 1u);
  EXPECT_EQ(regions.at(1)[0].x, 235);
  EXPECT_EQ(regions.at(1)[0].y, 300);
}

}  // namespace
}  // namespace pdf_kestrel
