/*
 * Builds tables from positions on the page in two ways. One takes its columns from the left edges
 * of drawn rectangles, cuts runs of numbers apart and drops the pieces into rows by line key. The
 * other starts from detected text columns, splits them where a header shows two titles, takes row
 * positions from the lines laid out in each column, and rejects the filled grid if it reads like
 * prose or is too sparse. Both keep rows from the largest y down, give back nothing when a check
 * fails, and report the indexes of the items they placed.
 */
#include "pdf_kestrel/tables/layout_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <unicode/utf8.h>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/layout/assign.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

// ---- tables over the layout ----

namespace {

// The swapped arguments turn the ascending order of total_less into a falling one.
void sort_falling(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return total_less(b, a); });
}

// The rightmost entry of the ascending list at or below `limit`.
std::optional<std::size_t> rightmost_at_or_below(std::span<const float> ascending, float limit) {
  // Stays empty when the list is empty or `limit` lies left of its first entry; callers choose
  // their own fallback.
  std::optional<std::size_t> found;
  for (std::size_t c = 0; c < ascending.size(); ++c)
    if (ascending[c] <= limit) found = c;
  return found;
}

// A number, measured from the column starts, per leading numeric word of an item; the
// words after them stay together in one piece beside the last number.
struct Piece {
  TextItem item;
  // Index of the item the piece was cut from; pieces of one item share it, so the indexes must be
  // made unique before they are reported.
  std::size_t source = 0;
};

// Numbers take successive columns from the item's own start. With columns 100, 150, 200, the item
// "12 7 total cost" at x 100 and width 80 gives "12" at 100, "7" at 150 and "total cost" at 150
// too, each of width 20.
void cut_item_into_pieces(const TextItem& item, std::size_t source, std::span<const float> cols,
                          std::vector<Piece>& pieces) {
  const std::vector<std::string_view> words = split_white_space(item.text);
  // A single word, or text that does not begin with a number, goes through whole.
  if (words.size() < 2 || !all_ascii_digits(words.front())) {
    pieces.push_back({item, source});
    return;
  }
  std::size_t p = 0;
  while (p < words.size() && all_ascii_digits(words[p])) ++p;
  const float w = item.width / static_cast<float>(words.size());
  // The 2 units of slack let an item starting slightly left of its column still find it; one left
  // of all columns begins at column 0.
  const std::size_t start = rightmost_at_or_below(cols, item.x + 2.0f).value_or(0);
  float last_x = item.x;
  for (std::size_t j = 0; j < p; ++j) {
    float x;
    if (start + j < cols.size()) {
      x = cols[start + j];
    } else {
      // No columns are left to hand out, so the middle of the word's equal share of the width is
      // looked up instead. Several numbers may then land in the last column.
      const float est = item.x + static_cast<float>(j) * w + w / 2;
      const auto c = rightmost_at_or_below(cols, est + 2.0f);
      x = c ? cols[*c] : est;
    }
    Piece piece{item, source};
    piece.item.text = std::string(words[j]);
    piece.item.x = x;
    piece.item.width = w;
    pieces.push_back(std::move(piece));
    last_x = x;
  }
  if (p < words.size()) {
    std::string rest;
    for (std::size_t j = p; j < words.size(); ++j) {
      if (!rest.empty()) rest += ' ';
      rest += words[j];
    }
    Piece piece{item, source};
    piece.item.text = std::move(rest);
    piece.item.x = last_x;
    piece.item.width = w;
    pieces.push_back(std::move(piece));
  }
}

// Limit on the columns added over all gaps together. It is a float so that a huge or infinite gap
// count can be compared without converting it to an integer.
constexpr float kMaxFilledColumns = 256;

