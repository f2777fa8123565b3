// Segment grids: runs of equal-span horizontal rules crossed by full-height separators,
// and their refinement to one row per text line.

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
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/text_kinds.h"

namespace pdf_kestrel {

using namespace detect_lines_internal;

// Only these ASCII marks count; opening brackets, quotes and full-width forms return false.
bool is_closing_punctuation(char32_t c) {
  return c == U'!' || c == U')' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == U']' ||
         c == U'}';
}

// Takes a vertical rule as a column separator only if it lies more than 6 points inside both sides
// and reaches top and bottom within 2 points. Those end tests already imply a length of at least
// height - 4, so the 0.8 share decides only for boxes lower than 20 points.
bool rule_spans_box(const RuleSegment& rule, float left, float right, float bottom, float top, float height) {
  return left + 6.0f < rule.position && rule.position < right - 6.0f && rule.start <= bottom + 2.0f &&
         rule.end >= top - 2.0f && rule.end - rule.start >= 0.8f * height;
}

// The rect may fall short of the region by up to 6 points on each side.
bool region_inside_rect(const HintRegion& region, float x0, float x1, float y0, float y1) {
  return x0 <= region[0] + 6.0f && x1 >= region[2] - 6.0f && y0 <= region[1] + 6.0f && y1 >= region[3] - 6.0f;
}

// Accepts a drawn rect as the frame around `region` when it holds one to four hint regions, each
// of the others lies next to `region`, and the rect is not much larger than what it holds. Any
// failed test gives nullopt.
std::optional<RectFrame> rect_frame_for_line_hints(std::span<const HintRegion> regions, const HintRegion& region,
                                                   const DrawnRect& rect) {
  // A rect may be drawn with negative width or height, so the low corner is worked out first and
  // the tests below can rely on x0 <= x1 and y0 <= y1.
  const float x0 = rect.width < 0 ? rect.x + rect.width : rect.x;
  const float y0 = rect.height < 0 ? rect.y + rect.height : rect.y;
  const float w = std::fabs(rect.width), h = std::fabs(rect.height);
  const float x1 = x0 + w, y1 = y0 + h;
  const std::vector<HintRegion> held = find_rect_inside_box(x0, x1, y0, y1).drain(regions);
  if (held.empty() || held.size() >= 5) return std::nullopt;
  // NaN is the neutral start here: fmin and fmax return the other operand, so the first region
  // sets all four bounds.
  HintRegion bounds{kNaN, kNaN, kNaN, kNaN};
  for (const HintRegion& r : held) {
    bounds = {std::fmin(bounds[0], r[0]), std::fmin(bounds[1], r[1]), std::fmax(bounds[2], r[2]),
              std::fmax(bounds[3], r[3])};
    if (r == region) continue;
    const float min_h = std::fmin(r[3] - r[1], region[3] - region[1]);
    const float min_w = std::fmin(r[2] - r[0], region[2] - region[0]);
    // A negative overlap is the gap between the two regions. Regions 20 points high sharing 12
    // points of height, 15 points apart and 40 wide, are beside each other: 12 >= 10 and 15 <= 20.
    const float v_overlap = std::fmin(r[3], region[3]) - std::fmax(r[1], region[1]);
    const float h_overlap = std::fmin(r[2], region[2]) - std::fmax(r[0], region[0]);
    const bool beside = v_overlap >= 0.5f * min_h && -h_overlap <= 0.5f * min_w;
    const bool stacked = -v_overlap <= 0.5f * min_h && h_overlap >= 0.5f * min_w;
    if (!beside && !stacked) return std::nullopt;
  }
  if (!region_inside_rect(region, x0, x1, y0, y1)) return std::nullopt;
  // Written as negated <= so that a NaN size refuses the rect instead of passing.
  if (!(h <= 4.0f * (bounds[3] - bounds[1])) || !(w <= 2.0f * (bounds[2] - bounds[0]))) return std::nullopt;
  // A rect whose low corner is under 5 points on both axes is refused; 5 points on either axis is
  // enough to keep it.
  if (!(x0 >= 5.0f || y0 >= 5.0f)) return std::nullopt;
  return RectFrame{{x0, y0, x1, y1}, w * h};
}

// Builds a table from one run of horizontal rules: separators give the columns, the rules give the
// body rows, and the text just above the top rule gives the heading row. It returns nullopt as
// soon as one part fails, so a result has a heading and at least two filled body rows.
std::optional<DetectedTable> segment_grid_table(std::span<const TextItem> items, std::span<const RuleSegment> merged,
                                                std::span<const RuleSegment> vertical, std::uint32_t page,
                                                std::span<const RuleSegment> run) {
  const RuleBox box = rule_box(run);
  const float left = box.x_min, right = box.x_max, bottom = box.y_min, top = box.y_max;
  if (!(right - left >= 100.0f) || !(top - bottom >= 20.0f)) return std::nullopt;
  std::vector<float> positions;
  for (const RuleSegment& v : vertical)
    if (rule_spans_box(v, left, right, bottom, top, top - bottom)) positions.push_back(v.position);
  // Separator pieces closer than about 3 points become one edge, otherwise a double-drawn line
  // would make a sliver column. One to 24 separators give 2 to 25 columns.
  const std::vector<float> separators = merge_close_edges(positions, 3.0f);
  if (separators.empty() || separators.size() > 24) return std::nullopt;
  std::vector<float> bounds{left};
  bounds.insert(bounds.end(), separators.begin(), separators.end());
  bounds.push_back(right);

  std::vector<float> rule_positions;
  for (const RuleSegment& r : run) rule_positions.push_back(r.position);
  std::vector<float> row_edges = merge_close_edges(rule_positions, 3.0f);
  // Rows are handed over top first while y grows upwards, so the edges are turned to descend.
  std::reverse(row_edges.begin(), row_edges.end());
  // Three edges bound two body rows, the least that the filled-row test below can accept.
  if (row_edges.size() < 3) return std::nullopt;
  GridCells body = assign_items_to_grid(items, bounds, row_edges, page);
  if (filled_rows(body.cells) <= 1 || filled_columns(body.cells) < bounds.size() - 1) return std::nullopt;

  // Two made-up rules, 30 and 2 points above the top rule, let the rule-box reader collect the
  // heading lines from that strip.
  const RuleSegment band_rules[] = {{top + 30.0f, left, right}, {top + 2.0f, left, right}};
  const std::vector<RuleTextLine> band = text_lines_in_rule_box(items, band_rules, page);
  if (band.empty()) return std::nullopt;
  const std::size_t cols = bounds.size() - 1;
  std::vector<std::string> heading(cols);
  std::vector<const TextItem*> previous(cols, nullptr);
  std::vector<std::size_t> covered;
  for (const RuleTextLine& line : band)
    for (const auto& [index, item] : line.items) {
      // Columns are chosen by the item's centre. A centre exactly on a shared edge goes to the
      // left column, as the first match ends the search; a centre outside all columns refuses the
      // whole table.
      const float centre = item->x + item->width * 0.5f;
      std::optional<std::size_t> column;
      for (std::size_t c = 0; c < cols && !column; ++c)
        if (bounds[c] <= centre && centre <= bounds[c + 1]) column = c;
      if (!column) return std::nullopt;
      append_item_to_cell(heading[*column], previous[*column], *item, item->text);
      covered.push_back(index);
    }
  // Only the first heading may be blank, as in a table whose corner cell is empty.
  if (std::any_of(heading.begin() + 1, heading.end(), [](const std::string& s) { return s.empty(); }))
    return std::nullopt;
  // With a filled corner heading the table is also refused if next_rule_within_box still yields a
  // rule from `merged` for this box; a blank corner skips that test.
  if (!heading[0].empty()) {
    lists::Cursor<RuleSegment> cursor{merged};
    if (next_rule_within_box(bottom, top, left, right, run).next(cursor)) return std::nullopt;
  }
  CellGrid rows{std::move(heading)};
  for (auto& row : body.cells) rows.push_back(std::move(row));
  // One y per row: the heading line's own, then the upper edge of each body row. Edges 700, 680
  // and 660 add 700 and 680; the last edge only closes the bottom row.
  std::vector<float> row_ys{band.front().y};
  row_ys.insert(row_ys.end(), row_edges.begin(), row_edges.end() - 1);
  covered.insert(covered.end(), body.item_indices.begin(), body.item_indices.end());
  sort_unique(covered);
  return DetectedTable(std::move(bounds), std::move(row_ys), std::move(rows), std::move(covered));
}

std::optional<DetectedTable> segment_grid_candidate(std::span<const TextItem> items,
                                                    std::span<const RuleSegment> merged,
                                                    std::span<const RuleSegment> vertical, std::uint32_t page,
                                                    std::span<const RuleSegment> run) {
  // Fewer than three rules cannot give the three row edges segment_grid_table asks for, so the
  // work is saved.
  if (run.size() < 3) return std::nullopt;
  return segment_grid_table(items, merged, vertical, page, run);
}

// Rebuilds the grid with one row per text line, keeping the table's columns. It gives nullopt
// unless there are more lines than rows, at most 80 lines, and enough of them are well filled.
std::optional<DetectedTable> refine_segment_grid(std::span<const TextItem> items, std::span<const RuleSegment> run,
                                                 std::uint32_t page, const DetectedTable& table) {
  const std::vector<float>& bounds = table.column_xs;
  if (bounds.size() < 3) return std::nullopt;
  const std::vector<RuleTextLine> lines = text_lines_in_rule_box(items, run, page);
  const std::size_t physical = table.cells.size();
  if (!(physical < lines.size() && lines.size() <= 80)) return std::nullopt;
  const std::size_t cols = bounds.size() - 1;
  std::vector<std::vector<std::vector<const TextItem*>>> members(lines.size(),
                                                                 std::vector<std::vector<const TextItem*>>(cols));
  std::vector<std::size_t> covered;
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (const auto& [index, item] : lines[i].items) {
      const float centre = item->x + std::fmax(item->width, 0.0f) * 0.5f;
      // Neighbouring columns overlap by the 2 points of slack, and the break keeps an item in the
      // left one only. Unlike in segment_grid_table, an item that fits no column is left out and
      // the table goes on.
      for (std::size_t c = 0; c < cols; ++c)
        if (bounds[c] - 2.0f <= centre && centre <= bounds[c + 1] + 2.0f) {
          members[i][c].push_back(item);
          covered.push_back(index);
          break;
        }
    }
  CellGrid cells(lines.size(), std::vector<std::string>(cols));
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (std::size_t c = 0; c < cols; ++c) {
      std::vector<const TextItem*>& cell = members[i][c];
      // The order must be settled before joining, because join_items_into_cell gets the items as
      // one sequence. Left-to-right cells sort by x, and the stable sort keeps items with equal x
      // in line order.
      if (items_mostly_rtl(cell))
        reorder_items_for_reading(cell);
      else if (cell.size() >= 2)
        stable_sort_ascending(cell, [](const TextItem* t) { return t->x; });
      cells[i][c] = join_items_into_cell(cell);
    }
  // Half the columns rounded up, but at least two: 2 or 3 columns need 2 filled cells, 5 need 3.
  const std::size_t needed = std::max<std::size_t>(cols - cols / 2, 2);
  const auto dense = static_cast<std::size_t>(
      std::count_if(cells.begin(), cells.end(), [&](const auto& row) { return count_filled(row) >= needed; }));
  // At least three dense lines, making up half of all lines or more: 7 lines need 4, since 2 * 3
  // is below 7.
  if (!(dense > 2 && 2 * dense >= lines.size())) return std::nullopt;
  sort_unique(covered);
  logger(kDetectLinesLog)
      ->debug("detect_lines p{}: refined segment grid from {} physical rows to {} text rows ({} dense)", page, physical,
              lines.size(), dense);
  std::vector<float> row_ys;
  for (const RuleTextLine& line : lines) row_ys.push_back(line.y);
  return DetectedTable(bounds, std::move(row_ys), std::move(cells), std::move(covered));
}

namespace {

// Whether a text line sets a heading over several columns (an item running across a column
// edge) above a line below that fills two or more of those columns apart: a group heading
// over its sub-headers, which no rule separates.
bool heads_columns_below(const RuleTextLine& line, const std::vector<std::string>& below, std::span<const float> bounds) {
  // The inner-edge search needs at least two bounds; plan_band_split calls this only after
  // refine_segment_grid has demanded three.
  const std::size_t cols = bounds.size() - 1;
  return std::any_of(line.items.begin(), line.items.end(), [&](const IndexedItem& entry) {
    const float x0 = entry.second->x, x1 = x0 + std::fmax(entry.second->width, 0.0f);
    // The item must pass an inner edge by more than 2 points on both sides. With bounds 0, 100,
    // 200 and 300, an item from 120 to 270 crosses 200 and lies over the second and third columns;
    // both must be filled below.
    const bool across = std::any_of(bounds.begin() + 1, bounds.end() - 1,
                                    [&](float edge) { return x0 + 2.0f < edge && edge < x1 - 2.0f; });
    if (!across) return false;
    std::size_t under = 0;
    for (std::size_t c = 0; c < cols && c < below.size(); ++c)
      if (bounds[c] < x1 && bounds[c + 1] > x0 && !below[c].empty()) ++under;
    return under >= 2;
  });
}

}  // namespace

// Decides for each ruled band whether its text lines should become rows of their own. Band r lies
// between row_edges[r] and row_edges[r + 1], hence the size check. The plan is meant for
// apply_band_split with the same table.
std::optional<BandSplit> plan_band_split(std::span<const TextItem> items, std::span<const RuleSegment> run,
                                         std::uint32_t page, const DetectedTable& table,
                                         std::span<const float> row_edges) {
  if (row_edges.size() != table.cells.size() + 1) return std::nullopt;
  std::optional<DetectedTable> lines = refine_segment_grid(items, run, page, table);
  if (!lines) return std::nullopt;
  // The same lines refine_segment_grid read, for the items' extents.
  const std::vector<RuleTextLine> text_lines = text_lines_in_rule_box(items, run, page);
  if (text_lines.size() != lines->cells.size()) return std::nullopt;
  const std::size_t cols = table.column_xs.size() - 1;
  const std::size_t needed = std::max<std::size_t>(cols - cols / 2, 2);
  // A line of figures fills most columns, most of its cells with figures.
  auto figures = [&](const std::vector<std::string>& row) {
    const std::size_t filled = count_filled(row);
    const auto numbers = std::count_if(row.begin(), row.end(), [](const std::string& c) {
      return !c.empty() && has_digits_without_letters(c);
    });
    // Strictly more than half: "Total", "12", "8" is a line of figures (4 > 3), while two numbers
    // among four filled cells are not.
    return filled >= needed && 2 * static_cast<std::size_t>(numbers) > filled;
  };
  BandSplit plan{std::vector<bool>(table.cells.size(), false), {}, {}};
  std::size_t next = 0;  // the text lines run top first, each in one band
  for (std::size_t r = 0; r < table.cells.size(); ++r) {
    // The 2 points of slack make neighbouring bands overlap; a line in the overlap goes to the
    // upper band, because `next` has then moved past it.
    const float hi = std::fmax(row_edges[r], row_edges[r + 1]) + 2.0f, lo = std::fmin(row_edges[r], row_edges[r + 1]) - 2.0f;
    std::vector<std::size_t>& band = plan.bands.emplace_back();
    for (; next < lines->cells.size() && lines->row_ys[next] >= lo && lines->row_ys[next] <= hi; ++next)
      band.push_back(next);
    const auto stacked = std::count_if(band.begin(), band.end(), [&](std::size_t k) { return figures(lines->cells[k]); });
    bool headed = false;
    for (std::size_t i = 0; i + 1 < band.size() && !headed; ++i)
      headed = heads_columns_below(text_lines[band[i]], lines->cells[band[i + 1]], table.column_xs);
    // Splits on two lines of figures in one band, or on a group heading directly above its
    // sub-headers.
    plan.split[r] = band.size() >= 2 && (stacked >= 2 || headed);
  }
  // A line that fits no band stops `next` for good, so an unfinished count means the lines and
  // bands disagree and the plan is dropped.
  if (std::none_of(plan.split.begin(), plan.split.end(), [](bool b) { return b; }) || next != lines->cells.size())
    return std::nullopt;
  // Moved last, since the loop above still reads the lines.
  plan.lines = std::move(*lines);
  return plan;
}

// Replaces each split band by its text lines and copies the other rows unchanged: three rows whose
// middle one splits into four lines give six. The plan must come from this table, as its rows
// index `split` and `bands` unchecked. Columns and item indices stay the table's own.
DetectedTable apply_band_split(const DetectedTable& table, const BandSplit& plan, std::uint32_t page) {
  CellGrid cells;
  std::vector<float> ys;
  for (std::size_t r = 0; r < table.cells.size(); ++r) {
    if (plan.split[r]) {
      for (std::size_t k : plan.bands[r]) cells.push_back(plan.lines.cells[k]), ys.push_back(plan.lines.row_ys[k]);
    } else {
      cells.push_back(table.cells[r]);
      ys.push_back(table.row_ys[r]);
    }
  }
  logger(kDetectLinesLog)->debug("detect_lines p{}: bands split by their text lines from {} rule rows to {} rows", page,
                                 table.cells.size(), cells.size());
  return DetectedTable(table.column_xs, std::move(ys), std::move(cells), table.item_indices);
}

}  // namespace pdf_kestrel
