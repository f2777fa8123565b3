/*
 * Finds page furniture such as running headers, footers and page numbers and drops it from the
 * text lines, and turns down table hypotheses that are really prose, labelled forms or running
 * headers. remove_repeated_lines works in one of two ways: from three pages on it compares lines
 * across pages by position and normalised text, below that it judges the top and bottom lines of
 * each page by gap, size and length. render_heuristic_tables passes the tables detected in a band
 * through three rejection tests and records the survivors as markdown blocks. The line functions
 * take a larger y to be higher on the page.
 */
#include "pdf_kestrel/markdown/furniture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_map>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/line_steps.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool all_ascii_digit_chars(std::span<const char32_t> chars) {
  return !chars.empty() && std::all_of(chars.begin(), chars.end(), is_ascii_digit);
}

// The character measures of a trimmed cell text.
struct CellMeasures {
  std::size_t chars = 0, words = 0, letters = 0, non_space = 0;
};
CellMeasures measure(std::string_view text) {
  CellMeasures m;
  for (char32_t c : CodePointView(text)) {
    ++m.chars;
    if (is_word_letter(c)) ++m.letters;
    if (!is_white_space_char(c)) ++m.non_space;
  }
  m.words = split_white_space(text).size();
  return m;
}

// The first letter of the text (non-letters skipped).
std::optional<char32_t> first_letter(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c)) return c;
  return std::nullopt;
}

// Digits then "." or ")", at most 4 characters: a list marker such as "12." or "3)".
bool is_number_marker(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  // The length bound leaves one to three digits before the mark, so "123." passes and "1234." does
  // not. is_parallel_prose_table relies on this when it parses the digits, as the value cannot
  // overflow.
  if (chars.size() < 2 || chars.size() > 4 || (chars.back() != U'.' && chars.back() != U')')) return false;
  return all_ascii_digit_chars(std::span(chars).first(chars.size() - 1));
}

// Ends in sentence punctuation once closing quotes and brackets are passed over.
bool is_finished_cell(std::string_view text) {
  static constexpr std::u32string_view closing = U"\"'\u201D)]";
  std::vector<char32_t> chars = utf8_code_points(text);
  while (!chars.empty() && closing.find(chars.back()) != std::u32string_view::npos) chars.pop_back();
  // A cell that is empty, or holds nothing but closing marks, counts as finished, so it can never
  // make the cell below it look like a continuation.
  if (chars.empty()) return true;
  static constexpr std::u32string_view enders = U".!?:;";
  return enders.find(chars.back()) != std::u32string_view::npos;
}

// The first word and what follows it, split at the first white space.
std::pair<std::string_view, std::string_view> split_first_word(std::string_view text) {
  const std::vector<std::string_view> words = split_white_space(text);
  if (words.empty()) return {{}, {}};
  const std::string_view first = words.front();
  // The offset is pointer arithmetic, which needs the words to be views into `text` itself. The
  // second part keeps its leading white space, so callers trim it.
  const std::size_t end = static_cast<std::size_t>(first.data() - text.data()) + first.size();
  return {first, text.substr(end)};
}

std::size_t char_count(std::string_view text) { return utf8_code_points(text).size(); }

// ---- lead lines ----

float line_font_size(const TextLine& line) {
  // The largest item size wins, with NaN sizes passed over. A line without a usable size gives 0,
  // which the lead-line tests then read as smaller than the body.
  float size = 0;
  bool any = false;
  for (const TextItem& item : line.items) {
    if (std::isnan(item.font_size)) continue;
    size = any ? std::max(size, item.font_size) : item.font_size;
    any = true;
  }
  return size;
}

