#include "pdf_kestrel/float_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {
namespace {

TEST(FloatOrder, TotalAndPartialSorts) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(total_less(-inf, -0.0f));
  EXPECT_TRUE(total_less(-0.0f, 0.0f));
  EXPECT_TRUE(total_less(inf, nan));
  EXPECT_TRUE(total_less(-nan, -inf));
  // `<` with NaN as a tie: stable, and what NaN separates stays in its place.
  std::vector<std::pair<float, int>> v{{3, 0}, {nan, 1}, {1, 2}, {3, 3}, {2, 4}};
  partial_stable_sort(v, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> order;
  for (const auto& [_, i] : v) order.push_back(i);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 0, 1, 3}));
  std::vector<float> sorted{1, 2, 3, 4};
  EXPECT_EQ(median_of_sorted(sorted), 3);
  EXPECT_EQ(median_of_sorted({}), 0);
}

TEST(FloatOrder, ConversionsAndTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturating_index(nan, 10), 0u);
  EXPECT_EQ(saturating_index(-inf, 10), 0u);
  EXPECT_EQ(saturating_index(inf, 10), 10u);
  EXPECT_EQ(saturating_index(7.9f, 10), 7u);
  EXPECT_EQ(saturating_i64(1e30f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_half_away(-2.5f), -3);
  EXPECT_EQ(round_half_away(2.5f), 3);
  EXPECT_EQ(f32_text(306), "306");
  EXPECT_EQ(f32_text(0.1f), "0.1");
  EXPECT_EQ(f32_text(1e10f), "10000000000");
  const float values[] = {306, 12.5f};
  EXPECT_EQ(debug_list(values), "[306.0, 12.5]");
  EXPECT_EQ(debug_list({}), "[]");
}

TEST(TextUtils, TruncateChars) {
  EXPECT_EQ(truncate_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
  EXPECT_EQ(truncate_chars("", 3), "");
  EXPECT_EQ(truncate_chars("\xff\xfe" "a", 2), "\xff\xfe");
}

}  // namespace
}  // namespace pdf_kestrel
