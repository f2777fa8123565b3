// The validations of a heuristic grid: key-value layouts, consistent columns, table-like
// and paragraph content.

#include "pdf_kestrel/tables/detect_heuristic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/tables/detect_heuristic_internal.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace detect_heuristic_internal;

// ---- validations ----

namespace {

bool is_capital_label(std::string_view t) {
  if (t.size() <= 3) return false;
  for (char32_t c : CodePointView(t))
    if (!is_upper_letter(c) && !is_white_space_char(c) && c != U'(' && c != U')') return false;
  return true;
}

// Parts match as case-sensitive substrings anywhere in the text, not as whole words.
bool has_any(std::string_view t, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return t.find(p) != std::string_view::npos; });
}

// Takes trimmed text and tries its tests in turn: a plain number, a date-like text, a short code
// with a digit such as "LM317", a digit with a unit, a digit with parentheses. Apart from the
// plain-number test, each needs at least one ASCII digit.
bool is_data_cell(std::string_view t) {
  const bool digit = std::any_of(t.begin(), t.end(), is_ascii_digit);
  if (is_plain_number_text(t)) return true;
  // "12/05/24" has six digits and passes, while "1-2" has only two and falls through to the later
  // tests, which it fails too.
  if (t.size() <= 10 && std::count_if(t.begin(), t.end(), is_ascii_digit) > 3 &&
      t.find_first_of("/-") != std::string_view::npos &&
      std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_digit(c) || c == '/' || c == '-'; }))
    return true;
  if (t.size() <= 10 && digit) {
    const CodePointView cps(t);
    // The c < 0x80 bound keeps the argument of isalnum within the range it is defined for; higher
    // code points go to the Unicode tests instead.
    if (std::all_of(cps.begin(), cps.end(), [](char32_t c) {
          return (c < 0x80 && std::isalnum(static_cast<int>(c))) || (c >= 0xAA && (is_word_letter(c) || is_digit_char(c)));
        }))
      return true;
  }
  if (digit && has_any(t, {"\u00B0", "V", "A", "Hz", "mA", "\u00B5", "pin", "MHz", "kHz"})) return true;
  return digit && t.find('(') != std::string_view::npos && t.find(')') != std::string_view::npos;
}

// Letters and single blanks alternating throughout: "T A B L E".
bool is_spaced_title(std::string_view t) {
  const std::vector<char32_t> cps = utf8_code_points(t);
  // "T A B L E" is exactly nine code points, five letters and four blanks, so a shorter word never
  // counts.
  if (cps.size() < 9) return false;
  const bool letter_first = is_word_letter(cps[0]);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // The first character fixes the parity: with a letter in front, even indexes must be letters
    // and odd ones blanks, otherwise the other way round.
    const bool want_letter = (i % 2 == 0) == letter_first;
    if (want_letter ? !is_word_letter(cps[i]) : cps[i] != U' ') return false;
  }
  return true;
}

}  // namespace

// True for a narrow grid where more than half of the rows start with a label and more than 70%
// have fewer than three filled cells. With 10 rows, 6 labels and 8 short rows are enough; 5 labels
// are not, whatever the rest holds.
bool is_key_value_layout(const CellGrid& rows, std::size_t columns) {
  if (rows.empty()) return false;
  std::size_t short_rows = 0, labels = 0;
  for (const auto& row : rows) {
    // This runs before the check for a row without cells, so such a row counts as short but never
    // as labelled.
    if (std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }) < 3) ++short_rows;
    if (row.empty()) continue;
    const std::string_view t = trim_white_space(row.front());
    if (!t.empty() && (t.ends_with(':') || is_capital_label(t))) ++labels;
  }
  return columns < 7 && ratio(labels, rows.size()) > 0.5f && ratio(short_rows, rows.size()) > 0.7f;
}

// Finds the commonest number of filled cells per row and asks how many rows come close to it. With
// 8 columns and counts 5, 5, 6, 2, 8 the commonest is 5, the band is 3 to 7, and 3 of 5 rows (0.6)
// pass the 0.4 limit.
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
  // The map runs from the smallest count up and the comparison is strict, so on a tie the smaller
  // count wins.
  for (const auto& [count, times] : frequency)
    if (times > best) {
      best = times;
      m = count;
    }
  // The band widens on wide grids: 20 columns allow 5 cells either way. The lower end stops at 0
  // because an unsigned m - h would wrap round.
  const std::size_t h = columns > 15 ? columns / 4 : 2, lo = m > h ? m - h : 0;
  const auto close = static_cast<std::size_t>(
      std::count_if(filled.begin(), filled.end(), [&](std::size_t f) { return f >= lo && f <= m + h; }));
  return ratio(close, rows.size()) > (columns > 15 ? 0.25f : 0.4f);
}

