// Runs of rules cut at table captions, and the tables ruled by a few horizontal lines whose
// columns sit at the items of their first text line.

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
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/tables/detect_lines_internal.h"
#include "pdf_kestrel/tables/grid.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace detect_lines_internal;

namespace {

// Finds tables that a page marks with a few horizontal rules instead of a full grid. The driver at
// the end merges drawn pieces into logical rules, groups those with matching ends, and splits each
// group where a caption, a tall empty band or a break in the column rules separates two tables.
// Each resulting run then passes a series of refusals and goes either to the key list builder or
// to the one that takes columns from the header line. One index per page carries the sorted
// captions and items, and the binary searches rely on that order. Larger y is higher on the page,
// so the first text line is the top one.
constexpr std::size_t kClutterLimit = 200;

// "table " followed by a word that, stripped of non-digits at both ends, is a u32.
bool is_table_caption(std::string_view text) {
  if (text.size() <= 5) return false;  // shorter still when trimmed; spares the Unicode trim
  const std::string_view t = trim_white_space(text);
  if (t.size() <= 5) return false;
  std::string head(t.substr(0, 6));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (head != "table ") return false;
  const auto words = split_white_space(t.substr(6));
  if (words.empty()) return false;
  // Only the first word after "table " counts. "Table 12." strips to "12" and passes, and so does
  // "Table A7", but "Table 3-1" keeps its inner hyphen and is refused.
  std::string_view word = words.front();
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!word.empty() && !digit(word.front())) word.remove_prefix(1);
  while (!word.empty() && !digit(word.back())) word.remove_suffix(1);
  if (!all_ascii_digits(word)) return false;
  std::uint64_t value = 0;
  for (char c : word) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing, however long the digit
    // string is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

// The y of every table caption of the page, ascending: found once for a whole run.
std::vector<float> caption_ys(std::span<const TextItem> items, std::uint32_t page) {
  std::vector<float> ys;
  for (const TextItem& item : items)
    if (item.page == page && !std::isnan(item.y) && is_table_caption(item.text)) ys.push_back(item.y);
  // NaN heights were left out above: they have no place in this ordering, and the binary search in
  // caption_between needs a sorted list.
  std::sort(ys.begin(), ys.end());
  return ys;
}

// The list is ascending, so the first caption above lo decides: if it is not below hi, no later
// one is. Both ends are exclusive, so a caption exactly at a rule's height does not count as
// between.
bool caption_between(std::span<const float> ys, float lo, float hi) {
  const auto it = std::upper_bound(ys.begin(), ys.end(), lo);
  return it != ys.end() && *it < hi;
}

// The page's items with a number for y, by y ascending: a band's items are then a slice.
std::vector<const TextItem*> page_items_by_y(std::span<const TextItem> items, std::uint32_t page) {
  std::vector<const TextItem*> out;
  for (const TextItem& item : items)
    if (item.page == page && !std::isnan(item.y)) out.push_back(&item);
  std::stable_sort(out.begin(), out.end(), [](const TextItem* a, const TextItem* b) { return a->y < b->y; });
  return out;
}

// The largest stretch of the band [lo, hi] that no text line falls into.
float largest_empty_stretch(std::span<const TextItem* const> by_y, std::uint32_t page, float lo, float hi, float left,
                            float right) {
  std::vector<float> values;
  // The binary search skips items at or below lo and the loop stops at hi, so the page is not
  // rescanned for each band. The band test then checks the horizontal span and the text.
  auto it = std::upper_bound(by_y.begin(), by_y.end(), lo, [](float v, const TextItem* t) { return v < t->y; });
  for (; it != by_y.end() && (*it)->y < hi; ++it)
    if (text_item_inside_band(**it, page, lo, hi, left, right)) values.push_back((*it)->y);
  // The two rules count as values too, so the space between a rule and the nearest text is also
  // measured.
  values.push_back(lo);
  values.push_back(hi);
  std::stable_sort(values.begin(), values.end(), total_less);
  std::vector<float> kept;
  // Baselines within 2.5 of the last kept one are one line. For a band from 100 to 160 with text
  // at 112, 113 and 150, the kept values are 100, 112, 150 and 160, and the result is 38.
  for (float v : values)
    if (kept.empty() || std::fabs(v - kept.back()) > 2.5f) kept.push_back(v);
  float gap = 0;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) gap = std::fmax(gap, kept[i + 1] - kept[i]);
  return gap;
}

