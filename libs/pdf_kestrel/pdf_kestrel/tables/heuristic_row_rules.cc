// The row rules of the heuristic detector: small tests over entries, rows and fonts, and
// the reading of contents lists (titles, leaders and page numbers).

#include "pdf_kestrel/tables/detect_heuristic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/tables/detect_heuristic_internal.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace detect_heuristic_internal;

namespace {

// Holds small tests on rows and items, and builds a contents list from them. read_contents_list
// assigns entries to rows, sorts each row by x, and has contents_row_test decide which rows are a
// title followed by a page number. It then checks those rows as a group: how dense they are, how
// their page values run and whether the numbers share a right edge. Whatever passes becomes a
// two-column table of title and page. The sort must come first, because the row tests take the
// last item without a script shift as the page number.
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
  // Works back from the end and counts dots, not blanks. "Scope . . . ." has four and becomes
  // "Scope", "etc.." has two and stays as it is, and a single ellipsis is enough to be cut. A
  // title made of leader characters alone becomes empty.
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

// Accepts digits in runs of at most three, with brackets, dots and colons between them. "3.2.1"
// and "(12)" pass; "1999" fails on its fourth digit and "A.1" on its letter.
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
  // The length test comes first because the digit test reads four bytes. "1999 Report" passes,
  // while "20245" fails on its fifth digit.
  return t.size() >= 4 && (t[0] == '1' || t[0] == '2') && std::all_of(t.begin(), t.begin() + 4, is_ascii_digit) &&
         (t.size() == 4 || !is_ascii_digit(t[4]));
}

void sort_by_x(std::vector<GridEntry>& row) {
  // Stable, so items with the same x keep their order from the input.
  std::stable_sort(row.begin(), row.end(),
                   [](const GridEntry& a, const GridEntry& b) { return total_less(a.second->x, b.second->x); });
}

}  // namespace

// ---- small rules ----

bool indices_are_contiguous(std::span<const std::uint32_t> indices) {
  if (indices.empty()) return false;
  // Compares the count with the distance between the ends, which is valid for ascending indices
  // without duplicates. 4, 5, 6 gives 3 and 3; 4, 6, 7 gives 3 against 4.
  return indices.size() == static_cast<std::uint32_t>(indices.back() - indices.front() + 1u);
}

bool pair_gap_over_twenty(const TextItem& first, const TextItem& second) {
  // The order of the arguments matters: overlapping items, or a second item to the left of the
  // first, give a negative gap and false.
  return second.x - (first.x + first.width) > 20.0f;
}

bool holds_non_leader_char(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (!is_leader_char(c)) return true;
  return false;
}

// An empty list passes, as does one whose texts are all empty.
bool is_tiny_numeric_fragment(std::span<const std::string> texts) {
  return std::all_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return t.empty() || (t.size() <= 2 && all_ascii_digits(t)); });
}

// Adds at most one for a whole text, not one for each character, so it can be used as a folding
// step. "Q3 10%" has 4 numeric characters out of 6 and counts; "Item 12" has 2 out of 7 and does
// not. Inner blanks are part of the total.
std::size_t count_numeric_chars(std::size_t acc, std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return acc;
  std::size_t total = 0, numeric = 0;
  for (char32_t c : CodePointView(t)) {
    ++total;
    if ((c >= U'0' && c <= U'9') || c == U',' || c == U'.' || c == U'-' || c == U'+' || c == U'%' || c == U'\u20AC' ||
        c == U'$' || c == U'\u00A3' || c == U'\u00A5' || c == U'(' || c == U')')
      ++numeric;
  }
  return ratio(numeric, total) >= 0.6f ? acc + 1 : acc;
}

std::size_t count_rows_with_two_filled_cells(const CellGrid& rows) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const std::vector<std::string>& row) {
    // Cells are not trimmed here, so one that holds only blanks counts as filled.
    return std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }) >= 2;
  }));
}

bool joined_text_is_page_number(std::span<const GridEntry> row) {
  // Only a word of ASCII digits can be the page number, and most rows hold no digit at all:
  // they are not joined and split for nothing.
  // A byte loop: find_first_of searches the set of digits once per character of the text.
  if (std::none_of(row.begin(), row.end(), [](const GridEntry& e) {
        const std::string& text = e.second->text;
        return std::any_of(text.begin(), text.end(), [](char c) { return is_digit(static_cast<std::uint8_t>(c)); });
      }))
    return false;
  std::string joined;
  for (const GridEntry& e : row) {
    if (!joined.empty()) joined += ' ';
    joined += trim_white_space(e.second->text);
  }
  const std::vector<std::string_view> words = split_white_space(joined);
  if (words.size() <= 2) return false;
  // The first and last words are left out: the number needs a title before it and another after
  // it. "Scope 12 Terms 15" is true through "12" followed by "Terms", which is how two contents
  // entries on one row show up.
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (!all_ascii_digits(words[i]) || !is_page_number_token(words[i])) continue;
    // Four bytes are enough for the longest UTF-8 character, and only the first one is looked at.
    const std::vector<char32_t> next = utf8_code_points(words[i + 1].substr(0, 4));
    if (!next.empty() && is_upper_letter(next.front())) return true;
  }
  return false;
}

