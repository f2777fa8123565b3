#include "pdf_kestrel/tables/detect_heuristic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/item_tests.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }
float ratio(std::size_t a, std::size_t b) { return static_cast<float>(a) / static_cast<float>(b); }

const TextItem* last_unshifted(std::span<const GridEntry> row) {
  for (auto it = row.rbegin(); it != row.rend(); ++it)
    if (it->second->script_shift == 0) return it->second;
  return nullptr;
}

std::string bracketed(std::span<const std::uint32_t> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Blank, ".", "·", "…" and "․": what a dot leader is made of.
bool is_leader_char(char32_t c) {
  return is_white_space_char(c) || c == U'.' || c == U'\u00B7' || c == U'\u2026' || c == U'\u2024';
}

// The title without a trailing leader run of at least three dots (an ellipsis counting three).
std::string cut_trailing_leader(std::string title) {
  const std::vector<char32_t> cps = utf8_code_points(title);
  std::size_t k = cps.size(), dots = 0;
  while (k > 0 && is_leader_char(cps[k - 1])) {
    if (cps[k - 1] == U'\u2026') dots += 3;
    else if (!is_white_space_char(cps[k - 1])) dots += 1;
    --k;
  }
  if (dots < 3 || k == cps.size()) return title;
  // Byte length of the first k code points: invalid bytes decode one each, as the decoder counts them.
  const std::string_view kept = truncate_chars(title, k);
  return std::string(trim_white_space(kept));
}

bool is_section_number_word(std::string_view w) {
  if (w.size() > 10 || std::none_of(w.begin(), w.end(), is_ascii_digit)) return false;
  std::size_t run = 0;
  for (char c : w) {
    if (is_ascii_digit(c)) {
      if (++run > 3) return false;
    } else if (c == '(' || c == ')' || c == '.' || c == ':') {
      run = 0;
    } else {
      return false;
    }
  }
  return true;
}

bool starts_with_year(std::string_view t) {
  return t.size() >= 4 && (t[0] == '1' || t[0] == '2') && std::all_of(t.begin(), t.begin() + 4, is_ascii_digit) &&
         (t.size() == 4 || !is_ascii_digit(t[4]));
}

void sort_by_x(std::vector<GridEntry>& row) {
  std::stable_sort(row.begin(), row.end(),
                   [](const GridEntry& a, const GridEntry& b) { return total_less(a.second->x, b.second->x); });
}
void sort_by_x_partial(std::vector<GridEntry>& row) {
  partial_stable_sort_by(row, [](const GridEntry& e) { return e.second->x; }, Direction::Ascending);
}


}  // namespace

// ---- small rules ----

bool indices_are_contiguous(std::span<const std::uint32_t> indices) {
  if (indices.empty()) return false;
  return indices.size() == static_cast<std::uint32_t>(indices.back() - indices.front() + 1u);
}

bool pair_gap_over_twenty(const TextItem& first, const TextItem& second) {
  return second.x - (first.x + first.width) > 20.0f;
}

bool holds_non_leader_char(std::string_view text) {
  for (char32_t c : utf8_code_points(text))
    if (!is_leader_char(c)) return true;
  return false;
}

bool is_tiny_numeric_fragment(std::span<const std::string> texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return t.empty() || (t.size() <= 2 && all_ascii_digits(t)); });
}

std::size_t count_numeric_chars(std::size_t acc, std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return acc;
  std::size_t total = 0, numeric = 0;
  for (char32_t c : utf8_code_points(t)) {
    ++total;
    if ((c >= U'0' && c <= U'9') || c == U',' || c == U'.' || c == U'-' || c == U'+' || c == U'%' || c == U'\u20AC' ||
        c == U'$' || c == U'\u00A3' || c == U'\u00A5' || c == U'(' || c == U')')
      ++numeric;
  }
  return ratio(numeric, total) >= 0.6f ? acc + 1 : acc;
}

std::size_t count_rows_with_two_filled_cells(const CellGrid& rows) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const std::vector<std::string>& row) {
    return std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }) >= 2;
  }));
}

bool joined_text_is_page_number(std::span<const GridEntry> row) {
  std::string joined;
  for (const GridEntry& e : row) {
    if (!joined.empty()) joined += ' ';
    joined += trim_white_space(e.second->text);
  }
  const std::vector<std::string_view> words = split_white_space(joined);
  if (words.size() <= 2) return false;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (!all_ascii_digits(words[i]) || !is_page_number_token(words[i])) continue;
    const std::vector<char32_t> next = utf8_code_points(words[i + 1].substr(0, 4));
    if (!next.empty() && is_upper_letter(next.front())) return true;
  }
  return false;
}

std::optional<std::uint32_t> last_item_is_page_number(std::span<const GridEntry> row) {
  const TextItem* p = last_unshifted(row);
  if (!p) return std::nullopt;
  return is_page_number_token(trim_white_space(p->text));
}

bool item_in_column_band(const GridEntry& entry, const IndexSet& used, std::span<const std::size_t> taken,
                         float row_y, float tolerance, float bound, float lo, float hi) {
  // The position first: it rules out nearly every entry before the list is searched.
  const TextItem& t = *entry.second;
  if (!(std::fabs(t.y - row_y) < tolerance && t.x < bound - 10.0f && lo <= t.y && t.y <= hi)) return false;
  return !used.contains(entry.first) && std::find(taken.begin(), taken.end(), entry.first) == taken.end();
}

bool row_flag_small_font(const GridEntry& entry, std::span<const std::uint8_t> flags, float limit) {
  const float s = entry.second->font_size;
  return entry.first < flags.size() && flags[entry.first] == 1 && s <= limit && s >= 6.0f;
}

bool row_flag_font_in_range(const GridEntry& entry, const IndexSet& used, std::span<const std::uint8_t> flags,
                            float low, float high) {
  const float s = entry.second->font_size;
  return !used.contains(entry.first) && entry.first < flags.size() && flags[entry.first] == 1 && low <= s &&
         s <= high && s >= 6.0f;
}

