/*
 * Builds the tables of one page from the document's structure tree by joining the marked-content
 * references of its cells to the text items that carry the same ids. The items are indexed by id
 * once, and each structure table is then matched cell by cell into rows. Those rows always yield a
 * plain table whose columns follow the cell order. When rows are short and the first one does not
 * look like a heading, a second table is aligned by x position, and it replaces the plain one only
 * if a heading line is found above it. Item indices are positions in the caller's span, so that
 * span must stay the same throughout.
 */
#include "pdf_kestrel/tables/detect_struct.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

using McidIndex = std::unordered_map<std::uint64_t, std::vector<std::size_t>>;

// A negative item mcid names no marked content, so it matches no reference.
McidIndex build_mcid_index(std::span<const TextItem> items, std::uint32_t page) {
  // Several items may share one id, so each entry holds a list, in item order.
  McidIndex index;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if (t.page == page && t.mcid && *t.mcid >= 0) index[static_cast<std::uint64_t>(*t.mcid)].push_back(i);
  }
  return index;
}

// The result points into the index and is valid only as long as the index lives unchanged; null
// means that no item on the page has this id.
const std::vector<std::size_t>* mcid_item_indices(const McidIndex& index, std::uint64_t mcid) {
  const auto it = index.find(mcid);
  return it == index.end() ? nullptr : &it->second;
}

// One structure cell with what was found for it on the page. A cell without items stays in its row
// as an unmatched one, so that positions in the row are kept.
struct MatchedCell {
  std::string text;
  std::vector<std::size_t> indices;  // in the cell's text order
  // Empty when the cell is unmatched or when its items give only NaN; the same holds for top_y.
  std::optional<float> min_x;
  std::optional<float> top_y;
  bool matched() const { return !indices.empty(); }
};
using MatchedRow = std::vector<MatchedCell>;

// Folds that skip NaN; a NaN first value gives way to the next number.
void fold_min(std::optional<float>& acc, float v) {
  if (std::isnan(v)) return;
  if (!acc || std::isnan(*acc) || v < *acc) acc = v;
}
void fold_max(std::optional<float>& acc, float v) {
  if (std::isnan(v)) return;
  if (!acc || std::isnan(*acc) || v > *acc) acc = v;
}

bool has_ref_on_page(const StructCell& cell, std::uint32_t page) {
  return std::any_of(cell.refs.begin(), cell.refs.end(), [&](const MarkedContentRef& r) { return r.page == page; });
}

// Gathers the items of the cell's references on this page, puts them in order and joins their
// text. References to other pages are skipped, so a cell that runs over a page break gives each
// page its own part.
MatchedCell match_cell(std::span<const TextItem> items, const McidIndex& index, const StructCell& cell,
                       std::uint32_t page) {
  std::vector<std::pair<std::size_t, const TextItem*>> found;
  for (const MarkedContentRef& ref : cell.refs) {
    if (ref.page != page) continue;
    if (const auto* hits = mcid_item_indices(index, ref.mcid))
      for (std::size_t i : *hits) found.emplace_back(i, &items[i]);
  }
  MatchedCell out;
  // Must come before the loop, which builds both the text and the index list in this order.
  order_cell_items(found);
  const TextItem* previous = nullptr;
  for (const auto& [i, item] : found) {
    append_item_to_cell(out.text, previous, *item, item->text);
    out.indices.push_back(i);
    fold_min(out.min_x, item->x);
    fold_max(out.top_y, item->y);
  }
  return out;
}

// The smallest x of a cell's items (see `MatchedCell::min_x`).
std::optional<float> cell_items_min_x(const MatchedCell& cell) { return cell.min_x; }

std::size_t matched_count(const MatchedRow& row) {
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const MatchedCell& c) { return c.matched(); }));
}

