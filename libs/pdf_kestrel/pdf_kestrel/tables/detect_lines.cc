#include "pdf_kestrel/tables/detect_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_lines_internal.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace detect_lines_internal;

// ---- the detector ----

namespace {

// How deep searches of parts of a page may nest before the independent-grid step stops
// searching again.
constexpr int kMaxGridDepth = 8;

bool drawn_line_overlaps_box(const DrawnLine& l, const TextAnchorTable& t) {
  return std::fmax(l.x1, l.x2) >= t.x0 - 6.0f && std::fmin(l.x1, l.x2) <= t.x1 + 6.0f &&
         std::fmax(l.y1, l.y2) >= t.y0 - 2.0f && std::fmin(l.y1, l.y2) <= t.y1 + 2.0f;
}

bool shares_item_with_any(const DetectedTable& t, std::span<const DetectedTable> others) {
  return std::any_of(others.begin(), others.end(), [&](const DetectedTable& o) { return tables_share_item(t, o); });
}

// A table ruled only horizontally whose columns come from the alignment of its text.
std::optional<DetectedTable> text_column_table(std::span<const TextItem> items, std::span<const RuleSegment> horizontal,
                                               std::span<const RuleSegment> vertical, std::uint32_t page) {
  const std::vector<RuleSegment> M = merge_rule_segments(horizontal);
  if (M.size() < 4 || rules_evenly_spaced(M)) return std::nullopt;
  std::vector<float> sorted;
  for (const RuleSegment& r : M) sorted.push_back(r.position);
  std::stable_sort(sorted.begin(), sorted.end(), [](float a, float b) { return total_less(b, a); });
  std::vector<float> P;
  for (float v : sorted)
    if (P.empty() || std::fabs(v - P.back()) > 2.0f) P.push_back(v);
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < P.size(); ++i) gaps.push_back(P[i] - P[i + 1]);
  if (!gaps.empty()) {
    std::vector<float> ascending = gaps;
    std::stable_sort(ascending.begin(), ascending.end(), total_less);
    const float g = ascending[ascending.size() / 2];
    if (g > 0 && ascending.back() > 2.5f * g) return std::nullopt;
  }
  for (std::size_t i = 0; i + 3 < P.size(); ++i)
    if (gaps_even(std::span<const float>(gaps).subspan(i, 3))) return std::nullopt;
  const RuleBox rules = rule_box(M);
  const float x0 = rules.x_min, x1 = rules.x_max, width = x1 - x0;
  if (!(width >= 100.0f)) return std::nullopt;
  std::vector<float> crossing;
  auto step = find_rule_overlapping_box(vertical, RuleBox{x0, x1, P.back(), P.front()});
  while (const RuleSegment* v = step.next()) crossing.push_back(v->position);
  if (merge_close_edges(crossing, 3.0f).size() >= 2) return std::nullopt;
  if (std::count_if(M.begin(), M.end(), [&](const RuleSegment& r) { return r.length() >= 0.8f * width; }) < 2)
    return std::nullopt;
  const std::vector<RuleTextLine> L = text_lines_in_rule_box(items, M, page);
  if (L.size() < 3 || L.size() > 30 || L.size() > 2 * P.size() + 2) return std::nullopt;
  const std::optional<std::vector<float>> starts = columns_from_text_lines(L);
  if (!starts || starts->size() < 4 || starts->size() > 25 || !(starts->back() - starts->front() >= 0.6f * width))
    return std::nullopt;
  const std::vector<float>& C = *starts;
  const std::size_t threshold = (3 * C.size() + 3) / 4;
  std::size_t aligned = 0;
  for (const RuleTextLine& line : L) {
    std::vector<std::size_t> hit;
    for (const auto& [index, item] : line.items) hit.push_back(*nearest_boundary_index(*item, C));
    sort_unique(hit);
    if (hit.size() >= threshold) ++aligned;
  }
  if (aligned < 2) return std::nullopt;
  std::vector<float> bounds{std::fmin(C.front(), x0)};
  const std::vector<float> mids = collect_edge_midpoints(C);
  bounds.insert(bounds.end(), mids.begin(), mids.end());
  bounds.push_back(std::fmax(C.back(), x1));

