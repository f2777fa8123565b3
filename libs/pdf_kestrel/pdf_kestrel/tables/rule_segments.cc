// The vocabulary of rules: drawn pieces into logical rules, their groups, boxes and the
// text lines between them, the box tests, and the scoring that keeps disjoint tables.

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
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace detect_lines_internal;

namespace {

// tan 2°: how far from the axis a drawn line may lean and still rule a table.
constexpr float kRuleSlope = 0.03492077f;

}  // namespace

// Sorts the page's drawn lines into horizontal and vertical rules by their slope. Lines that lean
// further are dropped, as are horizontal ones shorter than kMinRule; shorter vertical ones wait
// for the test against the horizontal rules, which therefore has to run after the loop.
PageRules page_rule_segments(std::span<const DrawnLine> lines, std::uint32_t page) {
  PageRules out;
  // Vertical pieces too short to rule a table on their own, kept in list order beside the
  // long ones, for the side test below.
  std::vector<std::pair<RuleSegment, bool>> vertical;  // the piece, whether it is short
  for (const DrawnLine& l : lines) {
    if (l.page != page) continue;
    const float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a length of NaN is dropped as well.
    if (!(length >= kShortSideRule)) continue;
    if (std::fabs(dx) > 0.01f && std::fabs(dy) / std::fabs(dx) <= kRuleSlope) {
      // A slight lean is flattened to the mean height, and the ends are ordered so that start is
      // not above end whichever way the line was drawn.
      if (length >= kMinRule) out.horizontal.push_back({(l.y1 + l.y2) * 0.5f, std::fmin(l.x1, l.x2), std::fmax(l.x1, l.x2)});
    } else if (std::fabs(dy) > 0.01f && std::fabs(dx) / std::fabs(dy) <= kRuleSlope) {
      vertical.push_back({{(l.x1 + l.x2) * 0.5f, std::fmin(l.y1, l.y2), std::fmax(l.y1, l.y2)}, length < kMinRule});
    }
  }
  // A short vertical piece whose two ends meet horizontal rules across its x is the side of
  // a boxed cell of one row (cells stroked one by one, a row lower than the rule minimum):
  // it rules the table as a long one would.
  std::vector<RuleSegment> by_height;
  // The sorted copy is needed only when a short piece exists. Without one it stays empty, and
  // meets_rule is not called because the test below stops at the long pieces.
  if (std::any_of(vertical.begin(), vertical.end(), [](const auto& v) { return v.second; })) {
    by_height = out.horizontal;
    std::stable_sort(by_height.begin(), by_height.end(),
                     [](const RuleSegment& a, const RuleSegment& b) { return total_less(a.position, b.position); });
  }
  auto meets_rule = [&](float x, float y) {
    // Jumps to the first rule no more than 2 below y, then walks up to 2 above it. Several rules
    // may share that height, so each is checked for reaching x.
    auto it = std::lower_bound(by_height.begin(), by_height.end(), y - 2.0f,
                               [](const RuleSegment& r, float v) { return total_less(r.position, v); });
    for (; it != by_height.end() && it->position <= y + 2.0f; ++it)
      if (it->start - 2.0f <= x && x <= it->end + 2.0f) return true;
    return false;
  };
  for (const auto& [v, short_piece] : vertical)
    if (!short_piece || (meets_rule(v.position, v.start) && meets_rule(v.position, v.end))) out.vertical.push_back(v);
  return out;
}

// fmin and fmax ignore a NaN operand, so the first rule replaces the NaN start values. With no
// rules all sides stay NaN, and the comparisons in text_item_overlaps_box then let no item
// through.
RuleBox rule_box(std::span<const RuleSegment> rules) {
  RuleBox box{kNaN, kNaN, kNaN, kNaN};
  for (const RuleSegment& r : rules) {
    box.x_min = std::fmin(box.x_min, r.start);
    box.x_max = std::fmax(box.x_max, r.end);
    box.y_min = std::fmin(box.y_min, r.position);
    box.y_max = std::fmax(box.y_max, r.position);
  }
  return box;
}

