/*
 * Decides whether a grid of cell strings is a list of contents rather than a data table.
 * is_contents_table first turns away grids whose closing numbers keep falling, then accepts on the
 * first sign that holds: rows with dot leaders, leaders inside cells, numbered sections. Small
 * grids of two or three columns that show none of these go to a long or a short check by their row
 * count. Page numbers are read through cell_is_page_number and is_page_number_token, which take
 * digits and Roman numerals. The functions share no state and only read the cells.
 */
#include "pdf_kestrel/tables/contents_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <unicode/utf8.h>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/layout/assign.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

// A plain range test: bytes of multi-byte characters, negative where char is signed, are simply no
// digits.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point that ends at byte `end` of the text, decoded backwards (U+FFFD for an invalid byte).
char32_t char_ending_at(std::string_view text, std::size_t end) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(end);
  UChar32 c;
  // U8_PREV steps back before it reads, so `end` must be greater than 0; the caller checks for
  // that.
  U8_PREV(p, 0, i, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}
char32_t first_char(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  UChar32 c;
  // Reads a byte without testing for an end, so the text must not be empty.
  U8_NEXT(p, i, static_cast<std::int32_t>(text.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Rows may be shorter than the first one; a missing cell gives nullptr.
const std::string* cell_at(const std::vector<std::string>& row, std::size_t k) {
  return k < row.size() ? &row[k] : nullptr;
}

// ---- contents rows ----

// 0-9, A-Z and "-" with a digit ("12", "A-3"), or ", "-separated pieces of 1 to 4 digits.
bool is_page_reference_text(std::string_view t) {
  // The four-digit limit below holds for lists only: "12345" is accepted here as a code, while
  // "12, 14" fails on its comma and is judged piece by piece. "A" has no digit and fails both
  // ways.
  const bool code = std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || c == '-'; });
  if (code && std::any_of(t.begin(), t.end(), is_ascii_digit)) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = t.find(", ", start);
    const std::string_view piece = t.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (piece.size() > 4 || !all_ascii_digits(piece)) return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 2;
  }
}

bool only_dots_and_white_space(std::string_view t) {
  for (char32_t c : CodePointView(t))
    if (c != U'.' && !is_white_space_char(c)) return false;
  return true;
}

// At least three dots, more dots than half the bytes, and nothing but dots and white space.
bool is_dot_leader(std::string_view t) {
  const auto dots = static_cast<std::size_t>(std::count(t.begin(), t.end(), '.'));
  // Spaced leaders pass while dots outnumber the rest: ". . . ." has 4 dots in 7 bytes, and 4 > 3.
  // Wider gaps such as ".  .  ." have 3 in 7 and fail.
  return dots >= 3 && dots > t.size() / 2 && only_dots_and_white_space(t);
}

// A title and its leader in one cell: "Scope .....".
bool ends_with_titled_leader(std::string_view t) {
  std::size_t run = 0;
  while (run < t.size() && t[t.size() - 1 - run] == '.') ++run;
  // A text of dots only must be turned away before the index is formed, since size - 1 - run would
  // wrap around. The blank is required: "Scope....." does not count here.
  if (run < 3 || run == t.size() || t[t.size() - 1 - run] != ' ') return false;
  return contains_letter(t.substr(0, t.size() - 1 - run));
}

// A row needs a page reference in some cell and a leader that belongs to a title, either within
// one cell or with the title in an earlier cell.
bool is_contents_row(const std::vector<std::string>& row) {
  bool page_reference = false;
  for (const std::string& cell : row) {
    const std::string_view t = trim_white_space(cell);
    if (!t.empty() && is_page_reference_text(t)) {
      page_reference = true;
      break;
    }
  }
  if (!page_reference) return false;
  for (std::size_t k = 0; k < row.size(); ++k) {
    const std::string_view t = trim_white_space(row[k]);
    if (t.empty()) continue;
    if (is_dot_leader(t)) {
      // The letters must come before the leader: "Scope", ".....", "12" is a contents row, while a
      // leader in the first cell has no title to lead from.
      for (std::size_t j = 0; j < k; ++j)
        if (contains_letter(row[j])) return true;
    }
    if (ends_with_titled_leader(t)) return true;
  }
  return false;
}