std::size_t segment_count(const TextLine& line) {
  if (line.items.empty()) return 0;
  // A new segment needs a gap of more than twice the font size, and at least 12 units. At size 10
  // the allowance is 20: items spanning 0-50, 60-100 and 130-150 make two segments, as 60 is
  // within 50 + 20 but 130 is beyond 100 + 20.
  const float allowance = 2 * std::max(6.0f, line_font_size(line));
  std::vector<std::pair<float, float>> extents;
  for (const TextItem& item : line.items) extents.emplace_back(item.x, item.x + item.width);
  std::stable_sort(extents.begin(), extents.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::size_t segments = 0;
  float right = -std::numeric_limits<float>::infinity();
  for (const auto& [x, end] : extents) {
    if (segments == 0 || x > right + allowance) ++segments;
    // The right edge is a running maximum, so a short item lying inside a wider one does not pull
    // the edge back and open a false gap.
    right = std::fmax(right, end);
  }
  return segments;
}

// The size that covers the middle of the page's characters.
float page_body_size(std::span<const TextLine> lines, std::span<const std::size_t> page_lines) {
  std::vector<std::pair<float, std::size_t>> sizes;
  std::size_t total = 0;
  for (std::size_t i : page_lines)
    for (const TextItem& item : lines[i].items) {
      sizes.emplace_back(item.font_size, char_count(item.text));
      total += sizes.back().second;
    }
  if (sizes.empty()) return 12;
  std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::size_t running = 0;
  for (const auto& [size, chars] : sizes) {
    running += chars;
    // This is a median weighted by characters, so a few large headings do not shift it. With 100
    // characters at size 9, 300 at 10 and 50 at 18, the total is 450; the running count reaches
    // 100, then 400, and 2 x 400 passes 450, giving 10.
    if (running * 2 >= total) return size;
  }
  return sizes.back().first;
}

// 1.8 x the usual step between the lines (top first); 21.6 without steps.
float page_gap_limit(std::span<const TextLine> lines, std::span<const std::size_t> top_first) {
  std::vector<float> steps;
  for (std::size_t k = 0; k + 1 < top_first.size(); ++k) {
    const float step = lines[top_first[k]].y - lines[top_first[k + 1]].y;
    // Steps of 1 or less come from pieces on nearly the same baseline; counting them would drag
    // the usual step towards zero.
    if (step > 1) steps.push_back(step);
  }
  if (steps.empty()) return 21.6f;
  std::sort(steps.begin(), steps.end());
  // With an even number of steps this takes the upper of the two middle ones. Steps of 12, 12 and
  // 30 give 12, and so a limit of 21.6, the same as the default.
  return 1.8f * steps[steps.size() / 2];
}

// Used to keep a small-print lead line that opens like content. Any leading digit is enough here,
// with or without a list mark after it, so a lettered line such as "12 Annual report" is never
// taken as lead furniture.
bool reads_as_block_start(std::string_view text) {
  if (text.starts_with("#") || text.starts_with("- ") || text.starts_with("* ") || text.starts_with("\u2022 "))
    return true;
  const std::vector<char32_t> head = utf8_code_points(truncate_chars(text, 1));
  const char32_t first = head.empty() ? 0 : head.front();
  if (is_digit_char(first) || starts_with_paren_marker(text)) return true;
  if (first == U'*' || first == U'\u00A7' || first == U'\u00B6' || first == U'\u2020' || first == U'\u2021')
    return true;
  const std::vector<std::string_view> words = split_white_space(text);
  return !words.empty() && is_single_lower_case_letter(words.front());
}

// ---- repeated lines ----

using Position = std::pair<std::uint32_t, std::int32_t>;  // (page, 10 y rounded)

// The lines sharing a position, in line order, chained through `next_in_group`: most
// groups hold one line, so none gets a list of its own.
struct PositionGroup {
  Position at;
  std::size_t first = 0, last = 0, size = 0;
};
// The largest index value ends a chain; no line can have it.
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// The full block-marker test only where the first byte allows one: most lines start with
// a letter.
bool opens_block(std::string_view text) {
  if (text.empty()) return false;
  const auto c = static_cast<unsigned char>(text.front());
  // Bytes from 0x80 up go on to the full test, since a bullet may be a multi-byte character. The
  // ASCII characters listed here must cover each one that starts_with_block_marker accepts, or
  // lines with such a marker lose their protection.
  if (c < 0x80 && c != '#' && c != '-' && c != '*' && c != '(' && !(c >= '0' && c <= '9')) return false;
  return starts_with_block_marker(text);
}

std::uint64_t position_hash_key(const Position& at) {
  // The page fills the upper 32 bits and the position the lower 32, so distinct positions never
  // share a key. The cast to unsigned keeps a negative position from spreading its sign bits over
  // the page number.
  return (std::uint64_t{at.first} << 32) | static_cast<std::uint32_t>(at.second);
}

// Short keys and runs of one character would match on many pages by chance. A bare page number
// therefore fails on its own and can only go together with the other lines at its position.
bool usable_key(const std::string& key) { return char_count(key) >= 10 && !is_single_char_run(key); }

std::vector<std::size_t> cross_page_removals(const std::vector<TextLine>& lines, const std::vector<std::string>& texts,
                                             std::uint32_t page_count) {
  // Works in stages: group the lines by position, mark the positions near block markers as
  // protected, count on how many pages each edge text occurs, alone and joined with its
  // neighbours, then mark the repeats after the first page. Returns ascending line indices.
  const std::size_t n = lines.size();
  // Page text heights and distinct line heights.
  std::map<std::uint32_t, std::vector<float>> line_ys;
  for (const TextLine& line : lines) line_ys[line.page].push_back(line.y);
  double height_sum = 0;
  for (auto& [page, ys] : line_ys) {
    // Sorting comes first because the page height is read from the two ends and std::unique only
    // drops neighbouring duplicates.
    std::sort(ys.begin(), ys.end(), total_less);
    height_sum += static_cast<double>(ys.back()) - static_cast<double>(ys.front());
    ys.erase(std::unique(ys.begin(), ys.end(),
                         [](float a, float b) { return total_order_key(a) == total_order_key(b); }),
             ys.end());
  }
  // The average text height of the pages that have lines, held to at least 1 so that pages with a
  // single line each do not give a zero height.
  const float typical = static_cast<float>(std::max(1.0, height_sum / static_cast<double>(line_ys.size())));

  std::vector<bool> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = opens_block(texts[i]);
  std::vector<PositionGroup> groups;
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  group_of.reserve(n);
  std::vector<std::size_t> line_group(n), next_in_group(n, kNoLine);
  for (std::size_t i = 0; i < n; ++i) {
    // The same rounding as a size key: ten times the value, half away from zero.
    const Position at{lines[i].page, size_key_rounded(lines[i].y)};
    auto [it, fresh] = group_of.try_emplace(position_hash_key(at), groups.size());
    if (fresh) {
      groups.push_back({at, i, i, 1});
    } else {
      PositionGroup& g = groups[it->second];
      next_in_group[g.last] = i;
      g.last = i;
      ++g.size;
    }
    line_group[i] = it->second;
  }
  auto members = [&](const PositionGroup& g) {
    std::vector<std::size_t> out;
    out.reserve(g.size);
    for (std::size_t i = g.first; i != kNoLine; i = next_in_group[i]) out.push_back(i);
    return out;
  };
  auto any_member = [&](const PositionGroup& g, const auto& test) {
    for (std::size_t i = g.first; i != kNoLine; i = next_in_group[i])
      if (test(i)) return true;
    return false;
  };
  // A block marker protects its own position and one step of a tenth of a unit either side, so a
  // list item split into pieces with slightly different baselines stays whole. A marker at 7000
  // protects 6999 to 7001 on its page. The sum is done in 64 bits and clamped, as the 32-bit value
  // could otherwise overflow at its limits.
  std::set<Position> protected_at;
  for (const PositionGroup& g : groups)
    if (any_member(g, [&](std::size_t i) { return bool(block[i]); }))
      for (std::int32_t d : {-1, 0, 1})
        protected_at.insert({g.at.first, static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                              std::int64_t{g.at.second} + d, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()))});

  std::vector<bool> edge(n);
  std::vector<std::string> keys(n);
  std::map<std::string, std::set<std::uint32_t>> single_pages, group_pages;
  std::map<std::string, std::vector<float>> single_heights, group_heights;
  for (std::size_t i = 0; i < n; ++i) {
    edge[i] = in_page_edge_zone(lines[i].page, lines[i].y, line_ys);
    // Lines skipped here keep an empty key, so they add nothing to the page counts and are not
    // looked up under a real text later.
    if (!edge[i] || block[i]) continue;
    keys[i] = normalised_line_key(texts[i]);
    if (!usable_key(keys[i])) continue;
    // A set of pages is kept, not a count, so a text occurring twice on one page still counts as
    // one page.
    single_pages[keys[i]].insert(lines[i].page);
    single_heights[keys[i]].push_back(lines[i].y);
  }
  // The groups of two lines or more that start on an edge line, with their joined text.
  std::vector<std::pair<std::size_t, LineGroup>> joined;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const PositionGroup& group = groups[g];
    if (group.size < 2 || !edge[group.first]) continue;
    // The reference is good for this pass of the loop only; the next emplace_back may move the
    // elements.
    const LineGroup& line_group = joined.emplace_back(g, join_line_group(members(group), lines)).second;
    // The entry stays in `joined` even when its text is not counted. Another group may still
    // register the same key, which is why the removal pass tests the marker again.
    if (starts_with_block_marker(trim_white_space(line_group.text)) || !usable_key(line_group.key)) continue;
    group_pages[line_group.key].insert(group.at.first);
    group_heights[line_group.key].push_back(lines[group.first].y);
  }

  // A text must be on 30% of the pages, rounded down, and on at least three. With 9 pages the
  // share is 2, so 3 applies; with 20 pages it is 6.
  const std::size_t min_pages = std::max<std::size_t>(3, std::size_t{page_count} * 30 / 100);
  std::set<std::string> single_keys, group_keys;
  markdown::collect_repeated_line_texts(std::move(single_pages), min_pages, single_heights, typical, single_keys,
                                        starts_with_block_marker);
  markdown::collect_repeated_line_texts(std::move(group_pages), min_pages, group_heights, typical, group_keys,
                                        starts_with_block_marker);
  if (single_keys.empty() && group_keys.empty()) return {};

  std::vector<bool> removed(n, false);
  auto unprotected = [&](std::size_t g) { return !protected_at.contains(groups[g].at); };
  std::map<std::string, std::uint32_t> first_page;
  // The first unprotected occurrence in line order fixes the page where the text is kept, and
  // copies on later pages go. This relies on the lines coming in page order: a copy on an earlier
  // page met afterwards would be kept too.
  for (std::size_t i = 0; i < n; ++i) {
    if (!edge[i] || !unprotected(line_group[i]) || !single_keys.contains(keys[i])) continue;
    const auto [it, fresh] = first_page.try_emplace(keys[i], lines[i].page);
    if (lines[i].page > it->second) removed[i] = true;
  }
  std::map<std::string, std::uint32_t> group_first_page;
  // The lowest page is found in a pass of its own, before anything is removed, so the order of the
  // groups does not matter. Unlike the single lines above, protected groups count towards the
  // first page.
  for (const auto& [g, group] : joined)
    if (group_keys.contains(group.key)) {
      auto [it, fresh] = group_first_page.try_emplace(group.key, groups[g].at.first);
      it->second = std::min(it->second, groups[g].at.first);
    }
  for (const auto& [g, group] : joined) {
    if (!unprotected(g) || !group_keys.contains(group.key) || starts_with_block_marker(trim_white_space(group.text)))
      continue;
    if (groups[g].at.first > group_first_page.at(group.key))
      for (std::size_t i : group.indices) removed[i] = true;
  }
  // Once one line of a position goes, the rest of that position goes as well. This takes away a
  // page number standing beside a repeated title, whose own key is too short to match. It has to
  // run after both removal passes, since it reads their marks.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size < 2 || !unprotected(g) || !edge[groups[g].first]) continue;
    if (any_member(groups[g], [&](std::size_t i) { return bool(removed[i]); }))
      for (std::size_t i : members(groups[g])) removed[i] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i)
    if (removed[i]) out.push_back(i);
  return out;
}

}  // namespace