  std::vector<float> line_ys;
  for (const RuleTextLine& line : L) line_ys.push_back(line.y);
  CellGrid cells(L.size(), std::vector<std::string>(C.size()));
  std::vector<std::vector<const TextItem*>> previous(L.size(), std::vector<const TextItem*>(C.size(), nullptr));
  std::vector<std::size_t> covered;
  for (std::size_t r = 0; r < L.size(); ++r)
    for (const auto& [index, item] : L[r].items) {
      if (rotated_item_spans_rows(*item, line_ys, r)) continue;
      const std::size_t c = *nearest_boundary_index(*item, C);
      append_item_to_cell(cells[r][c], previous[r][c], *item, item->text);
      covered.push_back(index);
    }
  sort_unique(covered);
  std::size_t digits = 0, filled = 0;
  for (std::size_t r = 1; r < cells.size(); ++r)
    for (const std::string& cell : cells[r]) {
      if (cell.empty()) continue;
      ++filled;
      if (has_ascii_digit(cell)) ++digits;
    }
  if (digits < std::min<std::size_t>(C.size(), 3) || 4 * digits < std::max<std::size_t>(filled, 1))
    return std::nullopt;
  return DetectedTable(std::move(bounds), std::move(line_ys), std::move(cells), std::move(covered));
}

// Column edges where many horizontal rules begin or end, for a page without column rules.
std::optional<std::vector<float>> columns_from_rule_ends(std::span<const RuleSegment> horizontal) {
  std::vector<float> ends;
  for (const RuleSegment& r : horizontal) {
    ends.push_back(r.start);
    ends.push_back(r.end);
  }
  const std::vector<float> candidates = merge_close_edges(ends, 5.0f);
  if (candidates.size() < 3) return std::nullopt;
  std::set<std::int32_t> rows;
  for (const RuleSegment& r : horizontal) rows.insert(saturating_round(r.position * 10.0f));
  if (rows.size() < 2) return std::nullopt;
  const std::size_t threshold = (rows.size() + 1) / 2;
  std::vector<float> edges;
  for (float x : candidates) {
    std::set<std::int32_t> touching;
    for (const RuleSegment& r : horizontal)
      if (std::fabs(r.start - x) < 5.0f || std::fabs(r.end - x) < 5.0f)
        touching.insert(saturating_round(r.position * 10.0f));
    if (touching.size() >= threshold) edges.push_back(x);
  }
  if (edges.size() < 3) return std::nullopt;
  return edges;
}

// In a boxed grid a cell that no rule separates from the one above is one cell with it (a
// row label set against the middle of the rows it spans, a header over two header rows):
// its text moves up to the top of the merged cell. Rows run top first; a row marked in
// `line_bands` is read line by line and neither gives nor takes text.
void lift_into_merged_cells(CellGrid& cells, std::span<const float> column_edges, std::span<const float> row_edges,
                            std::span<const RuleSegment> horizontal, const std::vector<bool>& line_bands) {
  auto by_lines = [&](std::size_t r) { return r < line_bands.size() && line_bands[r]; };
  for (std::size_t r = cells.size(); r-- > 1;)
    for (std::size_t c = 0; c < cells[r].size() && c + 1 < column_edges.size(); ++c) {
      if (by_lines(r) || by_lines(r - 1)) break;
      if (cells[r][c].empty() || c >= cells[r - 1].size()) continue;
      const float mid = 0.5f * (column_edges[c] + column_edges[c + 1]), y = row_edges[r];
      const bool ruled = std::any_of(horizontal.begin(), horizontal.end(), [&](const RuleSegment& h) {
        return std::fabs(h.position - y) <= 3.0f && h.start <= mid && h.end >= mid;
      });
      if (ruled) continue;
      std::string& above = cells[r - 1][c];
      if (!above.empty()) above += ' ';
      above += cells[r][c];
      cells[r][c].clear();
    }
}