// A first word such as "3.1" or "2.4.1.": 2 to 6 dotted groups once trailing dots go.
bool starts_with_section_number(const std::vector<std::string>& row) {
  for (const std::string& cell : row) {
    const std::string_view t = trim_white_space(cell);
    if (t.empty()) continue;
    const auto words = split_white_space(t);
    const auto groups = dotted_digit_groups(trim_trailing_chars(words.front(), "."));
    // The first cell with text decides for the row, whatever the later ones hold. "3." shrinks to
    // one group and fails, as "3.1" with two does not.
    return groups && *groups >= 2 && *groups <= 6;
  }
  return false;
}

bool is_dots_or_ellipses(std::string_view t) {
  for (char32_t c : CodePointView(t))
    if (c != U'.' && c != 0x2026) return false;
  return true;
}

bool numbered_sections(const CellGrid& cells, std::size_t ncols0) {
  const std::size_t nrows = cells.size();
  if (nrows < 4 || ncols0 < 2) return false;
  std::size_t dotted = 0, filled = 0, numeric = 0;
  for (const auto& row : cells) {
    if (starts_with_section_number(row)) ++dotted;
    const std::string* last = cell_at(row, ncols0 - 1);
    if (!last) continue;
    const std::string_view t = trim_white_space(*last);
    if (t.empty()) continue;
    ++filled;
    const auto words = split_white_space(t);
    // Every word must be digits, so "12 14" counts as numeric and "12 kg" does not.
    if (std::all_of(words.begin(), words.end(), all_ascii_digits)) ++numeric;
  }
  // The first share is taken over all rows, the second only over rows whose last cell has text:
  // with 10 rows, 6 must start with a section number, and of 5 filled last cells 4 must be
  // numeric.
  return static_cast<float>(dotted) / static_cast<float>(nrows) >= 0.6f && filled >= 3 &&
         static_cast<float>(numeric) / static_cast<float>(filled) >= 0.7f;
}

// First word of 2 to 4 bytes ending in "." or ")" after digits ("1.", "12)"), or a dotted number.
bool is_numbered_title(std::string_view title) {
  const auto words = split_white_space(title);
  const std::string_view w = words.empty() ? std::string_view() : words.front();
  // The length limit allows one to three digits: "123)" passes, "1234." does not. A title that
  // fails here may still hold a dotted number further on.
  if (w.size() >= 2 && w.size() <= 4 && (w.back() == '.' || w.back() == ')') && all_ascii_digits(w.substr(0, w.size() - 1)))
    return true;
  return has_dotted_number_token(title);
}

bool long_contents_table(const CellGrid& cells, std::size_t last, bool has_leaders) {
  const std::size_t nrows = cells.size();
  auto page_value = [&](const std::vector<std::string>& row) { return cell_is_page_number(last, row, has_leaders); };
  // The first row must close with a page number itself, so a grid that opens with a header row is
  // turned down here.
  if (!page_value(cells.front())) return false;
  std::size_t filled = 0, lettered = 0;
  std::vector<std::uint32_t> pages;
  for (const auto& row : cells) {
    if (!row.empty() && contains_letter(row.front())) ++lettered;
    const std::string* c = cell_at(row, last);
    if (!c || trim_white_space(*c).empty()) continue;
    ++filled;
    if (auto v = page_value(row)) pages.push_back(*v);
  }
  // At least 4 filled last cells, and 70 per cent of them readable as page numbers: of 10, 7 are
  // enough.
  if (filled < 4 || static_cast<float>(filled) * 0.7f > static_cast<float>(pages.size())) return false;
  // Titles are expected in the first column: 60 per cent of all rows need a letter there.
  if (static_cast<float>(nrows) * 0.6f > static_cast<float>(lettered)) return false;
  // Of the neighbouring pairs, 70 per cent must not fall: among 11 numbers there are 10 pairs, and
  // 3 may go down.
  if (pages.size() < 2 ||
      static_cast<float>(pages.size() - 1) * 0.7f > static_cast<float>(count_non_decreasing_pairs(pages)))
    return false;
  const auto [lo, hi] = std::minmax_element(pages.begin(), pages.end());
  const std::set<std::uint32_t> distinct(pages.begin(), pages.end());
  // True unless the numbers fill their range exactly once. 5, 6, 7, 8 are 4 values over a range of
  // 4 and go on to the title check; 3, 7, 12 leave gaps and pass; 5, 5, 7 match the range by count
  // but repeat a value, so they pass too.
  if (pages.size() != static_cast<std::uint64_t>(*hi) - *lo + 1 || distinct.size() != pages.size()) return true;
  // A run of consecutive numbers is what a numbered list gives too: only titles of two or
  // more words on average make it a contents list.
  const FirstCellWordStats stats = first_cell_word_stats(cells);
  // Ten lettered titles need 18 words with letters between them.
  return stats.rows >= 1 && static_cast<float>(stats.words) / static_cast<float>(stats.rows) >= 1.8f;
}