// No column rule of the span [left, right] runs through the band [lo, hi], and either the
// column rules of the rows above and of the rows below both stop at it, or a table ruled
// by column rules alone stands inside it, touching neither rule.
bool column_rules_break(std::span<const RuleSegment> vertical, float lo, float hi, float left, float right) {
  constexpr float kSnap = 3.0f;
  std::size_t above = 0, below = 0, inside = 0;
  for (const RuleSegment& v : vertical) {
    // Column rules up to 3 units outside the span still count, since a table's outer sides may be
    // drawn slightly off the ends of its horizontal rules.
    if (!within(v.position, left - kSnap, right + kSnap)) continue;
    // A single column rule through the whole band ties both sides together and overrides whatever
    // has been counted so far.
    if (v.start <= lo + kSnap && v.end >= hi - kSnap) return false;
    if (std::fabs(v.start - hi) <= kSnap && v.end > hi + kSnap) ++above;
    if (std::fabs(v.end - lo) <= kSnap && v.start < lo - kSnap) ++below;
    if (v.start > lo + kSnap && v.end < hi - kSnap && v.length() >= 10.0f) ++inside;
  }
  // Two column rules are needed on each side, or two inside, so one stray stroke does not split a
  // table. The inside case also needs a band at least 36 high.
  return (above >= 2 && below >= 2) || (inside >= 2 && hi - lo >= 36.0f);
}

// Whether a column rule of the span [left, right] touches or crosses height y.
bool column_rule_meets(std::span<const RuleSegment> vertical, float y, float left, float right) {
  constexpr float kSnap = 3.0f;
  return std::any_of(vertical.begin(), vertical.end(), [&](const RuleSegment& v) {
    return within(v.position, left - kSnap, right + kSnap) && v.start <= y + kSnap && v.end >= y - kSnap;
  });
}

// Words without a letter, such as figures, are left out, so "12 kg net" counts as 2.
// anchored_table uses this to tell prose from data cells.
std::size_t count_words_with_letter(std::string_view text) {
  std::size_t n = 0;
  for (std::string_view w : split_white_space(text))
    if (contains_letter(w)) ++n;
  return n;
}

// The indices are positions in the item span given to text_lines_in_rule_box, so that same span
// must be used to look them up.
std::vector<std::size_t> covered_indices(std::span<const RuleTextLine> lines) {
  std::vector<std::size_t> out;
  for (const RuleTextLine& line : lines)
    for (const auto& [index, item] : line.items) out.push_back(index);
  sort_indices(out);
  return out;
}

// The one-column key list: a title over identifiers, one a line, boxed by three rules.
std::optional<DetectedTable> key_list_table(std::span<const RuleSegment> run, std::span<const RuleTextLine> lines) {
  // Reading lines[0].items[0] below relies on this size check and on text_lines_in_rule_box
  // starting each line with an item.
  if (run.size() != 3 || lines.size() <= 4) return std::nullopt;
  const TextItem& title = *lines[0].items[0].second;
  std::size_t identifiers = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each line must hold exactly one item, starting within 6 of the title. The negated comparison
    // also refuses a NaN x.
    if (lines[i].items.size() != 1 || !(std::fabs(lines[i].items[0].second->x - title.x) <= 6.0f)) return std::nullopt;
    if (i == 0) continue;
    const auto words = split_white_space(lines[i].items[0].second->text);
    if (words.size() == 1 && words[0].find_first_of("_:") != std::string_view::npos) ++identifiers;
  }
  // At least three quarters of the lines under the title must be a single word with an underscore
  // or colon. With five lines there are four below the title, and three identifiers pass because
  // 12 is not below 12.
  if (4 * identifiers < 3 * lines.size() - 3) return std::nullopt;
  std::string body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const TextItem& item = *lines[i].items[0].second;
    if (i > 1) body += ' ';
    body += cell_text_from_item(item, trim_white_space(item.text));
  }
  const RuleBox box = rule_box(run.first(3));
  CellGrid cells{{cell_text_from_item(title, trim_white_space(title.text)), std::move(body)}};
  // The result is one row of two cells: the title, then all the identifiers joined by spaces. The
  // inner boundary is set at 35% of the box, so a box from 100 to 300 is divided at 170.
  return DetectedTable({box.x_min, box.x_min + 0.35f * (box.x_max - box.x_min), box.x_max}, {lines[0].y},
                       std::move(cells), covered_indices(lines));
}

