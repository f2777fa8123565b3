#pragma once
// Numeric ground the layout and table stages share, so that their boundaries fall the
// same way everywhere: float orders, medians, conversions to bin indices and rounding,
// and the text of floats in diagnostics.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace pdf_kestrel {

// A key under which floats sort by the IEEE total order (by bit pattern: -NaN < -inf <
// ... < -0 < +0 < ... < +inf < NaN).
inline std::int32_t total_order_key(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i < 0 ? i ^ 0x7FFFFFFF : i;
}
inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// The stable sort every order of the package goes through: insertion up to 20 elements
// (most lines, cells and segment runs are short), std::stable_sort beyond. `less` must be a
// strict weak order: compare floats through total_order_key, or sort under the partial rule
// with partial_stable_sort_by.
template <class T, class Less>
void stable_sort_small(std::span<T> v, Less less) {
  if (v.size() <= 20) {
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (!less(v[i], v[i - 1])) continue;
      T x = std::move(v[i]);
      std::size_t j = i;
      do {
        v[j] = std::move(v[j - 1]);
        --j;
      } while (j > 0 && less(x, v[j - 1]));
      v[j] = std::move(x);
    }
  } else {
    std::stable_sort(v.begin(), v.end(), less);
  }
}
template <class T, class Less>
void stable_sort_small(std::vector<T>& v, Less less) {
  stable_sort_small(std::span<T>(v), less);
}
// Ascending by a key whose type has a strict weak `<` (total_order_key, integers, tuples).
template <class T, class Key>
void stable_sort_by(std::vector<T>& v, Key key) {
  stable_sort_small(v, [&](const T& a, const T& b) { return key(a) < key(b); });
}

enum class Direction : std::uint8_t { Ascending, Descending };

namespace detail {
// Sorts the entries of `v` whose key is a number, stably and by `<` (so -0 and +0 tie), into
// the places those entries held; entries with a NaN key stay where they are.
template <class T, class Key>
void sort_numbers_in_place(std::span<T> v, Key key, Direction direction) {
  std::vector<std::size_t> places;
  std::vector<T> numbers;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isnan(key(v[i]))) places.push_back(i), numbers.push_back(std::move(v[i]));
  if (direction == Direction::Ascending)
    stable_sort_small(numbers, [&](const T& a, const T& b) { return key(a) < key(b); });
  else
    stable_sort_small(numbers, [&](const T& a, const T& b) { return key(b) < key(a); });
  for (std::size_t k = 0; k < places.size(); ++k) v[places[k]] = std::move(numbers[k]);
}
}  // namespace detail

// A stable sort under the partial rule (the `<` of floats, a NaN tying with everything).
// That rule is no strict weak order, so it cannot go to a library sort: an entry whose key
// is NaN keeps its place and the others are sorted stably into the remaining places.
template <class T, class Key>
void partial_stable_sort_by(std::vector<T>& v, Key key, Direction direction) {
  detail::sort_numbers_in_place(std::span<T>(v), key, direction);
}
// The same with a tie-break key, ascending and under the same rule, applied within each run
// of neighbours whose first keys are equal.
template <class T, class Key, class Tie>
void partial_stable_sort_by(std::vector<T>& v, Key key, Direction direction, Tie tie) {
  detail::sort_numbers_in_place(std::span<T>(v), key, direction);
  for (std::size_t start = 0; start < v.size();) {
    std::size_t end = start + 1;
    const float k = key(v[start]);
    while (end < v.size() && key(v[end]) == k) ++end;
    if (end - start > 1) detail::sort_numbers_in_place(std::span<T>(v).subspan(start, end - start), tie, Direction::Ascending);
    start = end;
  }
}

// The median as the element at index count / 2 of an ascending list; 0 for an empty one.
float median_of_sorted(std::span<const float> ascending);

// Float to integer with saturation: NaN gives 0, values beyond the range its limit.
std::int64_t saturating_i64(float f);
// Non-negative index: NaN and negative values give 0, the rest are limited to `limit`.
std::size_t saturating_index(float f, std::size_t limit);
// Rounding half away from zero.
float round_half_away(float f);

// The shortest plain (never exponent) text that reads back as the same float.
std::string f32_text(float f);
// f32_text with ".0" on whole values.
std::string f32_debug_text(float f);
// "[" values joined by ", " "]", each as f32_text with ".0" on whole values.
std::string debug_list(std::span<const float> values);

}  // namespace pdf_kestrel