// ---- table hypotheses ----

ItemPositionKey item_position_key(const TextItem& item) {
  // Coordinates are doubled before rounding, so positions are compared in half-unit steps: x
  // values of 72.1 and 72.2 both become 144. A small shift between pages thus usually leaves the
  // key the same.
  return {std::string(trim_white_space(item.text)), rounded_i32(2 * item.x), rounded_i32(2 * item.y)};
}

// Takes two passes, because the edge bands of a page are known only once the lowest and highest
// text on it have been found.
RepeatedEdgeKeys collect_repeated_edge_keys(std::span<const TextItem> items) {
  std::unordered_map<std::uint32_t, std::pair<float, float>> extent;
  for (const TextItem& item : items) {
    if (trim_white_space(item.text).empty()) continue;
    auto [it, fresh] = extent.try_emplace(item.page, item.y, item.y);
    if (!fresh) it->second = {std::fmin(it->second.first, item.y), std::fmax(it->second.second, item.y)};
  }
  std::map<ItemPositionKey, std::set<std::uint32_t>> pages;
  for (const TextItem& item : items) {
    if (trim_white_space(item.text).empty()) continue;
    const auto [low, high] = extent.at(item.page);
    // A page whose text sits at one height has no edge to speak of; every item would fall in both
    // bands. The negated test also turns away NaN.
    if (!(high - low > 0)) continue;
    // Each band is a fifth of the text height. With text from 50 to 750 it is 140, so items at 190
    // and below or at 610 and above count.
    const float band = 0.2f * (high - low);
    if (item.y <= low + band || item.y >= high - band) pages[item_position_key(item)].insert(item.page);
  }
  RepeatedEdgeKeys out;
  // The set holds distinct pages, so three copies on one page are not enough; the item has to be
  // in place on three pages.
  for (auto& [key, on] : pages)
    if (on.size() >= 3) out.insert(key);
  return out;
}