bool heuristic_find_label_neighbour(const LabelNeighbourContext& context, const TextItem& a, float min_size) {
  const float w = context.window, s = a.font_size, g = 0.6f * std::fmax(s, 4.0f);
  const float lo = a.y - w, hi = a.y + w;
  if (std::isnan(lo) || std::isnan(hi)) return false;
  auto it = std::partition_point(context.entries.begin(), context.entries.end(),
                                 [&](const auto& e) { return total_less(e.first, lo); });
  for (; it != context.entries.end() && it->first <= hi; ++it) {
    const TextItem& b = *it->second;
    if (!(b.font_size >= 1.2f * s && b.font_size >= min_size)) continue;
    const float dy = std::fabs(a.y - b.y);
    if (!(dy <= 0.8f * b.font_size && dy > 0.05f * b.font_size)) continue;
    const float after_b = a.x - (b.x + b.width), after_a = b.x - (a.x + a.width);
    if ((after_b >= -g && after_b <= g) || (after_a >= -g && after_a <= g)) return true;
  }
  return false;
}

// ---- contents lists ----

ContentsRowTest contents_row_test(std::span<const GridEntry> row) {
  ContentsRowTest out;
  std::size_t p_at = row.size();
  for (std::size_t i = row.size(); i-- > 0;)
    if (row[i].second->script_shift == 0) {
      p_at = i;
      break;
    }
  if (p_at == row.size()) return out;
  const TextItem& p = *row[p_at].second;
  out.right_edge = p.x + p.width;
  std::vector<const TextItem*> others;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (i != p_at && row[i].second->script_shift == 0) others.push_back(row[i].second);
  float right = -std::numeric_limits<float>::infinity();
  for (const TextItem* o : others)
    if (o->x + o->width > right) right = o->x + o->width;
  if (!others.empty() && !(p.x >= right - 1.0f)) return out;
  if (!others.empty()) {
    std::vector<float> sizes;
    for (const TextItem* o : others) sizes.push_back(o->font_size);
    std::stable_sort(sizes.begin(), sizes.end(), total_less);
    if (!(p.font_size >= 0.75f * sizes[sizes.size() / 2])) return out;
  }
  if (!is_page_number_token(trim_white_space(p.text))) return out;
  std::string title;
  for (const TextItem* o : others) {
    const std::string_view t = trim_white_space(o->text);
    if (t.empty()) continue;
    if (!title.empty()) title += ' ';
    title += t;
  }
  if (title.empty()) return out;
  std::string_view tested = title;
  const std::size_t space = tested.find_first_of(" \t\n\r\f\v");
  const std::string_view first_word = tested.substr(0, space);
  if (is_section_number_word(first_word))
    tested = space == std::string_view::npos ? std::string_view() : trim_white_space(tested.substr(space));
  std::size_t letters = 0, digits = 0;
  for (char32_t c : utf8_code_points(tested)) {
    if (c >= U'0' && c <= U'9') ++digits;
    else if (is_word_letter(c)) ++letters;
  }
  if (letters <= digits) return out;
  std::vector<std::size_t> gaps;
  for (std::size_t i = 1; i < others.size(); ++i)
    if (pair_gap_over_twenty(*others[i - 1], *others[i])) gaps.push_back(i);
  if (gaps.empty()) out.is_entry = true;
  else if (gaps.size() == 1 && gaps[0] == 1) out.is_entry = utf8_char_count(trim_white_space(others[0]->text)) < 7;
  return out;
}

float min_x_unshifted_items(std::span<const std::vector<GridEntry>> rows, std::span<const ContentsRowTest> tests,
                            std::size_t lo, std::size_t hi) {
  float left = std::numeric_limits<float>::infinity();
  for (std::size_t r = lo; r < hi && r < rows.size() && r < tests.size(); ++r) {
    if (!tests[r].is_entry) continue;
    if (const TextItem* p = last_unshifted(rows[r]); p && p->x < left) left = p->x;
  }
  return left;
}

std::optional<DetectedTable> read_contents_list(std::span<const GridEntry> candidates,
                                                std::span<const float> row_centres) {
  const auto log = logger(kHeuristicLog);
  // C1: rows.
  std::vector<std::vector<GridEntry>> rows(row_centres.size());
  for (const GridEntry& e : candidates) {
    const BoundLookup r = nearest_row_bound(row_centres, e.second->line_key());
    if (r.found) rows[r.index].push_back(e);
  }
  for (auto& row : rows) sort_by_x(row);
  // C2, C3.
  std::vector<ContentsRowTest> tests;
  std::vector<std::uint32_t> second;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tests.push_back(contents_row_test(rows[i]));
    if (joined_text_is_page_number(rows[i])) second.push_back(static_cast<std::uint32_t>(i));
  }
  if (second.size() >= 3 && !indices_are_contiguous(second)) {
    log->debug("  contents list rejected: {} rows hold a second column's entry", second.size());
    return std::nullopt;
  }
  std::vector<std::size_t> entries;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (tests[i].is_entry) entries.push_back(i);
  // C4.
  const auto years = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](std::size_t r) {
    return starts_with_year(trim_white_space(rows[r].front().second->text));
  }));
  if (2 * years > entries.size()) {
    log->debug("  contents list rejected: {} of {} entries start with a year", years, entries.size());
    return std::nullopt;
  }
  // C5.
  if (entries.empty()) return std::nullopt;
  const std::size_t first = entries.front(), last = entries.back(), span = last - first + 1;
  if (entries.size() < 4 || 5 * entries.size() < 2 * span) {
    log->debug("  contents list rejected: {} numbered rows of {}", entries.size(), span);
    return std::nullopt;
  }
  // C6.
  std::vector<std::uint32_t> values;
  for (std::size_t r : entries) values.push_back(last_item_is_page_number(rows[r]).value_or(0));
  std::vector<std::uint32_t> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (!(values.front() < values.back()) || distinct.size() < 3) {
    log->debug("  contents list rejected: page values {} do not run through a document", bracketed(distinct));
    return std::nullopt;
  }
  // C7.
  std::vector<float> edges;
  for (std::size_t r : entries) edges.push_back(tests[r].right_edge);
  std::stable_sort(edges.begin(), edges.end(), total_less);
  const float median = edges[edges.size() / 2];
  const auto on_edge = static_cast<std::size_t>(
      std::count_if(edges.begin(), edges.end(), [&](float e) { return std::fabs(e - median) <= 8.0f; }));
  if (on_edge * 5 < entries.size() * 4) {
    log->debug("  contents list rejected: {} of {} page numbers on the shared edge", on_edge, entries.size());
    return std::nullopt;
  }
  // C8.
  const bool consecutive = [&] {
    for (std::size_t i = 1; i < distinct.size(); ++i)
      if (distinct[i] != distinct[i - 1] + 1) return false;
    return true;
  }();
  if (distinct.size() == values.size() && consecutive && first != 0) {
    const float left = min_x_unshifted_items(rows, tests, first, last + 1);
    const bool header = std::any_of(rows[first - 1].begin(), rows[first - 1].end(), [&](const GridEntry& e) {
      const TextItem& t = *e.second;
      return t.script_shift == 0 && t.x <= median + 2.0f && t.x + t.width >= left - 2.0f;
    });
    if (header) {
      log->debug("  contents list rejected: dense run {} under a header row", bracketed(values));
      return std::nullopt;
    }
  }
  // C9.
  CellGrid cells;
  std::vector<float> page_xs, ys;
  float title_x = std::numeric_limits<float>::infinity();
  std::vector<std::size_t> covered;
  for (std::size_t r = first; r <= last; ++r) {
    const TextItem* page = tests[r].is_entry ? last_unshifted(rows[r]) : nullptr;
    std::string title, page_cell;
    bool first_title = true;
    for (const GridEntry& e : rows[r]) {
      covered.push_back(e.first);
      if (e.second == page) continue;
      if (first_title) {
        first_title = false;
        if (e.second->x < title_x) title_x = e.second->x;
      }
      const std::string_view t = trim_white_space(e.second->text);
      if (!holds_non_leader_char(t)) continue;
      if (!title.empty()) title += ' ';
      title += t;
    }
    if (page) {
      page_cell = std::string(trim_white_space(page->text));
      page_xs.push_back(page->x);
    }
    cells.push_back({cut_trailing_leader(std::move(title)), std::move(page_cell)});
    ys.push_back(row_centres[r]);
  }
  std::stable_sort(page_xs.begin(), page_xs.end(), total_less);
  sort_indices(covered);
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  DetectedTable table({title_x, page_xs[page_xs.size() / 2]}, std::move(ys), std::move(cells), std::move(covered));
  if (table.is_contents_list) {
    log->debug("contents list detected: {} rows, {} numbered", span, entries.size());
    return table;
  }
  log->debug("  contents list rejected: {} rows do not classify as a contents table", span);
  return std::nullopt;
}

