/*
 * Decides whether a group of rectangles on a page frames a table, and builds that table from the
 * text lying on them. The entry points are alternative detectors that keep no state between calls.
 * Apart from the stacked-box one, they derive row and column edges, let assign_items_to_grid put
 * the text into cells, and then run rejection checks in order, returning a DetectedTable only if
 * all are passed. Row edges must run from top to bottom (descending y) and column edges from left
 * to right before the grid is filled, because cell indices follow that order.
 */
#include "pdf_kestrel/tables/detect_rects/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"
#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_rects/checks.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {
namespace {

// Serves both as the distance for merging rect edges and as the slack when a rect is compared with
// a grid line. Changing it therefore shifts the grid and the tests against it together.
constexpr float kEdgeTolerance = 6.0f;

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// std::stable_sort needs a strict weak ordering, which plain < on floats no longer gives once a
// NaN is among the values, so the comparison goes through total_less.
void sort_ascending(std::vector<float>& values) { std::stable_sort(values.begin(), values.end(), total_less); }
void sort_descending(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return total_less(b, a); });
}
// Takes its own copy, because median_of_sorted needs sorted input and the caller's vector should
// keep its order.
float median(std::vector<float> values) {
  sort_ascending(values);
  return median_of_sorted(values);
}

std::size_t non_blank_cells(const CellGrid& cells) {
  std::size_t n = 0;
  for (const auto& row : cells)
    n += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !is_blank(c); }));
  return n;
}
std::size_t non_empty_rows(const CellGrid& cells) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const std::vector<std::string>& row) {
    return std::any_of(row.begin(), row.end(), [](const std::string& c) { return !is_blank(c); });
  }));
}
// Counts bytes, not characters: text outside ASCII takes several bytes per character in UTF-8 and
// so reaches the callers' length limits sooner.
std::size_t max_cell_bytes(const CellGrid& cells) {
  std::size_t n = 0;
  for (const auto& row : cells)
    for (const std::string& c : row) n = std::max(n, c.size());
  return n;
}
// An empty whole gives 0 instead of a division by zero, so it falls below the minimum ratios the
// callers ask for.
float ratio(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0f : static_cast<float>(part) / static_cast<float>(whole);
}

// The outermost columns with text, and the first column between them without any.
struct ContentColumns {
  // Both indices are inclusive, so the span covers last - first + 1 columns.
  std::size_t first = 0, last = 0;
  std::optional<std::size_t> empty_interior;
};
// Scans from both ends for the outermost columns with text, then probes each column between them
// through a range one column wide, stopping at the first gap. Returns nothing if either scan finds
// no column; callers treat that as a rejection.
std::optional<ContentColumns> content_columns(const CellGrid& cells, std::size_t cols) {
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
// `last` is inclusive, hence the + 1. Each row must have at least last + 1 cells, or the iterators
// would run past its end.
CellGrid keep_columns(const CellGrid& cells, std::size_t first, std::size_t last) {
  CellGrid out;
  out.reserve(cells.size());
  for (const auto& row : cells) out.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(first),
                                                 row.begin() + static_cast<std::ptrdiff_t>(last + 1));
  return out;
}

// Items of the page inside a box, with their indices.
template <class Test>
std::vector<IndexedItem> indexed_items_where(std::span<const TextItem> items, Test test) {
  // The pairs hold pointers into `items`, so they are valid only as long as the storage behind the
  // span is.
  std::vector<IndexedItem> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (test(items[i])) out.emplace_back(i, &items[i]);
  return out;
}

// Column edges around text columns: 5 left of the leftmost item, the midpoints between
// neighbouring centres, 5 right of the rightmost stored right edge.
std::vector<float> text_x_edges(std::span<const IndexedItem> items, std::span<const float> centres) {
  // With centres 100, 200 and 320, a leftmost x of 80 and a rightmost edge of 350, the result is
  // 75, 150, 260, 355. The centres must ascend for the edges to ascend. Without items `left` would
  // stay infinite, so callers return before this when nothing lies inside.
  float left = std::numeric_limits<float>::infinity();
  for (const IndexedItem& e : items) left = std::min(left, e.second->x);
  std::vector<float> edges{left - 5.0f};
  const std::vector<float> mids = collect_edge_midpoints(centres);
  edges.insert(edges.end(), mids.begin(), mids.end());
  edges.push_back(lists::max_item_right_edge(items).value_or(left) + 5.0f);
  return edges;
}

// Each rect gives its bottom and its top, and edges closer than the tolerance become one, so
// touching rects share a row line. The result is not yet in top-down order; callers sort it
// descending before they build a grid.
std::vector<float> rect_y_edges(std::span<const RectBox> rects) {
  std::vector<float> ys;
  ys.reserve(rects.size() * 2);
  for (const RectBox& r : rects) {
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  return merge_close_edges(ys, kEdgeTolerance);
}

}  // namespace

// ---- grid ----

