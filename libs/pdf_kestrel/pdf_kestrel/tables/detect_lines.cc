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
#include "pdf_kestrel/text/reading_order.h"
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
  if (text.size() <= 5) return false;  // shorter still when trimmed; spares the Unicode trim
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

// The y of every table caption of the page, ascending: found once for a whole run.
std::vector<float> caption_ys(std::span<const TextItem> items, std::uint32_t page) {
  std::vector<float> ys;
  for (const TextItem& item : items)
    if (item.page == page && !std::isnan(item.y) && is_table_caption(item.text)) ys.push_back(item.y);
  std::sort(ys.begin(), ys.end());
  return ys;
}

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
  auto it = std::upper_bound(by_y.begin(), by_y.end(), lo, [](float v, const TextItem* t) { return v < t->y; });
  for (; it != by_y.end() && (*it)->y < hi; ++it)
    if (text_item_inside_band(**it, page, lo, hi, left, right)) values.push_back((*it)->y);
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
      if (item_left_of_first_edge(*item, anchors)) return std::nullopt;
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
  // Every test here only refuses; the cheap ones go first.
  if (run.size() < 2 || rules_evenly_spaced(run)) return std::nullopt;
  if (count_lines_in_box(lines, page, box, kClutterLimit) >= kClutterLimit) return std::nullopt;
  std::vector<float> crossing, full_height;
  auto step = find_rule_overlapping_box(vertical, box);
  while (const RuleSegment* v = step.next()) {
    crossing.push_back(v->position);
    if (v->start <= box.y_min + 2.0f && v->end >= box.y_max - 2.0f) full_height.push_back(v->position);
  }
  if (merge_close_edges(full_height, 3.0f).size() > 2 || merge_close_edges(crossing, 3.0f).size() >= 6)
    return std::nullopt;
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

std::vector<DetectedTable> combine_table_lists(std::vector<DetectedTable> first, std::vector<DetectedTable> second) {
  IndexSet used;
  for (const DetectedTable& t : first) used.insert(t.item_indices.begin(), t.item_indices.end());
  for (DetectedTable& t : second)
    if (!table_uses_set(t, used)) first.push_back(std::move(t));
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
  // The geometry first: the blank-text test walks the text.
  return within(item.y, box.y_min - 2.0f, box.y_max + 2.0f) && right_edge(item) >= box.x_min - 6.0f &&
         item.x <= box.x_max + 6.0f && is_text_of_page(item, page);
}

bool item_center_in_box(const TextItem& item, std::uint32_t page, const RuleBox& box) {
  return item.page == page && within(item.x + std::fmax(item.width, 0.0f) * 0.5f, box.x_min - 6.0f, box.x_max + 6.0f) &&
         within(item.y, box.y_min - 2.0f, box.y_max + 2.0f);
}