// Likewise a cell that no column rule separates from the one on its left, in a row where
// that column rule breaks off (it is drawn in other rows), is one cell with it (a group
// heading over some of the columns): its text moves to the first column of the merged
// cell. A column rule drawn in no row at all separates nothing here.
// Whether the column rule at `edge` breaks off in rule row `r` while it is drawn in other
// rows of the grid: the cells on either side of it are one there.
class ColumnRuleBreaks {
 public:
  ColumnRuleBreaks(std::span<const float> column_edges, std::span<const float> row_edges,
                   std::span<const RuleSegment> vertical)
      : column_edges_(column_edges), row_edges_(row_edges), vertical_(vertical) {}
  bool operator()(std::size_t edge, std::size_t r) const {
    if (r + 1 >= row_edges_.size()) return false;
    const float lo = std::fmin(row_edges_[r], row_edges_[r + 1]), hi = std::fmax(row_edges_[r], row_edges_[r + 1]);
    const float top = std::fmax(row_edges_.front(), row_edges_.back());
    const float bottom = std::fmin(row_edges_.front(), row_edges_.back());
    return !ruled(edge, lo, hi) && ruled(edge, bottom, top);
  }

 private:
  bool ruled(std::size_t edge, float lo, float hi) const {
    return std::any_of(vertical_.begin(), vertical_.end(), [&](const RuleSegment& v) {
      return std::fabs(v.position - column_edges_[edge]) <= 3.0f && v.start < hi - 1.0f && v.end > lo + 1.0f;
    });
  }
  std::span<const float> column_edges_, row_edges_;
  std::span<const RuleSegment> vertical_;
};

void shift_into_merged_columns(CellGrid& cells, std::span<const float> column_edges, std::span<const float> row_edges,
                               std::span<const RuleSegment> vertical) {
  const ColumnRuleBreaks breaks(column_edges, row_edges, vertical);
  for (std::size_t r = 0; r < cells.size() && r + 1 < row_edges.size(); ++r)
    for (std::size_t c = 1; c < cells[r].size() && c + 1 < column_edges.size(); ++c) {
      if (cells[r][c].empty()) continue;
      std::size_t to = c;
      while (to > 0 && cells[r][to - 1].empty() && breaks(to, r)) --to;
      if (to != c) cells[r][to] = std::move(cells[r][c]), cells[r][c].clear();
    }
}

// A top rule row holding one title in a cell merged over at least half of the columns, over
// a row that names each of those columns, is the table's caption band ("Dec-2015" over
// "Pax | RPK | …"): the other texts of that band (a header over the rows below, a header set
// higher in its own box) start the header cells of their columns below, so the title is left
// alone in the top row for the markdown to write as the caption. Several such titles are
// group headings and stay a row, and so does a short label ("JAL" over its carrier's columns).
void fold_caption_band(CellGrid& cells, std::span<const float> column_edges, std::span<const float> row_edges,
                       std::span<const RuleSegment> vertical) {
  if (cells.size() < 3 || cells[0].size() < 4 || cells[1].size() != cells[0].size()) return;
  const std::size_t cols = cells[0].size();
  const ColumnRuleBreaks breaks(column_edges, row_edges, vertical);
  std::optional<std::size_t> title;
  for (std::size_t c = 0; c < cols; ++c) {
    if (cells[0][c].empty()) continue;
    std::size_t end = c + 1;
    while (end < cols && end + 1 < column_edges.size() && cells[0][end].empty() && breaks(end, 0)) ++end;
    if (end - c == 1) continue;
    if (title || 2 * (end - c) < cols) return;
    for (std::size_t k = c; k < end; ++k)
      if (cells[1][k].empty()) return;
    title = c;
  }
  if (!title || !reads_as_table_title(cells[0][*title])) return;
  for (std::size_t c = 0; c < cols; ++c) {
    if (c == *title || cells[0][c].empty()) continue;
    cells[1][c] = cells[1][c].empty() ? std::move(cells[0][c]) : cells[0][c] + ' ' + cells[1][c];
    cells[0][c].clear();
  }
}

