/*
 * Turns the text lines of a document into one Markdown string, with ready-made table and image
 * blocks set between them. The lines are first repaired and measured as a list: body size, heading
 * sizes, paragraph gap, merged bold runs. Sets of line indices then mark isolated lines and long
 * bold runs, so nothing may add, join or move lines after that. A single pass finally takes the
 * lines in order and writes each by its kind, relying on state left by the line before. Heights
 * grow upwards: a positive gap means the next line is lower on the page.
 */
#include "pdf_kestrel/markdown/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <limits>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/markdown/classify.h"
#include "pdf_kestrel/markdown/heading.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/markdown/postprocess.h"
#include "pdf_kestrel/markdown/preprocess.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

// The position in the table is cast straight to the enum, so the names must stand in the order in
// which StandardRole declares its values; adding a role means changing both. An unlisted name
// becomes Custom and is kept as text, while a listed one leaves the text empty.
StructRole StructRole::from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 49> kNames{
      "Document", "Part",  "Art",     "Sect",   "Div",       "BlockQuote", "Caption", "TOC",    "TOCI",  "Index",
      "NonStruct", "Private", "H",    "H1",     "H2",        "H3",         "H4",      "H5",     "H6",    "P",
      "L",        "LI",    "Lbl",     "LBody",  "Table",     "TR",         "TH",      "TD",     "THead", "TBody",
      "TFoot",    "Span",  "Quote",   "Note",   "Reference", "BibEntry",   "Code",    "Link",   "Annot", "Figure",
      "Formula",  "Form",  "Ruby",    "RB",     "RT",        "RP",         "Warichu", "WT",     "WP"};
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return {static_cast<StandardRole>(i), {}};
  return {StandardRole::Custom, std::string(name)};
}

namespace {

// Stands for "no line before this one on the page". The gap computed from it is near the largest
// float, so it exceeds the paragraph threshold and the list limit without a special case.
constexpr float kNoPreviousY = std::numeric_limits<float>::max();

float first_x(const TextLine& line) { return line.items.empty() ? 0.0f : line.items.front().x; }

// These roles say how content is grouped, not what a line is. A Span around the first word must
// not hide a more telling role on a later item, so structure_role_of_line looks past them.
bool is_grouping_role(const StructRole& role) {
  using R = StandardRole;
  switch (role.kind) {
    case R::Document: case R::Part: case R::Art: case R::Sect: case R::Div: case R::NonStruct: case R::Private:
    case R::Span:
      return true;
    default:
      return false;
  }
}

// Null when the item has no marked-content id, its page has no marks, or the id is unknown there.
// Otherwise the pointer leads into `marks` and is good as long as that map is.
const StructRole* role_of_item(const TextItem& item, const StructMarks& marks) {
  if (!item.mcid) return nullptr;
  const auto page = marks.find(item.page);
  if (page == marks.end()) return nullptr;
  const auto it = page->second.find(*item.mcid);
  return it == page->second.end() ? nullptr : &it->second;
}

// Position against a chart band: 0 above, 1 inside, 2 below; the right side counts only
// outside the band.
struct BandPlace {
  int band = 0;
  int side = 0;
};
// The band is the chart's height plus 8 on either side, edges included: a chart from 300 to 500
// gives 292 to 508, so y = 508 is inside, 509 above and 291 below. An x exactly on the gutter
// belongs to the right side.
BandPlace band_place(const ChartSplit& split, float y, float x) {
  const float top = std::max(split.rect.y0, split.rect.y1) + 8, bottom = std::min(split.rect.y0, split.rect.y1) - 8;
  const int band = y > top ? 0 : y >= bottom ? 1 : 2;
  return {band, band != 1 && x >= split.gutter_x ? 1 : 0};
}

// Reading order of a block against a line. Without a chart split the height alone decides, and at
// equal height the line goes first. With one, the band is compared first, then the side of the
// gutter, then the height, so a block low on the left still precedes a line high on the right.
bool block_comes_before_line(const PageBlock& block, const TextLine& line) {
  if (!block.chart_split) return block.y > line.y;
  const ChartSplit& split = *block.chart_split;
  const BandPlace b = band_place(split, block.y, block.x);
  BandPlace l = band_place(split, line.y, first_x(line));
  // The corners may come in either order, while Rect takes a lower left corner with a width and
  // height, hence the min and abs.
  const Rect region{std::min(split.rect.x0, split.rect.x1), std::min(split.rect.y0, split.rect.y1),
                    std::abs(split.rect.x1 - split.rect.x0), std::abs(split.rect.y1 - split.rect.y0)};
  const std::vector<Rect> regions{region};
  // A line belonging to the chart counts as inside the band even if its own y is outside. With the
  // chart from 300 to 500, a caption at 285 would be placed below (limit 292), yet it must stay
  // with the chart.
  if (std::any_of(line.items.begin(), line.items.end(),
                  [&](const TextItem& item) { return item_in_figure_region(item, regions); }))
    l = {1, 0};
  if (b.band != l.band) return b.band < l.band;
  if (b.side != l.side) return b.side < l.side;
  return block.y > line.y;
}

// Removes every occurrence of `what`.
void erase_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// A line of dots after a contents entry that already ends in a leader lengthens that
// leader (spaced leaders stay spaced). False when the entry does not qualify.
bool extend_previous_leader(std::string& out, std::string_view dots) {
  // Start of the last line written so far, or of the whole text when it holds no newline; npos has
  // to be handled before adding 1.
  const std::size_t start = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
  std::string_view last = std::string_view(out).substr(start);
  std::size_t insert = last.size();
  static constexpr std::array<std::string_view, 6> kClosers{"**", "*", "</u>", "</s>", "</sup>", "</sub>"};
  // Steps back over closing markers, however nested, so that the new dots land inside the styling:
  // for "**Intro.....**" the insertion point is before the final "**".
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view closer : kClosers) {
      if (last.substr(0, insert).ends_with(closer)) {
        insert -= closer.size();
        cut = true;
        break;
      }
    }
  }
  // The tests need the text as a reader sees it, so markers are removed from a copy; `insert`
  // still refers to the marked-up line.
  std::string bare(last);
  for (std::string_view marker : {"**", "*", "<u>", "</u>", "<s>", "</s>", "<sup>", "</sup>", "<sub>", "</sub>"})
    erase_all(bare, marker);
  const std::size_t trailing_dots = trailing_leader_dot_count(bare);
  const CodePointView chars(bare);
  const bool has_word = std::any_of(chars.begin(), chars.end(), [](char32_t c) { return is_word_letter(c) || is_digit_char(c); });
  // The entry needs more than three trailing dots and at least one letter or digit, so a bare row
  // of dots is not lengthened.
  if (trailing_dots <= 3 || !has_dot_leaders(bare) || !has_word) return false;
  // The leader starts after the last character that is neither blank nor dot. For "Intro . . . ."
  // it trims to ". . . .", which holds a blank and so counts as spaced; for "Intro ....." the
  // blank before the leader is trimmed away and does not count.
  const std::size_t leader_start = bare.find_last_not_of(" .") == std::string::npos ? 0 : bare.find_last_not_of(" .") + 1;
  const bool spaced = trim_white_space(std::string_view(bare).substr(leader_start)).find(' ') != std::string_view::npos;
  std::string filler;
  // One dot is added per dot received, and blanks in the input are dropped, so the spacing follows
  // the existing leader, not the incoming line.
  for (char c : dots)
    if (c == '.') filler += spaced ? " ." : ".";
  out.insert(start + insert, filler);
  return true;
}

}  // namespace

