#include "pdf_kestrel/tables/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::grid_entries;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(GridRows, CentresGroupYsWithinTheSizeTolerance) {
  struct Case {
    std::vector<float> ys, sizes;
    std::vector<float> want;
  } cases[] = {
      {{690, 700, 699}, {10, 10, 10}, {699.5f, 690}},  // tolerance 8: 690 is 9.5 below 699.5
      {{700, 692.5f}, {10, 10}, {696.25f}},            // 7.5 below: one row
      {{700, 697, 693}, {2, 3, 3}, {698.5f, 693}},     // sizes 2 and 3: the floor of 4, not 2.4
      {{500}, {10}, {500}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<TextItem> items;
    for (std::size_t i = 0; i < c.ys.size(); ++i) items.push_back(item("a").at(0, c.ys[i]).size(c.sizes[i]));
    EXPECT_EQ(row_centres_from_items(grid_entries(items)), c.want) << c.ys.size();
  }
}

TEST(GridRows, NearestRowAndColumn) {
  const std::vector<float> rows{700, 680};
  EXPECT_EQ(nearest_row_bound(rows, 690), (BoundLookup{true, 0}));  // a tie takes the first
  EXPECT_EQ(nearest_row_bound(rows, 664), (BoundLookup{false, 1}));
  EXPECT_FALSE(nearest_row_bound({}, 690).found);
  EXPECT_FALSE(nearest_row_bound(rows, kNaN).found);

  struct Case {
    std::vector<float> positions;
    float x;
    BoundLookup want;
  } cases[] = {
      {{100, 300}, 160, {false, 0}},  // tolerance 50 (half of 200, held to 50)
      {{100, 300}, 149, {true, 0}},
      {{100, 130}, 120, {true, 1}},   // tolerance 25 (half of 30, raised to 25)
      {{100, 130}, 74, {false, 0}},
      {{100}, 149, {true, 0}},
      {{100}, 150, {false, 0}},
      {{100, kNaN, 300}, 140, {true, 0}},  // NaN gaps are ignored: tolerance 50
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_column_bound(c.positions, c.x), c.want) << c.x;
  EXPECT_FALSE(nearest_column_bound({}, 10).found);
}