// ---- validations ----

namespace {

bool is_capital_label(std::string_view t) {
  if (t.size() <= 3) return false;
  for (char32_t c : utf8_code_points(t))
    if (!is_upper_letter(c) && !is_white_space_char(c) && c != U'(' && c != U')') return false;
  return true;
}

bool has_any(std::string_view t, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return t.find(p) != std::string_view::npos; });
}

bool is_data_cell(std::string_view t) {
  const bool digit = std::any_of(t.begin(), t.end(), is_ascii_digit);
  if (is_plain_number_text(t)) return true;
  if (t.size() <= 10 && std::count_if(t.begin(), t.end(), is_ascii_digit) > 3 &&
      t.find_first_of("/-") != std::string_view::npos &&
      std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_digit(c) || c == '/' || c == '-'; }))
    return true;
  if (t.size() <= 10 && digit) {
    const std::vector<char32_t> cps = utf8_code_points(t);
    if (std::all_of(cps.begin(), cps.end(), [](char32_t c) {
          return (c < 0x80 && std::isalnum(static_cast<int>(c))) || (c >= 0xAA && (is_word_letter(c) || is_digit_char(c)));
        }))
      return true;
  }
  if (digit && has_any(t, {"\u00B0", "V", "A", "Hz", "mA", "\u00B5", "pin", "MHz", "kHz"})) return true;
  return digit && t.find('(') != std::string_view::npos && t.find(')') != std::string_view::npos;
}

// Letters and single blanks alternating throughout: "T A B L E".
bool is_letter_spaced(std::string_view t) {
  const std::vector<char32_t> cps = utf8_code_points(t);
  if (cps.size() < 9) return false;
  const bool letter_first = is_word_letter(cps[0]);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const bool want_letter = (i % 2 == 0) == letter_first;
    if (want_letter ? !is_word_letter(cps[i]) : cps[i] != U' ') return false;
  }
  return true;
}

}  // namespace

bool is_key_value_layout(const CellGrid& rows, std::size_t columns) {
  if (rows.empty()) return false;
  std::size_t short_rows = 0, labels = 0;
  for (const auto& row : rows) {
    if (std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }) < 3) ++short_rows;
    if (row.empty()) continue;
    const std::string_view t = trim_white_space(row.front());
    if (!t.empty() && (t.ends_with(':') || is_capital_label(t))) ++labels;
  }
  return columns < 7 && ratio(labels, rows.size()) > 0.5f && ratio(short_rows, rows.size()) > 0.7f;
}

bool has_consistent_columns(const CellGrid& rows, std::size_t columns) {
  if (rows.size() < 3) return true;
  std::map<std::size_t, std::size_t> frequency;
  std::vector<std::size_t> filled;
  for (const auto& row : rows) {
    filled.push_back(static_cast<std::size_t>(
        std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); })));
    ++frequency[filled.back()];
  }
  std::size_t m = 0, best = 0;
  for (const auto& [count, times] : frequency)
    if (times > best) {
      best = times;
      m = count;
    }
  const std::size_t h = columns > 15 ? columns / 4 : 2, lo = m > h ? m - h : 0;
  const auto close = static_cast<std::size_t>(
      std::count_if(filled.begin(), filled.end(), [&](std::size_t f) { return f >= lo && f <= m + h; }));
  return ratio(close, rows.size()) > (columns > 15 ? 0.25f : 0.4f);
}

bool has_table_like_content(const CellGrid& rows, std::uint8_t mode) {
  std::size_t counted = 0, data = 0, bytes = 0;
  for (std::size_t r = 1; r < rows.size(); ++r)
    for (const std::string& cell : rows[r]) {
      const std::string_view t = trim_white_space(cell);
      if (t.empty()) continue;
      ++counted;
      bytes += t.size();
      if (is_data_cell(t)) ++data;
      else if (has_any(t, {"\u00B0C", "\u00B0F"}) && t.find("to") != std::string_view::npos) ++data;
    }
  if (counted == 0) return false;
  const std::size_t c1 = rows.front().size();
  if (c1 >= 3 || ratio(data, counted) > (mode == 0 ? 0.2f : 0.3f)) return true;
  return mode != 0 && c1 == 2 && ratio(bytes, counted) < 26.0f;
}