// A plain H carries no depth and is taken as level 1. Roles other than headings give no level,
// which lets callers fall back on font size.
std::optional<int> heading_level_of_role(const StructRole& role) {
  using R = StandardRole;
  switch (role.kind) {
    case R::H: case R::H1: return 1;
    case R::H2: return 2;
    case R::H3: return 3;
    case R::H4: return 4;
    case R::H5: return 5;
    case R::H6: return 6;
    default: return std::nullopt;
  }
}

// The first item with a non-grouping role speaks for the whole line; items without a mark are
// passed over.
const StructRole* structure_role_of_line(const TextLine& line, const StructMarks& marks) {
  for (const TextItem& item : line.items)
    if (const StructRole* role = role_of_item(item, marks); role && !is_grouping_role(*role)) return role;
  return nullptr;
}

// Unlike structure_role_of_line, this goes on past any role that is not a heading: a line whose
// first item is P and whose second is H2 yields 2.
std::optional<int> structure_heading_level(const TextLine& line, const StructMarks* marks) {
  if (!marks || !marks->contains(line.page)) return std::nullopt;
  for (const TextItem& item : line.items)
    if (const StructRole* role = role_of_item(item, *marks))
      if (auto level = heading_level_of_role(*role)) return level;
  return std::nullopt;
}

// The structure tag wins over font size. Without one, the first item's size stands for the line,
// and a line without items counts as body size.
std::optional<int> heading_level_of_line(const TextLine& line, std::span<const float> size_levels,
                                         const StructMarks* marks, float body_size) {
  if (auto level = structure_heading_level(line, marks)) return level;
  const float size = line.items.empty() ? body_size : line.items.front().font_size;
  return heading_level_for_size(size_levels, is_mostly_bold(line), size, body_size);
}

// With a body size of 10 the first item must be from 9.5 up to, but not including, 12, and the
// others less than 0.5 away from it. Larger bold text is thus left out of the run handling.
bool is_bold_body_line(const TextLine& line, float body_size) {
  if (line.items.empty()) return false;
  const float s = line.items.front().font_size;
  if (!(s >= 0.95f * body_size && s < 1.2f * body_size)) return false;
  return std::all_of(line.items.begin(), line.items.end(),
                     [&](const TextItem& item) { return item.bold && std::abs(item.font_size - s) < 0.5f; });
}

// `lower` must really lie below: lines at equal height, as in two columns, do not continue each
// other. Left edges may differ by up to 40, which allows for an indent.
bool lines_continue(const TextLine& upper, const TextLine& lower, float largest_gap) {
  if (upper.page != lower.page) return false;
  const float gap = upper.y - lower.y;
  return gap > 0 && gap <= largest_gap && std::abs(first_x(upper) - first_x(lower)) <= 40;
}