bool has_table_like_content(const CellGrid& rows, std::uint8_t mode) {
  std::size_t counted = 0, data = 0, bytes = 0;
  // Row 0 is left out as a possible header, so a grid of one row has nothing to count and fails.
  for (std::size_t r = 1; r < rows.size(); ++r)
    for (const std::string& cell : rows[r]) {
      const std::string_view t = trim_white_space(cell);
      if (t.empty()) continue;
      ++counted;
      bytes += t.size();
      // A degree sign beside an ASCII digit already passes is_data_cell, so the second test adds
      // only temperature texts without such a digit.
      if (is_data_cell(t)) ++data;
      else if (has_any(t, {"\u00B0C", "\u00B0F"}) && t.find("to") != std::string_view::npos) ++data;
    }
  // Also covers an empty grid, so rows.front() below exists and the ratios have a divisor above
  // zero.
  if (counted == 0) return false;
  const std::size_t c1 = rows.front().size();
  // Three columns in the first row are enough once any later row holds text; only narrower grids
  // depend on the share of data cells, with a lower bar in mode 0.
  if (c1 >= 3 || ratio(data, counted) > (mode == 0 ? 0.2f : 0.3f)) return true;
  return mode != 0 && c1 == 2 && ratio(bytes, counted) < 26.0f;
}

// Tries several independent signs of prose, and the first that holds decides. The views in `texts`
// point into `rows`, and all lengths are in bytes.
bool is_paragraph_content(const CellGrid& rows, std::size_t row_count, std::size_t columns) {
  std::vector<std::string_view> texts;
  for (const auto& row : rows)
    for (const std::string& cell : row)
      if (const std::string_view t = trim_white_space(cell); !t.empty()) texts.push_back(t);
  const std::size_t n = texts.size();
  if (n < 4) return false;
  // Counts words broken at a line end: a hyphen with a letter before it, so a lone "-" for an
  // empty value does not count.
  const auto hyphens = static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](std::string_view t) {
    if (!t.ends_with('-')) return false;
    const std::vector<char32_t> cps = utf8_code_points(t);
    return cps.size() >= 2 && is_word_letter(cps[cps.size() - 2]);
  }));
  // One broken word among 33 texts is enough, one among 34 is not.
  if (ratio(hyphens, n) > 0.03f) return true;
  // Uses the caller's dimensions: 12 rows by 5 columns with 26 texts leave about 57% of the slots
  // empty and count as prose, while 30 texts leave 50% and do not.
  if (row_count >= 11 && 1.0f - ratio(n, row_count * columns) > 0.55f) return true;
  if (ratio(static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), is_spaced_title)), n) > 0.08f)
    return true;
  std::size_t long_cells = 0, total = 0;
  for (std::string_view t : texts) {
    total += t.size();
    if (t.size() > 60) ++long_cells;
  }
  const float long_share = ratio(long_cells, n), mean = ratio(total, n);
  // Above a 20% share of long cells the mean length must confirm the finding; above 30% the share
  // alone decides.
  if ((long_share > 0.2f && mean > 40.0f) || long_share > 0.3f) return true;
  // Running text cut into columns (justified lines set word by word line up their words):
  // most cells hold several words, and nearly all words are lower-case words of letters.
  std::size_t phrases = 0, words = 0, lower_words = 0;
  for (std::string_view t : texts) {
    const std::vector<std::string_view> ws = split_white_space(t);
    if (ws.size() >= 2) ++phrases;
    // "the pump, which" gives three lower-case words once the comma is stripped; "Pump 12" gives
    // none, so capitals and figures speak for a table.
    for (std::string_view w : ws) {
      ++words;
      while (!w.empty() && (w.back() == '.' || w.back() == ',' || w.back() == ';')) w.remove_suffix(1);
      if (!w.empty() && std::all_of(w.begin(), w.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) ++lower_words;
    }
  }
  return n >= 12 && ratio(phrases, n) >= 0.6f && ratio(lower_words, words) >= 0.8f;
}

// Runs the checks in order and stops at the first failure. `r` and `c` are the grid's dimensions
// as the caller gives them; `covered` serves only the closing log line.
bool validate_region_grid(const CellGrid& rows, std::uint8_t mode, std::size_t r, std::size_t c,
                          std::size_t covered) {
  const auto log = logger(kHeuristicLog);
  std::size_t filled = 0;
  for (const auto& row : rows)
    filled += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }));
  const bool tiny_numeric =
      std::all_of(rows.begin(), rows.end(), [](const auto& row) { return is_tiny_numeric_fragment(row); });
  // all_of is true for a grid without rows, so filled > 0 keeps an empty grid out of this case.
  if (mode == 0 && r <= 2 && filled > 0 && tiny_numeric) {
    log->debug("  validation 0 fail: tiny all-numeric fragment ({} cells)", filled);
    return false;
  }
  // A contents table is excused from the first-column and paragraph checks below, but from no
  // other.
  const bool contents = c <= 5 && is_contents_table(rows);
  const auto first_col = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.empty() && !row.front().empty(); }));
  // Integer division makes this lenient on small grids: up to 3 rows need no filled first cell, 10
  // rows need 2.
  if (!(first_col >= r / 4 || contents)) {
    log->debug("  validation 1 fail: {}/{} rows have first col", first_col, r);
    return false;
  }
  // For 10 rows, mode 1 needs 5 rows with two filled cells and the other modes 3; a single row
  // still needs 1.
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
  // Unlike the paragraph check, this one applies to contents tables as well.
  if (has_inline_leader_index(rows)) {
    log->debug("  validation 9 fail: inline-leader index");
    return false;
  }
  log->debug("table detected: {} rows x {} cols, {} items", r, c, covered);
  return true;
}

}  // namespace pdf_kestrel
