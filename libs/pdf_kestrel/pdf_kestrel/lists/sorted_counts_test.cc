/*
 * Checks the counts where an item lies exactly on the limit, and that a bad index ends the
 * process.
 */
#include "pdf_kestrel/lists/sorted_counts.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TEST(SmallServices, CountsOverSortedIndexLists) {
  std::vector<TextItem> items(4);
  for (int i = 0; i < 4; ++i) {
    items[i].x = static_cast<float>(10 * i);
    items[i].y = static_cast<float>(100 + 10 * i);
  }
  const std::vector<std::size_t> order{0, 1, 2, 3};
  TextItem ref;
  ref.x = 20;
  ref.y = 123;
  // The x values 0, 10 and 20 pass, since equality counts.
  EXPECT_EQ(count_items_left_of(order, items, ref), 3u);
  EXPECT_EQ(count_items_below_by_3(order, items, ref), 3u);   // 120 <= 120
  EXPECT_EQ(count_items_below_threshold(order, items, ref, 3), 2u);  // 120 < 120 is false
  EXPECT_EQ(count_items_left_of({}, items, ref), 0u);
}

TEST(SmallServicesDeathTest, IndexOutsideTheItemsStops) {
  std::vector<TextItem> items(1);
  // A one-entry list forces the search to probe index 5.
  EXPECT_DEATH(count_items_left_of({5}, items, items[0]), "");
}

}  // namespace
}  // namespace pdf_kestrel