bool has_multi_level_number_prefix(std::string_view text) {
  std::string_view rest = trim_white_space_start(text);
  std::size_t groups = 0;
  for (;;) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits < 1 || digits > 3) break;
    ++groups;
    rest.remove_prefix(digits);
    if (!rest.starts_with('.')) break;
    rest.remove_prefix(1);
  }
  return groups >= 2 && starts_with_white_space(rest) && starts_with_letter(trim_white_space_start(rest));
}

// Each page gets pairs of height and line index, sorted from the bottom up; lines at the same
// height keep their list order. The indices hold only while the list is unchanged.
PageYs lines_by_page_and_y(std::span<const TextLine> lines) {
  PageYs out;
  for (std::size_t k = 0; k < lines.size(); ++k) out[lines[k].page].push_back({lines[k].y, k});
  for (auto& [page, ys] : out)
    std::stable_sort(ys.begin(), ys.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  return out;
}

// Both limits are included. The searches use the same total_less as the sort in
// lines_by_page_and_y and depend on that order. The result is a view into `index`, which must
// outlive it.
std::span<const std::pair<float, std::size_t>> lines_between(const PageYs& index, std::uint32_t page, float low,
                                                             float high) {
  const auto it = index.find(page);
  if (it == index.end()) return {};
  const auto& ys = it->second;
  const auto from = std::lower_bound(ys.begin(), ys.end(), low, [](const auto& e, float v) { return total_less(e.first, v); });
  const auto to = std::upper_bound(from, ys.end(), high, [](float v, const auto& e) { return total_less(v, e.first); });
  return {from, to};
}

// The variable's presence counts, not its meaning: "0" turns merging off as well. Text that is not
// valid UTF-8 is treated as if the variable were unset.
bool bold_run_merge_disabled() {
  const char* value = std::getenv("PK_NO_MERGE");
  return value && is_valid_utf8(value);
}

// Index of the last line of the run, equal to `first` when nothing follows. The caller must have
// tested line `first` itself. Each line is compared with its direct predecessor, so small shifts
// in x may add up along a run.
std::size_t bold_run_end(std::span<const TextLine> lines, std::size_t first, float base, float threshold) {
  std::size_t j = first;
  while (j + 1 < lines.size() && is_bold_body_line(lines[j + 1], base) && lines_continue(lines[j], lines[j + 1], threshold))
    ++j;
  return j;
}

namespace {

std::size_t words_of(const TextLine& line) { return split_white_space(line.render_text()).size(); }

std::size_t run_words(std::span<const TextLine> lines, std::size_t i, std::size_t j) {
  std::size_t w = 0;
  for (std::size_t k = i; k <= j; ++k) w += words_of(lines[k]);
  return w;
}

// Whether some line of the page within `threshold` above (or below) `edge` has text
// overlapping [minx, maxright] horizontally.
bool has_overlapping_neighbour(std::span<const TextLine> lines, const PageYs& page_ys, const TextLine& edge, bool above,
                               float minx, float maxright, float threshold) {
  // One point of slack: the exact test below decides, the window only narrows the search.
  const float low = above ? edge.y : edge.y - threshold - 1, high = above ? edge.y + threshold + 1 : edge.y;
  // The window takes in the edge line itself and others at its height; the test for d > 0 below
  // leaves them out.
  for (const auto& [y, k] : lines_between(page_ys, edge.page, low, high)) {
    const TextLine& other = lines[k];
    if (other.items.empty()) continue;
    const float d = above ? other.y - edge.y : edge.y - other.y;
    if (!(d > 0 && d <= threshold)) continue;
    float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity();
    for (const TextItem& item : other.items) {
      left = std::min(left, item.x);
      right = std::max(right, item.x + item.width);
    }
    // Strict comparisons: text that merely touches the range at one end is no neighbour.
    if (left < maxright && right > minx) return true;
  }
  return false;
}

}  // namespace

// Joins a bold heading broken over two or three lines into one line. The list must stay untouched
// while deciding, because neighbour checks look up lines by index and would otherwise meet lines
// already moved away. A merged line keeps the y of its first part: parts at 700 and 688 become one
// at 700, so text at 664 is later seen 36 below it, not 24.
std::vector<TextLine> merge_bold_runs(std::vector<TextLine> lines, float base, float threshold) {
  // First the decisions over the untouched list, then the moves.
  std::optional<PageYs> page_ys;
  std::vector<std::pair<std::size_t, bool>> runs;  // (last line, merge) per run start; (i, false) for other lines
  for (std::size_t i = 0; i < lines.size();) {
    if (!is_bold_body_line(lines[i], base)) {
      runs.push_back({i++, false});
      continue;
    }
    const std::size_t j = bold_run_end(lines, i, base, threshold);
    const std::size_t n = j - i + 1;
    bool merge = false;
    // Sixteen words or more, or a fourth line, suggest bold prose, which is left as it is. A
    // number such as "2.1" in front settles the merge at once, without the neighbour check.
    if (n >= 2 && n <= 3 && run_words(lines, i, j) < 16) {
      merge = has_multi_level_number_prefix(lines[i].render_text());
      if (!merge) {
        // Built at most once, and not at all when no run gets this far.
        if (!page_ys) page_ys = lines_by_page_and_y(lines);
        float minx = std::numeric_limits<float>::infinity(), maxright = -std::numeric_limits<float>::infinity();
        for (std::size_t k = i; k <= j; ++k)
          for (const TextItem& item : lines[k].items) {
            minx = std::min(minx, item.x);
            maxright = std::max(maxright, item.x + item.width);
          }
        // Without a number, the run must stand free: no overlapping text within the threshold
        // above its first line or below its last.
        merge = !has_overlapping_neighbour(lines, *page_ys, lines[i], true, minx, maxright, threshold) &&
                !has_overlapping_neighbour(lines, *page_ys, lines[j], false, minx, maxright, threshold);
      }
    }
    runs.push_back({j, merge});
    i = j + 1;
  }
  std::vector<TextLine> out;
  out.reserve(lines.size());
  std::size_t i = 0;
  // The entries cover the list without gaps, so each starts one past the end of the previous one.
  // This pass must take them in the order they were recorded.
  for (const auto& [j, merge] : runs) {
    if (merge) {
      TextLine merged = std::move(lines[i]);
      for (std::size_t k = i + 1; k <= j; ++k)
        std::move(lines[k].items.begin(), lines[k].items.end(), std::back_inserter(merged.items));
      out.push_back(std::move(merged));
    } else {
      for (std::size_t k = i; k <= j; ++k) out.push_back(std::move(lines[k]));
    }
    i = j + 1;
  }
  return out;
}

// Indices of lines of at most six words that stand apart from their neighbours in the list. List
// items, captions, lines of three bytes or fewer, small print, and lines whose ending shows that
// the sentence goes on are ruled out first.
LineSet isolated_short_lines(std::span<const TextLine> lines, float base, float threshold) {
  static constexpr std::array<std::string_view, 30> kStopWords{
      "the", "a",  "an", "and", "or",   "of",  "in",   "to",    "for", "with", "by",  "on",  "at",  "from", "as",
      "is",  "are", "was", "were", "be", "that", "this", "their", "its", "our",  "your", "has", "have", "had", "not"};
  LineSet out;
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> per_page;  // lines, members
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    ++per_page[line.page].first;
    std::string held;
    const std::string_view t = line.trimmed_text_in(held);
    if (count_white_space_words(t, 6) > 6) continue;
    const std::vector<std::string_view> words = split_white_space(t);
    const float size = line.items.empty() ? base : line.items.front().font_size;
    if (words.empty() || words.size() > 6 || t.size() <= 3 || !(size >= 0.95f * base)) continue;
    if (is_list_item_start(t) || starts_with_caption_word(t) || t.ends_with(',') || t.ends_with('-') || t.ends_with(';'))
      continue;
    const std::string last = unicode_lower(words.back());
    if (std::find(kStopWords.begin(), kStopWords.end(), last) != kStopWords.end()) continue;
    // Neighbours are those in list order, not the nearest on the page. A page change counts as
    // distance, and so do the start and end of the list.
    auto apart = [&](std::size_t k) { return lines[k].page != line.page || std::abs(lines[k].y - line.y) > threshold; };
    if ((i == 0 || apart(i - 1)) && (i + 1 == lines.size() || apart(i + 1))) {
      out.insert(i);
      ++per_page[line.page].second;
    }
  }
  // Where short lines are common they say nothing. On a page of 12 lines, 3 members stay (12 is
  // not above 12) but 4 are dropped (16 is). The counts are complete before erasing starts and are
  // not lowered, so a page loses its members all together or not at all.
  for (auto it = out.begin(); it != out.end();) {
    const auto [count, members] = per_page[lines[*it].page];
    if (count > 9 && members * 4 > count) it = out.erase(it);
    else ++it;
  }
  return out;
}