void merge_spanned_cells(CellGrid& cells, std::span<const float> x_edges, std::span<const float> y_edges,
                         std::span<const RectBox> rects, std::span<const bool> background) {
  // Works column by column: a rect that spans the column and reaches over several rows gathers
  // their text in the topmost of them. A rect several columns wide thus merges rows within each
  // column but never joins text across columns. The row count is capped by the cells present, so
  // surplus y edges are ignored.
  const std::size_t rows = std::min(cells.size(), y_edges.empty() ? 0 : y_edges.size() - 1);
  const std::size_t cols = x_edges.empty() ? 0 : x_edges.size() - 1;
  for (std::size_t c = 0; c < cols; ++c)
    for (std::size_t k = 0; k < rects.size(); ++k) {
      const RectBox& r = rects[k];
      // Background rects lie behind many cells and would fold whole columns into one. A rect
      // beyond the end of the flags counts as not background.
      if (k < background.size() && background[k]) continue;
      if (!(r.x <= x_edges[c] + kEdgeTolerance && r.x + r.width >= x_edges[c + 1] - kEdgeTolerance)) continue;
      std::optional<std::size_t> first;
      std::size_t last = 0;
      for (std::size_t row = 0; row < rows; ++row) {
        // Row edges descend, so y_edges[row] is the row's top and y_edges[row + 1] its bottom.
        // With edges 100, 80, 60, a rect from 60 to 100 overlaps both rows by 20 and merges them;
        // one from 76 to 100 overlaps the lower row by only 4, which is within the tolerance, and
        // merges nothing.
        const float overlap = std::max(0.0f, std::min(y_edges[row], r.y + r.height) - std::max(y_edges[row + 1], r.y));
        if (overlap > kEdgeTolerance) {
          if (!first) first = row;
          last = row;
        }
      }
      // A rect over a single row, or over none, has nothing to merge.
      if (!first || last <= *first) continue;
      std::string joined;
      for (std::size_t row = *first; row <= last; ++row) {
        if (c >= cells[row].size()) continue;
        const std::string_view t = trim_white_space(cells[row][c]);
        // Blank cells are skipped so that they add no extra spaces. It also makes a second rect
        // over the same rows harmless: the cleared cells add nothing and the text stays as it is.
        if (t.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += t;
      }
      if (c < cells[*first].size()) cells[*first][c] = std::move(joined);
      for (std::size_t row = *first + 1; row <= last; ++row)
        if (c < cells[row].size()) cells[row][c].clear();
    }
}

// Builds the grid from the rects' own edges on both axes. `strict` raises the content threshold,
// limits the cell length and ties the number of filled rows to the grid's height. Too few filled
// rows is reported as a kind of its own, so a caller can tell it from the other rejections.
GridOutcome grid_table_from_rects(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page,
                                  std::span<const bool> background, bool strict) {
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  const GridOutcome rejected{GridOutcome::Kind::Rejected, std::nullopt};

  std::vector<float> xs, ys;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBox& r = rects[k];
    // A background rect adds row edges but no column edges. As in merge_spanned_cells, a missing
    // flag means not background.
    if (k >= background.size() || !background[k]) {
      xs.push_back(r.x);
      xs.push_back(r.x + r.width);
    }
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  std::vector<float> x_edges = merge_close_edges(xs, kEdgeTolerance), y_edges = merge_close_edges(ys, kEdgeTolerance);
  if (debug)
    log->debug("  edges: {} x, {} y — grid {}x{}", x_edges.size(), y_edges.size(),
               y_edges.empty() ? 0 : y_edges.size() - 1, x_edges.empty() ? 0 : x_edges.size() - 1);
  // At least two columns and three rows. Passing this also means the subtractions below cannot
  // wrap around.
  if (x_edges.size() < 3 || y_edges.size() < 4) {
    if (debug) log->debug("  rejected: {} x-edges, {} y-edges (need >=3, >=4)", x_edges.size(), y_edges.size());
    return rejected;
  }
  sort_ascending(x_edges);
  sort_descending(y_edges);
  const std::size_t cols = x_edges.size() - 1, rows = y_edges.size() - 1, total = rows * cols;
  // Checked before the coverage count, whose cost grows with rows times columns times rects.
  if (cols > 25) {
    if (debug) log->debug("  rejected: {} columns > 25", cols);
    return rejected;
  }

  std::size_t drawn = 0;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      // Background rects count here as well, although they gave no column edges. Across, a rect
      // must span the whole column to within the tolerance.
      const bool covered = std::any_of(rects.begin(), rects.end(), [&](const RectBox& r) {
        return r.x <= x_edges[j] + kEdgeTolerance && r.x + r.width >= x_edges[j + 1] - kEdgeTolerance &&
               r.y <= y_edges[i] + kEdgeTolerance && r.y + r.height >= y_edges[i + 1] - kEdgeTolerance;
      });
      if (covered) ++drawn;
    }
  const float fill = ratio(drawn, total);
  if (debug) log->debug("  grid: {}x{} = {} cells, {} filled, ratio={:.2f}", rows, cols, total, drawn, fill);
  // Of 20 cells, 6 drawn ones give 0.30 and pass; 5 give 0.25 and are rejected.
  if (fill < 0.30f) {
    if (debug) log->debug("  rejected: fill ratio {:.2f} < 0.30", fill);
    return rejected;
  }

  GridCells grid = assign_items_to_grid(items, x_edges, y_edges, page);
  // Merging comes before the counts below, so text spread over a spanned block counts as one
  // filled cell in one row, while `total` still includes the cleared cells. Grids with more than
  // 10 columns keep their cells unmerged.
  if (cols <= 10) merge_spanned_cells(grid.cells, x_edges, y_edges, rects, background);
  std::vector<float> column_xs = collect_edge_midpoints(x_edges);
  std::vector<float> row_ys = collect_edge_midpoints(y_edges);
  if (grid.item_indices.empty()) {
    if (debug) log->debug("  rejected: no text items assigned to grid");
    return rejected;
  }

  // Strict mode asks for half the rows, rounded down: 3 of 7, and only 1 of 3, which is less than
  // the fixed 2 of the other mode.
  const std::size_t filled_rows = non_empty_rows(grid.cells), need = strict ? rows / 2 : 2;
  if (filled_rows < need) {
    if (debug) log->debug("  rejected: only {} non-empty rows (need {})", filled_rows, need);
    return {GridOutcome::Kind::TooFewRows, std::nullopt};
  }
  const std::size_t filled_cells = non_blank_cells(grid.cells);
  // The ratio is taken over the full grid, before blank outer columns are trimmed, so those
  // columns lower it.
  const float content = ratio(filled_cells, total), threshold = strict ? 0.4f : 0.25f;
  if (content < threshold) {
    if (debug)
      log->debug("  rejected: content ratio {:.2f} < {:.2f} ({} non-empty / {} total)", content, threshold,
                 filled_cells, total);
    return rejected;
  }
  if (strict) {
    if (const std::size_t longest = max_cell_bytes(grid.cells); longest > 200) {
      if (debug) log->debug("  rejected: max cell length {} > 200 (likely paragraph text)", longest);
      return rejected;
    }
  }

  // A blank column between filled ones rejects the grid, whereas blank columns at the sides are
  // only cut off.
  const auto span = content_columns(grid.cells, cols);
  if (!span) {
    if (debug) log->debug("  rejected: no content columns");
    return rejected;
  }
  if (span->empty_interior) {
    if (debug) log->debug("  rejected: interior column {} is completely empty", *span->empty_interior);
    return rejected;
  }
  if (span->first > 0 || span->last < cols - 1) {
    // column_xs holds one centre per column, so the cut is first to last inclusive. It has to
    // match keep_columns below, or centres and cells would no longer line up. Rows are not
    // trimmed, so row_ys stays as it is.
    column_xs = std::vector<float>(column_xs.begin() + static_cast<std::ptrdiff_t>(span->first),
                                   column_xs.begin() + static_cast<std::ptrdiff_t>(span->last + 1));
    grid.cells = keep_columns(grid.cells, span->first, span->last);
    if (debug)
      log->debug("  trimmed {} empty outer columns ({}..={})", (cols - 1 - span->last) + span->first, span->first,
                 span->last);
  }
  return {GridOutcome::Kind::Table, DetectedTable(std::move(column_xs), std::move(row_ys), std::move(grid.cells),
                                                  std::move(grid.item_indices))};
}