bool is_running_header_table(std::span<const TextItem> items, const DetectedTable& table,
                             const RepeatedEdgeKeys& keys) {
  if (keys.empty() || table.item_indices.empty()) return false;
  std::size_t counted = 0, repeated = 0;
  for (std::size_t k : table.item_indices) {
    if (k >= items.size() || trim_white_space(items[k].text).empty()) continue;
    ++counted;
    if (keys.contains(item_position_key(items[k]))) ++repeated;
  }
  // At least 80% of the non-blank items must be repeated, in whole numbers to avoid rounding: 4 of
  // 5 passes with 40 against 40, while 7 of 9 fails with 70 against 72. A table without any
  // countable item is never a header.
  return counted > 0 && 10 * repeated >= 8 * counted;
}

bool is_numbered_section_heading(std::string_view text) {
  const auto [word, rest] = split_first_word(trim_white_space(text));
  // Trailing dots go first, so "3." and "3.2." read like "3" and "3.2" instead of ending in an
  // empty part.
  std::string_view number = word;
  while (number.ends_with('.')) number.remove_suffix(1);
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = number.find('.', start);
    const std::string_view part = number.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Up to four parts of one to three digits each are allowed, so "3.2.1" passes while a year
    // such as "2024" or a number such as "1..2" fails.
    if (part.empty() || part.size() > 3 || !all_ascii_digits(part) || ++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string_view after = trim_white_space(rest);
  // Three words and a capital first letter are needed after the number, which keeps short table
  // cells such as "3.5 Total" from reading as headings.
  if (split_white_space(after).size() < 3) return false;
  const std::optional<char32_t> letter = first_letter(after);
  return letter && is_upper_case(*letter);
}

// A single non-blank cell without a short label and colon settles the answer as no. "Name: Ann"
// fits, with a label of 4 characters out of the 12 allowed.
bool is_labelled_field_form(const DetectedTable& table) {
  std::size_t filled = 0;
  std::set<std::size_t> columns;
  for (const auto& row : table.cells)
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view text = trim_white_space(row[c]);
      if (text.empty()) continue;
      // The label: a few characters with a letter among them, then a colon.
      const std::size_t ascii = text.find(':'), wide = text.find("\uFF1A");
      // npos is the largest value, so the minimum picks whichever colon comes first and stays npos
      // only when both are absent.
      const std::size_t colon = std::min(ascii, wide);
      if (colon == std::string_view::npos || colon == 0) return false;
      const std::string_view label = text.substr(0, colon);
      if (utf8_char_count(label) > 12 || !has_letter(label)) return false;
      ++filled;
      columns.insert(c);
    }
  return filled >= 5 && columns.size() >= 2;
}