namespace {

// What may follow a closing quotation mark: punctuation, note marks and citations.
bool is_quotation_tail(std::string_view tail) {
  static constexpr std::u32string_view kMarks = U".,!*:;?\u00B9\u00B2\u00B3\u2070\u2074\u2075\u2076\u2077\u2078\u2079\u2020\u2021\u2026";
  const std::vector<char32_t> c = utf8_code_points(tail);
  std::size_t i = 0;
  // Advances over a number and tells whether there was one; the citation checks below rely on that
  // to refuse empty brackets.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < c.size() && c[i] >= '0' && c[i] <= '9') ++i;
    return i > from;
  };
  auto blanks = [&] {
    while (i < c.size() && c[i] == ' ') ++i;
  };
  // Every round either returns or consumes at least one character, so the loop ends. A tail of
  // nothing but blanks is accepted.
  while (true) {
    while (i < c.size() && is_white_space_char(c[i])) ++i;
    if (i == c.size()) return true;
    if (kMarks.find(c[i]) != std::u32string_view::npos) {
      ++i;
    } else if (c[i] == '[') {
      // Accepts lists and ranges such as "[3, 5-7]"; "[3,]" fails because a number must follow
      // each separator. The round form below takes one bare number, as in "(12)".
      ++i;
      blanks();
      if (!digits()) return false;
      for (blanks(); i < c.size() && (c[i] == ',' || c[i] == '-' || c[i] == U'\u2013'); blanks()) {
        ++i;
        blanks();
        if (!digits()) return false;
      }
      if (i == c.size() || c[i] != ']') return false;
      ++i;
    } else if (c[i] == '(') {
      ++i;
      if (!digits() || i == c.size() || c[i] != ')') return false;
      ++i;
    } else {
      return false;
    }
  }
}

}  // namespace