TEST(GridRows, RowsReadInOrder) {
  // Columns at 56, 196, 279: a header flush left at 139 and 222 meets them in order.
  const std::vector<float> columns{56, 196, 279};
  struct Case {
    const char* name;
    std::vector<float> xs;
    std::vector<std::size_t> lengths;
    bool fits;
  } cases[] = {
      {"flush-left header", {56, 139, 222}, {4, 2, 2}, true},
      {"one item short", {56, 139}, {4, 2}, false},
      {"an item past the next column", {56, 290, 300}, {4, 2, 2}, false},
      {"the last item left of the column before its own", {56, 139, 190}, {4, 2, 2}, false},
      {"a sentence in the row", {56, 139, 222}, {4, 31, 2}, false},
      {"unsorted", {139, 56, 222}, {2, 4, 2}, false},
      {"not a number", {56, kNaN, 222}, {4, 2, 2}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(row_fits_columns_in_order(columns, c.xs, c.lengths), c.fits) << c.name;
}

std::vector<TextItem> at_xs(const std::vector<float>& xs, const std::vector<std::string>& texts = {}) {
  std::vector<TextItem> out;
  for (std::size_t i = 0; i < xs.size(); ++i)
    out.push_back(item(i < texts.size() ? texts[i] : "word").at(xs[i], 700 - 12 * static_cast<float>(i)));
  return out;
}

TEST(GridColumns, BoundariesFromClustersOfX) {
  testing::LogCapture capture(kGridLog);
  const auto items = at_xs({50, 202, 52, 350, 200, 351});
  const ColumnBoundaries b = find_column_boundaries(grid_entries(items));
  EXPECT_EQ(b.threshold, 50.0f);
  EXPECT_EQ(b.positions, (std::vector<float>{51, 201, 350.5f}));
  EXPECT_NE(capture.text().find("  find_column_boundaries: 3 columns (merged from 3), threshold=50.0, 6 items"),
            std::string::npos)
      << capture.text();

  // A lone value is one cluster without the support of two items.
  const auto one = at_xs({80});
  const ColumnBoundaries single = find_column_boundaries(grid_entries(one));
  EXPECT_EQ(single.threshold, 50.0f);
  EXPECT_TRUE(single.positions.empty());
  EXPECT_TRUE(find_column_boundaries({}).positions.empty());
}

TEST(GridColumns, FewNumericValuesMergeIntoTheirNeighbour) {
  // Eight numbers at 100 and two at 130: the small cluster joins the big numeric one.
  std::vector<float> xs;
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) xs.push_back(100), texts.push_back("12.5");
  for (int i = 0; i < 2; ++i) xs.push_back(130), texts.push_back("3");
  for (int i = 0; i < 8; ++i) xs.push_back(400), texts.push_back("word");
  testing::LogCapture capture(kGridLog);
  const auto items = at_xs(xs, texts);
  const ColumnBoundaries b = find_column_boundaries(grid_entries(items));
  EXPECT_NE(capture.text().find("merging column clusters: center 100.0 (8 items, 100% numeric) + 130.0 (2 items, "
                                "100% numeric), dist=30.0"),
            std::string::npos)
      << capture.text();
  EXPECT_EQ(b.positions.size(), 2u);

  // The same layout with words in the big cluster keeps three clusters.
  for (int i = 0; i < 8; ++i) texts[static_cast<std::size_t>(i)] = "alpha";
  const auto words = at_xs(xs, texts);
  EXPECT_EQ(find_column_boundaries(grid_entries(words)).positions.size(), 3u);
}

TEST(GridColumns, AFlagColumnUnderItsOwnHeaderStandsOnThreeItems) {
  // 24 rows of four columns (30, 215, 340, 452) and a column at 300 with two arrows; a
  // column needs 24 * 4 / 5 / 4 = 4 items of support, the flag column has 3.
  auto rows = [](bool headed) {
    std::vector<TextItem> items;
    for (int r = 0; r < 24; ++r) {
      const float y = 700 - 14 * static_cast<float>(r);
      for (float x : {30.0f, 215.0f, 340.0f, 452.0f}) items.push_back(item(r == 0 ? "head" : "cell").at(x, y));
      if ((r == 0 && headed) || r == 1 || r == 20) items.push_back(item(r == 0 ? "提示" : "↓").at(300, y));
    }
    if (!headed) items.push_back(item("↑").at(300, 700 - 14 * 22));
    return items;
  };
  const auto headed = rows(true), bare = rows(false);
  EXPECT_EQ(find_column_boundaries(grid_entries(headed)).positions, (std::vector<float>{30, 215, 300, 340, 452}));
  EXPECT_EQ(find_column_boundaries(grid_entries(bare)).positions, (std::vector<float>{30, 215, 340, 452}));
}

TEST(GridColumns, ClusterStatisticsCountNumericTexts) {
  const auto items = at_xs({10, 12, 14, 16, 18, 90}, {"12.5%", "-3", "+4,5", "-", "", "7"});
  const ColumnTextIndex index(grid_entries(items));
  const std::vector<float> cluster{10, 18};
  const ColumnClusterStats s = heuristic_column_text_near_mean(cluster, index, 25);
  EXPECT_EQ(s.mean, 14);
  EXPECT_EQ(s.near, 5u);  // the empty text is near but not numeric, a lone hyphen neither numeric
  EXPECT_FLOAT_EQ(s.numeric_share, 3.0f / 5.0f);
  // Strictly within: 14 ± 4 leaves 10 and 18 out.
  EXPECT_EQ(heuristic_column_text_near_mean(cluster, index, 4).near, 3u);
  EXPECT_EQ(heuristic_column_text_near_mean(std::vector<float>{500}, index, 25).numeric_share, 0.0f);
}

TEST(GridColumns, MergeRuleAndSupport) {
  // Tolerance 20: means at most 30 apart.
  struct Case {
    ColumnClusterStats a, b;
    bool merge;
  } cases[] = {
      {{10, 100, 0.8f}, {5, 130, 0}, true},
      {{10, 100, 0.8f}, {5, 130.5f, 0}, false},   // 30.5 apart
      {{10, 100, 0.5f}, {5, 130, 1}, false},      // the larger cluster is only half numeric
      {{5, 100, 0}, {10, 130, 0.9f}, true},       // the second cluster is the larger one
      {{6, 100, 0.9f}, {6, 110, 0}, false},       // equal counts: the first decides, but 6 is more than 5
      {{4, 100, 0.9f}, {4, 110, 0}, false},       // 4 is more than half of 4
      {{9, 100, 0.9f}, {5, 110, 0}, false},       // 9 / 2 = 4 is less than 5
      {{10, 100, 0.9f}, {0, 110, 0}, true},
      {{10, kNaN, 0.9f}, {2, 110, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(column_clusters_merge(c.a, c.b, 20), c.merge) << c.a.near << " " << c.b.near << " " << c.b.mean;

  EXPECT_EQ(column_support_threshold(40, 2), 5u);
  EXPECT_EQ(column_support_threshold(11, 1), 2u);  // 11 / 4 = 2 is below 3
  EXPECT_EQ(column_support_threshold(5, 0), 2u);
  const auto items = at_xs({100, 104, 109.9f, 300, 310, 500}, {"a", "b", "c", "d", "e", "f"});
  const ColumnTextIndex index(grid_entries(items));
  // Within 10 of 100: 100, 104 and 109.9; of 305: 300 and 310 lie exactly 5 away, and 5 is not within 5.
  EXPECT_EQ(supported_positions(std::vector<float>{100, 305, 500, kNaN}, index, 10, 3), std::vector<float>{100});
  EXPECT_EQ(supported_positions(std::vector<float>{100, 305, 500}, index, 5, 1), (std::vector<float>{100, 500}));
  EXPECT_EQ(supported_positions(std::vector<float>{100, 305, 500}, index, 10, 2), (std::vector<float>{100, 305}));
}

TEST(GridColumns, IndexedNearCountsMatchTheDirectCount) {
  // Bisection must count exactly the items with |x − centre| < tolerance, ties at the ends included.
  std::vector<TextItem> items;
  std::uint32_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    const float x = i % 37 == 0 ? kNaN : static_cast<float>(seed >> 20) / 8.0f;
    items.push_back(item(i % 3 ? "1.5" : "x").at(x, 0));
  }
  const auto all = grid_entries(items);
  const ColumnTextIndex index(all);
  for (float centre : {0.0f, 12.5f, 100.0f, 255.875f, 511.0f, kNaN})
    for (float tolerance : {0.125f, 8.0f, 25.0f, 50.0f, 1e9f}) {
      std::size_t near = 0, numeric = 0;
      for (const TextItem& t : items)
        if (std::fabs(t.x - centre) < tolerance) {
          ++near;
          if (t.text == "1.5") ++numeric;
        }
      EXPECT_EQ(index.near(centre, tolerance), std::make_pair(near, numeric)) << centre << " " << tolerance;
    }
}

}  // namespace
}  // namespace pdf_kestrel