// Returns true when the grid should be rejected as running text that merely lines up. The cells
// are measured row by row, then each column is read downwards for sentences that carry on from
// cell to cell, then the first column is checked for list numbers. Five separate rules combine
// these counts, and any one of them is enough.
bool is_parallel_prose_table(const DetectedTable& table) {
  const std::size_t C = table.column_xs.size(), R = table.row_ys.size();
  if (table.is_contents_list || C < 2 || C > 6 || R < 3) return false;
  const CellGrid& cells = table.cells;
  const std::size_t rows = cells.size();
  auto cell = [&](std::size_t r, std::size_t c) -> std::string_view {
    // Rows may be shorter than the column count; a missing cell reads as blank.
    return c < cells[r].size() ? trim_white_space(cells[r][c]) : std::string_view{};
  };

  bool section_heading = false, header_row = false, header_seen = false;
  std::size_t non_empty = 0, long_prose = 0, parallel_rows = 0, rows_with_text = 0, single_word = 0;
  std::set<std::string> distinct;
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t row_cells = 0, row_long = 0;
    bool short_cells = true;
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      const std::string_view text = cell(r, c);
      if (text.empty()) continue;
      const CellMeasures m = measure(text);
      section_heading = section_heading || is_numbered_section_heading(text);
      ++row_cells;
      if (m.words > 4 || m.chars > 28) short_cells = false;
      // A long prose cell has at least 28 non-space characters, five words, and letters for 60% of
      // those characters, so 30 characters need 18 letters. Long codes and rows of figures
      // therefore do not count.
      if (m.non_space > 27 && m.words > 4 && m.letters * 5 >= m.non_space * 3) ++row_long;
      if (m.words == 1 && m.letters * 2 >= m.chars) ++single_word;
      distinct.insert(ascii_lower(text));
    }
    if (row_cells > 0 && !header_seen) {
      // Only the first row with text can be the header, and it needs two or more cells that are
      // all short.
      header_seen = true;
      header_row = row_cells >= 2 && short_cells;
    }
    non_empty += row_cells;
    long_prose += row_long;
    if (row_long >= 2) ++parallel_rows;
    if (row_cells > 0) ++rows_with_text;
  }

  std::size_t fragments = 0, continuation_columns = 0;
  for (std::size_t c = 0; c < C; ++c) {
    std::string_view previous;
    std::size_t column_fragments = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::string_view text = cell(r, c);
      if (text.empty()) continue;
      // A cell counts as a fragment when the last non-blank cell above it in the column lacks
      // closing punctuation and it starts in lower case, as with "the cost of" above "each part".
      // Blank cells between them are passed over.
      if (!previous.empty() && !is_finished_cell(previous)) {
        const std::optional<char32_t> letter = first_letter(text);
        if (letter && is_lower_case(*letter)) ++column_fragments;
      }
      previous = text;
    }
    fragments += column_fragments;
    if (column_fragments > 0) ++continuation_columns;
  }

  // A header is believed only while the fragments do not outnumber the rows. With 10 rows and 12
  // fragments the short first row is put down to broken prose.
  const bool effective_header = header_row && rows >= fragments;
  const bool not_full = non_empty < rows * C;
  // First rule: prose chopped into single words over four or more columns. Three quarters of the
  // cells must be one word, so 9 of 12. A grid without blanks must also have mostly distinct texts
  // and more than two fragments per row, because a real table of words can be full.
  bool a = !effective_header && C >= 4 && non_empty >= 8 &&
           (not_full || (distinct.size() * 4 >= non_empty * 3 && fragments > 2 * rows)) &&
           single_word * 4 >= non_empty * 3 && fragments >= 4 && continuation_columns >= 2;

  std::size_t counted = 0, numbered = 0, bare = 0;
  std::size_t taken = 0;
  std::vector<std::uint32_t> numbers;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::string_view first = cell(r, 0);
    if (first.empty()) continue;
    ++counted;
    const auto [word, rest] = split_first_word(first);
    // `numbered` counts cells that open with a marker, `bare` those that are nothing but one, and
    // `taken` those with at least two words after it: "2." is bare, "2. Open the lid" is taken.
    if (is_number_marker(first) || is_number_marker(word)) ++numbered;
    if (is_number_marker(first)) ++bare;
    if (is_number_marker(word) && split_white_space(trim_white_space(rest)).size() >= 2) {
      std::uint32_t value = 0;
      const std::string_view digits = word.substr(0, word.size() - 1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc{}) {
        ++taken;
        numbers.push_back(value);
      }
    }
  }
  // A header keeps the grid a table unless four or more first-column cells are filled and 70% of
  // them are numbered.
  const bool plain_table = effective_header && (counted < 4 || numbered * 10 < counted * 7);
  const bool numbered_pair = C == 2 && !plain_table && rows >= 4;
  // Second rule: a numbered list split into a column of markers and a column of text.
  const bool b = numbered_pair && counted >= 4 && bare * 10 >= counted * 7;

  // Prose set side by side. If fewer than two rows, or less than half of the rows with text, hold
  // two long cells, the evidence is weaker and a numbered section heading must be present as well.
  if (non_empty >= 5 && !effective_header && not_full && long_prose >= 4 && long_prose * 5 >= non_empty * 3) {
    if (parallel_rows < 2 || parallel_rows * 2 < rows_with_text)
      a = a || (section_heading && parallel_rows >= 1 && fragments >= 3 && continuation_columns >= 2);
    else
      a = a || (fragments >= 3 && continuation_columns >= 2);
  }
  // Small grids have few rows to gather evidence from, so two fragments suffice, provided they lie
  // in different columns.
  const bool small = !effective_header && rows <= 4 && not_full && long_prose >= 4 && fragments >= 2 &&
                     continuation_columns >= 2;
  // Here long cells may be as few as a tenth, and the fragments carry the decision: with 5 rows it
  // takes at least 8 of them, spread over three columns.
  const bool d = !effective_header && not_full && long_prose >= 4 && long_prose * 10 >= non_empty &&
                 fragments > std::max<std::size_t>(7, rows) && continuation_columns >= 3;
  // Numbered items whose text follows in the same cell. The numbers must not fall on the way down,
  // which separates a list from figures in arbitrary order.
  const bool e = numbered_pair && counted >= 4 && taken * 10 >= counted * 7 && is_non_decreasing(numbers);
  const bool reject = a || b || small || d || e;
  logger(kMarkdownLog)
      ->debug("chart table hypothesis: {}x{}, non_empty={}, long_prose={}, parallel_rows={}/{}, section_heading={}, "
              "continuation_fragments={}, continuation_columns={}, reject={}",
              R, C, non_empty, long_prose, parallel_rows, rows_with_text, section_heading, fragments,
              continuation_columns, reject);
  return reject;
}