struct LegacyInput {
  std::span<const TextItem> items;
  std::span<const RuleSegment> horizontal, vertical;
  std::span<const DrawnLine> lines;  // all given, for the count the debug message prints
  std::uint32_t page = 0;
  std::span<const DetectedTable> independent;
};

// The one grid over every rule of the page.
std::optional<DetectedTable> legacy_grid(const LegacyInput& in) {
  const auto log = logger(kDetectLinesLog);
  const std::uint32_t page = in.page;
  const std::size_t nh = in.horizontal.size(), nv = in.vertical.size();
  const bool from_vertical = nv >= 2;
  std::vector<float> column_edges;
  if (from_vertical) {
    std::vector<float> xs;
    for (const RuleSegment& v : in.vertical) xs.push_back(v.position);
    column_edges = merge_close_edges(xs, 3.0f);
  } else {
    std::optional<std::vector<float>> edges = columns_from_rule_ends(in.horizontal);
    if (!edges) return std::nullopt;
    column_edges = std::move(*edges);
  }
  if (log->should_log(spdlog::level::debug)) {
    const auto on_page = std::count_if(in.lines.begin(), in.lines.end(), [&](const DrawnLine& l) { return l.page == page; });
    log->debug("detect_lines p{}: {} horiz, {} vert lines (of {} total on page){}", page, nh, nv, on_page,
               from_vertical ? "" : " — columns from horizontal segments");
  }
  std::vector<float> ys;
  for (const RuleSegment& h : in.horizontal) ys.push_back(h.position);
  std::vector<float> row_edges = merge_close_edges(ys, 3.0f);
  log->debug("detect_lines p{}: {} row edges, {} col edges after snap", page, row_edges.size(), column_edges.size());
  if (row_edges.size() < 3 || column_edges.size() < 3) return std::nullopt;
  // Beyond 21 columns only a grid of column rules whose rule rows each hold several text
  // lines, re-rowed by those lines below (a statistics sheet ruled every few rows).
  const bool grouped_rows = text_lines_in_rule_box(in.items, in.horizontal, page).size() >= 2 * (row_edges.size() - 1);
  const bool wide = from_vertical && grouped_rows && column_edges.size() >= 22 && column_edges.size() <= 41;
  if ((column_edges.size() >= 22 && !wide) || row_edges.size() >= 81) {
    log->debug("detect_lines p{}: rejected — too many edges ({}x{})", page, row_edges.size(), column_edges.size());
    return std::nullopt;
  }
  const float x0 = column_edges.front(), x1 = column_edges.back(), width = x1 - x0;
  const float y0 = row_edges.front(), y1 = row_edges.back(), height = std::fabs(y1 - y0);
  if (!(width >= 50.0f) || !(height >= 20.0f)) return std::nullopt;
  if (width > 500.0f && height > 700.0f && nh < 5 && nv < 5) {
    log->debug("detect_lines p{}: rejected — page-spanning frame ({:.0f}×{:.0f}, {} h + {} v)", page, width, height, nh,
               nv);
    return std::nullopt;
  }
  auto count_longer = [](std::span<const RuleSegment> rules, float limit) {
    return static_cast<std::size_t>(
        std::count_if(rules.begin(), rules.end(), [&](const RuleSegment& r) { return r.length() > limit; }));
  };
  const std::size_t spanning_h = count_longer(in.horizontal, 0.5f * width);
  const std::size_t partial_h = count_longer(in.horizontal, 0.15f * width);
  if (spanning_h < 3 && partial_h < 6) {
    log->debug("detect_lines p{}: rejected — {} spanning + {} partial H lines", page, spanning_h, partial_h);
    return std::nullopt;
  }
  std::size_t spanning_v = 0;
  if (from_vertical) {
    spanning_v = count_longer(in.vertical, 0.3f * height);
    const std::size_t partial_v = count_longer(in.vertical, 0.1f * height);
    if (spanning_v < 2 && partial_v < 4) {
      log->debug("detect_lines p{}: rejected — {} spanning + {} partial V lines", page, spanning_v, partial_v);
      return std::nullopt;
    }
  }
  std::reverse(row_edges.begin(), row_edges.end());
  log->debug("detect_lines p{}: {} row_edges, {} col_edges, table=({:.0f},{:.0f})-({:.0f},{:.0f}), spanning_h={}, "
             "spanning_v={}",
             page, row_edges.size(), column_edges.size(), x0, y0, x1, y1, spanning_h, spanning_v);
  GridCells grid = assign_items_to_grid(in.items, column_edges, row_edges, page);
  // Bands read line by line are decided on the cells as drawn, and no text is lifted into or
  // out of them: it stays in the line it is set on.
  std::optional<BandSplit> split;
  if (from_vertical) {
    DetectedTable shape;
    shape.column_xs = column_edges;
    shape.cells.resize(grid.cells.size());
    split = plan_band_split(in.items, in.horizontal, page, shape, row_edges);
    lift_into_merged_cells(grid.cells, column_edges, row_edges, in.horizontal,
                           split ? split->split : std::vector<bool>());
    shift_into_merged_columns(grid.cells, column_edges, row_edges, in.vertical);
    if (!split || (!split->split[0] && !split->split[1]))
      fold_caption_band(grid.cells, column_edges, row_edges, in.vertical);
  }
  const std::size_t rows = grid.cells.size(), cols = rows == 0 ? 0 : grid.cells[0].size();
  std::size_t nonempty = 0;
  for (const auto& row : grid.cells) nonempty += count_filled(row);
  const std::size_t non_empty_rows = filled_rows(grid.cells), cols_with_content = filled_columns(grid.cells);
  const auto page_items = static_cast<std::size_t>(
      std::count_if(in.items.begin(), in.items.end(), [&](const TextItem& t) { return t.page == page; }));
  if (non_empty_rows < 2) return std::nullopt;
  if (rows * cols != 0 && !(static_cast<float>(nonempty) / static_cast<float>(rows * cols) >= 0.15f))
    return std::nullopt;
  if (cols_with_content < 2) return std::nullopt;
  if (page_items > 0 &&
      !(static_cast<float>(grid.item_indices.size()) / static_cast<float>(page_items) >= 0.2f))
    return std::nullopt;
  // Evenly spaced rows alone are ruled paper; a grid whose column rules run through the
  // rows is a table however regular its rows are (a long register ruled at one height).
  const bool column_ruled = from_vertical && spanning_v >= 2;
  if (row_edges.size() < 5) {
    if (rows < 2) return std::nullopt;
  } else if (!column_ruled) {
    std::vector<float> gaps;
    for (std::size_t i = 0; i + 1 < row_edges.size(); ++i) gaps.push_back(std::fabs(row_edges[i] - row_edges[i + 1]));
    if (gaps_even(gaps)) return std::nullopt;
  }
  log->debug("detect_lines p{}: ACCEPTED {}x{} grid, {} items captured of {} on page, non_empty_rows={}, "
             "cols_with_content={}",
             page, rows, cols, grid.item_indices.size(), page_items, non_empty_rows, cols_with_content);
  row_edges.pop_back();
  DetectedTable table(std::move(column_edges), std::move(row_edges), std::move(grid.cells),
                      std::move(grid.item_indices));
  // A band of stacked figures is a row per line, and so is a band setting group headings
  // over their sub-headers; other bands stay one row each (a header cell over three lines).
  // Rule rows that hold two text lines or more on average and split no band that way are
  // groups of rows, not rows.
  if (split) {
    table = apply_band_split(table, *split, page);
  } else if (grouped_rows) {
    if (std::optional<DetectedTable> refined = refine_segment_grid(in.items, in.horizontal, page, table)) {
      table = std::move(*refined);
    } else if (!from_vertical) {
      // Rules alone, with no column rules, boxing blocks of several lines that read as no
      // rows: boxed text, not a table.
      log->debug("detect_lines p{}: rejected — rule rows of several lines that are no rows", page);
      return std::nullopt;
    }
  }
  if (wide && table.cells.size() == rows) {
    log->debug("detect_lines p{}: rejected — too many edges ({}x{})", page, rows + 1, table.column_xs.size());
    return std::nullopt;
  }
  std::size_t shared = 0;
  for (const DetectedTable& grid_table : in.independent)
    if (tables_share_item(table, grid_table) && ++shared >= 2) {
      log->debug("detect_lines p{}: rejected page-wide grid spanning multiple independent segment grids", page);
      return std::nullopt;
    }
  return table;
}