std::vector<RuleSegment> merge_rule_segments(std::span<const RuleSegment> rules) {
  // A piece without a number in one of its coordinates lies nowhere: it would otherwise
  // join a span group by its other two values and count as a row of the table.
  std::vector<RuleSegment> sorted;
  for (const RuleSegment& r : rules)
    if (!std::isnan(r.position) && !std::isnan(r.start) && !std::isnan(r.end)) sorted.push_back(r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const RuleSegment& a, const RuleSegment& b) {
    if (total_order_key(a.position) != total_order_key(b.position)) return total_less(b.position, a.position);
    return total_less(a.start, b.start);
  });
  std::vector<RuleSegment> out;
  std::size_t i = 0;
  while (i < sorted.size()) {
    // Each piece is compared with the first of its group, so small steps cannot chain into one
    // rule. Positions 100, 98.5 and 97 give a group of the first two, placed at 99.25, and 97
    // starts another.
    std::size_t j = i + 1;
    while (j < sorted.size() && std::fabs(sorted[i].position - sorted[j].position) <= 2.0f) ++j;
    std::vector<RuleSegment> group(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                   sorted.begin() + static_cast<std::ptrdiff_t>(j));
    // The sort above put position first, so pieces of slightly different height may be out of
    // order from left to right, and the joining below needs them by start.
    stable_sort_ascending(group, [](const RuleSegment& r) { return r.start; });
    float sum = 0;
    for (const RuleSegment& r : group) sum += r.position;
    const float position = sum / static_cast<float>(group.size());
    RuleSegment piece{position, group[0].start, group[0].end};
    for (std::size_t g = 1; g < group.size(); ++g) {
      // Gaps up to 6 are bridged: pieces 50 to 100, 104 to 200 and 230 to 300 become the rules 50
      // to 200 and 230 to 300, both at the group's height.
      if (group[g].start <= piece.end + 6.0f) {
        // A piece can lie wholly within the one before it, so the end must not move back.
        piece.end = std::fmax(piece.end, group[g].end);
      } else {
        out.push_back(piece);
        piece = {position, group[g].start, group[g].end};
      }
    }
    out.push_back(piece);
    i = j;
  }
  stable_sort_descending(out, [](const RuleSegment& r) { return r.position; });
  return out;
}

std::vector<RuleGroup> group_rules_by_span(std::span<const RuleSegment> rules) {
  std::vector<RuleGroup> groups;
  for (const RuleSegment& rule : rules) {
    std::optional<std::size_t> best;
    float best_distance = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // The comparison is with the group's first rule, so the tolerance does not drift as rules
      // are added. Against a first rule from 50 to 300, one from 55 to 306 can join, but one from
      // 60 to 300 is 10 off at the start and cannot.
      const float ds = std::fabs(groups[g][0].start - rule.start), de = std::fabs(groups[g][0].end - rule.end);
      if (!(ds <= 8.0f && de <= 8.0f)) continue;
      // Among several fitting groups the closest wins, and the strict comparison leaves a tie with
      // the earlier group.
      if (!best || ds + de < best_distance) {
        best = g;
        best_distance = ds + de;
      }
    }
    if (best)
      groups[*best].push_back(rule);
    else
      groups.push_back({rule});
  }
  for (RuleGroup& g : groups) stable_sort_descending(g, [](const RuleSegment& r) { return r.position; });
  return groups;
}

// Returns the lines from top to bottom, each with at least one item. Every item keeps its index in
// the given span, which later becomes the table's list of covered items.
std::vector<RuleTextLine> text_lines_in_rule_box(std::span<const TextItem> items, std::span<const RuleSegment> rules,
                                                 std::uint32_t page) {
  const RuleBox box = rule_box(rules);
  std::vector<IndexedItem> found;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (text_item_overlaps_box(items[i], page, box)) found.emplace_back(i, &items[i]);
  std::stable_sort(found.begin(), found.end(), [](const IndexedItem& a, const IndexedItem& b) {
    if (total_order_key(a.second->y) != total_order_key(b.second->y)) return total_less(b.second->y, a.second->y);
    return total_less(a.second->x, b.second->x);
  });
  std::vector<RuleTextLine> lines;
  for (const IndexedItem& entry : found) {
    // A line's height is that of its first, highest item and does not move. Items at 700 and 698
    // share a line, while 697 is 3 away and starts the next.
    if (!lines.empty() && std::fabs(lines.back().y - entry.second->y) <= 2.5f)
      lines.back().items.push_back(entry);
    else
      lines.push_back({entry.second->y, {entry}});
  }
  // Items joined a line in order of height, so a slightly lower one on the left may stand after
  // one on the right until this sort.
  for (RuleTextLine& line : lines) stable_sort_ascending(line.items, [](const IndexedItem& e) { return e.second->x; });
  return lines;
}

std::vector<float> merged_span_starts(std::span<const std::pair<float, float>> spans) {
  std::vector<std::pair<float, float>> sorted(spans.begin(), spans.end());
  stable_sort_ascending(sorted, [](const std::pair<float, float>& s) { return s.first; });
  std::vector<float> starts;
  float running_end = 0;
  for (const auto& [start, end] : sorted) {
    // running_end means nothing until the first span is taken, hence the empty test first. Spans
    // 10 to 40, 44 to 60 and 80 to 90 give starts 10 and 80, because 44 is within 6 of 40 and 80
    // is not within 6 of 60.
    if (starts.empty() || start > running_end + 6.0f) {
      starts.push_back(start);
      running_end = end;
    } else {
      running_end = std::fmax(running_end, end);
    }
  }
  return starts;
}

