/*
 * Starts disjoint sets as singletons, steps through a column range to the next column with text,
 * and finds the rightmost item edge. Both column steps shrink the caller's range, so a repeated
 * call resumes where the last one stopped.
 */
#include "pdf_kestrel/lists/rect_table_blocks.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::lists {

UnionFind::UnionFind(std::size_t n) : parent_(n), rank_(n, 0), size_(n, 1) {
  std::iota(parent_.begin(), parent_.end(), std::uint64_t{0});
}

namespace {

bool column_nonempty(std::size_t column, CellRows rows) {
  // Rows may differ in length; one too short for the column counts as empty there.
  for (const auto& row : rows)
    if (column < row.size() && !trim_white_space(row[column]).empty()) return true;
  return false;
}

}  // namespace

std::optional<std::size_t> next_nonempty_column(ColumnRange& range, CellRows rows) {
  while (range.lo < range.hi) {
    const std::size_t c = range.lo++;
    if (column_nonempty(c, rows)) return c;
  }
  return std::nullopt;
}

std::optional<std::size_t> next_nonempty_column_back(ColumnRange& range, CellRows rows) {
  while (range.lo < range.hi) {
    const std::size_t c = --range.hi;
    if (column_nonempty(c, rows)) return c;
  }
  return std::nullopt;
}

std::optional<float> max_item_right_edge(std::span<const std::pair<std::uint64_t, const TextItem*>> entries) {
  if (entries.empty()) return std::nullopt;
  // NaN stands for "no number yet", so entries whose edges are all NaN give NaN, not nullopt.
  float best = std::nanf("");
  for (const auto& [index, item] : entries) {
    const float edge = item->x + item->width;
    if (std::isnan(best) || edge > best) best = edge;
  }
  return best;
}

}  // namespace pdf_kestrel::lists