bool is_non_decreasing(std::span<const std::uint32_t> values) {
  // Equal neighbours are allowed, so 1, 1, 2 passes, and so does an empty or single-value list.
  return std::adjacent_find(values.begin(), values.end(), [](std::uint32_t a, std::uint32_t b) { return b < a; }) ==
         values.end();
}

// ---- lead lines and repeated lines ----

std::vector<std::size_t> split_lead_furniture_lines(std::span<const TextLine> lines, float gap_limit, float body_size,
                                                    std::span<const std::size_t> order) {
  // `order` runs inwards from one end of the page. Distances are absolute, so the same code serves
  // the top and, with the order reversed, the bottom.
  const std::size_t n = order.size();
  if (n == 0) return {};
  auto distance = [&](std::size_t k) { return std::fabs(lines[order[k - 1]].y - lines[order[k]].y); };
  // Looks for one or two lines cut off from the rest by a wide gap. With a limit of 21.6 and lines
  // at 780, 768 and 720, the first distance of 12 is passed and the second of 48 stops the search
  // at k = 2.
  std::size_t k = 1;
  while (k < std::min<std::size_t>(n, 3) && distance(k) < gap_limit) ++k;
  // Gives up when three lines run on without a gap or nothing lies beyond the lead. A NaN distance
  // also stops the loop above, and fails here.
  if (!(k < 3 && k < n && distance(k) >= gap_limit)) return {};
  const std::span<const std::size_t> lead = order.first(k);

  std::string joined;
  for (std::size_t i : lead) {
    if (!joined.empty()) joined += ' ';
    joined += lines[i].render_text();
  }
  const std::string_view text = trim_white_space(joined);
  const std::size_t chars = char_count(text);
  if (text.empty() || chars >= 91) return {};
  std::size_t segments = 0;
  for (std::size_t i : lead) segments = std::max(segments, segment_count(lines[i]));
  if (segments > 2) return {};
  // Lettered text must be in smaller print than the body, under 9.8 for a body of 10, and must not
  // open like content. Text without letters, such as "- 12 -", may be up to 1.2 times the body
  // size but must be short and in one piece.
  const bool furniture = has_letter(text)
                             ? std::all_of(lead.begin(), lead.end(),
                                           [&](std::size_t i) { return line_font_size(lines[i]) < 0.98f * body_size; }) &&
                                   !reads_as_block_start(text)
                             : segments == 1 && chars <= 20 && std::none_of(lead.begin(), lead.end(), [&](std::size_t i) {
                                 return line_font_size(lines[i]) > 1.2f * body_size;
                               });
  if (!furniture) return {};
  return {lead.begin(), lead.end()};
}

