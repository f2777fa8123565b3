// The cell-rect method: cell or band backgrounds with unreliable edges; rows from the
// rectangles or the text lines in them, columns from the rectangles or the text.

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
#include "pdf_kestrel/tables/detect_rects/methods_internal.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace rect_methods_internal;

namespace {

// Matched against lowercased cell text, so entries must be lower case. The array size has to grow
// with the list: too large a size would pad it with empty views.
constexpr std::array<std::string_view, 51> kProseWords{
    "a",    "an",   "the",   "of",      "to",   "is",  "was",  "are",   "were", "be",   "been",  "in",   "on",
    "at",   "with", "for",   "by",      "as",   "and", "or",   "but",   "this", "that", "these", "those", "from",
    "into", "has",  "have",  "had",     "not",  "don't", "doesn't", "it's", "its", "it",   "i",    "me",    "my",
    "we",   "our",  "us",    "you",     "your", "they", "them", "their", "he",   "she",  "his",   "her"};

// Row edges from the text lines of a strip of boxes too flat to give rows of their own.
std::optional<std::vector<float>> text_line_row_edges(std::span<const TextItem> items, std::span<const RectBox> rects,
                                                      std::span<const float> merged, std::uint32_t page) {
  // merged has to be ascending, since its front is taken as the bottom of the strip and its back
  // as the top. The caller therefore passes its edges before any descending sort.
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
  if (ys.size() < 4) return std::nullopt;
  // The median height serves as the line height, so one oversized item does not widen the rows or
  // the grouping distance.
  const float m = median(heights);
  sort_descending(ys);
  std::vector<float> edges;
  float sum = ys.front();
  std::size_t count = 1;
  // Each finished text line gives two edges, half a line height above and below the mean y of its
  // items.
  auto close_line = [&] {
    const float mean = sum / static_cast<float>(count);
    edges.push_back(mean + 0.5f * m);
    edges.push_back(mean - 0.5f * m);
  };
  for (std::size_t i = 1; i < ys.size(); ++i) {
    // Items are compared with the running mean of the open line, not with the previous item. With
    // a median height of 10 and ys 100, 99, 88, the mean 99.5 is 11.5 from 88, more than 8, so the
    // line closes with edges 104.5 and 94.5.
    if (std::fabs(sum / static_cast<float>(count) - ys[i]) > 0.8f * m) {
      close_line();
      sum = ys[i];
      count = 1;
    } else {
      sum += ys[i];
      ++count;
    }
  }
  // The loop closes a line when the next one starts, so the last line is still open here.
  close_line();
  // The lower edge of one line and the upper edge of the next are often nearly equal, as 94.5 and
  // 93 for lines at 99.5 and 88 with height 10; merging turns them into one row boundary.
  std::vector<float> out = merge_close_edges(edges, 3.0f);
  if (out.size() <= 1) return std::nullopt;
  sort_descending(out);
  if (out.size() < 4) return std::nullopt;
  return out;
}

// Every rect column holds at least two framed items, each counted in the first column
// whose edges (widened by 2) hold its stored centre.
bool rect_columns_well_distributed(std::span<const float> x_edges, std::span<const IndexedItem> framed) {
  // x_edges must not be empty, or the size wraps around; the caller checks for at least four edges
  // first.
  std::vector<std::size_t> per_column(x_edges.size() - 1, 0);
  for (const IndexedItem& e : framed) {
    const float centre = e.second->x + e.second->width * 0.5f;
    for (std::size_t j = 0; j + 1 < x_edges.size(); ++j)
      if (x_edges[j] - 2.0f <= centre && centre <= x_edges[j + 1] + 2.0f) {
        ++per_column[j];
        break;
      }
  }
  return std::all_of(per_column.begin(), per_column.end(), [](std::size_t n) { return n >= 2; });
}

}  // namespace

// Folds continuation rows into the row above. The widest column is taken as the description
// column, and a row with text in that column alone is read as its wrapped text. Input that does
// not fit this shape comes back unchanged with a collapsed count of 0.
CollapsedRows collapse_wrapped_rows(CellGrid cells, std::vector<float> row_edges, std::span<const float> x_edges) {
  const std::size_t rows = cells.size(), cols = x_edges.empty() ? 0 : x_edges.size() - 1;
  // Moves the cells and edges out, so it may be used only as the return expression.
  auto unchanged = [&] { return CollapsedRows{std::move(cells), std::move(row_edges), 0}; };
  if (rows < 3 || cols < 3 || row_edges.size() != rows + 1) return unchanged();
  const float table_width = x_edges.back() - x_edges.front();
  // Written as a negation so that a NaN width is refused too.
  if (!(table_width > 0.0f)) return unchanged();
  std::size_t k = 0;
  // On equal widths the later column wins: widths 50, 200, 200 give k = 2.
  for (std::size_t j = 1; j < cols; ++j)
    if (!total_less(x_edges[j + 1] - x_edges[j], x_edges[k + 1] - x_edges[k])) k = j;
  // A description column needs a column to its left to hold the keys, so k = 0 is refused. It must
  // also take up 35% of the table, for example 140 of 400.
  if (k == 0 || !(x_edges[k + 1] - x_edges[k] >= 0.35f * table_width)) return unchanged();
  // Counts rows with text somewhere left of column k. Without two such rows there is no sign of
  // keyed entries that wrapped lines could belong to.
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
    // The first row is always kept, so kept.back() exists whenever a later row is merged.
    if (r > 0 && only == k) {
      merge_into_last(row);
      ++collapsed;
      continue;
    }
    // A short text alone in the first column, at most 24 characters, is taken as the rest of a
    // wrapped key if the row above has two filled cells. It is not added to collapsed, so it does
    // not relax the prose check in cell_rect_table.
    if (r > 0 && only == 0 && utf8_char_count(row[0]) <= 24 && filled(kept.back()) >= 2) {
      merge_into_last(row);
      continue;
    }
    // A kept row adds its top edge, while a merged row adds none, so the row above grows over it.
    // Edges 100, 80, 60, 40 with the middle row merged become 100, 60, 40.
    if (!kept.empty()) edges.push_back(row_edges[r]);
    kept.push_back(row);
  }
  edges.push_back(row_edges.back());
  // If nothing was merged, kept equals the input and the original edges still match it.
  if (!merged || kept.size() < 2) return CollapsedRows{std::move(kept), std::move(row_edges), 0};
  return CollapsedRows{std::move(kept), std::move(edges), collapsed};
}