// ---- row stripes ----

namespace {

// Two columns, one dense and one mostly blank, the dense one holding running text: an
// outline or a prose continuation behind stripes, not a table.
bool sparse_outline_shape(const CellGrid& cells) {
  // Only the first row's width is checked, yet row[0] and row[1] are read in all of them, so the
  // grid must be rectangular.
  if (cells.size() < 4 || cells.front().size() != 2) return false;
  const std::size_t n = non_empty_rows(cells);
  if (n < 4) return false;
  std::size_t c0 = 0, c1 = 0;
  for (const auto& row : cells) {
    c0 += !is_blank(row[0]);
    c1 += !is_blank(row[1]);
  }
  // On a tie the second column is taken as the dense one, but the next test then returns anyway,
  // since equal counts cannot meet both of its limits.
  const std::size_t dense = c0 > c1 ? 0 : 1, sparse = 1 - dense;
  // Integer products stand in for fractions and avoid rounding: the sparse column must fill fewer
  // than half of the non-empty rows and the dense one at least two thirds. For 10 rows that means
  // at most 4 and at least 7.
  if (2 * std::min(c0, c1) >= n || 3 * std::max(c0, c1) < 2 * n) return false;
  std::size_t lone = 0;
  for (const auto& row : cells) lone += is_blank(row[sparse]) && !is_blank(row[dense]);
  if (2 * lone < n) return false;
  // At least half of the dense column's filled cells must count as wordy. Without this, a label
  // column with a few values beside it would be taken for an outline too.
  return 2 * count_wordy_cells(cells, dense) >= std::max(c0, c1);
}

// Long cells, half of them sentences, spread over at least two columns.
bool prose_fragments(const CellGrid& cells) {
  std::size_t filled = 0, chars = 0, prose = 0;
  std::vector<bool> marked;
  for (const auto& row : cells)
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = trim_white_space(row[c]);
      if (t.empty()) continue;
      ++filled;
      chars += utf8_char_count(t);
      // A cell counts as prose from ten words on, if it has a full stop or comma anywhere in it.
      if (split_white_space(t).size() >= 10 && t.find_first_of(".,") != std::string_view::npos) {
        ++prose;
        // The flags grow only as far as the rightmost prose column, so the grid's width need not
        // be known.
        if (marked.size() <= c) marked.resize(c + 1, false);
        marked[c] = true;
      }
    }
  // The zero test must come first, as it guards the division. The mean is rounded down: 6 filled
  // cells with 570 characters give 95, and the text is then taken for prose if at least 3 of the
  // cells are prose and these lie in two or more columns.
  return filled != 0 && chars / filled > 90 && 2 * prose >= filled && std::count(marked.begin(), marked.end(), true) >= 2;
}

}  // namespace

