#pragma once
// What the files of the ruled-lines detector share: stable sorts by a float key, the range
// and page tests of items, and the counts and rounding over candidate grids.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::detect_lines_internal {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The shortest drawn line that rules a table by itself, and the shortest vertical one that
// rules it as the side of a boxed cell (page_rule_segments).
inline constexpr float kMinRule = 20.0f;
inline constexpr float kShortSideRule = 6.0f;

template <class T, class Key>
void stable_sort_descending(std::vector<T>& v, Key key) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return total_less(key(b), key(a)); });
}
template <class T, class Key>
void stable_sort_ascending(std::vector<T>& v, Key key) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return total_less(key(a), key(b)); });
}

inline float first_row_boundary(const DetectedTable& t) { return t.row_ys.empty() ? 0.0f : t.row_ys.front(); }
inline void sort_top_first(std::vector<DetectedTable>& tables) { stable_sort_descending(tables, first_row_boundary); }

inline bool within(float v, float low, float high) { return v >= low && v <= high; }
inline float right_edge(const TextItem& item) { return item.x + std::fmax(item.width, 0.0f); }
inline bool is_text_of_page(const TextItem& item, std::uint32_t page) {
  return item.page == page && !item.kind.is_image() && !trim_white_space(item.text).empty();
}

inline bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ascending, each index once.
inline void sort_unique(std::vector<std::size_t>& indices) {
  sort_indices(indices);
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

inline std::size_t count_filled(const std::vector<std::string>& row) {
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }));
}
inline std::size_t filled_rows(const CellGrid& cells) {
  return static_cast<std::size_t>(
      std::count_if(cells.begin(), cells.end(), [](const auto& row) { return count_filled(row) > 0; }));
}
inline std::size_t filled_columns(const CellGrid& cells) {
  const std::size_t cols = cells.empty() ? 0 : cells[0].size();
  std::size_t n = 0;
  for (std::size_t c = 0; c < cols; ++c)
    if (std::any_of(cells.begin(), cells.end(), [&](const auto& row) { return c < row.size() && !row[c].empty(); }))
      ++n;
  return n;
}

// Half away from zero, saturated into i32, NaN as 0.
inline std::int32_t saturating_round(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

inline float mean_of(std::span<const float> values) {
  float sum = 0;
  for (float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

// Gaps varying by less than 2 per cent around a mean above 0.1.
inline bool gaps_even(std::span<const float> gaps) {
  if (gaps.empty()) return false;
  const float m = mean_of(gaps);
  if (!(m > 0.1f)) return false;
  float squares = 0;
  for (float g : gaps) squares += (g - m) * (g - m);
  return std::sqrt(squares / static_cast<float>(gaps.size())) / m < 0.02f;
}

}  // namespace pdf_kestrel::detect_lines_internal
