#pragma once
// Numeric ground the layout and table stages share, so that their boundaries fall the
// same way everywhere: float orders, medians, conversions to bin indices and rounding,
// and the text of floats in diagnostics.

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

// Stable merge sort for a "partial" order (`<` with NaN comparing as a tie). Such an order
// is no strict weak order, which std::stable_sort requires; a merge that only ever asks
// less(right, left) is well defined for any predicate.
template <class T, class Less>
void partial_stable_sort(std::vector<T>& v, Less less) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid;
      while (i < mid && j < hi) {
        if (less(v[j], v[i])) buffer.push_back(std::move(v[j++]));
        else buffer.push_back(std::move(v[i++]));
      }
      while (i < mid) buffer.push_back(std::move(v[i++]));
      while (j < hi) buffer.push_back(std::move(v[j++]));
    }
    v.swap(buffer);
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