// Columns at the x of the header line's items.
std::optional<DetectedTable> anchored_table(std::span<const RuleSegment> run, std::span<const RuleTextLine> lines,
                                            std::span<const float> anchors, const RuleBox& box, std::uint32_t page) {
  const std::size_t n = run.size(), k = anchors.size(), rows = lines.size();
  if (k < 2 || k > 25 || !(anchors.back() - anchors.front() >= 30.0f)) return std::nullopt;
  std::size_t numeric = 0;
  bool lettered = false;
  for (const auto& [index, item] : lines[0].items) {
    const bool letter = contains_letter(item->text);
    lettered = lettered || letter;
    if (has_ascii_digit(item->text) && !letter) ++numeric;
  }
  // The header needs a letter somewhere, and at most half its items may be digits without letters.
  // "Year", "2020", "2021" is refused since 3 < 4, while adding a "Unit" item gives 4 against 4
  // and passes.
  if (!lettered || lines[0].items.size() < 2 * numeric) return std::nullopt;
  for (std::size_t r = 1; r < rows; ++r)
    for (const auto& [index, item] : lines[r].items)
      if (item_left_of_first_edge(*item, anchors)) return std::nullopt;
  // The fewer the rules, the more the text must prove. Two rules need five lines, at most four
  // columns and body lines that stay at the first anchor. Two columns under more rules need at
  // least five rules and at most two lines more than rules, so 5 rules allow 7 lines. Otherwise
  // exactly three rules are required.
  if (n == 2) {
    if (rows < 5 || k > 4 || !body_lines_at_first_anchor(lines.subspan(1), anchors)) return std::nullopt;
  } else if (k == 2) {
    if (n < 5 || rows > n + 2) return std::nullopt;
  } else if (n != 3) {
    return std::nullopt;
  }
  // An anchor may lie slightly outside the rules, so the outer edges are widened to take it in.
  const float x0 = std::fmin(box.x_min, anchors.front()), x1 = std::fmax(box.x_max, anchors.back());
  if (!(x1 - x0 >= 50.0f)) return std::nullopt;
  std::vector<float> bounds{x0};
  const std::vector<float> mids = collect_edge_midpoints(anchors);
  bounds.insert(bounds.end(), mids.begin(), mids.end());
  // Column c is measured from bounds[c] to bounds[c + 1], so the list must hold one value more
  // than there are anchors: both outer edges and the midpoints between neighbours.
  bounds.push_back(x1);

  std::vector<float> line_ys;
  for (const RuleTextLine& line : lines) line_ys.push_back(line.y);
  CellGrid cells(rows, std::vector<std::string>(k));
  std::vector<std::vector<const TextItem*>> previous(rows, std::vector<const TextItem*>(k, nullptr));
  std::vector<std::size_t> covered;
  std::size_t placed = 0, wide = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    // As in aligned tables: one short text per column is read left to right, since the
    // anchors are the header's starts and the figures under them may end at the columns'
    // right edges.
    std::vector<float> xs;
    std::vector<std::size_t> lengths;
    for (const auto& [index, item] : lines[r].items) {
      xs.push_back(item->x);
      lengths.push_back(utf8_char_count(trim_white_space(item->text)));
    }
    const bool in_order = row_fits_columns_in_order(anchors, xs, lengths);
    for (std::size_t at = 0; at < lines[r].items.size(); ++at) {
      const auto& [index, item] = lines[r].items[at];
      // A skipped item enters neither a cell nor the covered indices, so the table makes no claim
      // on it.
      if (rotated_item_spans_rows(*item, line_ys, r)) continue;
      // Dereferencing the optional is sound because there are at least two anchors here, and
      // nearest_boundary_index returns nothing only for an empty list.
      const std::size_t c = in_order ? at : *nearest_boundary_index(*item, anchors);
      const float w = bounds[c + 1] - bounds[c];
      if (w > 0) {
        ++placed;
        // An item is wide when it fills more than 72% of its column, and the spread test below
        // weighs these against all placed items.
        if (std::fmax(item->width, 0.0f) > 0.72f * w) ++wide;
      }
      append_item_to_cell(cells[r][c], previous[r][c], *item, item->text);
      covered.push_back(index);
    }
  }
  sort_indices(covered);

  std::size_t filled_rows = 0, filled_cols = 0;
  for (const auto& row : cells)
    if (std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); })) ++filled_rows;
  for (std::size_t c = 0; c < k; ++c)
    if (std::any_of(cells.begin(), cells.end(), [&](const auto& row) { return !row[c].empty(); })) ++filled_cols;
  // A single filled row or column is a list or a line of text, so at least two of each are
  // required.
  if (filled_rows < 2 || filled_cols < 2) return std::nullopt;

  std::size_t body_cells = 0, prose_cells = 0;
  for (std::size_t r = 1; r < rows; ++r)
    for (const std::string& cell : cells[r]) {
      if (cell.empty()) continue;
      ++body_cells;
      if (count_words_with_letter(cell) >= 3 && utf8_char_count(cell) > 11) ++prose_cells;
    }
  // The body_cells > 0 test must come before the subtraction, which is unsigned. With three rules
  // and nine or more lines, 10 body cells of which 5 are prose are refused (9 < 10), but 4 prose
  // cells are not (9 < 8 fails).
  const bool wordy = n < 5 && rows > 2 * n + 2 && body_cells > 0 && body_cells - 1 < 2 * prose_cells;
  // When a third of the items nearly fill their columns, as 4 of 12 do, the text looks like
  // running lines, not table entries.
  const bool spread = k > 2 && rows > 3 && placed > 0 && 3 * wide >= placed;
  const auto log = logger(kDetectLinesLog);
  if (wordy || spread) {
    log->trace("detect_lines p{}: rejected unbounded text-anchor candidate ({} rows, {} wide of {} items)", page, rows,
               wide, placed);
    return std::nullopt;
  }
  std::vector<std::string> filled;
  std::size_t long_cells = 0;
  for (const auto& row : cells)
    for (const std::string& cell : row)
      if (!cell.empty()) {
        if (utf8_char_count(cell) > 100) ++long_cells;
        filled.push_back(cell);
      }
  // One text over 240 characters is enough to refuse. Cells over 100 need to number at least two
  // and make up a fifth of the filled cells: 2 of 10 refuse the table, 2 of 11 do not.
  if (any_text_longer_than_240(filled) || (long_cells >= 2 && 5 * long_cells >= filled.size())) {
    log->trace("detect_lines p{}: rejected prose-like text-anchor candidate ({} long of {} cells)", page, long_cells,
               filled.size());
    return std::nullopt;
  }
  return DetectedTable(std::move(bounds), std::move(line_ys), std::move(cells), std::move(covered));
}

