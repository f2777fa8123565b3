#pragma once
// The record every table detector hands over, and the grid rules the detectors share:
// filling a grid of cells from items, thinning edge lists, rotated side labels and the
// steps over rows and cells.
//
// Coordinates are PDF user space: x grows to the right, y upward from the page bottom.
// Column edges ascend (n edges make n − 1 columns); row edges descend, top first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/rtl_letters.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

using CellGrid = std::vector<std::vector<std::string>>;

struct DetectedTable {
  // Where the columns lie, in column order: one x per column or the boundaries around
  // them, as each detector chooses.
  std::vector<float> column_xs;
  // Where the rows lie, in row order (falling for the geometric detectors).
  std::vector<float> row_ys;
  // Top row first, one string per column; every row as long as the others.
  CellGrid cells;
  // Ascending, without repeats: the items whose text went into a cell, as indices into the
  // list the detector was given.
  std::vector<std::size_t> item_indices;
  bool is_contents_list = false;

  DetectedTable() = default;
  // Takes the lists as they are (nothing is checked) and decides the contents-list flag
  // once, from the cells.
  DetectedTable(std::vector<float> column_xs, std::vector<float> row_ys, CellGrid cells,
                std::vector<std::size_t> item_indices);
};

// Whether two tables cover a common item: the share test of the table pruning rules.
bool tables_share_item(const DetectedTable& a, const DetectedTable& b);

// Sorted (IEEE total order), keeping a value only when it lies more than `tolerance` past
// the last kept one: the first value of each cluster survives.
std::vector<float> merge_close_edges(std::span<const float> values, float tolerance);

// A vertical item (rotation strictly between 45 and 135 or 225 and 315 degrees) whose span
// y + 2 … y + height − 2 holds at least two of the positions, the one at `own_row` left out.
bool rotated_item_spans_rows(const TextItem& item, std::span<const float> positions,
                             std::optional<std::size_t> own_row);

// (e[i] + e[i + 1]) × 0.5 for each neighbouring pair.
std::vector<float> collect_edge_midpoints(std::span<const float> edges);

struct GridCells {
  CellGrid cells;
  std::vector<std::size_t> item_indices;  // ascending indices into the full item list
};
// The items of `page` placed into the grid by centre x and unshifted line y, each edge
// widened by 2; an item beyond every cell, or a vertical one running over two other rows,
// stays out. A cell reads right to left when its items do, else top down and left to
// right. Fewer than two edges on an axis give no cells.
GridCells assign_items_to_grid(std::span<const TextItem> items, std::span<const float> column_edges,
                               std::span<const float> row_edges, std::uint32_t page);

// A step over rows of cells: the trimmed first cell of the next row whose first cell is not
// blank; rows without cells are passed over.
class RowFirstCellStep {
 public:
  explicit RowFirstCellStep(std::span<const std::vector<std::string>> rows) : rows_(rows) {}
  std::optional<std::string_view> next();

 private:
  std::span<const std::vector<std::string>> rows_;
  std::size_t row_ = 0;
};
inline RowFirstCellStep next_row_first_cell_text(std::span<const std::vector<std::string>> rows) {
  return RowFirstCellStep(rows);
}

void sort_indices(std::vector<std::size_t>& indices);

// The items' texts read right to left: right-to-left letters, and fewer other letters that
// are not CJK.
inline bool items_mostly_rtl(std::span<const TextItem* const> items) { return line_is_rtl_dominated(items); }

// The items of one cell in reading order: right to left when they mostly read so, else top
// down (line key falling) and left to right, an entry with a NaN key keeping its place.
// Entries are item references or (index, reference) pairs.
template <class Entry>
void order_cell_items(std::vector<Entry>& entries) {
  // Both orders only permute: most cells hold one item, which needs no script test.
  if (entries.size() < 2) return;
  std::vector<const TextItem*> refs;
  refs.reserve(entries.size());
  for (const Entry& e : entries) refs.push_back(&bidi_item_of(e));
  if (items_mostly_rtl(refs)) {
    reorder_items_for_reading(entries);
    return;
  }
  partial_stable_sort_by(
      entries, [](const Entry& e) { return bidi_item_of(e).line_key(); }, Direction::Descending,
      [](const Entry& e) { return bidi_item_of(e).x; });
}

inline constexpr const char* kTablesLog = "pdf_kestrel::tables";

using IndexSet = std::unordered_set<std::uint64_t>;

// The table covers an item of the set: a table found earlier holds that item already, and
// this one is passed over.
bool table_uses_set(const DetectedTable& table, const IndexSet& used);

// The most cells with a non-empty text in one row, at least `start`.
std::size_t max_filled_cells_per_row(const CellGrid& rows, std::size_t start);
// The count plus one when the trimmed text reads as a sentence: 21 bytes or more, ending
// in ".", "!", "?" or ":".
std::size_t count_sentence_like(std::size_t count, std::string_view text);
std::size_t count_sentence_like_cells(const CellGrid& rows);

}  // namespace pdf_kestrel
