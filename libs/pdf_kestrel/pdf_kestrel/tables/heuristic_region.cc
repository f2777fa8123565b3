// One region of the heuristic detector: its candidates into a validated grid.

#include "pdf_kestrel/tables/detect_heuristic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/tables/detect_heuristic_internal.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace detect_heuristic_internal;

// ---- one region ----

namespace {

// Turns the candidates of one region into a table, or rejects them. detect_table_in_region first
// tries to read a contents list; failing that, it derives columns and rows from the candidates
// that are not excluded, then places the full candidate set into that grid. grid_texts turns the
// placed items into strings, once for leading_rows_to_prune, which judges the top rows through
// count_row, and once more for the final cells. Pruning must come between the two, since the grid,
// the row centres and the placed entries have to shrink together before validation.
struct RowCounts {
  std::size_t filled = 0, labels = 0, numerics = 0;
  bool repeated = false;
  float fill = 0;
};
RowCounts count_row(const std::vector<std::string>& row) {
  RowCounts out;
  // Views into the row's own strings, valid because the row is not changed during the count.
  std::vector<std::string_view> seen;
  for (const std::string& cell : row) {
    const std::string_view t = trim_white_space(cell);
    if (t.empty()) continue;
    ++out.filled;
    const bool number = is_plain_number_text(t);
    // A lone colon is not a label. "Total:" and "Name: Smith" are, and a number holding ": " is
    // left out of the second test.
    if ((t.size() > 1 && t.ends_with(':')) || (t.find(": ") != std::string_view::npos && !number)) ++out.labels;
    if (number) ++out.numerics;
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) out.repeated = true;
    seen.push_back(t);
  }
  out.fill = row.empty() ? 0.0f : ratio(out.filled, row.size());
  return out;
}

// The number of caption and label rows at the top of the grid that are not part of it.
std::size_t leading_rows_to_prune(const CellGrid& rows) {
  std::size_t k = 0;
  for (; k < rows.size(); ++k) {
    const RowCounts row = count_row(rows[k]);
    // A label row is skipped when labels make up at least half of its filled cells, or when it is
    // sparse: one label among two filled cells is enough.
    if (row.labels >= 1 && (row.labels * 2 >= row.filled || row.fill < 0.3f)) continue;
    if (row.numerics >= 2) break;
    if (row.repeated) {
      bool prune = false;
      // A repeated text marks a caption only if one of the next three rows looks like table
      // content, with two numbers or 40% of its cells filled.
      for (std::size_t j = k + 1; j < rows.size() && j <= k + 3 && !prune; ++j) {
        const RowCounts next = count_row(rows[j]);
        prune = next.numerics >= 2 || next.fill >= 0.4f;
      }
      if (prune) continue;
    }
    if (row.fill >= 0.4f) break;
    // Rows filled from 30% to 40% are undecided and depend on the next row. With 7 of 20 cells
    // filled, the walk stops here if the next row has no label and is either well filled or holds
    // two numbers.
    if (row.fill < 0.3f || k + 1 == rows.size()) continue;
    const RowCounts next = count_row(rows[k + 1]);
    const bool stop = next.fill >= 0.4f ? next.labels == 0 : next.labels == 0 && next.numerics >= 2;
    if (stop) break;
  }
  // When every row would go, none is pruned, so the grid does not end up empty.
  return k == rows.size() ? 0 : k;
}

