#include "pdf_kestrel/tables/detect_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// tan 2°: how far from the axis a drawn line may lean and still rule a table.
constexpr float kRuleSlope = 0.03492077f;
constexpr std::size_t kClutterLimit = 200;

template <class T, class Key>
void stable_sort_descending(std::vector<T>& v, Key key) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return total_less(key(b), key(a)); });
}
template <class T, class Key>
void stable_sort_ascending(std::vector<T>& v, Key key) {
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return total_less(key(a), key(b)); });
}

float first_row_boundary(const DetectedTable& t) { return t.row_ys.empty() ? 0.0f : t.row_ys.front(); }
void sort_top_first(std::vector<DetectedTable>& tables) { stable_sort_descending(tables, first_row_boundary); }

bool within(float v, float low, float high) { return v >= low && v <= high; }
float right_edge(const TextItem& item) { return item.x + std::fmax(item.width, 0.0f); }
bool is_text_of_page(const TextItem& item, std::uint32_t page) {
  return item.page == page && !item.kind.is_image() && !trim_white_space(item.text).empty();
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "table " followed by a word that, stripped of non-digits at both ends, is a u32.
bool is_table_caption(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.size() <= 5) return false;
  std::string head(t.substr(0, 6));
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (head != "table ") return false;
  const auto words = split_white_space(t.substr(6));
  if (words.empty()) return false;
  std::string_view word = words.front();
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!word.empty() && !digit(word.front())) word.remove_prefix(1);
  while (!word.empty() && !digit(word.back())) word.remove_suffix(1);
  if (!all_ascii_digits(word)) return false;
  std::uint64_t value = 0;
  for (char c : word) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

bool caption_between(std::span<const TextItem> items, std::uint32_t page, float lo, float hi) {
  return std::any_of(items.begin(), items.end(), [&](const TextItem& item) {
    return item.page == page && lo < item.y && item.y < hi && is_table_caption(item.text);
  });
}

// The largest stretch of the band [lo, hi] that no text line falls into.
float largest_empty_stretch(std::span<const TextItem> items, std::uint32_t page, float lo, float hi, float left,
                            float right) {
  std::vector<float> values;
  for (const TextItem& item : items)
    if (text_item_inside_band(item, page, lo, hi, left, right)) values.push_back(item.y);
  values.push_back(lo);
  values.push_back(hi);
  std::stable_sort(values.begin(), values.end(), total_less);
  std::vector<float> kept;
  for (float v : values)
    if (kept.empty() || std::fabs(v - kept.back()) > 2.5f) kept.push_back(v);
  float gap = 0;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) gap = std::fmax(gap, kept[i + 1] - kept[i]);
  return gap;
}

std::size_t count_words_with_letter(std::string_view text) {
  std::size_t n = 0;
  for (std::string_view w : split_white_space(text))
    if (contains_letter(w)) ++n;
  return n;
}

std::vector<std::size_t> covered_indices(std::span<const RuleTextLine> lines) {
  std::vector<std::size_t> out;
  for (const RuleTextLine& line : lines)
    for (const auto& [index, item] : line.items) out.push_back(index);
  sort_indices(out);
  return out;
}