std::optional<std::uint32_t> last_item_is_page_number(std::span<const GridEntry> row) {
  const TextItem* p = last_unshifted(row);
  if (!p) return std::nullopt;
  // Shifted items such as superscripts are passed over, so a raised mark after the number does not
  // hide it.
  return is_page_number_token(trim_white_space(p->text));
}

bool item_in_column_band(const GridEntry& entry, const IndexSet& used, std::span<const std::size_t> taken,
                         float row_y, float tolerance, float bound, float lo, float hi) {
  // The position first: it rules out nearly every entry before the list is searched.
  const TextItem& t = *entry.second;
  // The item must start more than 10 to the left of the bound, and its y must satisfy both the row
  // tolerance and the range from lo to hi. A NaN coordinate fails.
  if (!(std::fabs(t.y - row_y) < tolerance && t.x < bound - 10.0f && lo <= t.y && t.y <= hi)) return false;
  return !used.contains(entry.first) && std::find(taken.begin(), taken.end(), entry.first) == taken.end();
}

bool row_flag_small_font(const GridEntry& entry, std::span<const std::uint8_t> flags, float limit) {
  const float s = entry.second->font_size;
  // Flags are looked up by the entry's index, and an index past their end counts as unflagged.
  // Sizes below 6 are refused whatever the limit.
  return entry.first < flags.size() && flags[entry.first] == 1 && s <= limit && s >= 6.0f;
}

bool row_flag_font_in_range(const GridEntry& entry, const IndexSet& used, std::span<const std::uint8_t> flags,
                            float low, float high) {
  const float s = entry.second->font_size;
  // Unlike row_flag_small_font, this also refuses entries already in use and takes a lower limit,
  // though 6 remains the floor.
  return !used.contains(entry.first) && entry.first < flags.size() && flags[entry.first] == 1 && low <= s &&
         s <= high && s >= 6.0f;
}