// Few rows prove little, so nothing here is a share: a single row without a page number, or a
// single weak title, turns the grid down.
bool short_contents_table(const CellGrid& cells, std::size_t last, bool has_leaders) {
  std::vector<std::uint32_t> pages;
  for (const auto& row : cells)
    if (auto v = cell_is_page_number(last, row, has_leaders)) pages.push_back(*v);
  std::vector<std::string_view> firsts;
  auto step = next_row_first_cell_text(cells);
  while (auto t = step.next()) firsts.push_back(*t);
  // Two titles at least, each of two words with a letter: "1. Scope" will do, "Scope" alone will
  // not.
  const bool titles_ok = firsts.size() >= 2 && std::all_of(firsts.begin(), firsts.end(), [](std::string_view t) {
                           return split_white_space(t).size() >= 2 && contains_letter(t);
                         });
  // Without leaders the numbering of the titles is the only other sign, so each title must carry
  // one.
  if (!has_leaders && !std::all_of(firsts.begin(), firsts.end(), is_numbered_title)) return false;
  // Strictly rising, where the long check lets pages repeat and a share of them fall.
  for (std::size_t i = 1; i < pages.size(); ++i)
    if (pages[i] <= pages[i - 1]) return false;
  // One page number per row; rows without one added nothing to `pages`, and the sizes then differ.
  return pages.size() == cells.size() && titles_ok;
}

}  // namespace

bool contains_letter(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c)) return true;
  return false;
}

// Counts the digit groups between dots: "2.4.1" gives 3. A word without a dot, such as "12", gives
// 1, which is why callers ask for two or more. A group of more than 3 digits, as in "2024.1",
// gives nothing.
std::optional<std::size_t> dotted_digit_groups(std::string_view word) {
  std::size_t groups = 0, start = 0;
  while (true) {
    const std::size_t dot = word.find('.', start);
    const std::string_view g = word.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (g.size() > 3 || !all_ascii_digits(g)) return std::nullopt;
    ++groups;
    if (dot == std::string_view::npos) return groups;
    start = dot + 1;
  }
}

// `chars` is a set of single bytes, so only ASCII characters can be named in it.
std::string_view trim_trailing_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Adds the letters up and then writes the sum out again as a numeral; only a text equal to that
// spelling is accepted. This keeps out words made of numeral letters.
std::optional<std::uint32_t> is_roman_numeral(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // Eight letters reach "lxxxviii" (88); longer spellings are not read.
  if (t.empty() || t.size() > 8) return std::nullopt;
  std::string w(t);
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto value = [](char c) {
    switch (c) {
      case 'c': return 100;
      case 'l': return 50;
      case 'x': return 10;
      case 'v': return 5;
      case 'i': return 1;
      default: return 0;
    }
  };
  int total = 0, largest = 0;
  // Read from the right, a letter smaller than the largest one seen is subtracted: "xiv" gives 5,
  // then 5 - 1 = 4, then 4 + 10 = 14.
  for (auto it = w.rbegin(); it != w.rend(); ++it) {
    const int v = value(*it);
    if (v == 0) return std::nullopt;
    if (v < largest) total -= v;
    else total += v;
    largest = std::max(largest, v);
  }
  // Odd spellings can cancel out, as "vvx" does with 10 - 5 - 5 = 0, and zero has no numeral to
  // compare with.
  if (total < 1) return std::nullopt;
  static constexpr std::array<std::pair<int, std::string_view>, 9> kTable{
      {{100, "c"}, {90, "xc"}, {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}}};
  std::string encoded;
  int rest = total;
  for (const auto& [v, letters] : kTable)
    while (rest >= v) {
      encoded += letters;
      rest -= v;
    }
  // "iiii" sums to 4 but is written "iv", and "civil" sums to 143 but is written "cxliii", so both
  // are refused.
  if (encoded != w) return std::nullopt;
  return static_cast<std::uint32_t>(total);
}