// The one-column key list: a title over identifiers, one a line, boxed by three rules.
std::optional<DetectedTable> key_list_table(std::span<const RuleSegment> run, std::span<const RuleTextLine> lines) {
  if (run.size() != 3 || lines.size() <= 4) return std::nullopt;
  const TextItem& title = *lines[0].items[0].second;
  std::size_t identifiers = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].items.size() != 1 || !(std::fabs(lines[i].items[0].second->x - title.x) <= 6.0f)) return std::nullopt;
    if (i == 0) continue;
    const auto words = split_white_space(lines[i].items[0].second->text);
    if (words.size() == 1 && words[0].find_first_of("_:") != std::string_view::npos) ++identifiers;
  }
  if (4 * identifiers < 3 * lines.size() - 3) return std::nullopt;
  std::string body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const TextItem& item = *lines[i].items[0].second;
    if (i > 1) body += ' ';
    body += cell_text_from_item(item, trim_white_space(item.text));
  }
  const RuleBox box = rule_box(run.first(3));
  CellGrid cells{{cell_text_from_item(title, trim_white_space(title.text)), std::move(body)}};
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
  if (!lettered || lines[0].items.size() < 2 * numeric) return std::nullopt;
  for (std::size_t r = 1; r < rows; ++r)
    for (const auto& [index, item] : lines[r].items)
      if (item->x < anchors.front() - 6.0f) return std::nullopt;
  if (n == 2) {
    if (rows < 5 || k > 4 || !body_lines_at_first_anchor(lines.subspan(1), anchors)) return std::nullopt;
  } else if (k == 2) {
    if (n < 5 || rows > n + 2) return std::nullopt;
  } else if (n != 3) {
    return std::nullopt;
  }
  const float x0 = std::fmin(box.x_min, anchors.front()), x1 = std::fmax(box.x_max, anchors.back());
  if (!(x1 - x0 >= 50.0f)) return std::nullopt;
  std::vector<float> bounds{x0};
  const std::vector<float> mids = collect_edge_midpoints(anchors);
  bounds.insert(bounds.end(), mids.begin(), mids.end());
  bounds.push_back(x1);

  std::vector<float> line_ys;
  for (const RuleTextLine& line : lines) line_ys.push_back(line.y);
  CellGrid cells(rows, std::vector<std::string>(k));
  std::vector<std::vector<const TextItem*>> previous(rows, std::vector<const TextItem*>(k, nullptr));
  std::vector<std::size_t> covered;
  std::size_t placed = 0, wide = 0;
  for (std::size_t r = 0; r < rows; ++r)
    for (const auto& [index, item] : lines[r].items) {
      if (rotated_item_spans_rows(*item, line_ys, r)) continue;
      const std::size_t c = *nearest_boundary_index(*item, anchors);
      const float w = bounds[c + 1] - bounds[c];
      if (w > 0) {
        ++placed;
        if (std::fmax(item->width, 0.0f) > 0.72f * w) ++wide;
      }
      append_item_to_cell(cells[r][c], previous[r][c], *item, item->text);
      covered.push_back(index);
    }
  sort_indices(covered);

  std::size_t filled_rows = 0, filled_cols = 0;
  for (const auto& row : cells)
    if (std::any_of(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); })) ++filled_rows;
  for (std::size_t c = 0; c < k; ++c)
    if (std::any_of(cells.begin(), cells.end(), [&](const auto& row) { return !row[c].empty(); })) ++filled_cols;
  if (filled_rows < 2 || filled_cols < 2) return std::nullopt;

  std::size_t body_cells = 0, prose_cells = 0;
  for (std::size_t r = 1; r < rows; ++r)
    for (const std::string& cell : cells[r]) {
      if (cell.empty()) continue;
      ++body_cells;
      if (count_words_with_letter(cell) >= 3 && utf8_char_count(cell) > 11) ++prose_cells;
    }
  const bool wordy = n < 5 && rows > 2 * n + 2 && body_cells > 0 && body_cells - 1 < 2 * prose_cells;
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
  if (count_lines_in_box(lines, page, box, kClutterLimit) >= kClutterLimit) return std::nullopt;
  std::vector<float> crossing, full_height;
  auto step = find_rule_overlapping_box(vertical, box);
  while (const RuleSegment* v = step.next()) {
    crossing.push_back(v->position);
    if (v->start <= box.y_min + 2.0f && v->end >= box.y_max - 2.0f) full_height.push_back(v->position);
  }
  if (merge_close_edges(full_height, 3.0f).size() > 2 || merge_close_edges(crossing, 3.0f).size() >= 6)
    return std::nullopt;
  if (run.size() < 2 || rules_evenly_spaced(run)) return std::nullopt;
  const std::vector<RuleTextLine> text_lines = text_lines_in_rule_box(items, run, page);
  if (text_lines.size() < 2) return std::nullopt;
  std::vector<float> anchors;
  for (const auto& [index, item] : text_lines[0].items)
    if (anchors.empty() || !(std::fabs(item->x - anchors.back()) <= 6.0f)) anchors.push_back(item->x);
  if (anchors.size() == 1) return key_list_table(run, text_lines);
  return anchored_table(run, text_lines, anchors, box, page);
}

}  // namespace