// Treats wide rects of similar width as row stripes: they give the row edges, while the columns
// come from clustering the text on them. The cheap tests on count and width come first, before any
// text is looked at.
std::optional<DetectedTable> row_stripe_table(std::span<const TextItem> items, std::span<const RectBox> rects,
                                              std::uint32_t page) {
  if (rects.size() < 3) return std::nullopt;
  std::vector<float> widths;
  for (const RectBox& r : rects) widths.push_back(r.width);
  const float median_width = median(widths);
  // Written as a negated > so that a NaN median is rejected too, which a plain <= would let
  // through.
  if (!(median_width > 200.0f)) return std::nullopt;
  const auto alike = std::count_if(rects.begin(), rects.end(), [&](const RectBox& r) {
    return std::fabs(r.width - median_width) <= 0.1f * median_width;
  });
  // More than three quarters must lie within 10% of the median width. With 4 rects, 3 alike give
  // exactly 0.75 and fail, so all 4 are needed; with 5, 4 are enough.
  if (!(ratio(static_cast<std::size_t>(alike), rects.size()) > 0.75f)) return std::nullopt;

  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  if (debug) log->debug("  trying row-stripe detection ({} rects)", rects.size());
  std::vector<float> y_edges = rect_y_edges(rects);
  if (y_edges.size() < 4) {
    if (debug) log->debug("  row-stripe rejected: only {} y-edges", y_edges.size());
    return std::nullopt;
  }
  sort_descending(y_edges);
  const float bottom = y_edges.back(), top = y_edges.front();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  for (const RectBox& r : rects) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
  }
  // Only text within the stripes' outer bounds shapes the columns, so text elsewhere on the page
  // cannot add or shift one.
  const std::vector<IndexedItem> inside = indexed_items_where(
      items, [&](const TextItem& t) { return item_fits_rect(t, page, bottom, top, left, right); });
  if (inside.empty()) return std::nullopt;
  const std::vector<float> centres = text_column_centres(inside);
  if (centres.size() < 2) {
    if (debug) log->debug("  row-stripe rejected: only {} columns from text clustering", centres.size());
    return std::nullopt;
  }
  std::vector<float> x_edges = text_x_edges(inside, centres);
  const std::size_t cols = x_edges.size() - 1, rows = y_edges.size() - 1;
  if (debug)
    log->debug("  row-stripe grid: {}x{} ({} col edges, {} row edges)", rows, cols, x_edges.size(), y_edges.size());

  // The grid is filled from all items again; the edges and the page number decide which of them
  // land in a cell.
  GridCells grid = assign_items_to_grid(items, x_edges, y_edges, page);
  if (grid.item_indices.empty()) {
    if (debug) log->debug("  row-stripe rejected: no items assigned");
    return std::nullopt;
  }
  const std::size_t filled_rows = non_empty_rows(grid.cells);
  if (filled_rows < 2) {
    if (debug) log->debug("  row-stripe rejected: only {} non-empty rows", filled_rows);
    return std::nullopt;
  }
  // Measured before trimming, so blank outer columns still count in rows * cols.
  const float density = ratio(non_blank_cells(grid.cells), rows * cols);
  if (density < 0.4f) {
    if (debug) log->debug("  row-stripe rejected: content ratio {:.2f} < 0.40", density);
    return std::nullopt;
  }
  // The limit is tighter for two columns, and it matters only with at most three filled rows,
  // where a few very long cells point to a layout background.
  const std::size_t limit = cols == 2 ? 500 : 2000;
  if (const std::size_t longest = max_cell_bytes(grid.cells); filled_rows <= 3 && longest > limit) {
    if (debug)
      log->debug("  row-stripe rejected: max cell length {} > {} (layout background, {} rows)", longest, limit,
                 filled_rows);
    return std::nullopt;
  }
  const auto span = content_columns(grid.cells, cols);
  if (!span) return std::nullopt;
  if (span->empty_interior) {
    if (debug) log->debug("  row-stripe rejected: interior column {} is empty", *span->empty_interior);
    return std::nullopt;
  }
  if (span->first > 0 || span->last < cols - 1) {
    // Here the edges are cut, not the centres, and n columns have n + 1 edges, hence last + 2.
    // Keeping columns 1 to 2 of 4 keeps edges 1, 2 and 3.
    x_edges = std::vector<float>(x_edges.begin() + static_cast<std::ptrdiff_t>(span->first),
                                 x_edges.begin() + static_cast<std::ptrdiff_t>(span->last + 2));
    grid.cells = keep_columns(grid.cells, span->first, span->last);
  }
  // Runs after the trimming because it looks only at grids of two columns; a three-column grid
  // with a blank outer column becomes one just above.
  if (sparse_outline_shape(grid.cells)) {
    if (debug) log->debug("  row-stripe rejected: sparse outline/prose continuation shape");
    return std::nullopt;
  }
  if (has_dominant_prose_cell(grid.cells)) {
    if (debug) log->debug("  row-stripe rejected: dominant prose cell (chart/figure region over body text)");
    return std::nullopt;
  }
  if (prose_fragments(grid.cells)) {
    if (debug) log->debug("  row-stripe rejected: prose fragments behind stripes");
    return std::nullopt;
  }
  // Centres are taken from the trimmed edges, so there is one for each remaining column.
  std::vector<float> column_xs = collect_edge_midpoints(x_edges), row_ys = collect_edge_midpoints(y_edges);
  if (debug)
    log->debug("  row-stripe table accepted: {}x{}, {:.0f}% density", rows, column_xs.size(), density * 100.0f);
  return DetectedTable(std::move(column_xs), std::move(row_ys), std::move(grid.cells), std::move(grid.item_indices));
}

// ---- cell rects ----

namespace {

// Cells are lowercased before they are matched against this list, so entries must be lowercase.
// The array size has to follow the list: a size too large would fill the rest with empty entries.
constexpr std::array<std::string_view, 51> kProseWords{
    "a",    "an",   "the",   "of",      "to",   "is",  "was",  "are",   "were", "be",   "been",  "in",   "on",
    "at",   "with", "for",   "by",      "as",   "and", "or",   "but",   "this", "that", "these", "those", "from",
    "into", "has",  "have",  "had",     "not",  "don't", "doesn't", "it's", "its", "it",   "i",    "me",    "my",
    "we",   "our",  "us",    "you",     "your", "they", "them", "their", "he",   "she",  "his",   "her"};

// Row edges from the text lines of a strip of boxes too flat to give rows of their own.
std::optional<std::vector<float>> text_line_row_edges(std::span<const TextItem> items, std::span<const RectBox> rects,
                                                      std::span<const float> merged, std::uint32_t page) {
  // `merged` is read as ascending, its front as the lower bound and its back as the upper one. The
  // caller therefore must not sort it descending before this call, as it does when the rects give
  // enough rows.
  const float b = merged.empty() ? 0.0f : merged.front(), t = merged.empty() ? 0.0f : merged.back();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  for (const RectBox& r : rects) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
  }
  std::vector<float> heights, ys;
  for (const TextItem& it : items)
    if (item_origin_in_rect(it, page, b, t, left, right)) {
      heights.push_back(it.height);
      ys.push_back(it.y);
    }
  // Fewer than four items are not worth grouping; how many lines they form is tested at the end.
  if (ys.size() < 4) return std::nullopt;
  const float m = median(heights);
  // Items are grouped in one pass against the current line only, which works only if equal heights
  // on the page are neighbours in `ys`.
  sort_descending(ys);
  std::vector<float> edges;
  float sum = ys.front();
  std::size_t count = 1;
  auto close_line = [&] {
    const float mean = sum / static_cast<float>(count);
    // Each line contributes a top and a bottom edge, half a median height above and below its mean
    // y.
    edges.push_back(mean + 0.5f * m);
    edges.push_back(mean - 0.5f * m);
  };
  for (std::size_t i = 1; i < ys.size(); ++i) {
    // Compares with the running mean of the line, so small baseline differences do not split it.
    // With a median height of 10, y values 700 and 699 share a line with mean 699.5; 686 is 13.5
    // away, more than 8, and starts the next.
    if (std::fabs(sum / static_cast<float>(count) - ys[i]) > 0.8f * m) {
      close_line();
      sum = ys[i];
      count = 1;
    } else {
      sum += ys[i];
      ++count;
    }
  }
  // The loop closes a line only when the next one starts, so the last is closed here.
  close_line();
  // Joins the bottom edge of one line with the top edge of the next where they nearly meet. The
  // distance is smaller than for rects because text lines lie closer together.
  std::vector<float> out = merge_close_edges(edges, 3.0f);
  if (out.size() <= 1) return std::nullopt;
  sort_descending(out);
  // Four edges, the same minimum the caller sets for edges taken from rects.
  if (out.size() < 4) return std::nullopt;
  return out;
}

