/*
 * Turns the text items of one page into a grid of cell strings between given column and row edges,
 * and answers small questions about finished grids. Raw edge positions can be thinned with
 * `merge_close_edges`; `assign_items_to_grid` then picks a cell for each item by its centre and
 * line key, and joins the items of a cell into text. Column edges must ascend and row edges
 * descend, so the ascending output of the merge needs reversing before it serves as row edges.
 * Item indices are kept ascending, which the overlap test between two tables depends on.
 */
#include "pdf_kestrel/tables/detected_table.h"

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
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/text_kinds.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

// The flag is read from the member `cells`, since `cells_` has already been moved from; `cells`
// must therefore stay declared before `is_contents_list`. It is computed once, so later edits to
// the cells leave it as it was.
DetectedTable::DetectedTable(std::vector<float> column_xs_, std::vector<float> row_ys_, CellGrid cells_,
                             std::vector<std::size_t> item_indices_)
    : column_xs(std::move(column_xs_)),
      row_ys(std::move(row_ys_)),
      cells(std::move(cells_)),
      item_indices(std::move(item_indices_)),
      is_contents_list(is_contents_table(cells)) {}

bool tables_share_item(const DetectedTable& a, const DetectedTable& b) {
  // Both lists ascend.
  std::size_t i = 0, j = 0;
  while (i < a.item_indices.size() && j < b.item_indices.size()) {
    if (a.item_indices[i] == b.item_indices[j]) return true;
    // Stepping past the smaller index is enough because neither list can return to it: {1, 4, 9}
    // and {2, 4} step to 4 against 2, then to 4 against 4. An unsorted list could miss a shared
    // item.
    if (a.item_indices[i] < b.item_indices[j]) ++i;
    else ++j;
  }
  return false;
}

// Each value is compared with the last one kept, not with its neighbour, so a chain of close
// values does not collapse into one: 0, 2, 4, 6 with tolerance 3 gives 0, 4. The lowest of a group
// stands for it, not the mean.
std::vector<float> merge_close_edges(std::span<const float> values, float tolerance) {
  std::vector<float> sorted(values.begin(), values.end());
  // Plain `<` is no valid sort order once a NaN is present. The negated test below keeps a NaN,
  // and also the value after it.
  std::sort(sorted.begin(), sorted.end(), total_less);
  std::vector<float> kept;
  for (float v : sorted)
    if (kept.empty() || !(std::fabs(v - kept.back()) <= tolerance)) kept.push_back(v);
  return kept;
}

bool rotated_item_spans_rows(const TextItem& item, std::span<const float> positions,
                             std::optional<std::size_t> own_row) {
  // `fmod` keeps the sign, so -90 has to be shifted to 270 to count as upright text.
  float r = std::fmod(item.rotation, 360.0f);
  if (r < 0) r += 360.0f;
  if (!((r > 45 && r < 135) || (r > 225 && r < 315))) return false;
  // With y 100, height 50 and positions 140, 125, 110, own row 1 leaves 140 and 110 between 102
  // and 148: two other rows, so the item spans.
  std::size_t inside = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (own_row && *own_row == i) continue;
    const float p = positions[i];
    if (item.y + 2.0f < p && p < item.y + item.height - 2.0f) ++inside;
  }
  return inside >= 2;
}

std::vector<float> collect_edge_midpoints(std::span<const float> edges) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) out.push_back((edges[i] + edges[i + 1]) * 0.5f);
  return out;
}

namespace {

// The centre x by which each item of the page is placed in a column: its own, or for a
// piece of a number drawn glyph group by glyph group ("7" "," "538" "," "738"), the centre
// of the whole run of figures and separators that touch on its line, so no column edge
// falls inside one number. Words are left to their own centres: text running on into the
// next cell can touch it too.
std::vector<float> placement_centres(std::span<const TextItem> items, std::uint32_t page) {
  std::vector<float> centres(items.size());
  std::vector<std::size_t> order;
  // Each item's token is read once: the runs below ask again which of them are figures.
  std::vector<NumberToken> tokens(items.size(), NumberToken::None);
  for (std::size_t i = 0; i < items.size(); ++i) {
    centres[i] = items[i].x + 0.5f * items[i].width;
    if (items[i].page != page || items[i].rotation != 0) continue;
    tokens[i] = number_token(items[i].text);
    if (tokens[i] != NumberToken::None) order.push_back(i);
  }
  // Runs are found by comparing neighbours only, so pieces of a number must end up adjacent:
  // higher y first, then left to right.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (total_order_key(items[a].y) != total_order_key(items[b].y)) return total_less(items[b].y, items[a].y);
    return total_less(items[a].x, items[b].x);
  });
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && glued_on_one_line(items[order[end - 1]], items[order[end]])) ++end;
    const bool figures = std::any_of(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                     order.begin() + static_cast<std::ptrdiff_t>(end),
                                     [&](std::size_t i) { return tokens[i] == NumberToken::Numeric; });
    // "7" at x 100, "," and "538" ending at 122 all get centre 111. A lone piece, or a run of
    // separators without figures, keeps its own centre.
    if (end - begin >= 2 && figures) {
      const TextItem &first = items[order[begin]], &last = items[order[end - 1]];
      const float centre = 0.5f * (first.x + last.x + last.width);
      for (std::size_t k = begin; k < end; ++k) centres[order[k]] = centre;
    }
    begin = end;
  }
  return centres;
}

}  // namespace

