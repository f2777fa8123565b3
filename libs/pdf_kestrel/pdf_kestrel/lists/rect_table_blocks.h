#pragma once
// Building blocks of rectangle-table detection: a disjoint-set structure over
// rectangle indices, the outermost non-empty columns of a cell grid, and the
// rightmost right edge of a set of items.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel::lists {

// Union by rank with full path compression over elements 0 .. n − 1. An index
// outside that range is a broken invariant. Defined here so that the pair loops of the
// rectangle grouping, which call these hundreds of thousands of times a page, inline them.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n);

  std::size_t find(std::size_t i) {
    if (i >= parent_.size()) std::abort();
    std::size_t root = i;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[i] != root) {
      const std::size_t next = parent_[i];
      parent_[i] = root;
      i = next;
    }
    return root;
  }
  // Merges the sets of a and b; on equal ranks the root of a wins.
  void union_sets(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    const std::uint64_t total = size_[ra] + size_[rb];
    if (rank_[ra] < rank_[rb]) {
      parent_[ra] = rb;
      size_[rb] = total;
    } else if (rank_[rb] < rank_[ra]) {
      parent_[rb] = ra;
      size_[ra] = total;
    } else {
      parent_[rb] = ra;
      size_[ra] = total;
      ++rank_[ra];
    }
  }
  std::size_t component_size(std::size_t i) { return size_[find(i)]; }

 private:
  std::vector<std::uint64_t> parent_, rank_, size_;
};

// A half-open range [lo, hi) of column indices that the column steps shrink.
struct ColumnRange {
  std::size_t lo = 0, hi = 0;
};

using CellRows = std::span<const std::vector<std::string>>;

// A column is non-empty when some row has a cell there whose trimmed text is not empty.
// The next non-empty column from the low end; the range then starts after it.
std::optional<std::size_t> next_nonempty_column(ColumnRange& range, CellRows rows);
// The next non-empty column from the high end; the range then ends before it.
std::optional<std::size_t> next_nonempty_column_back(ColumnRange& range, CellRows rows);

// The largest x + width over the entries' items; a NaN never replaces a number. Nothing for no entries.
std::optional<float> max_item_right_edge(std::span<const std::pair<std::uint64_t, const TextItem*>> entries);

}  // namespace pdf_kestrel::lists
