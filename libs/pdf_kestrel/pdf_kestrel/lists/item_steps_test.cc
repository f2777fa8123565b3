/*
 * Checks the filter steps at their bounds, the cursor's state once a list is used up, and when
 * `KeptItems` borrows its list instead of copying.
 */
#include "pdf_kestrel/lists/item_steps.h"

#include <limits>

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TextItem at(float x, float y, std::uint32_t page = 1) {
  TextItem i;
  i.x = x;
  i.y = y;
  i.page = page;
  i.text = "t";
  return i;
}

std::vector<float> xs(const std::vector<TextItem>& items) {
  std::vector<float> out;
  for (const TextItem& i : items) out.push_back(i.x);
  return out;
}

TEST(ItemSteps, ItemsInAnXRange) {
  // low − slack ≤ x < high + slack.
  const std::vector<TextItem> by_x{at(47.9f, 0), at(48, 0), at(102, 0), at(101.9f, 0), at(kNaN, 0)};
  // The bounds are 50 − 2 = 48, included, and 100 + 2 = 102, excluded. The NaN item fails both
  // comparisons.
  EXPECT_EQ(xs(next_item_in_x_range(50, 100, 2).drain(by_x)), (std::vector<float>{48, 101.9f}));
}

TEST(ItemSteps, KeptItemsBorrowTheListWhenEveryItemIsKept) {
  const std::vector<TextItem> items{at(10, 0), at(20, 0), at(30, 0)};
  struct Case {
    float drop_x;  // the x of the items left out; none has it when it is negative
    std::vector<float> kept;
  };
  // Drops no item, then the middle, first and last one; −1 matches no item's x.
  for (const Case& c : {Case{-1, {10, 20, 30}}, Case{20, {10, 30}}, Case{10, {20, 30}}, Case{30, {10, 20}}}) {
    const KeptItems kept(items, [&](const TextItem& i) { return i.x != c.drop_x; });
    std::vector<float> got;
    for (const TextItem& i : kept.view()) got.push_back(i.x);
    EXPECT_EQ(got, c.kept) << c.drop_x;
    EXPECT_EQ(kept.size(), c.kept.size());
    // All kept: the view is the list itself, not a copy.
    EXPECT_EQ(kept.view().data() == items.data(), c.drop_x < 0) << c.drop_x;
  }
  // Keeping nothing must give an empty view, not the borrowed list.
  const KeptItems none(items, [](const TextItem&) { return false; });
  EXPECT_EQ(none.size(), 0u);
}

TEST(ItemSteps, DrainedStepKeepsReturningTheEnd) {
  const std::vector<TextItem> items{at(0, 0, 1), at(0, 0, 2), at(0, 0, 1)};
  const auto step = make_step<TextItem>([](const TextItem& i) { return i.page == 2; });
  Cursor<TextItem> cursor{items};
  ASSERT_TRUE(step.next(cursor));
  // The match is at index 1, and the cursor stops just after it.
  EXPECT_EQ(cursor.pos, 2u);
  // The first call runs past the last item to the end; the later ones must not move the cursor.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(step.next(cursor));
    EXPECT_EQ(cursor.pos, items.size());
  }
}

TEST(ItemSteps, EntrySteps) {
  // Only the value 1 means claimed, so entry 2 with flag 2 is kept along with entry 0.
  const std::vector<std::uint8_t> claimed{0, 1, 2, 0};
  const std::vector<std::pair<std::uint64_t, float>> indexed{{0, 1.f}, {1, 2.f}, {2, 3.f}};
  // The span is spelled out because template deduction of `Value` does not convert a vector to a
  // span.
  EXPECT_EQ(collect_unclaimed_entries(std::span<const std::pair<std::uint64_t, float>>(indexed), claimed).size(), 2u);
  TextItem a = at(0, 5), b = at(0, 10), c = at(0, 10.5f);
  const std::vector<IndexedItem> band{{0, &a}, {1, &b}, {2, &c}};
  // Both ends of the band are included: 5 and 10 pass, 10.5 does not.
  EXPECT_EQ(collect_items_in_y_band(band, 5, 10).size(), 2u);
}

}  // namespace
}  // namespace pdf_kestrel::lists