// Every rect column holds at least two framed items, each counted in the first column
// whose edges (widened by 2) hold its stored centre.
bool rect_columns_well_distributed(std::span<const float> x_edges, std::span<const IndexedItem> framed) {
  // Needs at least one edge, or the size would wrap around; the caller passes four or more.
  std::vector<std::size_t> per_column(x_edges.size() - 1, 0);
  for (const IndexedItem& e : framed) {
    const float centre = e.second->x + e.second->width * 0.5f;
    for (std::size_t j = 0; j + 1 < x_edges.size(); ++j)
      if (x_edges[j] - 2.0f <= centre && centre <= x_edges[j + 1] + 2.0f) {
        ++per_column[j];
        // The widened columns overlap, so the break keeps an item from counting twice. With edges
        // 50, 100, 150, a centre at 101 goes to the first column, which reaches to 102.
        break;
      }
  }
  return std::all_of(per_column.begin(), per_column.end(), [](std::size_t n) { return n >= 2; });
}

}  // namespace

// Folds rows that only continue the text of the row above back into it. This applies to grids
// whose widest column is not the first, the usual shape of keys on the left and a long description
// further right. Returns the rows with matching edges and the number of folded description rows;
// wrapped first-column labels are folded too but not counted.
CollapsedRows collapse_wrapped_rows(CellGrid cells, std::vector<float> row_edges, std::span<const float> x_edges) {
  const std::size_t rows = cells.size(), cols = x_edges.empty() ? 0 : x_edges.size() - 1;
  // Moves the cells and edges out, so it may only be called as part of a return.
  auto unchanged = [&] { return CollapsedRows{std::move(cells), std::move(row_edges), 0}; };
  if (rows < 3 || cols < 3 || row_edges.size() != rows + 1) return unchanged();
  const float table_width = x_edges.back() - x_edges.front();
  if (!(table_width > 0.0f)) return unchanged();
  std::size_t k = 0;
  for (std::size_t j = 1; j < cols; ++j)
    if (!total_less(x_edges[j + 1] - x_edges[j], x_edges[k + 1] - x_edges[k])) k = j;
  // Without a column to its left, a description has no key that could tell a new entry from a
  // continued one. In a table 400 wide, the column must be at least 140.
  if (k == 0 || !(x_edges[k + 1] - x_edges[k] >= 0.35f * table_width)) return unchanged();
  // Counts rows with text left of the wide column. At least two are needed, or there would be
  // hardly any entries for the other rows to continue.
  const auto keyed = std::count_if(cells.begin(), cells.end(), [&](const std::vector<std::string>& row) {
    return std::any_of(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(k, row.size())),
                       [](const std::string& c) { return !is_blank(c); });
  });
  if (keyed < 2) return unchanged();

  // The one non-blank column of a row, if it has exactly one.
  auto only_column = [](const std::vector<std::string>& row) -> std::optional<std::size_t> {
    std::optional<std::size_t> at;
    for (std::size_t c = 0; c < row.size(); ++c)
      if (!is_blank(row[c])) {
        if (at) return std::nullopt;
        at = c;
      }
    return at;
  };
  auto filled = [](const std::vector<std::string>& row) {
    return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !is_blank(c); }));
  };
  CellGrid kept;
  std::vector<float> edges{row_edges.front()};
  std::size_t collapsed = 0;
  bool merged = false;
  // Appends column by column, with one space between old and new text. It writes to kept.back(),
  // so it needs a kept row; the r > 0 tests below ensure that, because row 0 is always kept.
  auto merge_into_last = [&](const std::vector<std::string>& row) {
    std::vector<std::string>& target = kept.back();
    for (std::size_t c = 0; c < row.size() && c < target.size(); ++c) {
      const std::string_view t = trim_white_space(row[c]);
      if (t.empty()) continue;
      if (!is_blank(target[c])) target[c] += ' ';
      target[c] += t;
    }
    merged = true;
  };
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<std::string>& row = cells[r];
    const auto only = only_column(row);
    // An empty optional never equals k, so blank rows and rows with several filled cells pass on
    // to the tests below.
    if (r > 0 && only == k) {
      merge_into_last(row);
      ++collapsed;
      continue;
    }
    // A short text alone in the first column is a wrapped label, provided the row above has at
    // least two filled cells. It is left out of `collapsed`, which loosens the prose check in
    // cell_rect_table.
    if (r > 0 && only == 0 && utf8_char_count(row[0]) <= 24 && filled(kept.back()) >= 2) {
      merge_into_last(row);
      continue;
    }
    // Only a kept row opens a new edge, so a folded row's height goes to the row above. With edges
    // 100, 80, 60, 40 and the middle row folded, 100, 60, 40 remain.
    if (!kept.empty()) edges.push_back(row_edges[r]);
    kept.push_back(row);
  }
  edges.push_back(row_edges.back());
  if (!merged || kept.size() < 2) return CollapsedRows{std::move(kept), std::move(row_edges), 0};
  return CollapsedRows{std::move(kept), std::move(edges), collapsed};
}