PageRules page_rule_segments(std::span<const DrawnLine> lines, std::uint32_t page) {
  PageRules out;
  for (const DrawnLine& l : lines) {
    if (l.page != page) continue;
    const float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    if (!(std::sqrt(dx * dx + dy * dy) >= 20.0f)) continue;
    if (std::fabs(dx) > 0.01f && std::fabs(dy) / std::fabs(dx) <= kRuleSlope)
      out.horizontal.push_back({(l.y1 + l.y2) * 0.5f, std::fmin(l.x1, l.x2), std::fmax(l.x1, l.x2)});
    else if (std::fabs(dy) > 0.01f && std::fabs(dx) / std::fabs(dy) <= kRuleSlope)
      out.vertical.push_back({(l.x1 + l.x2) * 0.5f, std::fmin(l.y1, l.y2), std::fmax(l.y1, l.y2)});
  }
  return out;
}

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
    std::size_t j = i + 1;
    while (j < sorted.size() && std::fabs(sorted[i].position - sorted[j].position) <= 2.0f) ++j;
    std::vector<RuleSegment> group(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                   sorted.begin() + static_cast<std::ptrdiff_t>(j));
    stable_sort_ascending(group, [](const RuleSegment& r) { return r.start; });
    float sum = 0;
    for (const RuleSegment& r : group) sum += r.position;
    const float position = sum / static_cast<float>(group.size());
    RuleSegment piece{position, group[0].start, group[0].end};
    for (std::size_t g = 1; g < group.size(); ++g) {
      if (group[g].start <= piece.end + 6.0f) {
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
      const float ds = std::fabs(groups[g][0].start - rule.start), de = std::fabs(groups[g][0].end - rule.end);
      if (!(ds <= 8.0f && de <= 8.0f)) continue;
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
    if (!lines.empty() && std::fabs(lines.back().y - entry.second->y) <= 2.5f)
      lines.back().items.push_back(entry);
    else
      lines.push_back({entry.second->y, {entry}});
  }
  for (RuleTextLine& line : lines) stable_sort_ascending(line.items, [](const IndexedItem& e) { return e.second->x; });
  return lines;
}

std::vector<float> merged_span_starts(std::span<const std::pair<float, float>> spans) {
  std::vector<std::pair<float, float>> sorted(spans.begin(), spans.end());
  stable_sort_ascending(sorted, [](const std::pair<float, float>& s) { return s.first; });
  std::vector<float> starts;
  float running_end = 0;
  for (const auto& [start, end] : sorted) {
    if (starts.empty() || start > running_end + 6.0f) {
      starts.push_back(start);
      running_end = end;
    } else {
      running_end = std::fmax(running_end, end);
    }
  }
  return starts;
}

std::vector<float> line_column_starts(const RuleTextLine& line) {
  std::vector<std::pair<float, float>> spans;
  for (const auto& [index, item] : line.items) spans.emplace_back(item->x, right_edge(*item));
  return merged_span_starts(spans);
}

std::optional<std::vector<float>> columns_from_text_lines(std::span<const RuleTextLine> lines) {
  std::optional<std::vector<float>> best;
  for (const RuleTextLine& line : lines) {
    std::vector<float> starts = line_column_starts(line);
    if (!best || starts.size() >= best->size()) best = std::move(starts);
  }
  return best;
}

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

bool rules_evenly_spaced(std::span<const RuleSegment> rules) {
  if (rules.size() < 5) return false;
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < rules.size(); ++i)
    gaps.push_back(std::fabs(rules[i].position - rules[i + 1].position));
  float sum = 0;
  for (float g : gaps) sum += g;
  const float mean = sum / static_cast<float>(gaps.size());
  if (!(mean > 0.1f)) return false;
  float squares = 0;
  for (float g : gaps) squares += (g - mean) * (g - mean);
  return std::sqrt(squares / static_cast<float>(gaps.size())) / mean < 0.02f;
}

std::uint64_t detected_table_score(const DetectedTable& table) {
  const std::uint64_t covered = table.item_indices.size();
  if (table.cells.empty()) return 100 * covered;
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
  if (rows * cols < nonempty) return 0;
  const std::uint64_t bonus = 25 * nonempty + 20 * filled_rows + 60 * filled_cols + 100 * covered;
  const std::uint64_t penalty = 4 * (rows * cols - nonempty);
  return penalty > bonus ? 0 : bonus - penalty;
}

std::vector<DetectedTable> select_disjoint_tables(std::vector<DetectedTable> tables) {
  std::vector<std::pair<std::uint64_t, DetectedTable>> scored;
  scored.reserve(tables.size());
  for (DetectedTable& t : tables) scored.emplace_back(detected_table_score(t), std::move(t));
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.item_indices.size() > b.second.item_indices.size();
  });
  std::unordered_set<std::size_t> used;
  std::vector<DetectedTable> kept;
  for (auto& [score, table] : scored) {
    if (std::any_of(table.item_indices.begin(), table.item_indices.end(),
                    [&](std::size_t i) { return used.contains(i); }))
      continue;
    used.insert(table.item_indices.begin(), table.item_indices.end());
    kept.push_back(std::move(table));
  }
  sort_top_first(kept);
  return kept;
}