// The text must begin with the opening mark itself, so callers trim it first. The first closing
// mark ends the quotation, and a second opening curly mark before it disqualifies. "\"Be brief.\"
// [4]" passes, while "\"Yes\" he said" fails on the words after the mark.
bool is_closed_quotation(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {{"\u201C", "\u201D"}, {"\"", "\""}};
  for (const auto& [open, close] : kPairs) {
    if (!text.starts_with(open)) continue;
    const std::string_view rest = text.substr(open.size());
    const std::size_t end = rest.find(close);
    if (end == std::string_view::npos || rest.substr(0, end).find(open) != std::string_view::npos) continue;
    if (is_quotation_tail(trim_white_space_start(rest.substr(end + close.size())))) return true;
  }
  return false;
}

// Marks runs of at least two lines and 21 words. A quotation enters both sets; any other run
// enters `long_runs` from three lines on, so two long bold lines without quotation marks stay
// unmarked. The indices refer to the list passed in.
BoldRunSets long_bold_runs(std::span<const TextLine> lines, float base, float threshold) {
  BoldRunSets sets;
  for (std::size_t i = 0; i < lines.size();) {
    if (!is_bold_body_line(lines[i], base)) {
      ++i;
      continue;
    }
    const std::size_t j = bold_run_end(lines, i, base, threshold);
    const std::size_t n = j - i + 1;
    if (n >= 2 && run_words(lines, i, j) >= 21) {
      // The lines are judged as one text, since the opening and closing marks of a quotation
      // usually sit on different lines.
      std::string joined;
      for (std::size_t k = i; k <= j; ++k) {
        if (k > i) joined += ' ';
        joined += lines[k].render_text();
      }
      const bool quotation = is_closed_quotation(trim_white_space(joined));
      for (std::size_t k = i; k <= j; ++k) {
        if (quotation || n > 2) sets.long_runs.insert(k);
        if (quotation) sets.quotations.insert(k);
      }
    }
    i = j + 1;
  }
  return sets;
}

// The entries point into the two maps, which must outlive them. An entry's index is its place in
// its own map's list for the page; together with the kind it identifies the block when written
// blocks are recorded.
std::vector<BlockEntry> ordered_blocks_of_page(std::uint32_t page, const PageBlocks& tables, const PageBlocks& images) {
  std::vector<BlockEntry> entries;
  auto add = [&](const PageBlocks& blocks, BlockKind kind) {
    if (auto it = blocks.find(page); it != blocks.end())
      for (std::size_t i = 0; i < it->second.size(); ++i) entries.push_back({i, kind, &it->second[i]});
  };
  add(tables, BlockKind::Table);
  add(images, BlockKind::Image);
  std::stable_sort(entries.begin(), entries.end(), [](const BlockEntry& a, const BlockEntry& b) {
    const PageBlock& x = *a.block;
    const PageBlock& y = *b.block;
    // Two blocks that both carry a chart split follow the reading order of
    // block_comes_before_line: band, side, from the top down, then from the left. Other pairs go
    // by kind and then in the order given.
    if (x.chart_split && y.chart_split) {
      const BandPlace px = band_place(*x.chart_split, x.y, x.x), py = band_place(*y.chart_split, y.y, y.x);
      if (px.band != py.band) return px.band < py.band;
      if (px.side != py.side) return px.side < py.side;
      if (total_order_key(x.y) != total_order_key(y.y)) return total_less(y.y, x.y);
      if (total_order_key(x.x) != total_order_key(y.x)) return total_less(x.x, y.x);
    }
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.index < b.index;
  });
  return entries;
}

// May be called repeatedly for a page: `emitted` records what has been written, so a block placed
// before a line is not repeated when the page is flushed. An open paragraph is closed once, before
// the first block really written, and the caller's flag is cleared with it.
void write_pending_blocks(std::uint32_t page, std::span<const BlockEntry> entries, EmittedBlocks& emitted,
                          std::string& out, bool& paragraph_pending) {
  for (const BlockEntry& entry : entries) {
    auto& written = emitted.of(entry.kind);
    if (written.contains({page, entry.index})) continue;
    if (paragraph_pending) {
      out += "\n\n";
      paragraph_pending = false;
    }
    out += '\n';
    out += entry.block->markdown;
    out += '\n';
    written.insert({page, entry.index});
  }
}

// Gathered code of one or two characters, such as a lone "}", is written as plain text without a
// fence; blank code leaves no trace. The closing fence needs its own line, so `code` is expected
// to end in a newline, as the assembler leaves it.
void push_code_block(std::string& out, std::string& code) {
  const std::string_view trimmed = trim_white_space(code);
  if (utf8_code_points(trimmed).size() > 2) {
    out += "```\n";
    out += code;
    out += "```\n";
  } else if (!trimmed.empty()) {
    out += trimmed;
    out += "\n\n";
  }
  code.clear();
}