bool is_paragraph_content(const CellGrid& rows, std::size_t row_count, std::size_t columns) {
  std::vector<std::string_view> texts;
  for (const auto& row : rows)
    for (const std::string& cell : row)
      if (const std::string_view t = trim_white_space(cell); !t.empty()) texts.push_back(t);
  const std::size_t n = texts.size();
  if (n < 4) return false;
  const auto hyphens = static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](std::string_view t) {
    if (!t.ends_with('-')) return false;
    const std::vector<char32_t> cps = utf8_code_points(t);
    return cps.size() >= 2 && is_word_letter(cps[cps.size() - 2]);
  }));
  if (ratio(hyphens, n) > 0.03f) return true;
  if (row_count >= 11 && 1.0f - ratio(n, row_count * columns) > 0.55f) return true;
  if (ratio(static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), is_letter_spaced)), n) > 0.08f)
    return true;
  std::size_t long_cells = 0, total = 0;
  for (std::string_view t : texts) {
    total += t.size();
    if (t.size() > 60) ++long_cells;
  }
  const float long_share = ratio(long_cells, n), mean = ratio(total, n);
  return (long_share > 0.2f && mean > 40.0f) || long_share > 0.3f;
}

bool validate_region_grid(const CellGrid& rows, std::uint8_t mode, std::size_t r, std::size_t c,
                          std::size_t covered) {
  const auto log = logger(kHeuristicLog);
  std::size_t filled = 0;
  for (const auto& row : rows)
    filled += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }));
  const bool tiny_numeric =
      std::all_of(rows.begin(), rows.end(), [](const auto& row) { return is_tiny_numeric_fragment(row); });
  if (mode == 0 && r <= 2 && filled > 0 && tiny_numeric) {
    log->debug("  validation 0 fail: tiny all-numeric fragment ({} cells)", filled);
    return false;
  }
  const bool contents = c <= 5 && is_contents_table(rows);
  const auto first_col = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.empty() && !row.front().empty(); }));
  if (!(first_col >= r / 4 || contents)) {
    log->debug("  validation 1 fail: {}/{} rows have first col", first_col, r);
    return false;
  }
  const std::size_t need = std::max<std::size_t>(1, mode == 1 ? r / 2 : r / 3);
  if (const std::size_t multi = count_rows_with_two_filled_cells(rows); multi < need) {
    log->debug("  validation 2 fail: {}/{} rows multi-col (need {})", multi, r, need);
    return false;
  }
  if (r >= 201) return false;
  if (const float avg = ratio(filled, r); avg < 1.5f) {
    log->debug("  validation 4 fail: avg_cells={:.1f} < {:.1f}", avg, 1.5f);
    return false;
  }
  if (is_key_value_layout(rows, c)) {
    log->debug("  validation 5 fail: key-value layout");
    return false;
  }
  if (!has_consistent_columns(rows, c)) {
    log->debug("  validation 6 fail: inconsistent columns");
    return false;
  }
  if (!has_table_like_content(rows, mode)) {
    log->debug("  validation 7 fail: no table-like content");
    return false;
  }
  if (!contents && is_paragraph_content(rows, r, c)) {
    log->debug("  validation 9 fail: paragraph content");
    return false;
  }
  if (has_inline_leader_index(rows)) {
    log->debug("  validation 9 fail: inline-leader index");
    return false;
  }
  log->debug("table detected: {} rows x {} cols, {} items", r, c, covered);
  return true;
}

// ---- one region ----

namespace {

struct RowCounts {
  std::size_t filled = 0, labels = 0, numerics = 0;
  bool repeated = false;
  float fill = 0;
};
RowCounts count_row(const std::vector<std::string>& row) {
  RowCounts out;
  std::vector<std::string_view> seen;
  for (const std::string& cell : row) {
    const std::string_view t = trim_white_space(cell);
    if (t.empty()) continue;
    ++out.filled;
    const bool number = is_plain_number_text(t);
    if ((t.size() > 1 && t.ends_with(':')) || (t.find(": ") != std::string_view::npos && !number)) ++out.labels;
    if (number) ++out.numerics;
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) out.repeated = true;
    seen.push_back(t);
  }
  out.fill = row.empty() ? 0.0f : ratio(out.filled, row.size());
  return out;
}

// The number of caption and label rows at the top of the grid that are not part of it.
std::size_t leading_rows_to_prune(const CellGrid& rows) {
  std::size_t k = 0;
  for (; k < rows.size(); ++k) {
    const RowCounts row = count_row(rows[k]);
    if (row.labels >= 1 && (row.labels * 2 >= row.filled || row.fill < 0.3f)) continue;
    if (row.numerics >= 2) break;
    if (row.repeated) {
      bool prune = false;
      for (std::size_t j = k + 1; j < rows.size() && j <= k + 3 && !prune; ++j) {
        const RowCounts next = count_row(rows[j]);
        prune = next.numerics >= 2 || next.fill >= 0.4f;
      }
      if (prune) continue;
    }
    if (row.fill >= 0.4f) break;
    if (row.fill < 0.3f || k + 1 == rows.size()) continue;
    const RowCounts next = count_row(rows[k + 1]);
    const bool stop = next.fill >= 0.4f ? next.labels == 0 : next.labels == 0 && next.numerics >= 2;
    if (stop) break;
  }
  return k == rows.size() ? 0 : k;
}