// Items closer than the merge gap count as one column, so a phrase split into several items does
// not add columns.
std::vector<float> line_column_starts(const RuleTextLine& line) {
  std::vector<std::pair<float, float>> spans;
  for (const auto& [index, item] : line.items) spans.emplace_back(item->x, right_edge(*item));
  return merged_span_starts(spans);
}

std::optional<std::vector<float>> columns_from_text_lines(std::span<const RuleTextLine> lines) {
  std::optional<std::vector<float>> best;
  for (const RuleTextLine& line : lines) {
    std::vector<float> starts = line_column_starts(line);
    // The line with the most columns wins, and on a tie the later line replaces the earlier.
    // Without lines the result is empty.
    if (!best || starts.size() >= best->size()) best = std::move(starts);
  }
  return best;
}

// Measures from the item's left edge. The strict comparison gives a tie to the earlier value, so
// an item at 60 between 50 and 70 gets index 0. The result is empty only when there are no values.
std::optional<std::size_t> nearest_boundary_index(const TextItem& item, std::span<const float> values) {
  std::optional<std::size_t> best;
  float best_distance = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float d = std::fabs(values[i] - item.x);
    if (!best || total_less(d, best_distance)) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// Divides the standard deviation of the gaps by their mean and asks for less than 2%. Gaps 12, 12,
// 12 and 12.2 give about 0.7% and count as even; with 14 as the last gap it is about 7%.
// table_from_run refuses evenly spaced runs.
bool rules_evenly_spaced(std::span<const RuleSegment> rules) {
  if (rules.size() < 5) return false;
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < rules.size(); ++i)
    gaps.push_back(std::fabs(rules[i].position - rules[i + 1].position));
  float sum = 0;
  for (float g : gaps) sum += g;
  const float mean = sum / static_cast<float>(gaps.size());
  // Guards the division below against rules that lie on top of each other, and against NaN.
  if (!(mean > 0.1f)) return false;
  float squares = 0;
  for (float g : gaps) squares += (g - mean) * (g - mean);
  return std::sqrt(squares / static_cast<float>(gaps.size())) / mean < 0.02f;
}

std::uint64_t detected_table_score(const DetectedTable& table) {
  const std::uint64_t covered = table.item_indices.size();
  if (table.cells.empty()) return 100 * covered;
  // The column count comes from the first row, so the column loop below must check the length of
  // every other row.
  const std::uint64_t rows = table.cells.size(), cols = table.cells[0].size();
  std::uint64_t nonempty = 0, filled_rows = 0, filled_cols = 0;
  for (const auto& row : table.cells) {
    const auto n = static_cast<std::uint64_t>(
        std::count_if(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }));
    nonempty += n;
    if (n > 0) ++filled_rows;
  }
  for (std::size_t c = 0; c < cols; ++c)
    if (std::any_of(table.cells.begin(), table.cells.end(),
                    [&](const auto& row) { return c < row.size() && !row[c].empty(); }))
      ++filled_cols;
  // Rows longer than the first could hold more filled cells than rows * cols, and the unsigned
  // subtraction below would then wrap around.
  if (rows * cols < nonempty) return 0;
  // Covered items weigh most. A 3 by 2 table with 5 filled cells, 3 filled rows, 2 filled columns
  // and 5 covered items gets 125 + 60 + 120 + 500 = 805, less 4 for the empty cell, so 801.
  const std::uint64_t bonus = 25 * nonempty + 20 * filled_rows + 60 * filled_cols + 100 * covered;
  const std::uint64_t penalty = 4 * (rows * cols - nonempty);
  return penalty > bonus ? 0 : bonus - penalty;
}

// A greedy choice: candidates are taken from the highest score down, and one that uses an item
// already taken is dropped. Equal scores go to the table covering more items, then to input order.
std::vector<DetectedTable> select_disjoint_tables(std::vector<DetectedTable> tables) {
  std::vector<std::pair<std::uint64_t, DetectedTable>> scored;
  scored.reserve(tables.size());
  // std::move is only a cast here, so the score is read from the intact table whichever argument
  // is evaluated first.
  for (DetectedTable& t : tables) scored.emplace_back(detected_table_score(t), std::move(t));
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.item_indices.size() > b.second.item_indices.size();
  });
  IndexSet used;
  std::vector<DetectedTable> kept;
  for (auto& [score, table] : scored) {
    if (table_uses_set(table, used)) continue;
    used.insert(table.item_indices.begin(), table.item_indices.end());
    kept.push_back(std::move(table));
  }
  sort_top_first(kept);
  return kept;
}