std::optional<DetectedTable> table_from_run(std::span<const RuleSegment> run, std::span<const TextItem> items,
                                            std::span<const RuleSegment> vertical, std::span<const DrawnLine> lines,
                                            std::uint32_t page, const RuleBox& box) {
  // Every test here only refuses; the cheap ones go first.
  if (run.size() < 2 || rules_evenly_spaced(run)) return std::nullopt;
  // Counting stops at the limit, so a page full of drawing strokes costs no more than needed to
  // refuse it.
  if (count_lines_in_box(lines, page, box, kClutterLimit) >= kClutterLimit) return std::nullopt;
  std::vector<float> crossing, full_height;
  auto step = find_rule_overlapping_box(vertical, box);
  while (const RuleSegment* v = step.next()) {
    crossing.push_back(v->position);
    if (v->start <= box.y_min + 2.0f && v->end >= box.y_max - 2.0f) full_height.push_back(v->position);
  }
  // Two full-height column rules can be the sides of a box. A third, or six distinct rules
  // crossing the box, means that drawn column rules lay out the area, not the header text.
  if (merge_close_edges(full_height, 3.0f).size() > 2 || merge_close_edges(crossing, 3.0f).size() >= 6)
    return std::nullopt;
  const std::vector<RuleTextLine> text_lines = text_lines_in_rule_box(items, run, page);
  if (text_lines.size() < 2) return std::nullopt;
  // Header items are in x order and each is compared with the last kept anchor, not with the item
  // before it. Starts at 50, 55 and 58 give anchors 50 and 58.
  std::vector<float> anchors;
  for (const auto& [index, item] : text_lines[0].items)
    if (anchors.empty() || !(std::fabs(item->x - anchors.back()) <= 6.0f)) anchors.push_back(item->x);
  if (anchors.size() == 1) return key_list_table(run, text_lines);
  return anchored_table(run, text_lines, anchors, box, page);
}

}  // namespace

// The index keeps pointers into items, so the items must stay alive and in place for as long as it
// is used.
CaptionIndex caption_index(std::span<const TextItem> items, std::uint32_t page, std::span<const RuleSegment> vertical) {
  return {caption_ys(items, page), page_items_by_y(items, page), {vertical.begin(), vertical.end()}};
}

// A lone rule has no band to cut, so it comes back as one group without an index being built. An
// empty run gives no groups.
std::vector<RuleGroup> split_rules_at_captions(std::span<const RuleSegment> run, std::span<const TextItem> items,
                                               std::uint32_t page, std::span<const RuleSegment> vertical) {
  if (run.size() < 2) return run.empty() ? std::vector<RuleGroup>{} : std::vector<RuleGroup>{RuleGroup(run.begin(), run.end())};
  return split_rules_with_index(run, caption_index(items, page, vertical), page);
}