namespace {

const PageBlocks kNoBlocks;
const std::set<std::uint32_t> kNoPages;

// Appends a line's text. A text longer than all there is so far gets room for itself and the
// few bytes after it: the newline that closes a page's one long line would otherwise double
// the buffer, holding the text twice more while it is copied over.
void append_text(std::string& out, std::string_view text) {
  if (text.size() > out.size() && out.capacity() - out.size() < text.size() + 16)
    out.reserve(out.size() + text.size() + 16);
  out += text;
}

// One pass over the lines; every state the loop keeps lives here.
class Assembler {
 public:
  // Options, inputs and headings are held by reference and must outlive the object.
  Assembler(const MarkdownOptions& options, const MergeInputs& inputs, float base, float threshold,
            const HeadingRuleContext& headings)
      : options_(options),
        tables_(inputs.tables ? *inputs.tables : kNoBlocks),
        images_(inputs.images ? *inputs.images : kNoBlocks),
        split_pages_(inputs.split_pages ? *inputs.split_pages : kNoPages),
        marks_(inputs.struct_marks),
        base_(base),
        threshold_(threshold),
        headings_(headings) {
    for (const PageBlocks* blocks : {&tables_, &images_})
      for (const auto& entry : *blocks) block_pages_.insert(entry.first);
    for (std::uint32_t page : block_pages_) page_blocks_[page] = ordered_blocks_of_page(page, tables_, images_);
  }

  // For one use: the result is moved out. After the last line come the gathered code, the
  // remaining blocks of that page, and then the blocks of later pages. With no lines at all the
  // current page is still 0, so every page from 1 on is written here.
  std::string run(const std::vector<TextLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) take(i, lines[i]);
    flush_code();
    page_flush(current_page_);
    for (std::uint32_t page : block_pages_)
      if (page > current_page_) page_flush(page);
    if (paragraph_open_) out_ += '\n';
    return std::move(out_);
  }

 private:
  std::span<const BlockEntry> blocks_of(std::uint32_t page) const {
    const auto it = page_blocks_.find(page);
    return it == page_blocks_.end() ? std::span<const BlockEntry>() : std::span<const BlockEntry>(it->second);
  }

  void page_flush(std::uint32_t page) { write_pending_blocks(page, blocks_of(page), emitted_, out_, paragraph_open_); }

  void flush_code() {
    if (code_open_ || !code_.empty()) push_code_block(out_, code_);
    code_open_ = false;
  }

  void close_paragraph() {
    if (paragraph_open_) out_ += "\n\n";
    paragraph_open_ = false;
    after_long_bold_ = false;
  }

  // Before a caption, heading or list item: a code block gathered so far comes first, or
  // the lines would leave the page in another order than they came.
  void close_blocks() {
    flush_code();
    close_paragraph();
  }

  // Finishes the old page in the order code, blocks, paragraph. Pages that hold blocks but no
  // lines are written in between: with text on pages 2 and 5, blocks on 3 and 4 appear here. The
  // set is ascending, so the loop can stop at the new page.
  void change_page(const TextLine& line) {
    if (current_page_ != 0) {
      flush_code();
      page_flush(current_page_);
      close_paragraph();
      out_ += "\n\n";
    }
    for (std::uint32_t page : block_pages_) {
      if (page <= current_page_) continue;
      if (page >= line.page) break;
      page_flush(page);
      close_paragraph();
      out_ += "\n\n";
    }
    current_page_ = line.page;
    if (options_.page_markers) out_ += "<!-- Page " + std::to_string(line.page) + " -->\n\n";
    // Forgetting the previous height makes the first line start afresh: no column jump is seen and
    // no list item is continued from the page before.
    previous_y_ = kNoPreviousY;
    previous_x_ = 0;
    after_long_bold_ = false;
  }

  void write_blocks_before(const TextLine& line) {
    std::vector<BlockEntry> due;
    for (const BlockEntry& entry : blocks_of(line.page))
      if (!emitted_.of(entry.kind).contains({line.page, entry.index}) && block_comes_before_line(*entry.block, line))
        due.push_back(entry);
    if (due.empty()) return;
    // Code gathered so far stands before the block on the page, so it must be written first.
    flush_code();
    // The write below clears the paragraph flag but knows nothing of this one, so it is reset here
    // while the paragraph still shows as open.
    if (paragraph_open_) after_long_bold_ = false;
    write_pending_blocks(line.page, due, emitted_, out_, paragraph_open_);
  }