struct DetectCall {
  bool anchor = false, alternative = false;
  int depth = 0;
  // The caller's horizontal rule count, for a search of one run of the independent-grid
  // step; absent for other calls.
  std::optional<std::size_t> caller_rules;
};

std::vector<DetectedTable> detect_lines_at(std::span<const TextItem> items, std::span<const DrawnLine> lines,
                                           std::uint32_t page, const DetectCall& call);

// Several separate runs of horizontal rules on a page without column rules: each run is
// searched on its own and its tables re-rowed by the text lines.
std::vector<DetectedTable> independent_grids(std::span<const TextItem> items, std::span<const RuleSegment> horizontal,
                                             std::span<const RuleSegment> vertical,
                                             std::span<const std::vector<RuleSegment>> all_runs, std::uint32_t page,
                                             int depth) {
  std::vector<std::span<const RuleSegment>> runs;
  for (const auto& run : all_runs)
    if (run.size() >= 3) runs.push_back(run);
  if (runs.size() < 2) return {};
  std::vector<RuleBox> boxes;
  for (const auto& run : runs) boxes.push_back(rule_box(run));
  bool stacked = true;
  for (std::size_t i = 0; i < boxes.size() && stacked; ++i)
    for (std::size_t j = i + 1; j < boxes.size() && stacked; ++j)
      if (std::fmin(boxes[i].y_max, boxes[j].y_max) - std::fmax(boxes[i].y_min, boxes[j].y_min) > 2.0f) stacked = false;
  const DetectCall inner{false, false, depth + 1, horizontal.size()};
  std::vector<DetectedTable> found;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RuleBox& box = boxes[r];
    std::vector<DrawnLine> run_lines;
    for (const RuleSegment& h : horizontal)
      if (rule_inside_box(h, box)) run_lines.push_back({h.start, h.position, h.end, h.position, page});
    // Column rules count for the run only over its own height, so one drawn through
    // several stacked tables cannot make any of them taller than its rows.
    for (const RuleSegment& v : vertical) {
      const float low = std::fmax(v.start, box.y_min), high = std::fmin(v.end, box.y_max);
      if (high - low >= kShortSideRule && within(v.position, box.x_min - 6.0f, box.x_max + 6.0f))
        run_lines.push_back({v.position, low, v.position, high, page});
    }
    std::vector<DetectedTable> tables;
    if (stacked) {
      std::vector<TextItem> sub;
      std::vector<std::size_t> origin;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (item_center_in_box(items[i], page, box)) {
          sub.push_back(items[i]);
          origin.push_back(i);
        }
      tables = detect_lines_at(sub, run_lines, page, inner);
      for (DetectedTable& t : tables)
        for (std::size_t& index : t.item_indices) index = origin[index];
    } else {
      tables = detect_lines_at(items, run_lines, page, inner);
    }
    // Re-rowed by the text lines only where the rule rows hold two lines or more on average,
    // as over the whole page: a ruled row with a cell wrapped over two lines stays one row.
    const std::size_t run_lines_of_text = text_lines_in_rule_box(items, runs[r], page).size();
    for (DetectedTable& t : tables) {
      if (run_lines_of_text >= 2 * t.cells.size())
        if (std::optional<DetectedTable> refined = refine_segment_grid(items, runs[r], page, t))
          t = std::move(*refined);
      found.push_back(std::move(t));
    }
  }
  std::vector<DetectedTable> kept = select_disjoint_tables(std::move(found));
  if (kept.size() < 2) return {};
  logger(kDetectLinesLog)->debug("detect_lines p{}: recovered {} independent horizontal-segment grids", page, kept.size());
  return kept;
}