// The row with the most cells that found items; the last on ties.
const MatchedRow& row_with_most_matched_cells(const std::vector<MatchedRow>& rows) {
  // The rows must not be empty, since the first one is the starting point.
  const MatchedRow* best = &rows.front();
  for (const MatchedRow& row : rows)
    if (matched_count(row) >= matched_count(*best)) best = &row;
  return *best;
}

std::vector<std::string> collect_struct_texts(const MatchedRow& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const MatchedCell& c : row) out.push_back(c.text);
  return out;
}

// The highest item in the row gives its y; a row without matched items gets 0.
float row_top_y(const MatchedRow& row) {
  std::optional<float> top;
  for (const MatchedCell& c : row)
    if (c.top_y) fold_max(top, *c.top_y);
  return top.value_or(0.0f);
}

void sort_unique(std::vector<std::size_t>& indices) {
  sort_indices(indices);
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

// Puts each cell in the column of its position in the row, whatever its x. Unmatched cells also
// keep their place, as empty text.
DetectedTable plain_candidate(const std::vector<MatchedRow>& rows, std::size_t max_cells, std::vector<float> column_x) {
  CellGrid cells;
  std::vector<float> ys;
  std::vector<std::size_t> indices;
  for (const MatchedRow& row : rows) {
    std::vector<std::string> texts = collect_struct_texts(row);
    // Short rows are padded with empty cells at the end, so each row is max_cells wide.
    texts.resize(max_cells);
    cells.push_back(std::move(texts));
    ys.push_back(row_top_y(row));
    for (const MatchedCell& c : row) indices.insert(indices.end(), c.indices.begin(), c.indices.end());
  }
  sort_unique(indices);
  return DetectedTable(std::move(column_x), std::move(ys), std::move(cells), std::move(indices));
}

// Common column positions: the lefts of the fullest row, then further lefts of any cell and
// the plain column xs, each at least 18 from those already taken.
std::vector<float> column_anchors(const std::vector<MatchedRow>& rows, std::size_t m, std::span<const float> column_x) {
  std::vector<float> anchors;
  for (const MatchedCell& c : row_with_most_matched_cells(rows))
    if (c.matched() && anchors.size() < m) anchors.push_back(cell_items_min_x(c).value_or(0.0f));
  if (anchors.size() < m) {
    std::vector<float> lefts;
    for (const MatchedRow& row : rows)
      for (const MatchedCell& c : row)
        if (c.matched()) lefts.push_back(cell_items_min_x(c).value_or(0.0f));
    // Sorted so that free places go to the leftmost new positions first. The plain column xs are
    // appended after the sort and are therefore tried last.
    std::stable_sort(lefts.begin(), lefts.end(), total_less);
    lefts.insert(lefts.end(), column_x.begin(), column_x.end());
    for (float v : lefts) {
      if (anchors.size() >= m) break;
      // The negated comparison makes a NaN position count as near, so it is not added. With
      // anchors 50 and 200 and m = 3, a left of 60 is skipped, 120 is taken, and the anchors
      // become 50, 120, 200.
      const bool near = std::any_of(anchors.begin(), anchors.end(), [&](float a) { return !(std::fabs(a - v) > 18.0f); });
      if (near) continue;
      anchors.push_back(v);
      // Sorted again after each addition, because align_positions matches by order and needs
      // anchors from left to right.
      std::stable_sort(anchors.begin(), anchors.end(), total_less);
    }
  }
  // Without a single matched cell the plain xs are the only source. If there are still fewer than
  // m, the last anchor is repeated, so that the column count equals that of the plain table.
  if (anchors.empty()) anchors.assign(column_x.begin(), column_x.end());
  while (!anchors.empty() && anchors.size() < m) anchors.push_back(anchors.back());
  return anchors;
}

// Places the matched cells of each row by their left edges instead of by their position, so a row
// that lacks a middle cell leaves that column blank rather than shifting its later cells to the
// left.
DetectedTable aligned_candidate(const std::vector<MatchedRow>& rows, std::vector<float> anchors) {
  const std::size_t m = anchors.size();
  CellGrid cells;
  std::vector<float> ys;
  std::vector<std::size_t> indices;
  for (const MatchedRow& row : rows) {
    std::vector<const MatchedCell*> sel;
    std::vector<float> lefts;
    // Both lists grow together: entry k of lefts belongs to entry k of sel, and the assignment
    // below is read by the same k.
    for (const MatchedCell& c : row)
      if (c.matched()) sel.push_back(&c), lefts.push_back(cell_items_min_x(c).value_or(0.0f));
    const std::vector<std::size_t> assign = align_positions(lefts, anchors);
    std::vector<std::string> texts(m);
    for (std::size_t k = 0; k < std::min(sel.size(), assign.size()); ++k) {
      std::string& target = texts[assign[k]];
      if (!sel[k]->text.empty()) {
        if (!target.empty()) target += ' ';
        target += sel[k]->text;
      }
      indices.insert(indices.end(), sel[k]->indices.begin(), sel[k]->indices.end());
    }
    cells.push_back(std::move(texts));
    ys.push_back(row_top_y(row));
  }
  sort_unique(indices);
  return DetectedTable(std::move(anchors), std::move(ys), std::move(cells), std::move(indices));
}

// Items whose y is within 5 of the line's y. That y comes from the first item put on the line and
// does not move as others join.
struct HeaderLine {
  float y = 0;
  std::vector<std::pair<std::size_t, const TextItem*>> items;
};

// A header drawn outside the structure: up to three lines just above the first row whose
// items fall one per column; on success it becomes the table's first row.
bool take_header_above(std::span<const TextItem> items, std::uint32_t page, DetectedTable& table) {
  const std::vector<float>& a = table.column_xs;
  const std::size_t m = a.size();
  const float top = table.row_ys.front();
  // Column positions are left edges, so the right side gets the larger margin to take in items
  // that start well inside the last column.
  const float left = a.front() - 25.0f, right = a.back() + 120.0f;
  const std::set<std::size_t> covered(table.item_indices.begin(), table.item_indices.end());
  std::vector<HeaderLine> lines;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    // Any item of the page may be the header, marked or not; other pages' items never are.
    if (t.page != page || covered.contains(i) || trim_white_space(t.text).empty()) continue;
    // Page y grows upwards, so larger values lie above the first row.
    if (!(t.y > top && t.y <= top + 90.0f && t.x >= left && t.x <= right)) continue;
    auto line = std::find_if(lines.begin(), lines.end(), [&](const HeaderLine& l) { return std::fabs(l.y - t.y) < 5.0f; });
    if (line == lines.end()) lines.push_back({t.y, {}}), line = lines.end() - 1;
    line->items.emplace_back(i, &t);
  }
  if (lines.empty()) return false;
  // align_positions expects the items of a line from left to right.
  for (HeaderLine& l : lines)
    std::stable_sort(l.items.begin(), l.items.end(), [](const auto& p, const auto& q) { return total_less(p.second->x, q.second->x); });
  // The nearest line comes first; the distance checks below start there and work upwards.
  std::stable_sort(lines.begin(), lines.end(), [](const HeaderLine& p, const HeaderLine& q) { return total_less(p.y, q.y); });

  if (!(lines.front().y - top <= 35.0f)) return false;
  std::vector<const HeaderLine*> taken{&lines.front()};
  for (std::size_t k = 1; k < lines.size() && taken.size() < 3; ++k) {
    if (!(lines[k].y - taken.back()->y <= 25.0f)) break;
    taken.push_back(&lines[k]);
  }

  struct Record {
    std::vector<std::string> texts;
    float y = 0;
    std::vector<std::size_t> indices;
    std::set<std::size_t> columns;
  };
  std::vector<Record> records;
  for (const HeaderLine* line : taken) {
    // With more items than columns they cannot fall one per column, and align_positions would
    // leave some out.
    if (line->items.size() > m) return false;
    std::vector<float> xs;
    for (const auto& [i, t] : line->items) xs.push_back(t->x);
    const std::vector<std::size_t> placed = align_positions(xs, a);
    if (placed.size() != xs.size()) return false;
    Record r{std::vector<std::string>(m), line->y, {}, {}};
    for (std::size_t k = 0; k < placed.size(); ++k) {
      std::string& cell = r.texts[placed[k]];
      const std::string_view text = trim_white_space(line->items[k].second->text);
      if (!cell.empty()) cell += ' ';
      cell += text;
      r.indices.push_back(line->items[k].first);
      r.columns.insert(placed[k]);
    }
    records.push_back(std::move(r));
  }
  std::set<std::size_t> used;
  for (const Record& r : records) used.insert(r.columns.begin(), r.columns.end());
  // The nearest line must reach two columns, and all lines together must fill each column, or all
  // but one from five columns on: 4 of 4, but 5 of 6.
  if (records.front().columns.size() < 2 || used.size() < (m < 5 ? m : m - 1)) return false;

  std::vector<std::string> header(m);
  float y = records.front().y;
  // The records run from the nearest line upwards, so they are walked backwards to read from the
  // top: "Unit" above "price" becomes "Unit price".
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    for (std::size_t c = 0; c < m; ++c) {
      if (r->texts[c].empty()) continue;
      if (!header[c].empty()) header[c] += ' ';
      header[c] += r->texts[c];
    }
    y = std::max(y, r->y);
    table.item_indices.insert(table.item_indices.end(), r->indices.begin(), r->indices.end());
  }
  // Cells and row_ys are parallel, so both get the new row at the front.
  table.cells.insert(table.cells.begin(), std::move(header));
  table.row_ys.insert(table.row_ys.begin(), y);
  // The contents-list flag stays as the candidate's cells decided it.
  sort_unique(table.item_indices);
  return true;
}