  // Handles one line: page change, due blocks, paragraph break, then the first matching kind in
  // the order caption, heading, list item, list continuation, quote, code, paragraph. The order
  // matters, as a numbered heading may look like a list item as well.
  void take(std::size_t index, const TextLine& line) {
    if (line.page != current_page_) change_page(line);
    write_blocks_before(line);

    const float x = first_x(line);
    const float gap = previous_y_ - line.y;
    const float abs_gap = std::abs(gap);
    // On a split page, the next column may begin at about the height where the last one ended. The
    // gap is then too small to break the paragraph, so a sideways move of more than 50 does it.
    const bool column_jump = split_pages_.contains(line.page) && abs_gap <= threshold_ &&
                             std::abs(previous_x_ - x) > 50 && previous_y_ < kNoPreviousY;

    const bool in_long_bold_run = headings_.long_runs && headings_.long_runs->contains(index);
    const bool bold = !line.items.empty() &&
                      std::all_of(line.items.begin(), line.items.end(), [](const TextItem& item) { return item.bold; });
    bool breaks = false;
    // Plain text after a long bold run breaks away more easily. With a body size of 10 and a
    // threshold of 18, a gap of 14 starts a new paragraph there, while elsewhere the line would be
    // joined.
    if (bold || in_long_bold_run || !(paragraph_open_ && after_long_bold_)) {
      breaks = paragraph_open_ && (abs_gap > threshold_ || column_jump);
    } else {
      breaks = !(gap <= 1.2f * base_ && abs_gap <= threshold_ && !column_jump);
    }
    if (breaks) {
      out_ += "\n\n";
      paragraph_open_ = false;
      after_long_bold_ = false;
    }
    const bool continues = paragraph_open_;

    // Views of the rendered texts, trimmed in place: a long line is rendered once in each form,
    // and a line of one plain item not at all.
    const bool mark_bold = options_.mark_bold != 0, mark_italic = options_.mark_italic != 0,
               mark_underline = options_.mark_underline != 0;
    const std::optional<std::string_view> lone = line.lone_item_text(mark_bold, mark_italic, mark_underline);
    const std::string styled_text = lone ? std::string() : line.render_text(mark_bold, mark_italic, mark_underline);
    const std::string_view styled = lone ? *lone : trim_white_space(styled_text);
    if (styled.empty()) {
      // A blank line writes no text but still counts as the previous one, so the next gap is
      // measured from it.
      previous_y_ = line.y;
      previous_x_ = x;
      return;
    }
    const std::string plain_text = lone ? std::string() : line.render_text();
    const std::string_view plain = lone ? *lone : trim_white_space(plain_text);
    const StructRole* role = marks_ ? structure_role_of_line(line, *marks_) : nullptr;
    auto has_role = [&](StandardRole r) { return role && role->is(r); };

    bool monospace = false;
    if (!has_role(StandardRole::Code)) {
      // A monospace line inside a running paragraph stays part of it; a code block can start by
      // this test only where no paragraph is open. Once code is open, each line is tested anew.
      if (options_.detect_code_blocks) monospace = !code_open_ && continues ? false : line_is_monospace(line);
      if (code_open_ || monospace || column_jump || abs_gap > threshold_) {
        // The first line that is not monospace ends the block, which must reach the output before
        // the line's own text.
        if (code_open_ && !monospace) flush_code();
      } else if (is_dot_leader_line(plain) && extend_previous_leader(out_, plain)) {
        // The dots have gone into the previous entry. The stored height stays that of the entry,
        // so the next line is compared with it and not with the dots.
        return;
      }
    }
    const bool code_line = monospace || has_role(StandardRole::Code);

    if (has_role(StandardRole::Caption) || starts_with_caption_word(plain)) {
      close_blocks();
      append_text(out_, styled);
      out_ += "\n\n";
    } else if (const auto level = line_heading_level(
                   index, line, role, plain,
                   {paragraph_open_, in_list_, list_x_, gap, code_line, contents_page_}, headings_)) {
      close_blocks();
      out_ += std::string(static_cast<std::size_t>(*level), '#');
      out_ += ' ';
      // Bold and italic markers are left out, as the heading marks already give the emphasis;
      // underlining follows the option.
      out_ += trim_white_space(line.render_text(false, false, options_.mark_underline != 0));
      out_ += "\n\n";
      // Remembered for the heading decisions on later lines, which receive it with the rest of the
      // state.
      if (is_contents_heading(plain)) contents_page_ = line.page;
      in_list_ = false;
    } else if (has_role(StandardRole::LI) && !is_list_item_start(plain) && !in_list_) {
      // A line tagged as a list item but without a bullet of its own gets one, and only when no
      // list is running: inside a list it may be the second line of an item.
      close_blocks();
      out_ += "- ";
      append_text(out_, styled);
      out_ += '\n';
      open_list_item(line);
    } else if (options_.detect_lists && is_list_item_start(plain)) {
      close_blocks();
      out_ += normalize_bullet_prefix(styled) + "\n";
      open_list_item(line);
    } else if (continues_list_item(line, x, gap, plain)) {
      // The item's closing newline becomes a blank, so that "- one" and "two" end up as "- one
      // two" on a single line.
      if (out_.ends_with('\n')) out_.back() = ' ';
      append_text(out_, styled);
      out_ += '\n';
    } else {
      if (in_list_) list_x_.reset();
      in_list_ = false;
      if (has_role(StandardRole::BlockQuote)) {
        close_paragraph();
        out_ += "> ";
        append_text(out_, styled);
        out_ += '\n';
      } else if (code_line) {
        close_paragraph();
        // Code takes the plain text, since style markers would show literally inside a fence. It
        // is kept apart until flush_code, when its length decides on the fence.
        append_text(code_, plain);
        code_ += '\n';
        code_open_ = true;
      } else {
        const bool was_open = paragraph_open_;
        const bool leaders = has_dot_leaders(plain);
        // Contents entries keep their own lines: a newline is used if this line or the one before
        // has dot leaders, a blank for ordinary prose.
        if (paragraph_open_) out_ += leaders || previous_had_leaders_ ? '\n' : ' ';
        append_text(out_, styled);
        paragraph_open_ = true;
        previous_had_leaders_ = leaders;
        // Stays set while the same paragraph goes on and ends with it, so the tighter break test
        // applies until the bold passage is really left.
        after_long_bold_ = in_long_bold_run || (after_long_bold_ && was_open);
      }
    }
    previous_y_ = line.y;
    previous_x_ = x;
  }