std::optional<std::uint32_t> is_page_number_token(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // Leading zeros are allowed, so "007" is 7. Four digits at most keep the sum below 10000, far
  // from overflow.
  if (t.size() <= 4 && all_ascii_digits(t)) {
    std::uint32_t v = 0;
    for (char c : t) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    return v;
  }
  return is_roman_numeral(t);
}

// Looks for cells that hold title, leader and number together, such as "Scope ..... 12", and
// counts them against all cells with text.
bool has_inline_leader_index(const CellGrid& cells) {
  std::size_t counted = 0, leaders = 0;
  for (const auto& row : cells)
    for (const std::string& cell : row) {
      const std::string_view t = trim_white_space(cell);
      if (t.empty()) continue;
      ++counted;
      const std::size_t g = t.find("...");
      if (g == std::string_view::npos) continue;
      std::string_view rest = t.substr(g + 3);
      while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
      // The dots must stand apart from the number and, by the next test, from the title:
      // "Scope...12" is not counted. The empty test has to come first because first_char needs a
      // byte to read.
      if (rest.empty() || !is_white_space_char(first_char(rest))) continue;
      if (g > 0 && !is_white_space_char(char_ending_at(t, g))) continue;
      const std::string_view number = trim_white_space(rest);
      const bool number_ok =
          !number.empty() && std::any_of(number.begin(), number.end(), is_ascii_digit) &&
          std::all_of(number.begin(), number.end(), [](char c) {
            return is_ascii_digit(c) || c == ' ' || c == '$' || c == ',' || c == '-' || c == '.';
          });
      if (!number_ok) continue;
      const std::string_view before = t.substr(0, g);
      // Text before the dots must contain a letter, so "7 ... 12" is no entry, while a cell that
      // begins with the dots is one.
      if (g == 0 || contains_letter(before) || trim_white_space(before).empty()) ++leaders;
    }
  // At least four cells with text, a quarter of them entries: one in four is just enough.
  return counted > 3 && static_cast<float>(leaders) / static_cast<float>(counted) >= 0.25f;
}

// "1,234.50" and "-3" qualify; a percent sign, a currency sign or a blank inside does not. The
// digit requirement keeps out a lone "-".
bool is_plain_number_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  return !t.empty() && std::any_of(t.begin(), t.end(), is_ascii_digit) &&
         std::all_of(t.begin(), t.end(),
                     [](char c) { return is_ascii_digit(c) || c == ',' || c == '.' || c == '-' || c == '+'; });
}