// Takes rects as the frames of single cells. Row edges come from the rects or, failing that, from
// the text lines; column edges are chosen between rects and text. Wrapped rows are then folded,
// and the last checks try to tell a table from framed prose.
std::optional<DetectedTable> cell_rect_table(std::span<const TextItem> items, std::span<const RectBox> rects,
                                             std::uint32_t page) {
  if (rects.size() < 6) return std::nullopt;
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);

  std::vector<float> y_edges = rect_y_edges(rects);
  // With fewer than four edges the boxes form a flat strip, and the text lines have to supply the
  // rows.
  if (y_edges.size() >= 4) {
    sort_descending(y_edges);
  } else {
    auto from_text = text_line_row_edges(items, rects, y_edges, page);
    if (!from_text) return std::nullopt;
    y_edges = std::move(*from_text);
  }

  std::vector<float> heights;
  for (const RectBox& r : rects) heights.push_back(r.height);
  // Row edges were built from all rects, but the side bounds and column edges below use only the
  // retained ones, so an unusually tall frame cannot add column lines.
  const std::vector<const Rect*> retained = lists::collect_rect_refs_height_below_10x(rects, median(heights));
  if (retained.empty()) return std::nullopt;
  const float bottom = y_edges.back(), top = y_edges.front();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  std::vector<float> xs;
  for (const Rect* r : retained) {
    left = std::min(left, r->x);
    right = std::max(right, r->x + r->width);
    xs.push_back(r->x);
    xs.push_back(r->x + r->width);
  }
  const std::vector<IndexedItem> framed = indexed_items_where(
      items, [&](const TextItem& t) { return item_fits_rect(t, page, bottom, top, left, right); });
  if (framed.empty()) return std::nullopt;

  const std::vector<float> centres = text_column_centres(framed);
  std::optional<std::vector<float>> text_edges;
  if (centres.size() >= 2) text_edges = text_x_edges(framed, centres);
  const std::vector<float> rect_edges = merge_close_edges(xs, kEdgeTolerance);
  // Three to 26 edges, that is 2 to 25 columns.
  const bool rect_usable = rect_edges.size() >= 3 && rect_edges.size() <= 26;
  // Used only in log messages, where -1 stands for no text columns.
  const long text_cols = text_edges ? static_cast<long>(text_edges->size()) - 1 : -1;

  std::vector<float> x_edges;
  bool text_derived = false;
  // Rect edges win at once if they give three or more columns with at least two items each.
  // Otherwise they win only if they give no more columns than the text does, since surplus rect
  // lines tend to split cells. Text columns come next, and rect edges alone are the fallback when
  // the text forms fewer than two columns.
  if (rect_usable && rect_edges.size() >= 4 && rect_columns_well_distributed(rect_edges, framed)) {
    if (debug)
      log->debug("  cell-rect using {} rect-derived columns (text clusters: {}; rect cols well-distributed)",
                 rect_edges.size() - 1, text_cols);
    x_edges = rect_edges;
  } else if (rect_usable && text_edges && rect_edges.size() <= text_edges->size()) {
    if (debug)
      log->debug("  cell-rect using {} rect-derived columns over {} text clusters", rect_edges.size() - 1, text_cols);
    x_edges = rect_edges;
  } else if (text_edges) {
    x_edges = std::move(*text_edges);
    // Remembered for the prose check, which is harder on two columns that no rect supports.
    text_derived = true;
  } else if (rect_usable) {
    x_edges = rect_edges;
  } else {
    if (debug) log->debug("  cell-rect rejected: only {} columns from text clustering", centres.size());
    return std::nullopt;
  }
  if (x_edges.size() < 3) return std::nullopt;
  const std::size_t cols = x_edges.size() - 1;
  if (debug)
    log->debug("  cell-rect table: {}x{} from {} rects, {} items", y_edges.size() - 1, cols, rects.size(),
               framed.size());

  GridCells grid = assign_items_to_grid(items, x_edges, y_edges, page);
  if (grid.item_indices.empty()) return std::nullopt;
  // cells and y_edges are moved away here; from now on only `folded` may be used for them. Row
  // counts and density below refer to the folded rows.
  CollapsedRows folded = collapse_wrapped_rows(std::move(grid.cells), std::move(y_edges), x_edges);
  if (folded.collapsed > 0 && debug) log->debug("  cell-rect collapsed {} wrapped description rows", folded.collapsed);
  const CellGrid& cells = folded.cells;
  const std::size_t rows = cells.size();

  const std::size_t filled_rows = non_empty_rows(cells);
  if (filled_rows < 2) {
    if (debug) log->debug("  cell-rect rejected: only {} non-empty rows", filled_rows);
    return std::nullopt;
  }
  const float density = ratio(non_blank_cells(cells), rows * cols);
  if (density < 0.25f) {
    if (debug) log->debug("  cell-rect rejected: density {:.0f}% < 25%", density * 100.0f);
    return std::nullopt;
  }
  // Folding has already joined wrapped text, so the length tested is that of the whole entry.
  if (const std::size_t longest = max_cell_bytes(cells); filled_rows <= 3 && longest > 500) {
    if (debug)
      log->debug("  cell-rect rejected: max cell length {} > 500 ({} rows, layout background)", longest, filled_rows);
    return std::nullopt;
  }
  // A grid of 21 or more rows with only two or three columns is rejected whatever its content.
  if (rows >= 21 && cols <= 3) {
    if (debug) log->debug("  cell-rect rejected: disproportionate grid {}x{}", rows, cols);
    return std::nullopt;
  }

  // Gathers, over the non-blank cells, their number, their characters and how many contain a
  // common function word, and per column how many are filled.
  std::size_t n = 0, chars = 0, wordy = 0;
  std::vector<std::size_t> per_column(cols, 0);
  for (const auto& row : cells)
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = trim_white_space(row[c]);
      if (t.empty()) continue;
      ++n;
      chars += utf8_char_count(t);
      if (c < cols) ++per_column[c];
      if (contains_letter_word(unicode_lower(t), kProseWords)) ++wordy;
    }
  // The prose tests start once a fifth of the filled cells contain such a word, for example 4 of
  // 20. Tables with fewer skip them all.
  if (n > 0 && 5 * wordy >= n) {
    const std::size_t mean = chars / n;
    if (mean > 65) {
      // Long cells are expected when description rows were folded together, so a high mean then
      // does not reject the table by itself; the two tests after it still apply.
      if (folded.collapsed == 0) {
        if (debug)
          log->debug("  cell-rect rejected: prose-in-frame, mean non-empty cell {} chars > {} (prose words {}/{})", mean,
                     65, wordy, n);
        return std::nullopt;
      }
      if (debug)
        log->debug("  cell-rect prose check relaxed: wrapped description rows, mean {} chars (prose words {}/{})", mean,
                   wordy, n);
    }
    if (text_derived && cols == 2) {
      if (debug)
        log->debug("  cell-rect rejected: prose-in-frame with text-derived 2-col scaffold (mean {} chars, prose words {}/{})",
                   mean, wordy, n);
      return std::nullopt;
    }
    const auto filled_cols =
        static_cast<std::size_t>(std::count_if(per_column.begin(), per_column.end(), [](std::size_t v) { return v > 1; }));
    // At least three quarters of the columns must have two or more filled cells: 3 of 4, or 2 of
    // 2. Prose in a frame tends to leave columns nearly empty, while a table with one wordy column
    // fills the others as well.
    if (4 * filled_cols < 3 * cols) {
      if (debug)
        log->debug("  cell-rect rejected: {}/{} cells contain prose function words — likely prose ({}/{} cols filled, "
                   "mean {} chars)",
                   wordy, n, filled_cols, cols, mean);
      return std::nullopt;
    }
    if (debug)
      log->debug("  cell-rect prose check relaxed: {}/{} cols filled, mean {} chars — table-with-description-col",
                 filled_cols, cols, mean);
  }

  std::vector<float> column_xs = collect_edge_midpoints(x_edges), row_ys = collect_edge_midpoints(folded.row_edges);
  if (debug) log->debug("  cell-rect table accepted: {}x{}, {:.0f}% density", rows, cols, density * 100.0f);
  // Folding only moved text between cells, so the item indices collected by the grid still fit.
  return DetectedTable(std::move(column_xs), std::move(row_ys), std::move(folded.cells), std::move(grid.item_indices));
}

