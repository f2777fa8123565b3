/*
 * Checks which root wins a union, how the column steps use up their range, and how NaN edges are
 * passed over.
 */
#include "pdf_kestrel/lists/rect_table_blocks.h"

#include <limits>

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

TEST(UnionFind, UnionByRankFirstArgumentWinsTies) {
  UnionFind sets(5);
  sets.union_sets(0, 1);
  sets.union_sets(2, 3);
  // Roots 0 and 2 both have rank 1 here, so the tie goes to 0, which rises to rank 2.
  sets.union_sets(0, 2);
  const std::size_t root = sets.find(0);
  EXPECT_EQ(root, 0u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sets.find(i), root);
    EXPECT_EQ(sets.component_size(i), 4u);
  }
  // Joining a set with itself must change nothing; without the early return its size would be
  // counted twice.
  sets.union_sets(3, 3);
  sets.union_sets(0, 2);
  EXPECT_EQ(sets.component_size(0), 4u);
  EXPECT_EQ(sets.component_size(4), 1u);
  // A lower-ranked root joins the higher one whatever the argument order.
  sets.union_sets(4, 1);
  EXPECT_EQ(sets.find(4), 0u);
  EXPECT_EQ(sets.component_size(4), 5u);
}

TEST(RectTableBlocks, OutermostNonEmptyColumns) {
  const std::vector<std::vector<std::string>> rows{{"", "a", " "}, {"", "b"}};
  ColumnRange front{0, 3}, back{0, 3};
  EXPECT_EQ(next_nonempty_column(front, rows), 1u);
  // The range is now [2, 3); column 2 holds only a space, so this call empties the range.
  EXPECT_FALSE(next_nonempty_column(front, rows));
  EXPECT_FALSE(next_nonempty_column(front, rows));
  EXPECT_EQ(next_nonempty_column_back(back, rows), 1u);
  EXPECT_EQ(back.hi, 1u);
  EXPECT_FALSE(next_nonempty_column_back(back, rows));
}

TEST(RectTableBlocks, RightmostEdge) {
  TextItem a, b, c;
  a.x = 10;
  a.width = 5;
  b.x = 12;
  b.width = 1;
  c.x = std::numeric_limits<float>::quiet_NaN();
  using Entries = std::vector<std::pair<std::uint64_t, const TextItem*>>;
  EXPECT_EQ(max_item_right_edge(Entries{{0, &a}, {1, &b}}), 15.0f);
  // The 13 replaces the leading NaN and survives the trailing one.
  EXPECT_EQ(max_item_right_edge(Entries{{0, &c}, {1, &b}, {2, &c}}), 13.0f);
  EXPECT_FALSE(max_item_right_edge(Entries{}));
}

}  // namespace
}  // namespace pdf_kestrel::lists