CellGrid grid_texts(const std::vector<std::vector<std::vector<const TextItem*>>>& grid, bool reading_order) {
  CellGrid out;
  for (const auto& row : grid) {
    auto& cells = out.emplace_back();
    for (std::vector<const TextItem*> refs : row) {
      if (reading_order) {
        if (items_mostly_rtl(refs)) reorder_items_for_reading(refs);
        else
          std::stable_sort(refs.begin(), refs.end(),
                           [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
      }
      cells.push_back(join_items_into_cell(refs));
    }
  }
  return out;
}

}  // namespace

std::optional<DetectedTable> detect_table_in_region(std::span<const GridEntry> candidates, std::uint8_t mode,
                                                    const std::function<bool(std::uint64_t)>& excluded) {
  const auto log = logger(kHeuristicLog);
  std::vector<GridEntry> core;
  for (const GridEntry& e : candidates)
    if (!excluded(e.first)) core.push_back(e);
  if (!core.empty()) {
    const std::vector<float> all_rows = row_centres_from_items(candidates);
    if (all_rows.size() > 3)
      if (auto contents = read_contents_list(candidates, all_rows)) return contents;
  }
  ColumnBoundaries columns = find_column_boundaries(core);
  if (mode == 1 && !core.empty()) {
    const ColumnTextIndex index(core);
    for (float p : columns.positions)
      if (ratio(index.near(p, columns.threshold).first, core.size()) > 0.6f) {
        columns.positions.clear();
        break;
      }
  }
  const std::vector<float>& positions = columns.positions;
  if (positions.size() < 2 || positions.size() > 25) {
    log->debug("  detect_table_in_region: rejected {} cols (need 2..25)", positions.size());
    return std::nullopt;
  }
  std::vector<float> centres = row_centres_from_items(core);
  if (centres.size() < 2) {
    log->debug("  detect_table_in_region: rejected {} rows (need 2+)", centres.size());
    return std::nullopt;
  }
  log->debug("  detect_table_in_region: {} cols, {} rows, {} items", positions.size(), centres.size(),
             candidates.size());
  const float tolerance = mode == 0 ? 40.0f : 30.0f, minimum = mode == 0 ? 0.5f : 0.7f;
  const auto aligned = static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const GridEntry& e) {
    return std::any_of(positions.begin(), positions.end(),
                       [&](float p) { return std::fabs(e.second->x - p) < tolerance; });
  }));
  const float score = candidates.empty() ? 0.0f : ratio(aligned, candidates.size());
  if (!(score >= minimum)) {
    log->debug("  detect_table_in_region: rejected alignment {:.2f} < {:.2f} ({} cols, {} rows)", score, minimum,
               positions.size(), centres.size());
    return std::nullopt;
  }

  std::vector<std::vector<std::vector<const TextItem*>>> grid(
      centres.size(), std::vector<std::vector<const TextItem*>>(positions.size()));
  std::vector<GridEntry> placed;
  for (const GridEntry& e : candidates) {
    const BoundLookup col = nearest_column_bound(positions, e.second->x);
    const BoundLookup row = nearest_row_bound(centres, e.second->line_key());
    if (!col.found || !row.found || rotated_item_spans_rows(*e.second, centres, row.index)) continue;
    grid[row.index][col.index].push_back(e.second);
    placed.push_back(e);
  }

  if (const std::size_t pruned = leading_rows_to_prune(grid_texts(grid, false)); pruned > 0) {
    const std::vector<float> gone(centres.begin(), centres.begin() + static_cast<std::ptrdiff_t>(pruned));
    grid.erase(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(pruned));
    centres.erase(centres.begin(), centres.begin() + static_cast<std::ptrdiff_t>(pruned));
    std::erase_if(placed, [&](const GridEntry& e) {
      return std::any_of(gone.begin(), gone.end(), [&](float y) { return std::fabs(e.second->y - y) < 15.0f; });
    });
  }

  CellGrid cells = grid_texts(grid, true);
  std::vector<std::size_t> indices;
  for (const GridEntry& e : placed) indices.push_back(e.first);
  sort_indices(indices);
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  if (!validate_region_grid(cells, mode, centres.size(), positions.size(), indices.size())) return std::nullopt;
  return DetectedTable(columns.positions, std::move(centres), std::move(cells), std::move(indices));
}

// ---- the page ----

namespace {

using FloatPair = std::pair<float, float>;

struct StrikeBand {
  std::vector<FloatPair> clusters;  // sorted by start
  float y_low = 0, y_high = 0;
  bool wide = false;
  std::vector<FloatPair> qualifying;  // x ranges of aligned underlined columns, sorted by start
};

// The first range whose end is not below x.
const FloatPair* range_reaching(const std::vector<FloatPair>& ranges, float x) {
  auto it = std::partition_point(ranges.begin(), ranges.end(), [&](const FloatPair& r) { return r.second < x; });
  return it == ranges.end() ? nullptr : &*it;
}

struct StrikeBands {
  std::vector<StrikeBand> bands;  // ascending y