CellGrid grid_texts(const std::vector<std::vector<std::vector<const TextItem*>>>& grid, bool reading_order) {
  CellGrid out;
  for (const auto& row : grid) {
    auto& cells = out.emplace_back();
    // The cell is copied on purpose: sorting it for reading leaves the grid's own order untouched.
    for (std::vector<const TextItem*> refs : row) {
      if (reading_order) {
        if (items_mostly_rtl(refs)) reorder_items_for_reading(refs);
        else
          std::stable_sort(refs.begin(), refs.end(),
                           [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
      }
      cells.push_back(join_items_into_cell(refs));
    }
  }
  return out;
}

}  // namespace

std::optional<DetectedTable> detect_table_in_region(std::span<const GridEntry> candidates, std::uint8_t mode,
                                                    const std::function<bool(std::uint64_t)>& excluded) {
  const auto log = logger(kHeuristicLog);
  // Exclusion affects where columns and rows are found, not what fills them; excluded candidates
  // can still be placed in the grid below.
  std::vector<GridEntry> core;
  for (const GridEntry& e : candidates)
    if (!excluded(e.first)) core.push_back(e);
  if (!core.empty()) {
    const std::vector<float> all_rows = row_centres_from_items(candidates);
    if (all_rows.size() > 3)
      if (auto contents = read_contents_list(candidates, all_rows)) return contents;
  }
  ColumnBoundaries columns = find_column_boundaries(core);
  if (mode == 1 && !core.empty()) {
    const ColumnTextIndex index(core);
    // In mode 1, one column near more than 60% of the core items voids the whole set. Clearing the
    // positions makes the column count check below reject the region.
    for (float p : columns.positions)
      if (ratio(index.near(p, columns.threshold).first, core.size()) > 0.6f) {
        columns.positions.clear();
        break;
      }
  }
  const std::vector<float>& positions = columns.positions;
  if (positions.size() < 2 || positions.size() > 25) {
    log->debug("  detect_table_in_region: rejected {} cols (need 2..25)", positions.size());
    return std::nullopt;
  }
  std::vector<float> centres = row_centres_from_items(core);
  if (centres.size() < 2) {
    log->debug("  detect_table_in_region: rejected {} rows (need 2+)", centres.size());
    return std::nullopt;
  }
  log->debug("  detect_table_in_region: {} cols, {} rows, {} items", positions.size(), centres.size(),
             candidates.size());
  const float tolerance = mode == 0 ? 40.0f : 30.0f, minimum = mode == 0 ? 0.5f : 0.7f;
  // Alignment is measured over all candidates. If 6 of 10 lie near a column the score is 0.6,
  // which passes in mode 0 and fails in the other modes.
  const auto aligned = static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const GridEntry& e) {
    return std::any_of(positions.begin(), positions.end(),
                       [&](float p) { return std::fabs(e.second->x - p) < tolerance; });
  }));
  const float score = candidates.empty() ? 0.0f : ratio(aligned, candidates.size());
  if (!(score >= minimum)) {
    log->debug("  detect_table_in_region: rejected alignment {:.2f} < {:.2f} ({} cols, {} rows)", score, minimum,
               positions.size(), centres.size());
    return std::nullopt;
  }

  std::vector<std::vector<std::vector<const TextItem*>>> grid(
      centres.size(), std::vector<std::vector<const TextItem*>>(positions.size()));
  // Rows first: a row with one item per column is read in order when it fits, since its
  // items may be set flush left where the column's figures are set flush right.
  std::vector<std::vector<GridEntry>> row_members(centres.size());
  for (const GridEntry& e : candidates) {
    const BoundLookup row = nearest_row_bound(centres, e.second->line_key());
    // Rotated items that span several rows belong to no single row and are left out of both the
    // grid and the index list.
    if (!row.found || rotated_item_spans_rows(*e.second, centres, row.index)) continue;
    row_members[row.index].push_back(e);
  }
  std::vector<GridEntry> placed;
  for (std::size_t r = 0; r < centres.size(); ++r) {
    std::vector<GridEntry>& members = row_members[r];
    std::vector<GridEntry> by_x = members;
    sort_by_x_partial(by_x);
    std::vector<float> xs;
    std::vector<std::size_t> lengths;
    for (const GridEntry& e : by_x) {
      xs.push_back(e.second->x);
      lengths.push_back(utf8_char_count(trim_white_space(e.second->text)));
    }
    const bool in_order = row_fits_columns_in_order(positions, xs, lengths);
    for (std::size_t k = 0; k < members.size(); ++k) {
      const GridEntry& e = in_order ? by_x[k] : members[k];
      // In order, the k-th item from the left goes to column k without a distance test. This
      // relies on row_fits_columns_in_order refusing rows with more items than columns, or the
      // index would run past the row.
      const BoundLookup col = in_order ? BoundLookup{true, k} : nearest_column_bound(positions, e.second->x);
      // An entry without a column is not recorded as placed, so the table does not claim its
      // index.
      if (!col.found) continue;
      grid[r][col.index].push_back(e.second);
      placed.push_back(e);
    }
  }

  // Placement order is good enough here, because the pruning test looks at counts and repeats
  // rather than final wording.
  if (const std::size_t pruned = leading_rows_to_prune(grid_texts(grid, false)); pruned > 0) {
    const std::vector<float> gone(centres.begin(), centres.begin() + static_cast<std::ptrdiff_t>(pruned));
    grid.erase(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(pruned));
    centres.erase(centres.begin(), centres.begin() + static_cast<std::ptrdiff_t>(pruned));
    // Placed entries carry no row number, so those of the pruned rows are found by y, within 15 of
    // a removed centre. This changes the claimed indices, not the cell texts.
    std::erase_if(placed, [&](const GridEntry& e) {
      return std::any_of(gone.begin(), gone.end(), [&](float y) { return std::fabs(e.second->y - y) < 15.0f; });
    });
  }

  CellGrid cells = grid_texts(grid, true);
  std::vector<std::size_t> indices;
  for (const GridEntry& e : placed) indices.push_back(e.first);
  sort_indices(indices);
  // Several entries may carry the same index, so duplicates are removed before the count goes to
  // validation.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  if (!validate_region_grid(cells, mode, centres.size(), positions.size(), indices.size())) return std::nullopt;
  return DetectedTable(columns.positions, std::move(centres), std::move(cells), std::move(indices));
}

}  // namespace pdf_kestrel