// Distinct left edges, more than 2 apart, with the missing columns of wide gaps filled in.
std::vector<float> rect_column_starts(std::span<const Rect> rects) {
  std::vector<float> xs;
  xs.reserve(rects.size());
  for (const Rect& r : rects) xs.push_back(r.x);
  std::stable_sort(xs.begin(), xs.end(), total_less);
  std::vector<float> kept;
  // Each edge is compared with the last one kept, not with its neighbour: 10, 11.5, 13 keeps 10
  // and 13.
  for (float x : xs)
    if (kept.empty() || x - kept.back() > 2.0f) kept.push_back(x);
  // At least five distinct edges are needed; the empty result tells the caller there is no table.
  if (kept.size() <= 4) return {};
  std::vector<float> gaps;
  for (std::size_t i = 1; i < kept.size(); ++i) gaps.push_back(kept[i] - kept[i - 1]);
  std::stable_sort(gaps.begin(), gaps.end(), total_less);
  // Edges 0, 50, 100, 200, 250 have a median gap of 50. The gap of 100 exceeds 75 and counts as
  // two steps, so one column is added at 150.
  const float median = median_of_sorted(gaps);
  std::vector<float> cols{kept.front()};
  float filled = 0;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const float u = kept[i - 1], v = kept[i];
    if (v - u > 1.5f * median) {
      // Drawn coordinates may be anything: the fill stops at a few hundred columns in all,
      // so a gap of a million medians (or an infinite one) is left as it is.
      const float k = round_half_away((v - u) / median);
      // An infinite k fails the limit and a NaN fails the first comparison, so neither reaches the
      // loop below.
      if (k >= 2 && k - 1 <= kMaxFilledColumns - filled) {
        for (float j = 1; j < k; ++j) cols.push_back(u + j * (v - u) / k);
        filled += k - 1;
      }
    }
    cols.push_back(v);
  }
  return cols;
}

// Overlap of the item's raw extent with each column; a NaN bound gives way to the item's edge.
float column_overlap(const TextItem& item, const ColumnBounds& c) {
  return std::max(0.0f, std::fmin(item.x + item.width, c.right) - std::fmax(item.x, c.left));
}

// The one column the item overlaps, or nothing when it lies over several.
struct ColumnPick {
  std::optional<std::size_t> column;  // largest overlap, first on ties
  std::size_t overlapping = 0;
};
// Touching edges and items of zero width give no overlap, so `column` stays empty and
// `overlapping` stays 0 for them.
ColumnPick pick_column(const TextItem& item, std::span<const ColumnBounds> columns) {
  ColumnPick pick;
  float best = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const float o = column_overlap(item, columns[c]);
    if (o > 0) {
      ++pick.overlapping;
      if (!pick.column || o > best) pick.column = c, best = o;
    }
  }
  return pick;
}

bool is_marker_char(char32_t c) {
  switch (c) {
    case U'#': case U'*': case U'O': case U'o': case 0x00B0: case 0x00BA: case 0x2020: case 0x2021: return true;
    default: return false;
  }
}

// The marker text of a row whose only non-blank cell holds one or two marker characters.
std::optional<std::pair<std::size_t, std::string_view>> lone_marker_cell(const std::vector<std::string>& row) {
  // The returned view points into `row` and holds only until that cell is changed or the row is
  // erased.
  std::optional<std::pair<std::size_t, std::string_view>> found;
  for (std::size_t c = 0; c < row.size(); ++c) {
    const std::string_view t = trim_white_space(row[c]);
    if (t.empty()) continue;
    if (found) return std::nullopt;
    found.emplace(c, t);
  }
  if (!found) return std::nullopt;
  const std::vector<char32_t> chars = utf8_code_points(found->second);
  if (chars.empty() || chars.size() > 2 || !std::all_of(chars.begin(), chars.end(), is_marker_char)) return std::nullopt;
  return found;
}