  const StrikeBand* band_of(float y) const {
    auto it = std::partition_point(bands.begin(), bands.end(), [&](const StrikeBand& b) { return y > b.y_high; });
    return it != bands.end() && y >= it->y_low ? &*it : nullptr;
  }
  static bool overlaps(const StrikeBand& band, const TextItem& t) {
    const FloatPair* c = range_reaching(band.clusters, t.x);
    return c && c->first <= t.x + t.width;
  }
  static bool in_qualifying(const StrikeBand& band, float x) {
    const FloatPair* q = range_reaching(band.qualifying, x);
    return q && x >= q->first;
  }
};

void merge_into_last(std::vector<FloatPair>& ranges, FloatPair r, float slack) {
  if (!ranges.empty() && r.first - ranges.back().second <= slack) {
    if (r.second > ranges.back().second) ranges.back().second = r.second;
  } else {
    ranges.push_back(r);
  }
}

// Distinct rows (more than 8 apart) among the ys, counting up to `need`.
bool spans_rows(const std::vector<float>& ys, std::size_t need) {
  std::vector<float> counted;
  for (float y : ys) {
    if (counted.size() >= need) break;
    if (std::all_of(counted.begin(), counted.end(), [&](float c) { return std::fabs(y - c) > 8.0f; }))
      counted.push_back(y);
  }
  return counted.size() >= need;
}

StrikeBands strike_bands(const std::vector<TextItem>& items, float content_width) {
  StrikeBands out;
  std::vector<const TextItem*> struck;
  for (const TextItem& t : items)
    if (t.strikethrough) struck.push_back(&t);
  if (struck.empty()) return out;
  std::stable_sort(struck.begin(), struck.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->y, b->y); });
  struct StrikeRow {
    float y;
    std::vector<FloatPair> spans;
  };
  std::vector<StrikeRow> rows;
  for (const TextItem* t : struck) {
    if (rows.empty() || !(std::fabs(t->y - rows.back().y) <= 8.0f)) rows.push_back({t->y, {}});
    rows.back().spans.emplace_back(t->x, t->x + t->width);
  }
  for (std::size_t start = 0; start < rows.size();) {
    std::size_t end = start + 1;
    while (end < rows.size() && rows[end].y - rows[end - 1].y <= 64.0f) ++end;
    if (end - start >= 2) {
      std::vector<FloatPair> spans;
      for (std::size_t r = start; r < end; ++r) spans.insert(spans.end(), rows[r].spans.begin(), rows[r].spans.end());
      std::stable_sort(spans.begin(), spans.end(),
                       [](const FloatPair& a, const FloatPair& b) { return total_less(a.first, b.first); });
      StrikeBand band;
      for (const FloatPair& s : spans) merge_into_last(band.clusters, s, 0.2f * content_width);
      float covered = 0;
      for (const FloatPair& c : band.clusters) covered += c.second - c.first;
      band.wide = covered >= 0.35f * content_width;
      for (FloatPair& c : band.clusters) c = {c.first - 12.0f, c.second + 12.0f};
      band.y_low = rows[start].y - 36.0f;
      band.y_high = rows[end - 1].y + 36.0f;
      out.bands.push_back(std::move(band));
    }
    start = end;
  }
  for (std::size_t i = 0; i + 1 < out.bands.size(); ++i)
    if (out.bands[i + 1].y_low <= out.bands[i].y_high) {
      const float mid = (out.bands[i].y_high + out.bands[i + 1].y_low) * 0.5f;
      out.bands[i].y_high = mid;
      out.bands[i + 1].y_low = mid;
    }
  // Qualifying intervals: aligned left edges over three rows or more that hold underlined text.
  std::vector<const TextItem*> clear;
  for (const TextItem& t : items)
    if (!t.strikethrough) clear.push_back(&t);
  std::stable_sort(clear.begin(), clear.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  std::vector<std::vector<const TextItem*>> members(out.bands.size());
  for (const TextItem* t : clear)
    if (const StrikeBand* b = out.band_of(t->y); b && StrikeBands::overlaps(*b, *t))
      members[static_cast<std::size_t>(b - out.bands.data())].push_back(t);
  for (std::size_t k = 0; k < out.bands.size(); ++k) {
    StrikeBand& band = out.bands[k];
    const auto& list = members[k];
    for (std::size_t start = 0; start < list.size();) {
      std::size_t end = start + 1;
      while (end < list.size() && list[end]->x - list[start]->x <= 4.0f) ++end;
      std::vector<float> ys, underlined;
      for (std::size_t i = start; i < end; ++i) {
        ys.push_back(list[i]->y);
        if (list[i]->underline) underlined.push_back(list[i]->y);
      }
      if (spans_rows(ys, 3) && spans_rows(underlined, band.wide ? 2 : 1))
        merge_into_last(band.qualifying, {list[start]->x - 4.0f, list[end - 1]->x + 4.0f}, 0.0f);
      start = end;
    }
  }
  return out;
}

bool upright(float rotation) {
  float r = std::fmod(rotation, 360.0f);
  if (r < 0) r += 360.0f;
  return r <= 45.0f || r >= 315.0f;
}

}  // namespace

HeuristicCells build_heuristic_cells(const std::vector<TextItem>& items, const std::unordered_set<std::size_t>& headers) {
  // Rows: the first row less than 5 away takes the item.
  struct Row {
    float y;
    std::vector<std::size_t> entries;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::fabs(items[i].y - r.y) < 5.0f; });
    if (it == rows.end()) rows.push_back({items[i].y, {i}});
    else it->entries.push_back(i);
  }
  for (Row& r : rows)
    partial_stable_sort_by(r.entries, [&](std::size_t i) { return items[i].x; }, Direction::Ascending);
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return total_less(b.y, a.y); });

  HeuristicCells out;
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < row.entries.size();) {
      const TextItem& s = items[row.entries[k]];
      TextItem fragment = s.clone();
      float end = s.x + s.width, max_end = end;
      std::vector<std::size_t> members{row.entries[k]};
      bool carried = s.decoder_flag, same_shift = true;
      std::size_t next = k + 1;
      for (; next < row.entries.size(); ++next) {
        const TextItem& n = items[row.entries[next]];
        if (!(std::fabs(n.font_size - s.font_size) <= 0.2f * s.font_size)) break;
        if (!upright(s.rotation) || !upright(n.rotation)) break;
        if (n.measured_width != s.measured_width) break;
        const bool same_style = std::all_of(members.begin(), members.end(), [&](std::size_t m) {
          return items[m].underline == n.underline && items[m].strikethrough == n.strikethrough;
        });
        if (!same_style && (headers.contains(row.entries[next]) ||
                            std::any_of(members.begin(), members.end(), [&](std::size_t m) { return headers.contains(m); })))
          break;
        const float gap = n.x - end;
        if (!(gap >= -0.5f * s.font_size && gap <= 0.5f * s.font_size)) break;
        if (gap > 0.08f * s.font_size) fragment.text += ' ';
        fragment.text += n.text;
        end = n.x + n.width;
        if (end > max_end) max_end = end;
        members.push_back(row.entries[next]);
        carried = carried || n.decoder_flag;
        same_shift = same_shift && n.script_shift == s.script_shift;
      }
      fragment.width = (s.measured_width ? end : max_end) - s.x;
      fragment.decoder_flag = carried;
      if (!same_shift) fragment.script_shift = 0;
      const std::size_t f = out.fragments.size();
      out.fragments.push_back(std::move(members));
      if (auto pieces = split_numeric_run(fragment)) {
        for (TextItem& p : *pieces) {
          out.cells.push_back(std::move(p));
          out.fragment_of.push_back(f);
        }
      } else {
        out.cells.push_back(std::move(fragment));
        out.fragment_of.push_back(f);
      }
      k = next;
    }
  }
  return out;
}

namespace {

std::vector<GridEntry> entries_of(const std::vector<TextItem>& cells) {
  std::vector<GridEntry> out;
  out.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) out.emplace_back(i, &cells[i]);
  return out;
}

