#include "pdf_kestrel/tables/detect_rects/clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/generators.h"

namespace pdf_kestrel {
namespace {

using Clusters = std::vector<std::vector<std::size_t>>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RectsTouch, GapUpToTwiceTheToleranceOnBothAxes) {
  struct Case {
    RectBox b;
    bool touch;
  } cases[] = {
      {{16, 0, 10, 10}, true},     // 6 apart: the grown boxes meet
      {{16.5f, 0, 10, 10}, false},  // 6.5 apart
      {{0, 16, 10, 10}, true},     // 6 above
      {{-16.5f, 0, 10, 10}, false},
      {{16, 16, 10, 10}, true},    // diagonal, 6 on both axes
      {{kNaN, kNaN, 10, 10}, true},  // a NaN side test never separates
  };
  const RectBox a{0, 0, 10, 10};
  for (const Case& c : cases) {
    EXPECT_EQ(rects_touch(a, c.b, 3), c.touch) << c.b.x << "," << c.b.y;
    EXPECT_EQ(rects_touch(c.b, a, 3), c.touch) << "symmetric " << c.b.x;
  }
}

TEST(GroupRects, TableCellsFormOneAscendingClusterAboveTheMinimum) {
  const auto table = testing::gridded_cell_table(2, 3);
  EXPECT_EQ(group_rects(table.rects, 6, 3), (Clusters{{0, 1, 2, 3, 4, 5}}));
  EXPECT_TRUE(group_rects(table.rects, 7, 3).empty());
  EXPECT_TRUE(group_rects({}, 1, 3).empty());
  // An isolated rectangle is a component of one.
  const std::vector<RectBox> two{{0, 0, 10, 10}, {100, 100, 10, 10}};
  EXPECT_EQ(group_rects(two, 1, 3), (Clusters{{0}, {1}}));
  EXPECT_TRUE(group_rects(two, 2, 3).empty());
}

TEST(GroupRects, ClustersComeOutByTheirRootNotTheirFirstMember) {
  // Cell (0, 0) unites 5 and 6 first, so 5 roots {0, 5, 6}; {1, 2} is rooted at 1.
  const std::vector<RectBox> rects{
      {100, 10, 5, 5},   // 0: cell column 1 only, touches 5
      {300, 300, 5, 5},  // 1
      {306, 300, 5, 5},  // 2
      {500, 500, 1, 1},  // 3: alone
      {700, 700, 1, 1},  // 4: alone
      {50, 10, 48, 5},   // 5: cell columns 0 and 1
      {40, 10, 8, 5},    // 6: cell column 0 only
  };
  EXPECT_EQ(group_rects(rects, 2, 3), (Clusters{{1, 2}, {0, 5, 6}}));
}

TEST(GroupRects, SpreadAndRepeatedRectanglesGroupAsAPageDoes) {
  // The root-order layout above, then the same with company that changes how its cells are
  // gathered but not which pairs touch: a rectangle a million points off (the cells then spread
  // too wide to count into a box), a page-sized one drawn a hundred times over everything, and
  // both. The far one stays alone; the page-sized ones join all the rest in one cluster.
  const std::vector<RectBox> layout{
      {100, 10, 5, 5}, {300, 300, 5, 5}, {306, 300, 5, 5}, {500, 500, 1, 1},
      {700, 700, 1, 1}, {50, 10, 48, 5}, {40, 10, 8, 5},
  };
  const RectBox far{1e6f, 1e6f, 5, 5}, page{0, 0, 800, 800};
  auto with = [&](std::size_t pages, bool far_one) {
    std::vector<RectBox> out = layout;
    if (far_one) out.push_back(far);
    out.insert(out.end(), pages, page);
    return out;
  };
  std::vector<std::size_t> all_but_far(107);
  std::iota(all_but_far.begin(), all_but_far.end(), std::size_t{0});
  std::vector<std::size_t> all_but_far_one = all_but_far;
  for (std::size_t& k : all_but_far_one) k += k >= 7 ? 1 : 0;
  const struct {
    const char* name;
    std::vector<RectBox> rects;
    Clusters expected;
  } cases[] = {
      {"alone", with(0, false), {{1, 2}, {0, 5, 6}}},
      {"with a far rectangle", with(0, true), {{1, 2}, {0, 5, 6}}},
      {"under a hundred page boxes", with(100, false), {all_but_far}},
      {"both", with(100, true), {all_but_far_one}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_rects(c.rects, 2, 3), c.expected) << c.name;
}

TEST(GroupRects, BudgetsBoundDensePages) {
  // 2,500 rectangles on one spot: the first component stops at 2,000 and the rest form
  // another.
  const std::vector<RectBox> pile(2500, RectBox{10, 10, 5, 5});
  const Clusters piled = group_rects(pile, 1, 3);
  ASSERT_EQ(piled.size(), 2u);
  EXPECT_EQ(piled[0].size(), 2000u);
  EXPECT_EQ(piled[1].size(), 500u);

  // A hatched drawing of 5,000 touching squares: every square in some cluster, none in
  // two, and the first cluster stopped at the cap (one union may carry it past).
  const Clusters hatched = group_rects(testing::hatched_drawing(5000), 1, 3);
  ASSERT_GT(hatched.size(), 1u);
  std::vector<int> seen(5000, 0);
  for (const auto& cluster : hatched)
    for (std::size_t i : cluster) ++seen[i];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 5000);
  EXPECT_GE(hatched[0].size(), 2000u);

  // n separate unit squares in one grid cell, the last one on top of the one before: that
  // pair is the last test of the cell's pass, made with 181 squares (16,290 tests) and
  // beyond the budget of 16,384 with 182 (16,471).
  auto squares = [](std::size_t n) {
    std::vector<RectBox> out;
    for (std::size_t k = 0; k + 1 < n; ++k)
      out.push_back({0.5f + 3.0f * static_cast<float>(k % 20), 0.5f + 3.0f * static_cast<float>(k / 20), 1, 1});
    out.push_back(out.back());
    return out;
  };
  EXPECT_EQ(group_rects(squares(181), 2, 0), (Clusters{{179, 180}}));
  EXPECT_TRUE(group_rects(squares(182), 2, 0).empty());
}

TEST(GroupRects, RectanglesCrossingManyCellsJoinAsEveryPairTestedWould) {
  // Bars crossing many grid cells over small boxes, on a layout where no budget is reached:
  // the clusters are the connected components of the touch test over all pairs.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(0, 1500), length(0, 1400), small(1, 30);
  std::vector<RectBox> rects;
  for (int k = 0; k < 400; ++k) {
    switch (k % 4) {
      case 0: rects.push_back({place(random), place(random), length(random), 2}); break;   // rule
      case 1: rects.push_back({place(random), place(random), 2, length(random)}); break;   // rule
      default: rects.push_back({place(random), place(random), small(random), small(random)}); break;
    }
  }
  const std::size_t n = rects.size();
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  auto find = [&](std::size_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b)
      if (rects_touch(rects[a], rects[b], 3)) root[find(a)] = find(b);
  std::map<std::size_t, std::vector<std::size_t>> components;
  for (std::size_t i = 0; i < n; ++i) components[find(i)].push_back(i);
  Clusters expected;
  for (auto& [r, members] : components)
    if (members.size() >= 2) expected.push_back(members);
  Clusters grouped = group_rects(rects, 2, 3);
  std::sort(expected.begin(), expected.end());
  std::sort(grouped.begin(), grouped.end());
  ASSERT_GT(expected.size(), 3u);
  EXPECT_EQ(grouped, expected);
}

// Grouping for members only gives group_rects' clusters, ordered by first member, on layouts
// it sweeps (cell tables, crossing bars) and on those it hands back because a budget or the
// cap could run out or a coordinate is not a number, and for a list grouped before.
TEST(GroupRects, ByMembersHoldsTheSameClusters) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> place(0, 600), length(0, 500), small(1, 30), gap(0, 8);
  auto scattered = [&](int count, bool bars) {
    std::vector<RectBox> out;
    for (int k = 0; k < count; ++k) {
      if (bars && k % 3 == 0) out.push_back({place(random), place(random), length(random), 2});
      else if (bars && k % 3 == 1) out.push_back({place(random), place(random), 2, length(random)});
      else out.push_back({place(random), place(random), small(random), small(random)});
    }
    return out;
  };
  auto table = [&](int rows, int cols) {
    std::vector<RectBox> out;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        out.push_back({72.0f + 61.0f * static_cast<float>(c) + gap(random), 700.0f - 19.0f * static_cast<float>(r), 60, 18});
    return out;
  };
  // 300 boxes on one spot and, in the same cell, a pair that touches only itself: the
  // cell's pass spends its budget on the pile long before it reaches the pair's one test.
  std::vector<RectBox> pile(300, RectBox{10, 10, 5, 5});
  pile.push_back({40, 40, 5, 5});
  pile.push_back({48, 40, 5, 5});
  std::vector<RectBox> with_nan = table(10, 6);
  with_nan[7] = {kNaN, 300, 5, 5};
  struct Case {
    const char* name;
    std::vector<RectBox> rects;
    std::size_t min_size;
    float tolerance;
  } cases[] = {
      {"scattered boxes", scattered(300, false), 2, 3},
      {"boxes and crossing bars", scattered(400, true), 2, 3},
      {"cell table", table(30, 8), 6, 3},
      {"cell table, no tolerance", table(30, 8), 1, 0},
      {"a pile past a cell's budget", pile, 1, 3},
      {"past the cap", scattered(2100, false), 2, 3},
      {"a rectangle with no left edge", with_nan, 2, 3},
      {"nothing", {}, 1, 3},
  };
  auto by_first = [](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) { return a.front() < b.front(); };
  for (const Case& c : cases) {
    // First before any grouping of the list is kept, then again once group_rects kept one.
    const Clusters fresh = group_rects_by_members(c.rects, c.min_size, c.tolerance);
    Clusters expected = group_rects(c.rects, c.min_size, c.tolerance);
    std::sort(expected.begin(), expected.end(), by_first);
    EXPECT_EQ(fresh, expected) << c.name;
    EXPECT_EQ(group_rects_by_members(c.rects, c.min_size, c.tolerance), expected) << c.name << ", kept";
  }
  // The budget did cut the pile's pass short: the touching pair was never tested, and
  // without the pile it joins.
  std::vector<std::size_t> whole_pile(300);
  std::iota(whole_pile.begin(), whole_pile.end(), 0);
  EXPECT_EQ(group_rects_by_members(pile, 1, 3), (Clusters{whole_pile, {300}, {301}}));
  const std::vector<RectBox> pair_alone(pile.end() - 2, pile.end());
  EXPECT_EQ(group_rects_by_members(pair_alone, 1, 3), (Clusters{{0, 1}}));
}