std::vector<DetectedTable> combine_table_lists(std::vector<DetectedTable> first, std::vector<DetectedTable> second) {
  std::unordered_set<std::size_t> used;
  for (const DetectedTable& t : first) used.insert(t.item_indices.begin(), t.item_indices.end());
  for (DetectedTable& t : second)
    if (std::none_of(t.item_indices.begin(), t.item_indices.end(), [&](std::size_t i) { return used.contains(i); }))
      first.push_back(std::move(t));
  sort_top_first(first);
  return first;
}

bool rule_inside_box(const RuleSegment& rule, const RuleBox& box) {
  return within(rule.position, box.y_min - 2.0f, box.y_max + 2.0f) && rule.start >= box.x_min - 6.0f &&
         rule.end <= box.x_max + 6.0f;
}

bool rule_overlaps_box(const RuleSegment& rule, const RuleBox& box) {
  return within(rule.position, box.x_min - 6.0f, box.x_max + 6.0f) && rule.end >= box.y_min - 2.0f &&
         rule.start <= box.y_max + 2.0f;
}

bool text_item_overlaps_box(const TextItem& item, std::uint32_t page, const RuleBox& box) {
  return is_text_of_page(item, page) && within(item.y, box.y_min - 2.0f, box.y_max + 2.0f) &&
         right_edge(item) >= box.x_min - 6.0f && item.x <= box.x_max + 6.0f;
}

bool item_center_in_box(const TextItem& item, std::uint32_t page, const RuleBox& box) {
  return item.page == page && within(item.x + std::fmax(item.width, 0.0f) * 0.5f, box.x_min - 6.0f, box.x_max + 6.0f) &&
         within(item.y, box.y_min - 2.0f, box.y_max + 2.0f);
}

bool text_item_inside_band(const TextItem& item, std::uint32_t page, float lower, float upper, float left,
                           float right) {
  return is_text_of_page(item, page) && lower < item.y && item.y < upper && right_edge(item) >= left && item.x <= right;
}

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

const RuleSegment* RuleOverlapStep::next() {
  while (pos_ < rules_.size()) {
    const RuleSegment& r = rules_[pos_++];
    if (rule_overlaps_box(r, box_)) return &r;
  }
  return nullptr;
}

bool any_text_longer_than_240(std::span<const std::string> texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return utf8_char_count(t) > 240; });
}

bool body_lines_at_first_anchor(std::span<const RuleTextLine> lines, std::span<const float> anchors) {
  for (const RuleTextLine& line : lines) {
    if (line.items.empty() || line.items.size() >= anchors.size()) return false;
    for (const auto& [index, item] : line.items)
      if (split_white_space(item->text).size() > 4 || !(std::fabs(item->x - anchors.front()) <= 6.0f)) return false;
  }
  return true;
}

std::vector<RuleGroup> split_rules_at_captions(std::span<const RuleSegment> run, std::span<const TextItem> items,
                                               std::uint32_t page) {
  std::vector<RuleGroup> runs;
  if (run.empty()) return runs;
  const std::size_t n = run.size();
  RuleGroup current{run[0]};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const RuleSegment &a = run[i], &b = run[i + 1];
    const float lo = std::fmin(a.position, b.position), hi = std::fmax(a.position, b.position), band = hi - lo;
    bool cut = caption_between(items, page, lo, hi);
    // A tall, mostly empty band between two tables needs two rules on each side of it.
    if (!cut && i >= 1 && n - i - 1 >= 2 && band >= 36.0f) {
      const float gap = largest_empty_stretch(items, page, lo, hi, std::fmin(a.start, b.start) - 6.0f,
                                              std::fmax(a.end, b.end) + 6.0f);
      cut = gap >= std::fmax(0.45f * band, 36.0f);
    }
    if (cut) {
      runs.push_back(std::move(current));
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
  const std::vector<RuleSegment> logical = merge_rule_segments(horizontal);
  if (log->should_log(spdlog::level::trace))
    log->trace("detect_lines p{}: logical horizontal rules: {}", page, rules_debug_text(logical));
  std::vector<TextAnchorTable> out;
  for (const RuleGroup& group : group_rules_by_span(logical))
    for (const RuleGroup& run : split_rules_at_captions(group, items, page)) {
      const RuleBox box = rule_box(run);
      std::optional<DetectedTable> table = table_from_run(run, items, vertical, lines, page, box);
      if (!table) continue;
      log->debug("detect_lines p{}: accepted text-anchor rule table {}x{} from {} rules", page, table->cells.size(),
                 table->cells.empty() ? 0 : table->cells[0].size(), run.size());
      out.push_back({std::move(*table), box.x_min, box.x_max, box.y_min, box.y_max});
    }
  stable_sort_descending(out, [](const TextAnchorTable& t) { return first_row_boundary(t.table); });
  return out;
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
