#pragma once
// A grid laid over free text: rows from the y positions of the items, columns from their
// x positions, and the lookups that put one item into a row and a column. Unlike the grids
// of drawn edges, every row and column here is a centre, and an item belongs to the nearest
// one when it lies near enough.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

inline constexpr const char* kGridLog = "pdf_kestrel::tables::grid";

// (cell or item index, reference) as the alignment detector hands its candidates around.
using GridEntry = std::pair<std::uint64_t, const TextItem*>;

struct BoundLookup {
  bool found = false;
  std::size_t index = 0;  // meaningful only for a non-empty list
  bool operator==(const BoundLookup&) const = default;
};

// Row centres from the top row down: the ys, falling, are grouped while each stays less
// than max(0.8 × the upper median font size, 4) below the mean of its group.
std::vector<float> row_centres_from_items(std::span<const GridEntry> items);
// The nearest centre (the first on a tie), found when less than 15 away.
BoundLookup nearest_row_bound(std::span<const float> centres, float y);
// The nearest position (the first on a tie), found when closer than half the smallest gap
// between neighbouring positions, that half held to 25 … 50 (50 for a lone position).
BoundLookup nearest_column_bound(std::span<const float> positions, float x);

// Whether a row that holds one item per column can be read in order, the k-th item from
// the left in column k: each item lies right of the position of the column before its own
// and left of that of the column after it. So a header set flush left over figures set
// flush right still meets its own column. `xs` are the items' x in ascending order.
// Only rows of short texts (labels and figures, 30 characters at most each) are read so;
// `lengths` are their lengths in characters, in the order of `xs`.
bool row_fits_columns_in_order(std::span<const float> positions, std::span<const float> xs,
                               std::span<const std::size_t> lengths);

// Near count, mean and numeric share of one column cluster, measured over the items.
struct ColumnClusterStats {
  std::size_t near = 0;
  float mean = 0;
  float numeric_share = 0;
};
// The items sorted by x with a running count of numeric texts, so that the items near a
// position are counted by bisection.
class ColumnTextIndex {
 public:
  explicit ColumnTextIndex(std::span<const GridEntry> items);
  // Items with |x − centre| < tolerance, and the numeric ones among them.
  std::pair<std::size_t, std::size_t> near(float centre, float tolerance) const;

 private:
  std::vector<float> xs_;
  std::vector<std::size_t> numeric_before_;
};
// Trimmed, not empty, ASCII digits and ",", ".", "%", "+", "-" only, with a digit.
bool is_column_numeric_text(std::string_view text);
ColumnClusterStats heuristic_column_text_near_mean(std::span<const float> cluster, const ColumnTextIndex& index,
                                                   float tolerance);
// Two neighbouring clusters, measured with the same tolerance, are one column of figures
// split by their widths: means at most 1.5 × tolerance apart, the one with more near items
// (the first on a tie) more than half numeric, and the other with at most 5 near items and
// at most half as many (the larger count halved, rounded down).
bool column_clusters_merge(const ColumnClusterStats& a, const ColumnClusterStats& b, float tolerance);

// A quarter of the items per centre (integer divisions) when that is 3 or more, else 2.
std::size_t column_support_threshold(std::size_t items, std::size_t centres);
// The candidates that at least `k` indexed items lie within the tolerance of
// (|x − candidate| < tolerance), in order.
std::vector<float> supported_positions(std::span<const float> candidates, const ColumnTextIndex& index,
                                       float tolerance, std::size_t k);

struct ColumnBoundaries {
  std::vector<float> positions;  // ascending, one per column
  float threshold = 0;
};
// Column positions of a region from the x values of its items: gaps pick the clustering
// threshold, clusters of few mostly numeric values merge into a close neighbour, and a
// position needs the support of enough items.
ColumnBoundaries find_column_boundaries(std::span<const GridEntry> core);

}  // namespace pdf_kestrel