// The hypotheses of a page (or a part of it) before the selection between them.
struct Hypotheses {
  std::vector<DetectedTable> legacy, alternatives, independent;
  bool text_column = false;  // the first alternative is the table whose columns come from the text
};

// The text-column table, the segment grids and the independent grids.
Hypotheses alternative_tables(std::span<const TextItem> items, const PageRules& rules, std::uint32_t page,
                              const DetectCall& call) {
  const std::vector<RuleSegment>& H = rules.horizontal;
  const std::vector<RuleSegment>& V = rules.vertical;
  Hypotheses h;
  if (call.alternative)
    if (std::optional<DetectedTable> t = text_column_table(items, H, V, page)) {
      h.alternatives.push_back(std::move(*t));
      h.text_column = true;
    }
  const std::vector<RuleSegment> merged = merge_rule_segments(H);
  std::vector<std::vector<RuleSegment>> runs, split_runs;
  const CaptionIndex index = caption_index(items, page, V);
  const std::vector<RuleGroup> groups = group_rules_by_span(merged);
  for (const RuleGroup& group : groups) {
    std::vector<RuleGroup> group_runs = split_rules_with_index(group, index, page);
    if (group_runs.size() >= 2) split_runs.insert(split_runs.end(), group_runs.begin(), group_runs.end());
    for (RuleGroup& run : group_runs) runs.push_back(std::move(run));
  }
  for (const auto& run : runs)
    if (std::optional<DetectedTable> t = segment_grid_candidate(items, merged, V, page, run))
      h.alternatives.push_back(std::move(*t));

  // A search of one run that still sees all of its caller's rules would repeat its caller
  // here without end; so would any chain of searches without a depth bound.
  const bool repeats_caller = call.caller_rules && *call.caller_rules == H.size();
  // With column rules the runs of one span differ only where a caption or a tall empty
  // band cuts them: stacked tables that share their rules' span and their column rules,
  // which one grid over the page would read as one table.
  // Tables stacked one under another whose rules span different widths are as many groups:
  // one grid over them all would read them as one table.
  const bool spans_apart = split_runs.size() < 2 && groups.size() >= 2;
  if (!repeats_caller && call.depth < kMaxGridDepth && (V.size() < 2 || split_runs.size() >= 2 || spans_apart)) {
    h.independent = V.size() < 2 ? independent_grids(items, H, {}, runs, page, call.depth)
                                 : independent_grids(items, H, V, spans_apart ? runs : split_runs, page, call.depth);
    h.alternatives.insert(h.alternatives.end(), h.independent.begin(), h.independent.end());
  }
  return h;
}