// Looks for a larger item that touches this one sideways and is slightly offset in height. For a
// label of size 6 beside text of size 10, the horizontal gap or overlap may be up to 3.6, and the
// y difference must be more than 0.5 and at most 8.
bool heuristic_find_label_neighbour(const LabelNeighbourContext& context, const TextItem& a, float min_size) {
  const float w = context.window, s = a.font_size, g = 0.6f * std::fmax(s, 4.0f);
  const float lo = a.y - w, hi = a.y + w;
  // A NaN limit has no meaningful place in the ordered entries, so the search is given up.
  if (std::isnan(lo) || std::isnan(hi)) return false;
  // Needs the entries sorted by their key under total_less. The scan then stops at the first key
  // above hi, so the cost follows the window and not the page.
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
  // Set before any test can fail, so a row that is not an entry may still carry an edge. Readers
  // must check is_entry first.
  out.right_edge = p.x + p.width;
  std::vector<const TextItem*> others;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (i != p_at && row[i].second->script_shift == 0) others.push_back(row[i].second);
  float right = -std::numeric_limits<float>::infinity();
  for (const TextItem* o : others)
    if (o->x + o->width > right) right = o->x + o->width;
  // The page number must start at or after the furthest end of the other items, with an overlap of
  // 1 allowed.
  if (!others.empty() && !(p.x >= right - 1.0f)) return out;
  if (!others.empty()) {
    std::vector<float> sizes;
    for (const TextItem* o : others) sizes.push_back(o->font_size);
    std::stable_sort(sizes.begin(), sizes.end(), total_less);
    // The number may be smaller than the title, but not below three quarters of the median size.
    // For an even count the upper of the two middle sizes is used.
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
  // A leading section number is taken off so that its digits do not count against the title: "2.1
  // Scope" is tested as "Scope". A title that is nothing but a section number leaves no letters
  // and fails below.
  if (is_section_number_word(first_word))
    tested = space == std::string_view::npos ? std::string_view() : trim_white_space(tested.substr(space));
  std::size_t letters = 0, digits = 0;
  for (char32_t c : CodePointView(tested)) {
    if (c >= U'0' && c <= U'9') ++digits;
    else if (is_word_letter(c)) ++letters;
  }
  // Letters must outnumber digits, which turns away rows of figures that happen to end in a small
  // number.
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
  // Infinity is returned when no row in the half-open range from lo to hi is an entry.
  float left = std::numeric_limits<float>::infinity();
  for (std::size_t r = lo; r < hi && r < rows.size() && r < tests.size(); ++r) {
    if (!tests[r].is_entry) continue;
    // Takes the left edge of the page number, not of the title, giving the start of the page
    // column.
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
  // Three or more such rows with others between them mean two lists side by side, which two
  // columns cannot hold. Rows 2, 5 and 9 reject the list; rows 4, 5 and 6 in one block do not.
  if (second.size() >= 3 && !indices_are_contiguous(second)) {
    log->debug("  contents list rejected: {} rows hold a second column's entry", second.size());
    return std::nullopt;
  }
  std::vector<std::size_t> entries;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (tests[i].is_entry) entries.push_back(i);
  // C4.
  const auto years = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](std::size_t r) {
    // An entry row has at least a page number and a title item, so front() is valid here.
    return starts_with_year(trim_white_space(rows[r].front().second->text));
  }));
  if (2 * years > entries.size()) {
    log->debug("  contents list rejected: {} of {} entries start with a year", years, entries.size());
    return std::nullopt;
  }
  // C5.
  if (entries.empty()) return std::nullopt;
  const std::size_t first = entries.front(), last = entries.back(), span = last - first + 1;
  // Entries must fill at least two fifths of the rows they span. Four entries over 10 rows pass
  // with 20 against 20, and over 11 rows they fail with 20 against 22.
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
  // The last entry must have a higher page than the first, and three different values are needed,
  // so a list confined to one or two pages is refused.
  if (!(values.front() < values.back()) || distinct.size() < 3) {
    log->debug("  contents list rejected: page values {} do not run through a document", bracketed(distinct));
    return std::nullopt;
  }
  // Page numbers of a contents list run forward; a column of figures that falls as often
  // as it rises is a table's column (codes, then descriptions, then amounts).
  if (!page_numbers_run_forward(values)) {
    log->debug("  contents list rejected: page values {} fall too often", bracketed(values));
    return std::nullopt;
  }
  // C7.
  std::vector<float> edges;
  for (std::size_t r : entries) edges.push_back(tests[r].right_edge);
  std::stable_sort(edges.begin(), edges.end(), total_less);
  const float median = edges[edges.size() / 2];
  const auto on_edge = static_cast<std::size_t>(
      std::count_if(edges.begin(), edges.end(), [&](float e) { return std::fabs(e - median) <= 8.0f; }));
  // Four fifths of the numbers must end within 8 of the median edge: 8 of 10 entries pass, 7 do
  // not. Right edges are compared because numbers of different lengths set flush right share those
  // and not their left edges.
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
  // Values such as 1, 2, 3, 4 without a gap or repeat could equally be a numbered column, so the
  // row above is checked for a heading over them. When the first entry is row 0 there is no row
  // above to read.
  if (distinct.size() == values.size() && consecutive && first != 0) {
    const float left = min_x_unshifted_items(rows, tests, first, last + 1);
    const bool header = std::any_of(rows[first - 1].begin(), rows[first - 1].end(), [&](const GridEntry& e) {
      const TextItem& t = *e.second;
      // The heading must overlap the page column, taken from its leftmost number to the median
      // right edge with 2 units of slack.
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
  // Rows between the entries are kept too. They get a title and an empty page cell, as with a
  // title that wraps or a heading without a number.
  for (std::size_t r = first; r <= last; ++r) {
    // Compared by pointer below, so the page number is left out of the title even when another
    // item has the same text.
    const TextItem* page = tests[r].is_entry ? last_unshifted(rows[r]) : nullptr;
    std::string title, page_cell;
    bool first_title = true;
    for (const GridEntry& e : rows[r]) {
      covered.push_back(e.first);
      if (e.second == page) continue;
      // The leftmost item other than the page number sets the title column, even if its text is
      // then skipped as a leader.
      if (first_title) {
        first_title = false;
        if (e.second->x < title_x) title_x = e.second->x;
      }
      const std::string_view t = trim_white_space(e.second->text);
      // Items made of dots and blanks alone are not joined, but their indices have already been
      // recorded as covered. Leaders attached to a title's text are cut off later.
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
  // page_xs holds one value for each entry, so the median exists. The indices are sorted and free
  // of duplicates by this point.
  DetectedTable table({title_x, page_xs[page_xs.size() / 2]}, std::move(ys), std::move(cells), std::move(covered));
  // The table makes the final decision on its own cells; passing all the earlier checks is not
  // enough by itself.
  if (table.is_contents_list) {
    log->debug("contents list detected: {} rows, {} numbered", span, entries.size());
    return table;
  }
  log->debug("  contents list rejected: {} rows do not classify as a contents table", span);
  return std::nullopt;
}

}  // namespace pdf_kestrel
