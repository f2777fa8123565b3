/*
 * Turns page items and rectangles into the counts and edge lists on which the table methods
 * decide. The cell counts take a string of white space as blank, so a cell holding one space adds
 * neither content nor a non-empty row. A list of n + 1 edges bounds n columns or rows, and the
 * column helpers index the cells between them. The functions keep no state, but indexed items
 * point into the caller's item storage.
 */
#pragma once
// What the rectangle-table methods share: the edge tolerance, counts over cell grids,
// column trimming, the items inside a box and the edges of text columns and rectangles.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"
#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/tables/detect_rects/methods.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::rect_methods_internal {

inline constexpr float kEdgeTolerance = 6.0f;

inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Plain < is no strict weak order once a NaN is among the values, and std::stable_sort needs one,
// hence total_less.
inline void sort_ascending(std::vector<float>& values) { std::stable_sort(values.begin(), values.end(), total_less); }
inline void sort_descending(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return total_less(b, a); });
}
// Taken by value: the sort works on a copy and the caller's order stays.
inline float median(std::vector<float> values) {
  sort_ascending(values);
  return median_of_sorted(values);
}

inline std::size_t non_blank_cells(const CellGrid& cells) {
  std::size_t n = 0;
  for (const auto& row : cells)
    n += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !is_blank(c); }));
  return n;
}
inline std::size_t non_empty_rows(const CellGrid& cells) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const std::vector<std::string>& row) {
    return std::any_of(row.begin(), row.end(), [](const std::string& c) { return !is_blank(c); });
  }));
}
// Bytes, not characters, and blanks count too.
inline std::size_t max_cell_bytes(const CellGrid& cells) {
  std::size_t n = 0;
  for (const auto& row : cells)
    for (const std::string& c : row) n = std::max(n, c.size());
  return n;
}
// An empty whole gives 0, so a ratio test with a lower limit fails instead of dividing by zero.
inline float ratio(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// The outermost columns with text, and the first column between them without any.
struct ContentColumns {
  std::size_t first = 0, last = 0;
  std::optional<std::size_t> empty_interior;
};
// Both searches consume the same range, one from each end. A single column with text is used up by
// the first search, so the second finds none and the result is nullopt, as for a grid without
// text.
inline std::optional<ContentColumns> content_columns(const CellGrid& cells, std::size_t cols) {
  lists::ColumnRange range{0, cols};
  const auto first = lists::next_nonempty_column(range, cells);
  if (!first) return std::nullopt;
  const auto last = lists::next_nonempty_column_back(range, cells);
  if (!last) return std::nullopt;
  ContentColumns out{*first, *last, std::nullopt};
  for (std::size_t c = *first + 1; c < *last; ++c) {
    lists::ColumnRange one{c, c + 1};
    if (!lists::next_nonempty_column(one, cells)) {
      out.empty_interior = c;
      break;
    }
  }
  return out;
}
// `last` is included; each row must hold at least last + 1 cells.
inline CellGrid keep_columns(const CellGrid& cells, std::size_t first, std::size_t last) {
  CellGrid out;
  out.reserve(cells.size());
  for (const auto& row : cells) out.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(first),
                                                 row.begin() + static_cast<std::ptrdiff_t>(last + 1));
  return out;
}

// Items of the page inside a box, with their indices.
template <class Test>
std::vector<IndexedItem> indexed_items_where(std::span<const TextItem> items, Test test) {
  // The pointers stay good only as long as the storage behind `items`.
  std::vector<IndexedItem> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (test(items[i])) out.emplace_back(i, &items[i]);
  return out;
}

// Column edges around text columns: 5 left of the leftmost item, the midpoints between
// neighbouring centres, 5 right of the rightmost stored right edge.
inline std::vector<float> text_x_edges(std::span<const IndexedItem> items, std::span<const float> centres) {
  // std::min keeps `left` when x is NaN. Without items it stays infinite, and so does the first
  // edge.
  float left = std::numeric_limits<float>::infinity();
  for (const IndexedItem& e : items) left = std::min(left, e.second->x);
  std::vector<float> edges{left - 5.0f};
  const std::vector<float> mids = collect_edge_midpoints(centres);
  edges.insert(edges.end(), mids.begin(), mids.end());
  edges.push_back(lists::max_item_right_edge(items).value_or(left) + 5.0f);
  return edges;
}

inline std::vector<float> rect_y_edges(std::span<const RectBox> rects) {
  std::vector<float> ys;
  ys.reserve(rects.size() * 2);
  // Touching rows give their common edge twice: boxes at 680 and 660, both 20 high, give 680, 700,
  // 660, 680, merged to three edges.
  for (const RectBox& r : rects) {
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  return merge_close_edges(ys, kEdgeTolerance);
}

}  // namespace pdf_kestrel::rect_methods_internal