void add_legacy_grid(Hypotheses& h, std::span<const TextItem> items, const PageRules& rules,
                     std::span<const DrawnLine> lines, std::uint32_t page) {
  if (rules.horizontal.size() < 3) return;
  if (std::optional<DetectedTable> grid =
          legacy_grid({items, rules.horizontal, rules.vertical, lines, page, h.independent}))
    h.legacy.push_back(std::move(*grid));
}

std::vector<DetectedTable> detect_lines_at(std::span<const TextItem> items, std::span<const DrawnLine> lines,
                                           std::uint32_t page, const DetectCall& call) {
  const PageRules rules = page_rule_segments(lines, page);
  if (rules.horizontal.size() < 2) return {};
  Hypotheses h = alternative_tables(items, rules, page, call);

  if (call.anchor) {
    std::vector<TextAnchorTable> anchored =
        text_anchor_rule_tables(items, rules.horizontal, rules.vertical, lines, page);
    if (!anchored.empty()) {
      std::vector<DrawnLine> remaining;
      for (const DrawnLine& l : lines)
        if (std::none_of(anchored.begin(), anchored.end(),
                         [&](const TextAnchorTable& t) { return drawn_line_overlaps_box(l, t); }))
          remaining.push_back(l);
      std::vector<DetectedTable> T;
      for (TextAnchorTable& t : anchored) T.push_back(std::move(t.table));
      // The rest of the page searched with the alternative switch and without: the two
      // searches differ only in the text-column table, so they share one gathering.
      std::vector<DetectedTable> r0, r1;
      const PageRules rest_rules = page_rule_segments(remaining, page);
      if (rest_rules.horizontal.size() >= 2) {
        Hypotheses rest = alternative_tables(items, rest_rules, page, {false, true, call.depth + 1, {}});
        add_legacy_grid(rest, items, rest_rules, remaining, page);
        r1 = select_line_tables(rest.legacy, rest.alternatives, page);
        if (rest.text_column) rest.alternatives.erase(rest.alternatives.begin());
        r0 = select_line_tables(std::move(rest.legacy), std::move(rest.alternatives), page);
      }
      std::erase_if(r1, [&](const DetectedTable& t) { return shares_item_with_any(t, T); });
      std::vector<DetectedTable> rest_tables = combine_table_lists(std::move(r1), std::move(r0));
      std::erase_if(h.alternatives, [&](const DetectedTable& t) { return shares_item_with_any(t, T); });
      std::vector<DetectedTable> candidates = std::move(T);
      for (DetectedTable& t : h.alternatives) candidates.push_back(std::move(t));
      return combine_table_lists(select_disjoint_tables(std::move(candidates)), std::move(rest_tables));
    }
  }

  add_legacy_grid(h, items, rules, lines, page);
  return select_line_tables(std::move(h.legacy), std::move(h.alternatives), page);
}

}  // namespace

std::vector<DetectedTable> select_line_tables(std::vector<DetectedTable> legacy,
                                              std::vector<DetectedTable> alternatives, std::uint32_t page) {
  if (alternatives.empty()) return legacy;
  const auto log = logger(kDetectLinesLog);
  if (legacy.empty()) {
    std::vector<DetectedTable> kept = select_disjoint_tables(std::move(alternatives));
    log->debug("detect_lines p{}: accepted {} alternative table(s) (no legacy candidate)", page, kept.size());
    return kept;
  }
  const std::size_t legacy_count = legacy.size();
  for (DetectedTable& t : alternatives) legacy.push_back(std::move(t));
  std::vector<DetectedTable> kept = select_disjoint_tables(std::move(legacy));
  log->debug("detect_lines p{}: selected {} table(s) from {} legacy and alternative hypotheses", page, kept.size(),
             legacy_count);
  return kept;
}

std::vector<DetectedTable> detect_line_tables(std::span<const TextItem> items, std::span<const DrawnLine> lines,
                                              std::uint32_t page, bool anchor, bool alternative) {
  return detect_lines_at(items, lines, page, {anchor, alternative, 0, {}});
}

}  // namespace pdf_kestrel