std::vector<std::size_t> page_furniture_lines(std::span<const TextLine> lines,
                                              std::span<const std::size_t> page_lines) {
  // Short pages are left alone, since one or two lines set apart are a large part of their
  // content.
  if (page_lines.size() < 9) return {};
  std::vector<std::size_t> order(page_lines.begin(), page_lines.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(lines[b].y, lines[a].y); });
  const float body = page_body_size(lines, order);
  const float gap = page_gap_limit(lines, order);
  std::vector<std::size_t> out = split_lead_furniture_lines(lines, gap, body, order);
  // The gap limit had to be worked out before this: it expects the top line first, and in reversed
  // order its steps would be negative and be dropped.
  std::reverse(order.begin(), order.end());
  for (std::size_t i : split_lead_furniture_lines(lines, gap, body, order))
    if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  return out;
}

std::vector<TextLine> remove_repeated_lines(std::vector<TextLine> lines, std::uint32_t page_count,
                                            const MarkdownOptions& options) {
  if (!options.remove_repeated_lines || lines.empty()) return lines;
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const TextLine& line : lines) texts.emplace_back(trim_white_space(line.render_text()));
  std::vector<std::size_t> removed;
  const char* why = "repeated";
  // Three pages is also the lowest count at which a text can qualify as repeated, so shorter
  // documents are judged page by page instead.
  if (page_count >= 3) {
    removed = cross_page_removals(lines, texts, page_count);
  } else {
    why = "lead furniture";
    std::map<std::uint32_t, std::vector<std::size_t>> by_page;
    for (std::size_t i = 0; i < lines.size(); ++i) by_page[lines[i].page].push_back(i);
    for (const auto& [page, indices] : by_page)
      for (std::size_t i : page_furniture_lines(lines, indices)) removed.push_back(i);
    std::sort(removed.begin(), removed.end());
  }
  if (removed.empty()) return lines;
  const auto log = logger(kMarkdownLog);
  std::vector<bool> drop(lines.size(), false);
  for (std::size_t i : removed) {
    drop[i] = true;
    // Logging reads the line's page here, before the kept lines are moved out below.
    log->debug("page {}: removed {} line \"{}\"", lines[i].page, why, texts[i]);
  }
  std::vector<TextLine> kept;
  kept.reserve(lines.size() - removed.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(lines[i]));
  return kept;
}

