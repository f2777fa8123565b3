#include "pdf_kestrel/float_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {
namespace {

TEST(FloatOrder, TotalAndPartialSorts) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(total_less(-inf, -0.0f));
  EXPECT_TRUE(total_less(-0.0f, 0.0f));
  EXPECT_TRUE(total_less(inf, nan));
  EXPECT_TRUE(total_less(-nan, -inf));
  // Under the partial rule an entry with a NaN key keeps its place; the rest sort stably
  // around it, and -0 ties with +0.
  std::vector<std::pair<float, int>> v{{3, 0}, {nan, 1}, {1, 2}, {3, 3}, {2, 4}, {0.0f, 5}, {-0.0f, 6}};
  partial_stable_sort_by(v, [](const auto& e) { return e.first; }, Direction::Ascending);
  std::vector<int> order;
  for (const auto& [_, i] : v) order.push_back(i);
  EXPECT_EQ(order, (std::vector<int>{5, 1, 6, 2, 4, 0, 3}));
  std::vector<float> sorted{1, 2, 3, 4};
  EXPECT_EQ(median_of_sorted(sorted), 3);
  EXPECT_EQ(median_of_sorted({}), 0);
}

TEST(FloatOrder, PartialSortWithATieBreak) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Entry {
    float key, tie;
    int id;
  };
  // Descending first keys; within the run of 5s the tie key rises, its NaN holding its place.
  std::vector<Entry> v{{1, 0, 0}, {5, 3, 1}, {5, nan, 2}, {5, 1, 3}, {nan, 0, 4}, {5, 2, 5}, {7, 9, 6}};
  partial_stable_sort_by(v, [](const Entry& e) { return e.key; }, Direction::Descending,
                         [](const Entry& e) { return e.tie; });
  std::vector<int> order;
  for (const Entry& e : v) order.push_back(e.id);
  // First keys: 7, 5, 5, 5, NaN (kept at place 4), 5, 1. The NaN ends the run of 5s, so the
  // lone 5 after it is its own run.
  EXPECT_EQ(order, (std::vector<int>{6, 3, 2, 1, 4, 5, 0}));
}

// Every shared order on random lists full of NaN, signed zeros, infinities and repeats:
// each gives back a permutation, keeps equal keys in arrival order and puts the other keys
// in the order of its rule. Short and long lists take the two paths of the shared sort.
TEST(FloatOrder, SortsArePermutationsStableAndOrdered) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float pool[] = {nan, -nan, 0.0f, -0.0f, inf, -inf, 1, 1, 2, -3.5f, 1e-45f, 7};
  std::mt19937 random(12345);
  struct Entry {
    float key;
    int id;
  };
  auto same_bits = [](float a, float b) { return total_order_key(a) == total_order_key(b); };
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = round % 2 ? random() % 21 : 21 + random() % 60;
    std::vector<Entry> input;
    for (std::size_t i = 0; i < n; ++i) input.push_back({pool[random() % std::size(pool)], static_cast<int>(i)});
    auto check_permutation = [&](const std::vector<Entry>& out) {
      std::vector<int> ids;
      for (const Entry& e : out) ids.push_back(e.id);
      std::sort(ids.begin(), ids.end());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(ids[i], static_cast<int>(i));
    };

    for (const bool descending : {false, true}) {
      // The total rule: a tie only for identical bits, and then arrival order.
      std::vector<Entry> total = input;
      stable_sort_small(total, [&](const Entry& a, const Entry& b) {
        return descending ? total_less(b.key, a.key) : total_less(a.key, b.key);
      });
      check_permutation(total);
      for (std::size_t i = 1; i < n; ++i) {
        const Entry &p = total[i - 1], &q = total[i];
        if (same_bits(p.key, q.key)) EXPECT_LT(p.id, q.id);
        else EXPECT_TRUE(descending ? total_less(q.key, p.key) : total_less(p.key, q.key));
      }

      // The partial rule: NaN keys keep their places; the numbers are ordered by `<` and
      // keep arrival order where they compare equal (-0 == +0 included).
      std::vector<Entry> partial = input;
      partial_stable_sort_by(partial, [](const Entry& e) { return e.key; },
                             descending ? Direction::Descending : Direction::Ascending);
      check_permutation(partial);
      std::vector<Entry> numbers;
      for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(input[i].key)) EXPECT_EQ(partial[i].id, input[i].id);
        if (!std::isnan(partial[i].key)) numbers.push_back(partial[i]);
      }
      for (std::size_t i = 1; i < numbers.size(); ++i) {
        const Entry &p = numbers[i - 1], &q = numbers[i];
        if (p.key == q.key) EXPECT_LT(p.id, q.id);
        else EXPECT_TRUE(descending ? q.key < p.key : p.key < q.key);
      }
    }
  }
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