TEST(GroupRects, LargeAndNotANumberRectanglesStillJoin) {
  // 5,000 wide spans more than 64 cells: it joins the small rectangles it touches through
  // the grid, and another large one directly.
  const std::vector<RectBox> rects{
      {0, 100, 5000, 10},   // 0: large
      {4000, 112, 10, 10},  // 1: touches 0 from above
      {0, 5000, 10, 10},    // 2: alone
      {4990, 0, 10, 6000},  // 3: large, crosses 0
      {30, 30, 5, 5},       // 4: joined to 5 by the NaN rectangle only
      {kNaN, kNaN, kNaN, kNaN},  // 5: NaN throughout: cell (0, 0)
      {10, 10, 5, 5},       // 6: 15 from 4, apart but for 5
  };
  EXPECT_EQ(group_rects(rects, 2, 3), (Clusters{{0, 1, 3}, {4, 5, 6}}));
  // Far out coordinates are clamped, not overflowed.
  const std::vector<RectBox> far{{-1e30f, 1e30f, 1, 1}, {-1e30f, 1e30f, 1, 1}, {1e30f, -1e30f, 1e30f, 1}};
  EXPECT_EQ(group_rects(far, 2, 3), (Clusters{{0, 1}}));
}

TEST(GroupRects, ListsGroupedBeforeAreToldApartByEveryInput) {
  // A row of 40 squares 5 apart: one cluster when the grown boxes meet (tolerance 3), none
  // when they do not (tolerance 2). Lists long enough to be kept from one call to the next,
  // given in turn and then all again, each with its own clusters.
  std::vector<RectBox> row;
  for (int k = 0; k < 40; ++k) row.push_back({15.0f * static_cast<float>(k), 0, 10, 10});
  std::vector<RectBox> cut = row;
  cut[20].x += 1000;  // moved out of the row: two runs of 20 and 19
  std::vector<RectBox> shorter(row.begin(), row.end() - 1);
  struct Case {
    const std::vector<RectBox>* rects;
    std::size_t min_size;
    float tolerance;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {&row, 6, 3, {40}},
      {&row, 41, 3, {}},
      {&row, 1, 2, std::vector<std::size_t>(40, 1)},
      {&row, 2, 2, {}},
      {&cut, 6, 3, {20, 19}},
      {&shorter, 6, 3, {39}},
  };
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      std::vector<std::size_t> sizes;
      for (const auto& cluster : group_rects(*c.rects, c.min_size, c.tolerance)) sizes.push_back(cluster.size());
      std::sort(sizes.begin(), sizes.end(), std::greater<>());
      EXPECT_EQ(sizes, c.sizes) << "round " << round << ", " << c.rects->size() << " rects, min " << c.min_size
                                << ", tolerance " << c.tolerance;
    }
}