bool is_contents_table(const CellGrid& cells) {
  const std::size_t nrows = cells.size();
  if (nrows == 0) return false;
  // The first row sets the column count; a shorter row simply has no last cell, and the helpers
  // treat that as no number.
  const std::size_t ncols0 = cells.front().size();
  // Numbers closing the rows that fall as often as they rise are a table's figures, whatever
  // else the rows look like (numbered codes, then descriptions, then amounts).
  if (ncols0 >= 2) {
    std::vector<std::uint32_t> closing;
    for (const auto& row : cells)
      if (auto v = cell_is_page_number(ncols0 - 1, row, true)) closing.push_back(*v);
    // Comes before every accepting test, because a data table with numbered codes would otherwise
    // pass as numbered sections. Fewer than four numbers are too few to judge by.
    if (closing.size() >= 4 && !page_numbers_run_forward(closing)) return false;
  }
  const auto contents_rows = static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), is_contents_row));
  // Three contents rows in ten are enough, which leaves room for headings and wrapped titles.
  if (static_cast<float>(contents_rows) / static_cast<float>(nrows) >= 0.3f) return true;
  if (has_inline_leader_index(cells)) return true;
  if (numbered_sections(cells, ncols0)) return true;
  if (nrows < 2 || ncols0 < 2 || ncols0 > 3) return false;
  const std::size_t last = ncols0 - 1;
  bool has_leaders = false;
  for (const auto& row : cells) {
    for (std::size_t k = 0; k < row.size() && !has_leaders; ++k) {
      const std::string_view t = trim_white_space(row[k]);
      // The length is in bytes: one ellipsis character takes three and counts as a leader, a
      // single dot does not. In the last column a leader may run straight into the number, as in
      // "..12".
      has_leaders = (t.size() >= 2 && is_dots_or_ellipses(t)) ||
                    (k == last && (t.starts_with("..") || t.starts_with("\u2026")));
    }
    if (has_leaders) break;
  }
  return nrows >= 5 ? long_contents_table(cells, last, has_leaders) : short_contents_table(cells, last, has_leaders);
}

std::string_view trim_text_optional_dots(std::string_view text, bool dots) {
  // Without `dots` all white space is trimmed; with it only dots, ASCII blanks and ellipses go, so
  // a tab stops the trimming.
  if (!dots) return trim_white_space(text);
  constexpr std::string_view kEllipsis = "\u2026";
  while (true) {
    // The ellipsis is removed as a whole character, never byte by byte, so the view still starts
    // on a character. A text of leader characters alone ends up empty.
    if (text.starts_with('.') || text.starts_with(' ')) text.remove_prefix(1);
    else if (text.starts_with(kEllipsis)) text.remove_prefix(kEllipsis.size());
    else break;
  }
  while (true) {
    if (text.ends_with('.') || text.ends_with(' ')) text.remove_suffix(1);
    else if (text.ends_with(kEllipsis)) text.remove_suffix(kEllipsis.size());
    else break;
  }
  return text;
}

// With `dots`, "..... 12" reads as 12; without it the same cell gives nothing. An index past the
// end of the row reads as an empty cell.
std::optional<std::uint32_t> cell_is_page_number(std::size_t index, std::span<const std::string> cells, bool dots) {
  const std::string_view text = index < cells.size() ? std::string_view(cells[index]) : std::string_view();
  return is_page_number_token(trim_text_optional_dots(trim_white_space(text), dots));
}

std::size_t count_non_decreasing_pairs(std::span<const std::uint32_t> values) {
  std::size_t n = 0;
  // Written as i + 1 < size because size - 1 would wrap around for an empty list. Equal neighbours
  // count, since several entries may share a page.
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i + 1] >= values[i]) ++n;
  return n;
}

bool page_numbers_run_forward(std::span<const std::uint32_t> values) {
  if (values.size() < 2) return true;
  const std::size_t falls = values.size() - 1 - count_non_decreasing_pairs(values);
  // Allows one fall for every five numbers: with 4 values none, with 5 one, with 10 two.
  return 5 * falls <= values.size();
}

// Rows whose first cell has no letter are left out altogether, and bare numbers are not counted as
// words: "3.1 Scope of work" adds one row and three words.
FirstCellWordStats first_cell_word_stats(const CellGrid& cells) {
  FirstCellWordStats stats;
  for (const auto& row : cells) {
    if (row.empty() || !contains_letter(row.front())) continue;
    ++stats.rows;
    for (std::string_view w : split_white_space(row.front()))
      if (contains_letter(w)) ++stats.words;
  }
  return stats;
}

bool has_dotted_number_token(std::string_view text) {
  for (std::string_view w : split_white_space(text)) {
    // The trailing ":" and "." go first, so "3.1:" counts with two groups, while "1." shrinks to a
    // single one and does not.
    const auto groups = dotted_digit_groups(trim_trailing_chars(w, ":."));
    if (groups && *groups >= 2) return true;
  }
  return false;
}

}  // namespace pdf_kestrel