// ---- stacked boxes ----

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives one per
// character: a two-byte é counts once.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}


// The boxes of the stack: the largest group of candidates alike in x, width and height.
std::vector<RectBox> stack_of_boxes(std::span<const RectBox> rects) {
  std::vector<RectBox> candidates;
  for (const RectBox& r : rects)
    if (r.height >= 8 && r.height <= 80 && r.width >= 100) candidates.push_back(r);
  std::vector<RectBox> best;
  // Each candidate in turn is the model for a group, because the tolerances are relative to it and
  // likeness does not carry over from box to box. A model 200 wide and 20 high accepts widths from
  // 170 to 230 and heights from 14 to 26.
  for (const RectBox& c : candidates) {
    std::vector<RectBox> group;
    for (const RectBox& r : candidates)
      if (std::fabs(r.x - c.x) <= 12.0f && std::fabs(r.width - c.width) <= 0.15f * c.width &&
          std::fabs(r.height - c.height) <= 0.3f * c.height)
        group.push_back(r);
    // Strictly larger, so of equally large groups the first found stays.
    if (group.size() > best.size()) best = std::move(group);
  }
  return best;
}

// Tells whether something stands beside the box at its height, which suggests it is part of a
// wider layout and not of a single column.
bool box_is_flanked(const RectBox& b, std::span<const RectBox> rects, std::span<const TextItem> items,
                    std::uint32_t page) {
  for (const RectBox& r : rects) {
    if (!(r.height >= 8 && r.width >= 30)) continue;
    const float overlap = std::min(b.y + b.height, r.y + r.height) - std::max(b.y, r.y);
    // For a box 20 high, the other rect must share more than 10 of that height and lie wholly to
    // one side, give or take 2. The box itself is in `rects` too but never matches, since it is
    // not beside itself.
    if (overlap > 0.5f * b.height && (r.x + r.width <= b.x + 2.0f || r.x >= b.x + b.width - 2.0f)) return true;
  }
  return std::any_of(items.begin(), items.end(), [&](const TextItem& t) {
    // Text narrower than 10 is ignored, so stray marks such as bullets do not count as a
    // neighbour.
    if (t.page != page || !(t.y >= b.y - 2.0f && t.y <= b.y + b.height + 2.0f) || !(t.width >= 10)) return false;
    const float centre = t.x + t.width * 0.5f;
    return centre < b.x - 5.0f || centre > b.x + b.width + 5.0f;
  });
}

}  // namespace

// Builds a table of one column with one row per box. No grid is needed: the boxes are the rows,
// and each takes the items whose centre lies in it.
std::optional<DetectedTable> stacked_box_table(std::span<const TextItem> items, std::uint32_t page,
                                               std::span<const RectBox> rects) {
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  std::vector<RectBox> boxes = stack_of_boxes(rects);
  if (boxes.size() < 3) return std::nullopt;

  const std::size_t flanked = static_cast<std::size_t>(
      std::count_if(boxes.begin(), boxes.end(), [&](const RectBox& b) { return box_is_flanked(b, rects, items, page); }));
  // A third is enough to reject, so in a stack of three a single flanked box ends it.
  if (3 * flanked >= boxes.size()) {
    if (debug) log->debug("  stacked-box rejected: {}/{} boxes flanked by rects or text", flanked, boxes.size());
    return std::nullopt;
  }

  // Sorted from top to bottom, since the duplicate test and the spacing test below compare only
  // neighbours.
  std::stable_sort(boxes.begin(), boxes.end(), [](const RectBox& a, const RectBox& b) { return total_less(b.y, a.y); });
  std::vector<RectBox> stack;
  for (const RectBox& b : boxes)
    if (stack.empty() || !(std::fabs(b.y - stack.back().y) <= 3.0f && std::fabs(b.height - stack.back().height) <= 6.0f))
      stack.push_back(b);
  if (stack.size() <= 2) return std::nullopt;
  for (std::size_t i = 1; i < stack.size(); ++i) {
    const RectBox &a = stack[i - 1], &b = stack[i];
    // `a` is the upper box, so a.y is its bottom. The next box may overlap it by up to 4 and may
    // be no further away than the taller of the two is high. With a.y at 100 and the next top at
    // 95, the gap of 5 is fine for boxes 20 high.
    if (b.y + b.height > a.y + 4.0f || a.y - (b.y + b.height) > std::max(a.height, b.height)) return std::nullopt;
  }

  CellGrid cells;
  std::vector<std::size_t> covered;
  std::size_t multi_run = 0;
  for (const RectBox& box : stack) {
    std::vector<std::size_t> own;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (item_center_in_rect(items[i], page, box.x, box.y, box.width, box.height)) own.push_back(i);
    // One box without text rejects the whole stack.
    if (own.empty()) return std::nullopt;
    if (own.size() >= 2) {
      // Puts the items into reading order, by line from the top and then by x, which both the gap
      // test and the joined text depend on.
      partial_stable_sort_by(
          own, [&](std::size_t i) { return items[i].line_key(); }, Direction::Descending,
          [&](std::size_t i) { return items[i].x; });
      std::size_t runs = 1;
      for (std::size_t k = 1; k < own.size(); ++k) {
        const TextItem &p = items[own[k - 1]], &q = items[own[k]];
        // A gap of more than 15 on the same line starts a new run. If one item ends at 90 and the
        // next begins at 110, the box holds two runs, a sign of several columns inside it.
        if (std::fabs(p.line_key() - q.line_key()) <= 2.0f && q.x > p.x + p.width + 15.0f) ++runs;
      }
      if (runs >= 2) ++multi_run;
    }
    std::string text;
    const TextItem* previous = nullptr;
    for (std::size_t i : own) append_item_to_cell(text, previous, items[i], trim_white_space(items[i].text));
    // The limit is in characters, and as with an empty box, one box over it ends the attempt.
    if (text.empty() || char_count(text) > 120) return std::nullopt;
    covered.insert(covered.end(), own.begin(), own.end());
    cells.push_back({std::move(text)});
  }
  const std::size_t rows = cells.size();
  if (2 * multi_run >= rows) {
    if (debug) log->debug("  stacked-box rejected: {}/{} boxes hold multiple text runs", multi_run, rows);
    return std::nullopt;
  }
  std::size_t first_chars = 0;
  for (const auto& row : cells) first_chars += char_count(row[0]);
  const std::size_t mean = first_chars / rows, prose = count_function_word_rows(cells);
  // Both must hold: a mean of 61 characters or more, and function words in at least two fifths of
  // the rows, which is 2 of 5.
  if (mean >= 61 && 5 * prose >= 2 * rows) {
    if (debug) log->debug("  stacked-box rejected: prose rows (mean {} chars, prose words {}/{})", mean, prose, rows);
    return std::nullopt;
  }
  const std::size_t continued = count_continuation_pairs(cells);
  // Two continued pairs always reject. A single one does so only in stacks of up to five rows: 4
  // >= 5 - 1 holds, 4 >= 6 - 1 does not.
  if (rows >= 2 && (continued >= 2 || 4 * continued >= rows - 1)) {
    if (debug) log->debug("  stacked-box rejected: {}/{} row pairs continue a sentence", continued, rows - 1);
    return std::nullopt;
  }
  const std::size_t enumerated = count_enumerated_rows(cells);
  if (2 * enumerated >= rows) {
    if (debug) log->debug("  stacked-box rejected: {}/{} rows are numbered list items", enumerated, rows);
    return std::nullopt;
  }
  if (debug) log->debug("page {}: stacked-box table: {} single-column rows", page, rows);
  std::vector<float> row_ys;
  // Row positions are the box centres themselves, not midpoints between edges, because there may
  // be gaps between boxes.
  for (const RectBox& b : stack) row_ys.push_back(b.y + b.height * 0.5f);
  // Neighbouring boxes may overlap slightly, so an item's centre can lie in both. std::unique
  // removes only adjacent duplicates, hence the sort before it.
  sort_indices(covered);
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  return DetectedTable({stack[0].x + stack[0].width * 0.5f}, std::move(row_ys), std::move(cells), std::move(covered));
}