bool text_item_inside_band(const TextItem& item, std::uint32_t page, float lower, float upper, float left,
                           float right) {
  return lower < item.y && item.y < upper && right_edge(item) >= left && item.x <= right && is_text_of_page(item, page);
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

bool item_left_of_first_edge(const TextItem& item, std::span<const float> boundaries) {
  return !boundaries.empty() && boundaries.front() - 6.0f > item.x;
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

CaptionIndex caption_index(std::span<const TextItem> items, std::uint32_t page) {
  return {caption_ys(items, page), page_items_by_y(items, page)};
}

std::vector<RuleGroup> split_rules_at_captions(std::span<const RuleSegment> run, std::span<const TextItem> items,
                                               std::uint32_t page) {
  if (run.size() < 2) return run.empty() ? std::vector<RuleGroup>{} : std::vector<RuleGroup>{RuleGroup(run.begin(), run.end())};
  return split_rules_with_index(run, caption_index(items, page), page);
}

std::vector<RuleGroup> split_rules_with_index(std::span<const RuleSegment> run, const CaptionIndex& index,
                                              std::uint32_t page) {
  std::vector<RuleGroup> runs;
  if (run.empty()) return runs;
  const std::size_t n = run.size();
  RuleGroup current{run[0]};
  const std::vector<float>& captions = index.caption_ys;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const RuleSegment &a = run[i], &b = run[i + 1];
    const float lo = std::fmin(a.position, b.position), hi = std::fmax(a.position, b.position), band = hi - lo;
    bool cut = caption_between(captions, lo, hi);
    // A tall, mostly empty band between two tables needs two rules on each side of it.
    if (!cut && i >= 1 && n - i - 1 >= 2 && band >= 36.0f) {
      const float gap = largest_empty_stretch(index.by_y, page, lo, hi, std::fmin(a.start, b.start) - 6.0f,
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
  const CaptionIndex index = caption_index(items, page);
  for (const RuleGroup& group : group_rules_by_span(logical))
    for (const RuleGroup& run : split_rules_with_index(group, index, page)) {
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

// ---- segment grids ----

bool is_closing_punctuation(char32_t c) {
  return c == U'!' || c == U')' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == U']' ||
         c == U'}';
}

bool rule_spans_box(const RuleSegment& rule, float left, float right, float bottom, float top, float height) {
  return left + 6.0f < rule.position && rule.position < right - 6.0f && rule.start <= bottom + 2.0f &&
         rule.end >= top - 2.0f && rule.end - rule.start >= 0.8f * height;
}

bool region_inside_rect(const HintRegion& region, float x0, float x1, float y0, float y1) {
  return x0 <= region[0] + 6.0f && x1 >= region[2] - 6.0f && y0 <= region[1] + 6.0f && y1 >= region[3] - 6.0f;
}

namespace {

// Ascending, each index once.
void sort_unique(std::vector<std::size_t>& indices) {
  sort_indices(indices);
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
}

std::size_t count_filled(const std::vector<std::string>& row) {
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& s) { return !s.empty(); }));
}
std::size_t filled_rows(const CellGrid& cells) {
  return static_cast<std::size_t>(
      std::count_if(cells.begin(), cells.end(), [](const auto& row) { return count_filled(row) > 0; }));
}
std::size_t filled_columns(const CellGrid& cells) {
  const std::size_t cols = cells.empty() ? 0 : cells[0].size();
  std::size_t n = 0;
  for (std::size_t c = 0; c < cols; ++c)
    if (std::any_of(cells.begin(), cells.end(), [&](const auto& row) { return c < row.size() && !row[c].empty(); }))
      ++n;
  return n;
}

// Half away from zero, saturated into i32, NaN as 0.
std::int32_t saturating_round(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

float mean_of(std::span<const float> values) {
  float sum = 0;
  for (float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

// Gaps varying by less than 2 per cent around a mean above 0.1.
bool gaps_even(std::span<const float> gaps) {
  if (gaps.empty()) return false;
  const float m = mean_of(gaps);
  if (!(m > 0.1f)) return false;
  float squares = 0;
  for (float g : gaps) squares += (g - m) * (g - m);
  return std::sqrt(squares / static_cast<float>(gaps.size())) / m < 0.02f;
}

}  // namespace

std::optional<RectFrame> rect_frame_for_line_hints(std::span<const HintRegion> regions, const HintRegion& region,
                                                   const DrawnRect& rect) {
  const float x0 = rect.width < 0 ? rect.x + rect.width : rect.x;
  const float y0 = rect.height < 0 ? rect.y + rect.height : rect.y;
  const float w = std::fabs(rect.width), h = std::fabs(rect.height);
  const float x1 = x0 + w, y1 = y0 + h;
  const std::vector<HintRegion> held = find_rect_inside_box(x0, x1, y0, y1).drain(regions);
  if (held.empty() || held.size() >= 5) return std::nullopt;
  HintRegion bounds{kNaN, kNaN, kNaN, kNaN};
  for (const HintRegion& r : held) {
    bounds = {std::fmin(bounds[0], r[0]), std::fmin(bounds[1], r[1]), std::fmax(bounds[2], r[2]),
              std::fmax(bounds[3], r[3])};
    if (r == region) continue;
    const float min_h = std::fmin(r[3] - r[1], region[3] - region[1]);
    const float min_w = std::fmin(r[2] - r[0], region[2] - region[0]);
    const float v_overlap = std::fmin(r[3], region[3]) - std::fmax(r[1], region[1]);
    const float h_overlap = std::fmin(r[2], region[2]) - std::fmax(r[0], region[0]);
    const bool beside = v_overlap >= 0.5f * min_h && -h_overlap <= 0.5f * min_w;
    const bool stacked = -v_overlap <= 0.5f * min_h && h_overlap >= 0.5f * min_w;
    if (!beside && !stacked) return std::nullopt;
  }
  if (!region_inside_rect(region, x0, x1, y0, y1)) return std::nullopt;
  if (!(h <= 4.0f * (bounds[3] - bounds[1])) || !(w <= 2.0f * (bounds[2] - bounds[0]))) return std::nullopt;
  if (!(x0 >= 5.0f || y0 >= 5.0f)) return std::nullopt;
  return RectFrame{{x0, y0, x1, y1}, w * h};
}

std::optional<DetectedTable> segment_grid_table(std::span<const TextItem> items, std::span<const RuleSegment> merged,
                                                std::span<const RuleSegment> vertical, std::uint32_t page,
                                                std::span<const RuleSegment> run) {
  const RuleBox box = rule_box(run);
  const float left = box.x_min, right = box.x_max, bottom = box.y_min, top = box.y_max;
  if (!(right - left >= 100.0f) || !(top - bottom >= 20.0f)) return std::nullopt;
  std::vector<float> positions;
  for (const RuleSegment& v : vertical)
    if (rule_spans_box(v, left, right, bottom, top, top - bottom)) positions.push_back(v.position);
  const std::vector<float> separators = merge_close_edges(positions, 3.0f);
  if (separators.empty() || separators.size() > 24) return std::nullopt;
  std::vector<float> bounds{left};
  bounds.insert(bounds.end(), separators.begin(), separators.end());
  bounds.push_back(right);

  std::vector<float> rule_positions;
  for (const RuleSegment& r : run) rule_positions.push_back(r.position);
  std::vector<float> row_edges = merge_close_edges(rule_positions, 3.0f);
  std::reverse(row_edges.begin(), row_edges.end());
  if (row_edges.size() < 3) return std::nullopt;
  GridCells body = assign_items_to_grid(items, bounds, row_edges, page);
  if (filled_rows(body.cells) <= 1 || filled_columns(body.cells) < bounds.size() - 1) return std::nullopt;

  const RuleSegment band_rules[] = {{top + 30.0f, left, right}, {top + 2.0f, left, right}};
  const std::vector<RuleTextLine> band = text_lines_in_rule_box(items, band_rules, page);
  if (band.empty()) return std::nullopt;
  const std::size_t cols = bounds.size() - 1;
  std::vector<std::string> heading(cols);
  std::vector<const TextItem*> previous(cols, nullptr);
  std::vector<std::size_t> covered;
  for (const RuleTextLine& line : band)
    for (const auto& [index, item] : line.items) {
      const float centre = item->x + item->width * 0.5f;
      std::optional<std::size_t> column;
      for (std::size_t c = 0; c < cols && !column; ++c)
        if (bounds[c] <= centre && centre <= bounds[c + 1]) column = c;
      if (!column) return std::nullopt;
      append_item_to_cell(heading[*column], previous[*column], *item, item->text);
      covered.push_back(index);
    }
  if (std::any_of(heading.begin() + 1, heading.end(), [](const std::string& s) { return s.empty(); }))
    return std::nullopt;
  if (!heading[0].empty()) {
    lists::Cursor<RuleSegment> cursor{merged};
    if (next_rule_within_box(bottom, top, left, right, run).next(cursor)) return std::nullopt;
  }
  CellGrid rows{std::move(heading)};
  for (auto& row : body.cells) rows.push_back(std::move(row));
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
  if (run.size() < 3) return std::nullopt;
  return segment_grid_table(items, merged, vertical, page, run);
}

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
      if (items_mostly_rtl(cell))
        reorder_items_for_reading(cell);
      else if (cell.size() >= 2)
        stable_sort_ascending(cell, [](const TextItem* t) { return t->x; });
      cells[i][c] = join_items_into_cell(cell);
    }
  const std::size_t needed = std::max<std::size_t>(cols - cols / 2, 2);
  const auto dense = static_cast<std::size_t>(
      std::count_if(cells.begin(), cells.end(), [&](const auto& row) { return count_filled(row) >= needed; }));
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

using BucketKey = std::pair<std::int32_t, std::int32_t>;
using EdgeRange = std::pair<std::size_t, std::size_t>;

// The edge ranges of one horizontal rule over the sorted edges X: its own y goes to every
// range it supports.
void add_rule_edge_ranges(std::span<const float> X, const RuleSegment& rule,
                          std::map<EdgeRange, std::vector<float>>& ranges) {
  const auto a = static_cast<std::size_t>(
      std::lower_bound(X.begin(), X.end(), rule.start - 6.0f, total_less) - X.begin());
  const auto b = static_cast<std::size_t>(std::upper_bound(X.begin(), X.end(), rule.end + 6.0f, total_less) - X.begin());
  if (b < a + 27) return;
  std::vector<float> gaps;
  for (std::size_t i = a; i + 1 < b; ++i) gaps.push_back(X[i + 1] - X[i]);
  std::vector<float> sorted = gaps;
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  const float q = sorted[sorted.size() / 4];
  const float near_limit = std::fmax(1.5f * q, 6.0f), link = std::fmax(3.0f * q, 12.0f);
  const auto near = static_cast<std::size_t>(
      std::count_if(gaps.begin(), gaps.end(), [&](float g) { return g <= near_limit; }));
  bool added = false;
  std::size_t run_start = a;
  auto close_run = [&](std::size_t end) {
    if (end - run_start >= 27 && X[end - 1] - X[run_start] >= 120.0f) {
      ranges[{run_start, end}].push_back(rule.position);
      added = true;
    }
  };
  for (std::size_t i = a; i + 1 < b; ++i)
    if (!(X[i + 1] - X[i] <= link)) {
      close_run(i + 1);
      run_start = i + 1;
    }
  close_run(b);
  if (added) return;
  const float extent = X[b - 1] - X[a];
  if (extent >= 120.0f && extent <= q * static_cast<float>(b - a - 1) * 1.35f && gaps.size() - near <= 2)
    ranges[{a, b}].push_back(rule.position);
}

float region_area(const HintRegion& r) { return (r[2] - r[0]) * (r[3] - r[1]); }

}  // namespace

std::vector<HintRegion> line_table_hints(std::span<const DrawnLine> lines, std::span<const DrawnRect> rects,
                                         std::uint32_t page) {
  std::vector<RuleSegment> vertical, horizontal;
  for (const DrawnLine& l : lines) {
    if (l.page != page) continue;
    const float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    if (!(std::sqrt(dx * dx + dy * dy) >= 40.0f)) continue;
    if (std::fabs(dy) > 0.01f && std::fabs(dx) / std::fabs(dy) <= 0.035f)
      vertical.push_back({(l.x1 + l.x2) * 0.5f, std::fmin(l.y1, l.y2), std::fmax(l.y1, l.y2)});
    else if (std::fabs(dx) > 0.01f && std::fabs(dy) / std::fabs(dx) <= 0.035f)
      horizontal.push_back({(l.y1 + l.y2) * 0.5f, std::fmin(l.x1, l.x2), std::fmax(l.x1, l.x2)});
  }
  if (vertical.size() < 27 || horizontal.size() < 3) return {};
  std::map<BucketKey, std::vector<RuleSegment>> buckets;
  for (const RuleSegment& v : vertical)
    buckets[{saturating_round(v.start / 6.0f), saturating_round(v.end / 6.0f)}].push_back(v);

  std::vector<HintRegion> found;
  for (const auto& [key, own] : buckets) {
    float s = 0, e = 0;
    for (const RuleSegment& r : own) {
      s += r.start;
      e += r.end;
    }
    s /= static_cast<float>(own.size());
    e /= static_cast<float>(own.size());
    std::vector<RuleSegment> members;
    for (std::int64_t d1 = -1; d1 <= 1; ++d1)
      for (std::int64_t d2 = -1; d2 <= 1; ++d2) {
        const std::int64_t k1 = key.first + d1, k2 = key.second + d2;
        if (k1 < std::numeric_limits<std::int32_t>::min() || k1 > std::numeric_limits<std::int32_t>::max() ||
            k2 < std::numeric_limits<std::int32_t>::min() || k2 > std::numeric_limits<std::int32_t>::max())
          continue;
        const auto it = buckets.find({static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2)});
        if (it == buckets.end()) continue;
        for (const RuleSegment& r : next_rule_with_span_near(s, e).drain(it->second)) members.push_back(r);
      }
    std::vector<float> positions, starts, ends;
    for (const RuleSegment& r : members) {
      positions.push_back(r.position);
      starts.push_back(r.start);
      ends.push_back(r.end);
    }
    const std::vector<float> X = merge_close_edges(positions, 3.0f);
    if (X.size() <= 26) continue;
    const float lo = mean_of(starts), hi = mean_of(ends);
    if (!(hi - lo >= 60.0f)) continue;
    std::map<EdgeRange, std::vector<float>> ranges;
    for (const RuleSegment& h : horizontal)
      if (lo - 6.0f <= h.position && h.position <= hi + 6.0f) add_rule_edge_ranges(X, h, ranges);
    for (const auto& [range, ys] : ranges)
      if (merge_close_edges(ys, 3.0f).size() > 2) found.push_back({X[range.first], lo, X[range.second - 1], hi});
  }

  stable_sort_ascending(found, region_area);
  std::vector<HintRegion> kept;
  for (const HintRegion& r : found) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const HintRegion& k) {
      const float w = std::fmin(r[2], k[2]) - std::fmax(r[0], k[0]), h = std::fmin(r[3], k[3]) - std::fmax(r[1], k[1]);
      const float overlap = w > 0 && h > 0 ? w * h : 0.0f;
      return overlap >= 0.8f * std::fmin(region_area(r), region_area(k));
    });
    if (!covered) kept.push_back(r);
  }
  std::vector<HintRegion> snapped;
  for (const HintRegion& r : kept) {
    std::optional<RectFrame> best;
    for (const DrawnRect& rect : rects) {
      if (rect.page != page) continue;
      if (auto frame = rect_frame_for_line_hints(kept, r, rect); frame && (!best || frame->area < best->area))
        best = frame;
    }
    snapped.push_back(best ? best->box : r);
  }
  std::stable_sort(snapped.begin(), snapped.end(), [](const HintRegion& a, const HintRegion& b) {
    if (total_order_key(a[0]) != total_order_key(b[0])) return total_less(a[0], b[0]);
    return total_less(a[1], b[1]);
  });
  std::vector<HintRegion> out;
  for (const HintRegion& r : snapped) {
    if (!out.empty()) {
      const HintRegion& p = out.back();
      if (std::fabs(r[0] - p[0]) <= 6.0f && std::fabs(r[1] - p[1]) <= 6.0f && std::fabs(r[2] - p[2]) <= 6.0f &&
          std::fabs(r[3] - p[3]) <= 6.0f)
        continue;
    }
    out.push_back(r);
  }
  return out;
}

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
  if (column_edges.size() >= 22 || row_edges.size() >= 81) {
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
  if (row_edges.size() < 5) {
    if (rows < 2) return std::nullopt;
  } else {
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
    for (DetectedTable& t : tables) {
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
  std::vector<std::vector<RuleSegment>> runs;
  const CaptionIndex index = caption_index(items, page);
  for (const RuleGroup& group : group_rules_by_span(merged))
    for (RuleGroup& run : split_rules_with_index(group, index, page)) runs.push_back(std::move(run));
  for (const auto& run : runs)
    if (std::optional<DetectedTable> t = segment_grid_candidate(items, merged, V, page, run))
      h.alternatives.push_back(std::move(*t));

  // A search of one run that still sees all of its caller's rules would repeat its caller
  // here without end; so would any chain of searches without a depth bound.
  const bool repeats_caller = call.caller_rules && *call.caller_rules == H.size();
  if (V.size() < 2 && !repeats_caller && call.depth < kMaxGridDepth) {
    h.independent = independent_grids(items, H, runs, page, call.depth);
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