GridCells assign_items_to_grid(std::span<const TextItem> items, std::span<const float> column_edges,
                               std::span<const float> row_edges, std::uint32_t page) {
  GridCells out;
  if (column_edges.size() < 2 || row_edges.size() < 2) return out;
  const std::size_t ncols = column_edges.size() - 1, nrows = row_edges.size() - 1;
  const std::vector<float> row_centres = collect_edge_midpoints(row_edges);
  const std::vector<float> centres = placement_centres(items, page);
  std::vector<std::vector<const TextItem*>> grid(nrows * ncols);
  auto key = [](const TextItem& t) { return t.line_key(); };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& item = items[i];
    if (item.page != page) continue;
    const float cx = centres[i], k = key(item);
    std::optional<std::size_t> col, row;
    // The slack of 2 makes neighbouring columns overlap, and the first match wins: with edges 100,
    // 200, 300 a centre of 201 goes to column 0, one of 203 to column 1. Rows likewise favour the
    // upper one.
    for (std::size_t c = 0; c < ncols && !col; ++c)
      if (cx >= column_edges[c] - 2.0f && cx <= column_edges[c + 1] + 2.0f) col = c;
    for (std::size_t r = 0; r < nrows && !row; ++r)
      if (k >= row_edges[r + 1] - 2.0f && k <= row_edges[r] + 2.0f) row = r;
    // An item left out here appears neither in a cell nor in `item_indices`.
    if (!col || !row || rotated_item_spans_rows(item, row_centres, row)) continue;
    grid[*row * ncols + *col].push_back(&item);
    out.item_indices.push_back(i);
  }
  out.cells.assign(nrows, std::vector<std::string>(ncols));
  for (std::size_t r = 0; r < nrows; ++r)
    for (std::size_t c = 0; c < ncols; ++c) {
      std::vector<const TextItem*>& refs = grid[r * ncols + c];
      if (refs.empty()) continue;
      order_cell_items(refs);
      std::string text;
      // One shifted item is enough to hand the whole cell to `join_items_into_cell`.
      if (std::any_of(refs.begin(), refs.end(), [](const TextItem* t) { return t->script_shift != 0; })) {
        text = join_items_into_cell(refs);
      } else {
        const TextItem* previous = nullptr;
        for (const TextItem* t : refs) {
          const std::string_view s = trim_white_space(t->text);
          if (s.empty()) continue;
          // Touching pieces join without a blank, so "7" "," "538" reads "7,538". `previous` is
          // the last piece that had text; blank items do not break the adjacency.
          if (!text.empty() && !(previous && (is_cjk_line_wrap(*previous, *t) || glued_on_one_line(*previous, *t))))
            text += ' ';
          text += s;
          previous = t;
        }
      }
      // No blank inside brackets: "( a )" reads "(a)". What precedes a blank is the text
      // kept so far, so a run of blanks after "(" goes whole.
      std::string& cell = out.cells[r][c];
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
          const bool after_open = !cell.empty() && (cell.back() == '(' || cell.back() == '[' || cell.back() == '{');
          const bool before_close = i + 1 < text.size() && (text[i + 1] == ')' || text[i + 1] == ']' || text[i + 1] == '}');
          if (after_open || before_close) continue;
        }
        cell += text[i];
      }
    }
  return out;
}

// Resumes after the row last returned, passing over empty rows and blank first cells. The view
// points into that row's string, so it must not outlive it. Once the rows run out, each further
// call gives none.
std::optional<std::string_view> RowFirstCellStep::next() {
  while (row_ < rows_.size()) {
    const auto& row = rows_[row_++];
    if (row.empty()) continue;
    const std::string_view t = trim_white_space(row.front());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

void sort_indices(std::vector<std::size_t>& indices) { std::sort(indices.begin(), indices.end()); }

bool table_uses_set(const DetectedTable& table, const IndexSet& used) {
  return !used.empty() && std::any_of(table.item_indices.begin(), table.item_indices.end(),
                                      [&](std::size_t k) { return used.contains(k); });
}

// `start` is a floor: 2 with rows of 1 and 3 filled cells gives 3, with no rows 2. A cell holding
// only blanks counts as filled.
std::size_t max_filled_cells_per_row(const CellGrid& rows, std::size_t start) {
  std::size_t best = start;
  for (const auto& row : rows)
    best = std::max<std::size_t>(
        best, static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); })));
  return best;
}

std::size_t count_sentence_like(std::size_t count, std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // The length is in bytes after trimming, so accented letters weigh more than one. "See the notes
  // below." has 20 and is not counted.
  if (t.size() >= 21 && (t.back() == '.' || t.back() == '!' || t.back() == '?' || t.back() == ':')) return count + 1;
  return count;
}

std::size_t count_sentence_like_cells(const CellGrid& rows) {
  std::size_t count = 0;
  for (const auto& row : rows)
    for (const std::string& cell : row) count = count_sentence_like(count, cell);
  return count;
}

}  // namespace pdf_kestrel