void recover_header_row(DetectedTable& table, const std::vector<TextItem>& cells, float base_size) {
  if (table.row_ys.empty() || table.column_xs.empty()) return;
  const float top = table.row_ys.front();
  const std::size_t n = table.row_ys.size();
  const float reach =
      n == 1 ? 30.0f : std::fmin(std::fmax(2.0f * (top - table.row_ys.back()) / static_cast<float>(n - 1), 10.0f), 40.0f);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const TextItem& c = cells[i];
    if (!c.strikethrough && c.font_size > 0.9f * base_size && c.y > top && c.y <= top + reach) candidates.push_back(i);
  }
  if (candidates.empty()) return;
  partial_stable_sort_by(candidates, [&](std::size_t i) { return cells[i].y; }, Direction::Descending);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i : candidates) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return std::fabs(cells[g.front()].y - cells[i].y) < 5.0f; });
    if (it == groups.end()) groups.push_back({i});
    else it->push_back(i);
  }
  const std::vector<std::size_t>& group = groups.back();
  std::vector<std::string> header(table.column_xs.size());
  std::vector<std::size_t> placed;
  for (std::size_t i : group) {
    const BoundLookup col = nearest_column_bound(table.column_xs, cells[i].x);
    const std::string_view t = trim_white_space(cells[i].text);
    if (!col.found || t.empty()) continue;
    if (!header[col.index].empty()) header[col.index] += ' ';
    header[col.index] += t;
    placed.push_back(i);
  }
  const auto filled = std::count_if(header.begin(), header.end(), [](const std::string& h) { return !h.empty(); });
  if (placed.size() < 2 || filled < 2) return;
  table.row_ys.insert(table.row_ys.begin(), cells[group.front()].y);
  table.cells.insert(table.cells.begin(), std::move(header));
  table.item_indices.insert(table.item_indices.end(), placed.begin(), placed.end());
}

void recover_label_column(DetectedTable& table, std::span<const GridEntry> small, const IndexSet& used,
                          FloatPair band) {
  const std::size_t ncols = table.column_xs.size(), nrows = table.row_ys.size();
  if (ncols < 2 || ncols > 3 || nrows < 5) return;
  std::size_t non_empty = 0, numeric = 0;
  for (const auto& row : table.cells)
    for (const std::string& cell : row)
      if (!is_blank(cell)) {
        ++non_empty;
        numeric = count_numeric_chars(numeric, cell);
      }
  if (non_empty == 0 || ratio(numeric, non_empty) < 0.7f) return;
  const float left = table.column_xs.front();
  std::vector<std::vector<GridEntry>> labels(nrows);
  std::size_t labelled = 0;
  float min_x = std::numeric_limits<float>::infinity();
  for (std::size_t r = 0; r < nrows; ++r) {
    for (const GridEntry& e : small)
      if (item_in_column_band(e, used, table.item_indices, table.row_ys[r], 5.0f, left, band.first, band.second))
        labels[r].push_back(e);
    sort_by_x_partial(labels[r]);
    if (!labels[r].empty()) ++labelled;
    for (const GridEntry& e : labels[r]) min_x = std::fmin(min_x, e.second->x);
  }
  if (labelled < 2 * nrows / 5) return;
  logger(kHeuristicLog)->debug("recovering label column: {}/{} rows have labels to the left", labelled, nrows);
  table.column_xs.insert(table.column_xs.begin(), min_x);
  for (std::size_t r = 0; r < nrows; ++r) {
    std::string cell;
    const TextItem* previous = nullptr;
    for (const GridEntry& e : labels[r]) {
      append_item_to_cell(cell, previous, *e.second, e.second->text);
      table.item_indices.push_back(e.first);
    }
    table.cells[r].insert(table.cells[r].begin(), std::move(cell));
  }
}

}  // namespace

std::vector<FloatPair> small_font_bands(std::span<const GridEntry> seeds) {
  std::vector<float> ys;
  for (const GridEntry& e : seeds) ys.push_back(e.second->y);
  std::stable_sort(ys.begin(), ys.end(), total_less);
  std::vector<FloatPair> out;
  for (std::size_t start = 0; start < ys.size();) {
    std::size_t end = start + 1;
    while (end < ys.size() && !(ys[end] - ys[end - 1] > 30.0f)) ++end;
    if (end - start >= 4) out.emplace_back(ys[start] - 5.0f, ys[end - 1] + 5.0f);
    start = end;
  }
  return out;
}

namespace {

struct RowGroup {
  float y;
  std::vector<float> xs;
  std::vector<float> starts;
};

float alignment_score(std::span<const RowGroup> groups) {
  float sum = 0;
  std::size_t pairs = 0;
  auto matched = [](const std::vector<float>& from, const std::vector<float>& to) {
    return static_cast<std::size_t>(std::count_if(from.begin(), from.end(), [&](float s) {
      return std::any_of(to.begin(), to.end(), [&](float t) { return std::fabs(s - t) < 10.0f; });
    }));
  };
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (std::size_t j = i + 1; j < groups.size(); ++j) {
      const std::size_t m = std::max(groups[i].starts.size(), groups[j].starts.size());
      if (m == 0) continue;
      sum += static_cast<float>(matched(groups[i].starts, groups[j].starts) + matched(groups[j].starts, groups[i].starts)) /
             static_cast<float>(2 * m);
      ++pairs;
    }
  return pairs == 0 ? 0.0f : sum / static_cast<float>(pairs);
}

}  // namespace

std::vector<FloatPair> find_table_regions_strict(std::span<const GridEntry> seeds) {
  const auto log = logger(kHeuristicLog);
  std::vector<RowGroup> groups;
  for (const GridEntry& e : seeds) {
    const float y = e.second->y;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const RowGroup& g) { return std::fabs(y - g.y) < 8.0f; });
    if (it == groups.end()) groups.push_back({y, {e.second->x}, {}});
    else it->xs.push_back(e.second->x);
  }
  const std::size_t all_groups = groups.size();
  std::vector<RowGroup> qualifying;
  for (RowGroup& g : groups) {
    std::stable_sort(g.xs.begin(), g.xs.end(), total_less);
    for (float x : g.xs)
      if (g.starts.empty() || x > g.starts.back() + 20.0f) g.starts.push_back(x);
    if (g.starts.size() >= 2) qualifying.push_back(std::move(g));
  }
  log->debug("find_table_regions_strict: {} row groups, {} qualifying (2+ X-clusters)", all_groups, qualifying.size());
  std::vector<FloatPair> regions;
  if (qualifying.size() > 2) {
    std::stable_sort(qualifying.begin(), qualifying.end(),
                     [](const RowGroup& a, const RowGroup& b) { return total_less(a.y, b.y); });
    std::vector<float> gaps;
    for (std::size_t i = 0; i + 1 < qualifying.size(); ++i) gaps.push_back(std::fabs(qualifying[i + 1].y - qualifying[i].y));
    std::stable_sort(gaps.begin(), gaps.end(), total_less);
    const float limit = std::fmax(3.0f * gaps[gaps.size() / 2], 25.0f);
    for (std::size_t start = 0; start < qualifying.size();) {
      std::size_t end = start + 1;
      while (end < qualifying.size() && !(qualifying[end].y - qualifying[end - 1].y > limit)) ++end;
      if (end - start >= 3) {
        const std::span<const RowGroup> run(qualifying.data() + start, end - start);
        const float score = alignment_score(run);
        log->debug("  candidate region: {} rows, avg alignment score={:.2f}", run.size(), score);
        if (score >= 0.5f) regions.emplace_back(run.front().y - 5.0f, run.back().y + 5.0f);
      }
      start = end;
    }
  }
  log->debug("body-font: {} strict regions found", regions.size());
  return regions;
}