// ---- the band heuristic table step ----

std::size_t render_heuristic_tables(const BandHeuristicContext& context, const std::vector<TextItem>& band_items,
                                    std::span<const std::size_t> band_indices) {
  if (band_items.size() < 6) return 0;
  static const RepeatedEdgeKeys no_keys;
  // Without a key set an empty one stands in, and is_running_header_table rejects nothing then.
  const RepeatedEdgeKeys& keys = context.edge_keys ? *context.edge_keys : no_keys;
  const auto log = logger(kMarkdownLog);
  std::size_t recorded = 0;
  for (const DetectedTable& table : context.detect(band_items, false, context.body_size, context.extent_width)) {
    // A rejected hypothesis leaves the loop before anything is consumed, so its items are not
    // marked as belonging to a table.
    if (!context.skip_prose_test && context.prose(band_items, table)) {
      log->debug("page {}: rejected {}x{} parallel-prose table hypothesis", context.page, table.row_ys.size(),
                 table.column_xs.size());
      continue;
    }
    if (is_labelled_field_form(table)) {
      log->debug("page {}: rejected {}x{} form of labelled fields", context.page, table.row_ys.size(),
                 table.column_xs.size());
      continue;
    }
    if (context.running_header(band_items, table, keys)) {
      log->debug("page {}: rejected {}x{} running header/footer table hypothesis", context.page, table.row_ys.size(),
                 table.column_xs.size());
      continue;
    }
    std::string markdown = format_table_markdown(table);
    if (trim_white_space(markdown).empty()) continue;
    for (std::size_t k : table.item_indices) {
      if (k >= band_indices.size()) continue;
      const std::size_t b = band_indices[k];
      // The index goes through two maps: k counts within the band, band_indices[k] within the
      // page's text, and page_text_indices gives the final index. With k = 2, band_indices[2] = 7
      // and page_text_indices[7] = 15, item 15 is consumed. Indices out of range are skipped, and
      // `consumed` may be null.
      if (b < context.page_text_indices.size() && context.consumed) context.consumed->insert(context.page_text_indices[b]);
    }
    // `tables` must be set, unlike `consumed`; it is used without a test.
    record_table_block(*context.tables, context.page, table, context.chart_split, std::move(markdown));
    ++recorded;
  }
  return recorded;
}

void record_table_block(TablesState& tables, std::uint32_t page, const DetectedTable& table,
                        const std::optional<ChartSplit>& chart_split, std::string markdown) {
  tables.pages.insert(page);
  PageBlock block;
  block.markdown = std::move(markdown);
  block.chart_split = chart_split;
  // The block is placed at the first row and first column of the table, or at 0 where the table
  // has none.
  block.y = table.row_ys.empty() ? 0 : table.row_ys.front();
  block.x = table.column_xs.empty() ? 0 : table.column_xs.front();
  tables.blocks[page].push_back(std::move(block));
}

std::vector<TextLine> layout_split_page(std::vector<TextItem> items, float split_x, const PageRatios& ratios,
                                        const PageSet& table_pages, const PageRects& chart_regions) {
  std::vector<TextItem> left, right;
  // An item goes by its left edge alone, so one that starts left of the split and reaches across
  // it stays whole on the left.
  for (TextItem& item : items) (item.x < split_x ? left : right).push_back(std::move(item));
  std::vector<TextLine> out;
  // Each side is laid out by itself, so no line joins text across the split, and all lines of the
  // left side come before those of the right.
  if (!left.empty()) out = layout_page_fresh(std::move(left), ratios, table_pages, chart_regions);
  if (!right.empty())
    for (TextLine& line : layout_page_fresh(std::move(right), ratios, table_pages, chart_regions))
      out.push_back(std::move(line));
  return out;
}

}  // namespace pdf_kestrel