// Builds row edges, then column edges, places the items in that grid, folds wrapped rows and
// finally rejects grids that look like layout or framed prose. Returns nullopt at the first step
// that fails.
std::optional<DetectedTable> cell_rect_table(std::span<const TextItem> items, std::span<const RectBox> rects,
                                             std::uint32_t page) {
  if (rects.size() < 6) return std::nullopt;
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);

  std::vector<float> y_edges = rect_y_edges(rects);
  // Four edges make three rows. With fewer, the row edges come from the text lines; both branches
  // leave y_edges descending.
  if (y_edges.size() >= 4) {
    sort_descending(y_edges);
  } else {
    auto from_text = text_line_row_edges(items, rects, y_edges, page);
    if (!from_text) return std::nullopt;
    y_edges = std::move(*from_text);
  }

  std::vector<float> heights;
  for (const RectBox& r : rects) heights.push_back(r.height);
  // Very tall rectangles would distort the left and right bounds and the column edges. With a
  // median height of 12 the limit is 120. The row edges above still come from all rectangles.
  const std::vector<const Rect*> retained = lists::collect_rects_shorter_than(rects, 10.0f * median(heights));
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
  // Three to 26 edges mean 2 to 25 columns.
  const bool rect_usable = rect_edges.size() >= 3 && rect_edges.size() <= 26;
  // Used for logging alone; -1 means that no text edges exist.
  const long text_cols = text_edges ? static_cast<long>(text_edges->size()) - 1 : -1;

  std::vector<float> x_edges;
  bool text_derived = false;
  // Rectangle edges win if they give three or more columns that are all populated, or if they are
  // no more numerous than the text edges. With 6 rectangle edges against 4 text edges, a sparse
  // column among the five hands the choice to the text.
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
    // Remembered because a two-column grid guessed from text is weak evidence, and the prose check
    // below refuses it.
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
  // Moves y_edges and grid.cells away; grid.item_indices stays in place for the result. The checks
  // below see the folded grid, so folding raises the density and lowers the row count.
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
  // Few filled rows with a very long cell suggest a page layout on backgrounds, not a table.
  if (const std::size_t longest = max_cell_bytes(cells); filled_rows <= 3 && longest > 500) {
    if (debug)
      log->debug("  cell-rect rejected: max cell length {} > 500 ({} rows, layout background)", longest, filled_rows);
    return std::nullopt;
  }
  if (rows >= 21 && cols <= 3) {
    if (debug) log->debug("  cell-rect rejected: disproportionate grid {}x{}", rows, cols);
    return std::nullopt;
  }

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
  // The prose checks start when a fifth of the non-blank cells contain a listed word, such as 4 of
  // 20.
  if (n > 0 && 5 * wordy >= n) {
    // Integer division: a mean of 65.9 becomes 65 and stays within the limit.
    const std::size_t mean = chars / n;
    if (mean > 65) {
      // Folding joins description lines into longer cells, so a high mean is accepted when such
      // rows were folded.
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
    // A column counts as filled from two non-blank cells on, so a lone heading does not fill it.
    const auto filled_cols =
        static_cast<std::size_t>(std::count_if(per_column.begin(), per_column.end(), [](std::size_t v) { return v > 1; }));
    // Three quarters of the columns must be filled: 3 of 4, or 4 of 5. Prose words are then
    // accepted as belonging to a description column.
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

  // Uses the folded row edges, not the original ones, so that the row positions match the merged
  // cells.
  std::vector<float> column_xs = collect_edge_midpoints(x_edges), row_ys = collect_edge_midpoints(folded.row_edges);
  if (debug) log->debug("  cell-rect table accepted: {}x{}, {:.0f}% density", rows, cols, density * 100.0f);
  return DetectedTable(std::move(column_xs), std::move(row_ys), std::move(folded.cells), std::move(grid.item_indices));
}

}  // namespace pdf_kestrel