  // Records the left edge and whether the item starts with a digit; continues_list_item measures
  // the following lines against both.
  void open_list_item(const TextLine& line) {
    in_list_ = true;
    list_x_ = line.items.empty() ? std::nullopt : std::optional<float>(line.items.front().x);
    const std::string text = line.render_text();
    const std::string_view plain = trim_white_space(text);
    list_numbered_ = !plain.empty() && plain.front() >= '0' && plain.front() <= '9';
  }

  // For an item at x = 72 and a body size of 10, lines from 67 to 122 less than 70 below continue
  // it. A numbered item also accepts lines from 47 on, if they are no further than the threshold
  // away. A new bullet or a dot leader ends it.
  bool continues_list_item(const TextLine& line, float x, float gap, std::string_view plain) const {
    if (!in_list_ || line.items.empty() || !list_x_ || x > *list_x_ + 50 || !(gap < 7 * base_) ||
        is_list_item_start(plain) || has_dot_leaders(plain))
      return false;
    if (*list_x_ - 5 <= x) return true;
    // Numbered paragraphs (a patent's claims) indent their first line only: the next line
    // at the margin, at the usual line step, goes on with the item.
    return list_numbered_ && *list_x_ - 2.5f * base_ <= x && std::fabs(gap) <= threshold_;
  }

  const MarkdownOptions& options_;
  const PageBlocks& tables_;
  const PageBlocks& images_;
  const std::set<std::uint32_t>& split_pages_;
  const StructMarks* marks_;
  const float base_;
  const float threshold_;
  const HeadingRuleContext& headings_;
  // Pages with at least one table or image, in ascending order, which change_page and run depend
  // on.
  std::set<std::uint32_t> block_pages_;
  std::map<std::uint32_t, std::vector<BlockEntry>> page_blocks_;
  // Blocks already written, by page and index for each kind; the one guard against writing a block
  // twice.
  EmittedBlocks emitted_;

  std::string out_;
  std::string code_;
  // 0 until the first line has been taken, so page numbers are expected to start at 1.
  std::uint32_t current_page_ = 0;
  // True while the output ends in paragraph text with no blank line after it; whoever writes
  // something else must close it first.
  bool paragraph_open_ = false;
  bool after_long_bold_ = false;
  bool code_open_ = false;
  bool in_list_ = false;
  // Left edge of the current item's first line; empty if that line had no items, in which case
  // nothing can continue it.
  std::optional<float> list_x_;
  bool list_numbered_ = false;
  float previous_y_ = kNoPreviousY;
  float previous_x_ = 0;
  // Read only while a paragraph is open, and set anew by each line that opens or extends one, so
  // it needs no reset.
  bool previous_had_leaders_ = false;
  std::optional<std::uint32_t> contents_page_;
};

}  // namespace

// The order of steps is fixed by what they need: the body size comes before drop caps and heading
// sizes, those sizes before fragments are merged, and the paragraph threshold is taken from the
// merged lines. Bold runs are joined last, because the index sets and the heading analysis
// describe the list exactly as the assembler will walk it.
std::string assemble_markdown(std::vector<TextLine> lines, const MarkdownOptions& options, const MergeInputs& inputs) {
  const SizeHistogram histogram = line_size_histogram(lines);
  const float base =
      uniform_text_size(lines, correct_base_size(lines, options.base_font_size.value_or(histogram.body_size)));
  lines = join_drop_caps(std::move(lines), base);
  const std::vector<float> heading_sizes = collect_heading_sizes(lines, base);
  lines = merge_line_fragments(std::move(lines), heading_sizes, inputs.struct_marks, base);
  const float threshold = paragraph_threshold(lines, base);
  if (!bold_run_merge_disabled()) lines = merge_bold_runs(std::move(lines), base, threshold);
  const LineSet isolated = isolated_short_lines(lines, base, threshold);
  const BoldRunSets runs = long_bold_runs(lines, base, threshold);
  const HeadingAnalysis analysis =
      analyse_headings({lines, base, heading_sizes, inputs.chart_regions, inputs.struct_marks, &isolated});
  // Holds pointers to the locals above, which live until the assembler has finished.
  const HeadingRuleContext headings{&options, inputs.struct_marks, base,           threshold,       heading_sizes,
                                    &histogram, &isolated,         &runs.long_runs, &runs.quotations, &analysis};
  return Assembler(options, inputs, base, threshold, headings).run(lines);
}

// Empty when there are neither lines nor blocks. A document with tables or images but no text
// still goes through, and its blocks are written by the final flush.
std::string merge_lines_to_markdown(std::vector<TextLine> lines, const MarkdownOptions& options,
                                    const MergeInputs& inputs) {
  const bool no_blocks = (!inputs.tables || inputs.tables->empty()) && (!inputs.images || inputs.images->empty());
  if (lines.empty() && no_blocks) return "";
  return postprocess_markdown(assemble_markdown(std::move(lines), options, inputs), options);
}

}  // namespace pdf_kestrel
