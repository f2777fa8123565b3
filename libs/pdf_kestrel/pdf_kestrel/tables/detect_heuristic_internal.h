#pragma once
// What the files of the heuristic detector share: character and blank tests, ratios of
// counts, the sort of a row's entries by x, and the float pairs of bands and ranges.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/tables/detect_heuristic.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::detect_heuristic_internal {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }
inline float ratio(std::size_t a, std::size_t b) { return static_cast<float>(a) / static_cast<float>(b); }

inline void sort_by_x_partial(std::vector<GridEntry>& row) {
  partial_stable_sort_by(row, [](const GridEntry& e) { return e.second->x; }, Direction::Ascending);
}

using FloatPair = std::pair<float, float>;

}  // namespace pdf_kestrel::detect_heuristic_internal