// Works on neighbouring pairs, so the run must be ordered by height. Each rule ends up in exactly
// one of the returned runs, with the order kept.
std::vector<RuleGroup> split_rules_with_index(std::span<const RuleSegment> run, const CaptionIndex& index,
                                              std::uint32_t page) {
  std::vector<RuleGroup> runs;
  if (run.empty()) return runs;
  const std::size_t n = run.size();
  RuleGroup current{run[0]};
  const std::vector<float>& captions = index.caption_ys;
  std::vector<float> bands;
  for (std::size_t i = 0; i + 1 < n; ++i) bands.push_back(std::fabs(run[i].position - run[i + 1].position));
  std::stable_sort(bands.begin(), bands.end(), total_less);
  // With an even count this takes the upper middle value: bands 12, 12, 14 and 40 give 14, and
  // only the 40 reaches 1.3 times that. In a run of two rules the only band is its own median, so
  // the column rule test does not apply unless that band is zero.
  const float median_band = bands.empty() ? 0.0f : bands[bands.size() / 2];
  bool cut_next = false;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const RuleSegment &a = run[i], &b = run[i + 1];
    const float lo = std::fmin(a.position, b.position), hi = std::fmax(a.position, b.position), band = hi - lo;
    bool cut = cut_next || caption_between(captions, lo, hi);
    cut_next = false;
    // A tall, mostly empty band between two tables needs two rules on each side of it.
    if (!cut && i >= 1 && n - i - 1 >= 2 && band >= 36.0f) {
      const float gap = largest_empty_stretch(index.by_y, page, lo, hi, std::fmin(a.start, b.start) - 6.0f,
                                              std::fmax(a.end, b.end) + 6.0f);
      // The empty part must be at least 36 high and 45% of the band. A band of 60 needs 36, and a
      // band of 100 needs 45.
      cut = gap >= std::fmax(0.45f * band, 36.0f);
    }
    if (!cut && band >= 1.3f * median_band) {
      const float left = std::fmin(a.start, b.start), right = std::fmax(a.end, b.end);
      cut = column_rules_break(index.vertical, lo, hi, left, right);
      // A rule that no column rule meets, under a heading between two boxed tables, belongs
      // to neither: where the column rules break off from the rule above it to the one below
      // it, it stands as a run of its own.
      if (!cut && i + 2 < n && !column_rule_meets(index.vertical, b.position, left, right)) {
        // The trial band leaves out b and reaches from the rule below it up to a, so the column
        // rules are judged as if b were not there.
        const float below = std::fmin(b.position, run[i + 2].position);
        // Cutting now and again at the next pair leaves b alone in its run, and table_from_run
        // refuses a run of fewer than two rules.
        cut_next = cut = column_rules_break(index.vertical, below, hi, left, right);
      }
    }
    if (cut) {
      runs.push_back(std::move(current));
      // A moved-from vector has no guaranteed contents, so it is cleared before b starts the next
      // run.
      current.clear();
    }
    current.push_back(b);
  }
  runs.push_back(std::move(current));
  return runs;
}

std::vector<TextAnchorTable> text_anchor_rule_tables(std::span<const TextItem> items,
                                                     std::span<const RuleSegment> horizontal,
                                                     std::span<const RuleSegment> vertical,
                                                     std::span<const DrawnLine> lines, std::uint32_t page) {
  const auto log = logger(kDetectLinesLog);
  // Merging comes first because later tests count rules: one line drawn in two pieces would
  // otherwise count as two.
  const std::vector<RuleSegment> logical = merge_rule_segments(horizontal);
  // The level is checked here so that the debug text is built only when it will be written.
  if (log->should_log(spdlog::level::trace))
    log->trace("detect_lines p{}: logical horizontal rules: {}", page, rules_debug_text(logical));
  std::vector<TextAnchorTable> out;
  const CaptionIndex index = caption_index(items, page, vertical);
  for (const RuleGroup& group : group_rules_by_span(logical))
    for (const RuleGroup& run : split_rules_with_index(group, index, page)) {
      const RuleBox box = rule_box(run);
      std::optional<DetectedTable> table = table_from_run(run, items, vertical, lines, page, box);
      if (!table) continue;
      log->debug("detect_lines p{}: accepted text-anchor rule table {}x{} from {} rules", page, table->cells.size(),
                 table->cells.empty() ? 0 : table->cells[0].size(), run.size());
      // The box of the rules travels with the table, since the table's own boundaries come from
      // text positions and may differ from it.
      out.push_back({std::move(*table), box.x_min, box.x_max, box.y_min, box.y_max});
    }
  stable_sort_descending(out, [](const TextAnchorTable& t) { return first_row_boundary(t.table); });
  return out;
}

}  // namespace pdf_kestrel