// ---- merged clusters ----

std::optional<DetectedTable> merged_cluster_table(std::span<const TextItem> items, std::uint32_t page,
                                                  std::span<const RectBox> rects) {
  // Differs from the row-stripe method in asking nothing of the rects' widths and in rejecting a
  // blank column at the sides instead of trimming it.
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  std::vector<float> row_lines = rect_y_edges(rects);
  sort_descending(row_lines);
  if (row_lines.size() <= 3) {
    if (debug) log->debug("  merged-cluster rejected: only {} y-edges", row_lines.size());
    return std::nullopt;
  }
  const float top = row_lines.front(), bottom = row_lines.back();
  float left = std::numeric_limits<float>::infinity(), right = -left;
  for (const RectBox& r : rects) left = std::fmin(left, r.x), right = std::fmax(right, r.x + r.width);
  // The bounds enclose all the rects together, so text in the gaps between clusters also helps to
  // shape the columns.
  const std::vector<IndexedItem> inside =
      indexed_items_where(items, [&](const TextItem& t) { return item_fits_rect(t, page, bottom, top, left, right); });
  if (inside.empty()) return std::nullopt;
  const std::vector<float> centres = text_column_centres(inside);
  if (centres.size() < 2) {
    if (debug) log->debug("  merged-cluster rejected: only {} columns from text clustering", centres.size());
    return std::nullopt;
  }
  const std::vector<float> column_lines = text_x_edges(inside, centres);
  // text_x_edges returns one edge more than there are centres, so this agrees with the grid's
  // width.
  const std::size_t rows = row_lines.size() - 1, cols = centres.size();
  if (debug)
    log->debug("  merged-cluster grid: {}x{} ({} col edges, {} row edges)", rows, cols, cols + 1, rows + 1);
  GridCells grid = assign_items_to_grid(items, column_lines, row_lines, page);
  if (grid.item_indices.empty()) {
    if (debug) log->debug("  merged-cluster rejected: no items assigned");
    return std::nullopt;
  }
  const std::size_t filled_rows = non_empty_rows(grid.cells);
  if (filled_rows <= 1) {
    if (debug) log->debug("  merged-cluster rejected: only {} non-empty rows", filled_rows);
    return std::nullopt;
  }
  const float density = ratio(non_blank_cells(grid.cells), rows * cols);
  if (density < 0.40f) {
    if (debug) log->debug("  merged-cluster rejected: content ratio {:.2f} < 0.40", density);
    return std::nullopt;
  }
  const std::size_t longest = max_cell_bytes(grid.cells);
  // From four filled rows on, long cells no longer count against the table here;
  // has_dominant_prose_cell below is applied whatever the number of rows.
  if (filled_rows < 4 && longest > 500) {
    if (debug)
      log->debug("  merged-cluster rejected: max cell length {} > 500 ({} rows, layout background)", longest, filled_rows);
    return std::nullopt;
  }
  if (has_dominant_prose_cell(grid.cells)) {
    if (debug) log->debug("  merged-cluster rejected: dominant prose cell (chart/figure region over body text)");
    return std::nullopt;
  }
  // Stops at the first column without text. As nothing is trimmed, the edges passed on below still
  // match the cells.
  for (std::size_t c = 0; c < cols; ++c) {
    const bool empty = std::all_of(grid.cells.begin(), grid.cells.end(),
                                   [&](const std::vector<std::string>& row) { return c >= row.size() || is_blank(row[c]); });
    if (empty) {
      if (debug) log->debug("  merged-cluster rejected: column {} is empty", c);
      return std::nullopt;
    }
  }
  if (debug) log->debug("  merged-cluster table accepted: {}x{}, {:.0f}% density", rows, cols, density * 100.0f);
  return DetectedTable(collect_edge_midpoints(column_lines), collect_edge_midpoints(row_lines), std::move(grid.cells),
                       std::move(grid.item_indices));
}

}  // namespace pdf_kestrel