StrikeFilter strike_filter(const std::vector<TextItem>& items, float content_width) {
  StrikeFilter out;
  out.keep.assign(items.size(), 1);
  const StrikeBands strikes = strike_bands(items, content_width);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    const StrikeBand* band = strikes.band_of(t.y);
    const bool overlaps = band && StrikeBands::overlaps(*band, t);
    const bool inside = overlaps && StrikeBands::in_qualifying(*band, t.x);
    if (inside && t.underline) out.headers.insert(i);
    if (t.strikethrough) out.keep[i] = 0;
    else if (!band) out.keep[i] = 1;
    else if (band->wide && band->qualifying.empty()) out.keep[i] = 0;
    else out.keep[i] = !overlaps || inside ? 1 : 0;
  }
  return out;
}

std::vector<DetectedTable> detect_heuristic_tables(const std::vector<TextItem>& items, bool skip_body_font_pass,
                                                   float base_size, float content_width) {
  return detect_heuristic_tables_traced(items, skip_body_font_pass, base_size, content_width, nullptr);
}

std::vector<DetectedTable> detect_heuristic_tables_traced(const std::vector<TextItem>& items, bool skip_body_font_pass,
                                                          float base_size, float content_width, HeuristicTrace* trace) {
  std::vector<DetectedTable> result;
  if (items.size() < 6) return result;
  const auto log = logger(kHeuristicLog);

  const StrikeFilter strikes = strike_filter(items, content_width);
  const std::vector<std::uint8_t>& keep = strikes.keep;

  // Pass 2: fragments and cells.
  const HeuristicCells built = build_heuristic_cells(items, strikes.headers);
  const std::vector<TextItem>& cells = built.cells;
  const std::vector<GridEntry> all = entries_of(cells);

  // Pass 3: flags and the small-font pass.
  std::vector<std::uint8_t> cell_keep(cells.size(), 1);
  for (std::size_t c = 0; c < cells.size(); ++c)
    for (std::size_t i : built.fragments[built.fragment_of[c]])
      if (!keep[i]) cell_keep[c] = 0;
  LabelNeighbourContext context;
  for (const TextItem& c : cells)
    if (c.font_size >= 7.2f) {
      context.entries.emplace_back(c.y, &c);
      context.window = std::fmax(context.window, 0.8f * c.font_size);
    }
  std::stable_sort(context.entries.begin(), context.entries.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<std::uint8_t> plain(cells.size()), scaled(cells.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    plain[c] = heuristic_find_label_neighbour(context, cells[c], 0.0f) ? 1 : 0;
    scaled[c] = heuristic_find_label_neighbour(context, cells[c], 1.15f * base_size) ? 1 : 0;
  }
  IndexSet used;
  std::vector<GridEntry> small;
  for (const GridEntry& e : all)
    if (row_flag_small_font(e, cell_keep, 0.9f * base_size)) small.push_back(e);
  if (small.size() > 5) {
    const auto bands = small_font_bands(lists::collect_unclaimed_entries<const TextItem*>(small, plain));
    if (trace) trace->small_font_bands = bands;
    for (const FloatPair& band : bands) {
      const std::vector<GridEntry> in_band = lists::collect_items_in_y_band(small, band.first, band.second);
      if (in_band.size() <= 5) continue;
      auto table = detect_table_in_region(in_band, 0, [&](std::uint64_t c) { return plain[c] == 1; });
      if (!table) continue;
      recover_header_row(*table, cells, base_size);
      recover_label_column(*table, small, used, band);
      used.insert(table->item_indices.begin(), table->item_indices.end());
      result.push_back(std::move(*table));
    }
  }

  // Pass 4: body-size rows that repeat the same column starts.
  if (!skip_body_font_pass) {
    const float low = 0.85f * base_size, high = 1.05f * base_size;
    std::vector<GridEntry> body;
    for (const GridEntry& e : all)
      if (row_flag_font_in_range(e, used, cell_keep, low, high)) body.push_back(e);
    log->debug("body-font pass: {} candidates (base={:.1f}, range={:.1f}..{:.1f})", body.size(), base_size, low, high);
    if (body.size() > 5) {
      const auto regions = find_table_regions_strict(lists::collect_unclaimed_entries_alt<const TextItem*>(body, scaled));
      if (trace) trace->strict_regions = regions;
      for (const FloatPair& region : regions) {
        const std::vector<GridEntry> in_region = lists::collect_items_in_y_band(body, region.first, region.second);
        log->debug("  region y={:.0f}..{:.0f}: {} items of {} candidates", region.first, region.second,
                   in_region.size(), body.size());
        if (in_region.size() <= 5) continue;
        if (auto table = detect_table_in_region(in_region, 1, [&](std::uint64_t c) { return scaled[c] == 1; }))
          result.push_back(std::move(*table));
      }
    }
  }

  // Pass 5: covered cells back to the caller's items.
  for (DetectedTable& table : result) {
    std::unordered_set<std::size_t> indices;
    for (std::size_t c : table.item_indices)
      if (c < built.fragment_of.size())
        for (std::size_t i : built.fragments[built.fragment_of[c]]) indices.insert(i);
    table.item_indices.assign(indices.begin(), indices.end());
    sort_indices(table.item_indices);
    log->debug("  heuristic table: {}x{}, {} item indices", table.row_ys.size(), table.column_xs.size(),
               table.item_indices.size());
  }
  if (trace) trace->cells = built;
  return result;
}

}  // namespace pdf_kestrel