// Tables in the first list have priority and are all kept. Those in the second are tested only
// against the first, not against each other, so that list must already be disjoint for the result
// to be.
std::vector<DetectedTable> combine_table_lists(std::vector<DetectedTable> first, std::vector<DetectedTable> second) {
  IndexSet used;
  for (const DetectedTable& t : first) used.insert(t.item_indices.begin(), t.item_indices.end());
  for (DetectedTable& t : second)
    if (!table_uses_set(t, used)) first.push_back(std::move(t));
  sort_top_first(first);
  return first;
}

// For horizontal rules, whose position is a y. The whole rule must lie within the box, with 6
// units to spare sideways and 2 in height.
bool rule_inside_box(const RuleSegment& rule, const RuleBox& box) {
  return within(rule.position, box.y_min - 2.0f, box.y_max + 2.0f) && rule.start >= box.x_min - 6.0f &&
         rule.end <= box.x_max + 6.0f;
}

// For vertical rules, whose position is an x and whose start and end are heights. Unlike
// rule_inside_box, it asks only that the rule reach into the box.
bool rule_overlaps_box(const RuleSegment& rule, const RuleBox& box) {
  return within(rule.position, box.x_min - 6.0f, box.x_max + 6.0f) && rule.end >= box.y_min - 2.0f &&
         rule.start <= box.y_max + 2.0f;
}

bool text_item_overlaps_box(const TextItem& item, std::uint32_t page, const RuleBox& box) {
  // The geometry first: the blank-text test walks the text.
  return within(item.y, box.y_min - 2.0f, box.y_max + 2.0f) && right_edge(item) >= box.x_min - 6.0f &&
         item.x <= box.x_max + 6.0f && is_text_of_page(item, page);
}

// Uses the horizontal centre, so an item that merely pokes into the box does not count. A negative
// width is taken as zero, which makes the centre the item's x.
bool item_center_in_box(const TextItem& item, std::uint32_t page, const RuleBox& box) {
  return item.page == page && within(item.x + std::fmax(item.width, 0.0f) * 0.5f, box.x_min - 6.0f, box.x_max + 6.0f) &&
         within(item.y, box.y_min - 2.0f, box.y_max + 2.0f);
}

// The height limits are strict and there is no slack at the sides: a caller that wants some widens
// left and right itself, as split_rules_with_index does by 6.
bool text_item_inside_band(const TextItem& item, std::uint32_t page, float lower, float upper, float left,
                           float right) {
  return lower < item.y && item.y < upper && right_edge(item) >= left && item.x <= right && is_text_of_page(item, page);
}

// Tests each line's bounding box, so a diagonal may count without crossing the box itself. A
// result equal to limit means at least that many.
std::size_t count_lines_in_box(std::span<const DrawnLine> lines, std::uint32_t page, const RuleBox& box,
                               std::size_t limit) {
  std::size_t n = 0;
  for (const DrawnLine& l : lines) {
    if (n >= limit) break;
    if (l.page == page && std::fmax(l.x1, l.x2) >= box.x_min - 6.0f && std::fmin(l.x1, l.x2) <= box.x_max + 6.0f &&
        std::fmax(l.y1, l.y2) >= box.y_min - 2.0f && std::fmin(l.y1, l.y2) <= box.y_max + 2.0f)
      ++n;
  }
  return n;
}

// Resumes after the last rule examined, so each rule is returned at most once, and yields null
// once the list is used up. The pointer refers to an element of rules_.
const RuleSegment* RuleOverlapStep::next() {
  while (pos_ < rules_.size()) {
    const RuleSegment& r = rules_[pos_++];
    if (rule_overlaps_box(r, box_)) return &r;
  }
  return nullptr;
}

bool item_left_of_first_edge(const TextItem& item, std::span<const float> boundaries) {
  return !boundaries.empty() && boundaries.front() - 6.0f > item.x;
}

bool any_text_longer_than_240(std::span<const std::string> texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return utf8_char_count(t) > 240; });
}

// A body line must have fewer items than there are anchors, each of at most four words and
// starting within 6 of the first anchor. An empty list passes, so the caller has to check the
// number of lines itself.
bool body_lines_at_first_anchor(std::span<const RuleTextLine> lines, std::span<const float> anchors) {
  for (const RuleTextLine& line : lines) {
    if (line.items.empty() || line.items.size() >= anchors.size()) return false;
    for (const auto& [index, item] : line.items)
      if (split_white_space(item->text).size() > 4 || !(std::fabs(item->x - anchors.front()) <= 6.0f)) return false;
  }
  return true;
}

std::string rules_debug_text(std::span<const RuleSegment> rules) {
  std::string out = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i) out += ", ";
    out += "(" + f32_debug_text(rules[i].position) + ", " + f32_debug_text(rules[i].start) + ", " +
           f32_debug_text(rules[i].end) + ")";
  }
  return out + "]";
}

}  // namespace pdf_kestrel