// Marker rows (a lone "*" or "†" on a line of its own) go into the nearer neighbouring row
// within 10, the row above on a tie.
void fold_marker_rows(CellGrid& cells, std::vector<float>& ys) {
  std::size_t i = 0;
  while (i < cells.size()) {
    const auto marker = lone_marker_cell(cells[i]);
    std::optional<std::size_t> target;
    if (marker) {
      std::optional<float> above, below;
      if (i > 0 && std::fabs(ys[i - 1] - ys[i]) <= 10.0f) above = std::fabs(ys[i - 1] - ys[i]);
      if (i + 1 < cells.size() && std::fabs(ys[i + 1] - ys[i]) <= 10.0f) below = std::fabs(ys[i + 1] - ys[i]);
      if (below && (!above || *below < *above)) target = i + 1;
      else if (above) target = i - 1;
    }
    if (!target) {
      ++i;
      continue;
    }
    // The marker goes behind the text already in the same column, whether the target is above or
    // below: "5.0" becomes "5.0*".
    const std::string text(marker->second);
    std::string& cell = cells[*target][marker->first];
    if (trim_white_space(cell).empty()) cell = text;
    else cell += text;
    // `i` stays put because the next row slides into its place and needs checking too. `ys` loses
    // the same entry, or the rows and their positions would no longer match.
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(i));
    ys.erase(ys.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The columns split in two where a header row puts two titles into one of them.
std::optional<std::vector<ColumnBounds>> refine_columns_from_header(std::span<const TextItem> items, std::uint32_t page,
                                                                    const std::vector<ColumnBounds>& cols) {
  // Takes the page's item heights from the largest down, merges those less than 3 apart, and tries
  // the first five as header rows.
  std::vector<float> ys;
  for (const TextItem& t : items)
    if (t.page == page) ys.push_back(t.y);
  sort_falling(ys);
  std::vector<float> distinct;
  for (float y : ys)
    if (distinct.empty() || std::fabs(distinct.back() - y) >= 3.0f) distinct.push_back(y);
  auto log = logger(kTablesLog);
  for (std::size_t k = 0; k < std::min<std::size_t>(5, distinct.size()); ++k) {
    const float row_y = distinct[k];
    std::vector<const TextItem*> row;
    for (const TextItem& t : items)
      if (t.page == page && std::fabs(t.y - row_y) < 3.0f) row.push_back(&t);
    // A row with fewer items than columns cannot fill every column and also put two titles into
    // one.
    if (row.size() < cols.size()) continue;
    std::vector<ColumnBounds> refined;
    bool split = false;
    for (const ColumnBounds& c : cols) {
      std::vector<const TextItem*> in;
      for (const TextItem* t : row)
        if (c.left <= t->x && t->x < c.right) in.push_back(t);
      if (in.size() < 2) {
        refined.push_back(c);
        continue;
      }
      std::vector<float> xs;
      for (const TextItem* t : in) xs.push_back(t->x);
      std::stable_sort(xs.begin(), xs.end(), total_less);
      // Items in `in` passed both bound comparisons, so no x is NaN and the search always finds
      // one.
      const TextItem* first = *std::find_if(in.begin(), in.end(), [&](const TextItem* t) { return t->x == xs[0]; });
      // Cuts midway between the end of the first title and the start of the second: x 100 with
      // width 30 and a next title at 160 give 145. A third title stays in the right half.
      const float mid = (xs[0] + first->width + xs[1]) / 2;
      refined.push_back({c.left, mid});
      refined.push_back({mid, c.right});
      split = true;
    }
    if (!split) continue;
    if (log->should_log(spdlog::level::debug))
      log->debug("column refinement: {} -> {} columns from header row at y={:.1f}", cols.size(), refined.size(), row_y);
    // The first row that splits a column decides; later rows are not tried.
    return refined;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DetectedTable> table_from_rect_columns(std::span<const TextItem> items, std::span<const Rect> rects) {
  if (items.empty() || rects.empty()) return std::nullopt;
  const std::vector<float> cols = rect_column_starts(rects);
  if (cols.empty()) return std::nullopt;

  std::vector<Piece> pieces;
  pieces.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) cut_item_into_pieces(items[i], i, cols, pieces);

  std::vector<float> keys;
  keys.reserve(pieces.size());
  for (const Piece& p : pieces) keys.push_back(p.item.line_key());
  // Falling keys let each row be compared with the last one only: 700, 697, 694 give rows at 700
  // and 694, since 697 is within 5 of 700.
  sort_falling(keys);
  std::vector<float> rows;
  for (float k : keys)
    if (rows.empty() || std::fabs(rows.back() - k) > 5.0f) rows.push_back(k);

  CellGrid cells(rows.size(), std::vector<std::string>(cols.size()));
  std::vector<std::vector<const TextItem*>> previous(rows.size(), std::vector<const TextItem*>(cols.size(), nullptr));
  // Allows one and a half mean column steps past the last start: six columns from 0 to 250 give
  // 250 + 75 = 325. The five-edge minimum keeps the divisor above zero.
  const float right_limit =
      cols.back() + 1.5f * (cols.back() - cols.front()) / static_cast<float>(cols.size() - 1);
  std::vector<std::size_t> positions;
  for (const Piece& p : pieces) {
    if (p.item.x > right_limit) continue;
    const float key = p.item.line_key();
    std::optional<std::size_t> row;
    // The first row within reach wins, not the nearest: with rows at 700 and 694, a key of 696
    // goes to 700.
    for (std::size_t r = 0; r < rows.size() && !row; ++r)
      if (std::fabs(rows[r] - key) <= 5.0f) row = r;
    const auto col = rightmost_at_or_below(cols, p.item.x + 4.0f);
    // A piece more than 4 left of the first column has no place; it is dropped and its source is
    // not recorded through it.
    if (!row || !col) continue;
    append_item_to_cell(cells[*row][*col], previous[*row][*col], p.item, trim_white_space(p.item.text));
    positions.push_back(p.source);
  }
  // "~~~" marks a cut the producer drew through the cell; what follows it is not cell text.
  for (auto& row : cells)
    for (std::string& cell : row)
      if (const std::size_t cut = cell.find("~~~"); cut != std::string::npos)
        cell = std::string(trim_white_space_end(std::string_view(cell).substr(0, cut)));
  // Checked after the "~~~" cut, so cells emptied by it do not count towards the five.
  if (max_filled_cells_per_row(cells, 0) < 5) return std::nullopt;
  // unique drops only adjacent repeats, hence the sort before it.
  sort_indices(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return DetectedTable(cols, std::move(rows), std::move(cells), std::move(positions));
}

// Keeps one entry per group in the same order, so an index in the result is still the column
// index.
std::vector<std::vector<TextLine>> layout_item_groups(std::vector<std::vector<TextItem>> groups,
                                                      const PageRatios& word_gap_ratios) {
  std::vector<std::vector<TextLine>> out;
  out.reserve(groups.size());
  for (auto& group : groups) out.push_back(layout_item_group(std::move(group), word_gap_ratios, PageSet{}));
  return out;
}

// Lays out each column's items as lines and merges the lines' heights into row positions. A height
// is added only if none already kept is closer than `tolerance`, so level lines in different
// columns share a row.
ColumnLineGroups column_line_groups(std::span<const ColumnBounds> columns, std::span<const TextItem> items,
                                    std::uint32_t page, float tolerance, const IndexSet& excluded) {
  std::vector<std::vector<TextItem>> groups(columns.size());
  // Without columns there is no group 0 for the fallback below to write to.
  if (!columns.empty())
    for (std::size_t i = 0; i < items.size(); ++i) {
      const TextItem& t = items[i];
      if (t.page != page || excluded.contains(i)) continue;
      const ColumnPick pick = pick_column(t, columns);
      if (pick.overlapping >= 2) continue;
      // Items lying over several columns were skipped above; one that overlaps none goes to the
      // first column.
      groups[pick.column.value_or(0)].push_back(t);
    }
  ColumnLineGroups out;
  out.lines = layout_item_groups(std::move(groups), PageRatios{});
  for (const auto& lines : out.lines)
    for (const TextLine& line : lines)
      if (std::none_of(out.ys.begin(), out.ys.end(), [&](float y) { return std::fabs(y - line.y) < tolerance; }))
        out.ys.push_back(line.y);
  sort_falling(out.ys);
  return out;
}

// Adds to `set` the indexes of items that rotated_item_spans_rows accepts. `own` is the first row
// near the item's key and may stay empty.
void collect_spanning_rotated_items(std::span<const TextItem> items, std::uint32_t page, std::span<const float> row_ys,
                                    float tolerance, IndexSet& set) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if (t.page != page) continue;
    const float key = t.line_key();
    std::optional<std::size_t> own;
    for (std::size_t r = 0; r < row_ys.size() && !own; ++r)
      if (std::fabs(row_ys[r] - key) < tolerance) own = r;
    if (rotated_item_spans_rows(t, row_ys, own)) set.insert(i);
  }
}

std::optional<DetectedTable> column_based_table(std::span<const TextItem> items, std::uint32_t page) {
  std::vector<ColumnBounds> cols = detect_columns(items, page, false);
  // The minimum of four applies to the columns as detected; a header split cannot rescue a smaller
  // set.
  if (cols.size() < 4) return std::nullopt;
  if (auto refined = refine_columns_from_header(items, page, cols)) cols = std::move(*refined);

  IndexSet rotated;
  ColumnLineGroups groups = column_line_groups(cols, items, page, 5.0f, rotated);
  // Row positions are needed to tell which items span rows, yet those items may have shaped the
  // positions. So the first pass excludes nothing, and a second one without the spanning items
  // replaces it.
  collect_spanning_rotated_items(items, page, groups.ys, 5.0f, rotated);
  if (!rotated.empty()) groups = column_line_groups(cols, items, page, 5.0f, rotated);
  if (columns_look_like_newspaper(groups.lines, cols)) return std::nullopt;
  if (groups.ys.size() < 3 || groups.ys.size() > 40) return std::nullopt;

  std::vector<float> ys = std::move(groups.ys);
  CellGrid cells(ys.size(), std::vector<std::string>(cols.size()));
  std::vector<std::vector<const TextItem*>> previous(ys.size(), std::vector<const TextItem*>(cols.size(), nullptr));
  std::vector<std::size_t> recorded;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if (t.page != page) continue;
    const ColumnPick pick = pick_column(t, cols);
    // Stricter than the grouping: an item that overlaps no column may have added a row position
    // but gets no cell.
    if (pick.overlapping != 1 || rotated.contains(i)) continue;
    const float key = t.line_key();
    std::optional<std::size_t> row;
    for (std::size_t r = 0; r < ys.size() && !row; ++r)
      if (std::fabs(ys[r] - key) < 5.0f) row = r;
    if (!row) continue;
    append_item_to_cell(cells[*row][*pick.column], previous[*row][*pick.column], t, t.text);
    recorded.push_back(i);
  }
  // Comes before the counts below, so a folded marker row does not weigh on them; `ys` shrinks
  // along with the grid.
  fold_marker_rows(cells, ys);

  const std::size_t rows = cells.size();
  std::size_t filled = 0, multi = 0, long_cells = 0, bytes = 0;
  std::vector<std::size_t> per_column(cols.size(), 0);
  for (const auto& row : cells) {
    std::size_t in_row = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = trim_white_space(row[c]);
      if (t.empty()) continue;
      ++in_row, ++per_column[c], bytes += t.size();
      if (t.size() >= 81) ++long_cells;
    }
    filled += in_row;
    if (in_row >= 2) ++multi;
  }
  // With 10 rows and 5 columns, at least 8 of the 50 cells must be filled.
  const float fill = static_cast<float>(filled) / static_cast<float>(rows * cols.size());
  if (rows == 0 || fill < 0.15f) return std::nullopt;
  if (2 * multi < rows) return std::nullopt;
  if (filled > 0) {
    const float n = static_cast<float>(filled);
    // From here on, long cells and sentences speak for prose; the averages are over filled cells
    // only.
    if (static_cast<float>(bytes) / n > 40.0f) return std::nullopt;
    if (static_cast<float>(long_cells) / n > 0.1f) return std::nullopt;
    if (static_cast<float>(count_sentence_like_cells(cells)) / n > 0.15f) return std::nullopt;
  }
  // If one column holds most of the text, say 20 of 30 filled cells, the others are too thin to
  // make a table.
  if (static_cast<float>(*std::max_element(per_column.begin(), per_column.end())) > 0.6f * static_cast<float>(filled))
    return std::nullopt;

  auto log = logger(kTablesLog);
  if (log->should_log(spdlog::level::debug))
    log->debug("column-based table: {} cols x {} rows, fill={:.0f}%, multi_col_rows={}", cols.size(), rows,
               fill * 100.0f, multi);
  std::vector<float> lefts;
  lefts.reserve(cols.size());
  for (const ColumnBounds& c : cols) lefts.push_back(c.left);
  return DetectedTable(std::move(lefts), std::move(ys), std::move(cells), std::move(recorded));
}

}  // namespace pdf_kestrel