// Collects the table's rows on this page, matches their cells, and returns the plain or the
// aligned table. Fewer than two rows or two columns, or too few matched cells, give nullopt.
std::optional<DetectedTable> struct_table_on_page(std::span<const TextItem> items, const McidIndex& index,
                                                  const StructTable& table, std::uint32_t page) {
  auto log = logger(kDetectStructLog);
  const bool debug = log->should_log(spdlog::level::debug);
  // Rows without a reference to this page are left out, so a table over several pages yields only
  // its local part. The pointers refer to the caller's table.
  std::vector<const StructRow*> on_page;
  for (const StructRow& row : table.rows)
    if (std::any_of(row.cells.begin(), row.cells.end(), [&](const StructCell& c) { return has_ref_on_page(c, page); }))
      on_page.push_back(&row);
  if (debug)
    log->debug("page {}: struct table has {} rows on this page (from {} total)", page, on_page.size(), table.rows.size());
  if (on_page.size() < 2) return std::nullopt;
  std::size_t max_cells = 0;
  for (const StructRow* row : on_page) max_cells = std::max(max_cells, row->cells.size());
  if (max_cells < 2) return std::nullopt;

  std::vector<MatchedRow> rows;
  std::size_t counted = 0, matched = 0;
  for (const StructRow* row : on_page) {
    MatchedRow out;
    for (const StructCell& cell : row->cells) {
      ++counted;
      out.push_back(match_cell(items, index, cell, page));
      if (out.back().matched()) ++matched;
    }
    rows.push_back(std::move(out));
  }
  const float ratio = counted == 0 ? 0.0f : static_cast<float>(matched) / static_cast<float>(counted);
  if (debug)
    log->debug("page {}: struct table {}x{}, {}/{} cells matched ({:.0f}%)", page, on_page.size(), max_cells, matched,
               counted, ratio * 100.0f);
  // At least 30 percent of the cells must have found items: 3 of 10 pass, 2 of 10 do not. Only
  // cells present in the structure are counted, not the padding of short rows.
  if (counted == 0 || ratio < 0.3f) return std::nullopt;

  const bool is_short =
      std::any_of(rows.begin(), rows.end(), [&](const MatchedRow& r) { return matched_count(r) < max_cells; });
  const auto& first = on_page.front()->cells;
  const auto headers =
      static_cast<std::size_t>(std::count_if(first.begin(), first.end(), [](const StructCell& c) { return c.header; }));
  // The first row passes as a heading when at least half of its cells are marked as header, so 2
  // of 4 is enough and no search above the table follows.
  const bool not_head = 2 * headers < first.size();

  // A column takes the left edge of its first matched cell from the top, and stays at 0 if no row
  // has one.
  std::vector<float> column_x(max_cells, 0.0f);
  for (std::size_t c = 0; c < max_cells; ++c)
    for (const MatchedRow& row : rows)
      if (c < row.size() && row[c].matched()) {
        column_x[c] = cell_items_min_x(row[c]).value_or(0.0f);
        break;
      }

  // Gets a copy of column_x, which is needed again for the anchors. This table is the result
  // unless the aligned one gains a heading.
  DetectedTable plain = plain_candidate(rows, max_cells, column_x);
  if (is_short && not_head) {
    DetectedTable aligned = aligned_candidate(rows, column_anchors(rows, max_cells, column_x));
    if (!aligned.cells.empty() && aligned.column_xs.size() >= 3 && take_header_above(items, page, aligned)) return aligned;
  }
  return plain;
}

}  // namespace