TEST(RectBounds, UnionWithTheStartingBoxSkipsNaN) {
  auto corners = [](const Box& b) { return std::vector<float>{b.x0, b.y0, b.x1, b.y1}; };
  const std::vector<RectBox> rects{{10, 20, 30, 40}, {5, 50, 10, 10}, {kNaN, 0, 100, kNaN}};
  // The NaN rectangle adds only its finite components: y0 = 0; its x1 and y1 are NaN.
  EXPECT_EQ(corners(union_rect_bounds(rects)), (std::vector<float>{5, 0, 40, 60}));
  EXPECT_EQ(corners(union_rect_bounds(rects, Box{0, 10, 100, 50})), (std::vector<float>{0, 0, 100, 60}));
  EXPECT_EQ(corners(union_rect_bounds({}, Box{1, 2, 3, 4})), (std::vector<float>{1, 2, 3, 4}));
  const Box none = union_rect_bounds({});
  EXPECT_TRUE(std::isinf(none.x0) && none.x0 > 0 && std::isinf(none.x1) && none.x1 < 0);
}

TEST(RemovePageBackgroundRects, EightPageSizedRectsAreBackgrounds) {
  auto page = [](std::size_t backgrounds, std::size_t others) {
    std::vector<RectBox> out;
    for (std::size_t k = 0; k < others; ++k) out.push_back({100, 100 + 30 * static_cast<float>(k), 200, 20});
    for (std::size_t k = 0; k < backgrounds; ++k) out.push_back({0, 0, 612 * 0.9f, 792});
    out.push_back({610, 790, 2, 2});  // sets the extent: 612 × 792
    return out;
  };
  struct Case {
    std::size_t backgrounds, others;
    bool majority;
    std::size_t kept;
  } cases[] = {
      {8, 2, false, 3}, {7, 2, false, 10},
      {8, 2, true, 11},  // 8 of 11: 32 < 33, kept
      {8, 1, true, 2},   // 8 of 10
  };
  for (const Case& c : cases) {
    const auto kept = remove_page_background_rects(page(c.backgrounds, c.others), c.majority);
    EXPECT_EQ(kept.size(), c.kept) << c.backgrounds << " of " << c.backgrounds + c.others + 1;
  }
  EXPECT_TRUE(remove_page_background_rects({}, false).empty());
}

}  // namespace
}  // namespace pdf_kestrel