std::vector<DetectedTable> detect_struct_tables(std::span<const TextItem> items, std::span<const StructTable> tables,
                                                std::uint32_t page) {
  std::vector<DetectedTable> out;
  if (tables.empty()) return out;
  // Built once and shared by all tables; results follow the order of the tables.
  const McidIndex index = build_mcid_index(items, page);
  for (const StructTable& table : tables)
    if (auto found = struct_table_on_page(items, index, table, page)) out.push_back(std::move(*found));
  return out;
}

// Gives each value its own anchor, in the same order and with the smallest sum of distances. Both
// lists should run from left to right. Values 52 and 210 against anchors 50, 120 and 200 give 0
// and 2, at a cost of 2 + 10 = 12.
std::vector<std::size_t> align_positions(std::span<const float> values, std::span<const float> anchors) {
  const std::size_t n = values.size(), m = anchors.size();
  std::vector<std::size_t> out;
  if (n == 0 || m == 0) return out;
  // No choice is left when there are at least as many values as anchors. The result then has only
  // m entries, and callers must not index it by the number of values.
  if (n >= m) {
    for (std::size_t j = 0; j < m; ++j) out.push_back(j);
    return out;
  }
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::size_t w = m + 1;
  std::vector<float> cost((n + 1) * w, kInf);
  std::vector<bool> placed((n + 1) * w, false);
  // Entry (i, j) is the cheapest way to put the first i values on the first j anchors. Placing no
  // values costs nothing; the rest start at infinity, which remains where there are more values
  // than anchors.
  for (std::size_t j = 0; j <= m; ++j) cost[j] = 0;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const float skip = cost[i * w + j - 1];
      const float take = cost[(i - 1) * w + j - 1] + std::fabs(values[i - 1] - anchors[j - 1]);
      // On a tie the later anchor wins: a value of 100 between anchors 90 and 110 goes to 110.
      if (skip >= take) {
        cost[i * w + j] = take;
        placed[i * w + j] = true;
      } else {
        cost[i * w + j] = skip;
      }
    }
  std::size_t i = n;
  // Walks back from the last anchor, moving to the previous value whenever one was placed here.
  // The columns come out from right to left, hence the reversal at the end.
  for (std::size_t j = m; j >= 1 && i > 0; --j)
    if (placed[i * w + j]) {
      out.push_back(j - 1);
      --i;
    }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace pdf_kestrel
