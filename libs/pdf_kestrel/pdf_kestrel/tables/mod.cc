/*
 * Decides whether a grid of cells is a contents list, places text items into rows and columns, and
 * builds tables from drawn boxes or from text columns where no ruled grid exists. Both detectors
 * follow one path: find column starts, group line positions into falling rows, append items to
 * cells, then refuse grids that are too sparse or read as prose. The DetectedTable constructor
 * runs the contents test on the finished cells, so text must be final before a table is built.
 * Item indices point into the caller's item list and are kept ascending, which the overlap test
 * between two tables relies on.
 */
#include "pdf_kestrel/tables/mod.h"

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
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point that ends at byte `end` of the text, decoded backwards (U+FFFD for an invalid byte).
char32_t char_ending_at(std::string_view text, std::size_t end) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(end);
  UChar32 c;
  // U8_PREV steps back before it reads, so `end` must be above 0; has_inline_leader_index tests `g
  // > 0` before it calls.
  U8_PREV(p, 0, i, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}
// The text must not be empty, since U8_NEXT reads a byte before it compares with the length.
char32_t first_char(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, static_cast<std::int32_t>(text.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Rows may be shorter than the first one; a null here means a missing cell, which callers skip
// like a blank one.
const std::string* cell_at(const std::vector<std::string>& row, std::size_t k) {
  return k < row.size() ? &row[k] : nullptr;
}

// ---- contents rows ----

// 0-9, A-Z and "-" with a digit ("12", "A-3"), or ", "-separated pieces of 1 to 4 digits.
bool is_page_reference_text(std::string_view t) {
  // Capitals alone ("ANNEX") fail for want of a digit. Plain digits of any length pass here, so
  // the limit of four digits below matters just for lists such as "12, 345".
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
  for (char32_t c : utf8_code_points(t))
    if (c != U'.' && !is_white_space_char(c)) return false;
  return true;
}

// At least three dots, more dots than half the bytes, and nothing but dots and white space.
bool is_dot_leader(std::string_view t) {
  const auto dots = static_cast<std::size_t>(std::count(t.begin(), t.end(), '.'));
  // The share of dots keeps out widely spaced ones: ". . ." has 3 dots in 5 bytes and passes (3 >
  // 2), while three dots spread over 7 bytes fail (3 > 3 is false).
  return dots >= 3 && dots > t.size() / 2 && only_dots_and_white_space(t);
}

// A title and its leader in one cell: "Scope .....".
bool ends_with_titled_leader(std::string_view t) {
  std::size_t run = 0;
  while (run < t.size() && t[t.size() - 1 - run] == '.') ++run;
  // The test for a text of nothing but dots must come before the index, which would wrap below
  // zero. "Scope ....." has a run of 5 after a blank and the letters of "Scope" before it;
  // "etc..." fails for want of the blank.
  if (run < 3 || run == t.size() || t[t.size() - 1 - run] != ' ') return false;
  return contains_letter(t.substr(0, t.size() - 1 - run));
}

// A row needs a page reference in some cell, and a leader: either a cell of dots with a letter
// somewhere to its left, as in "Scope", ".....", "12", or a title and its dots in one cell.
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
      for (std::size_t j = 0; j < k; ++j)
        if (contains_letter(row[j])) return true;
    }
    if (ends_with_titled_leader(t)) return true;
  }
  return false;
}

// A first word such as "3.1" or "2.4.1.": 2 to 6 dotted groups once trailing dots go.
bool starts_with_section_number(const std::vector<std::string>& row) {
  // The first non-blank cell settles the answer, whatever the cells after it hold. "3.1 Scope"
  // gives two groups and passes; "1." loses its dot, leaves one group and fails.
  for (const std::string& cell : row) {
    const std::string_view t = trim_white_space(cell);
    if (t.empty()) continue;
    const auto words = split_white_space(t);
    const auto groups = dotted_digit_groups(trim_trailing_chars(words.front(), "."));
    return groups && *groups >= 2 && *groups <= 6;
  }
  return false;
}

bool is_dots_or_ellipses(std::string_view t) {
  for (char32_t c : utf8_code_points(t))
    if (c != U'.' && c != 0x2026) return false;
  return true;
}

// Looks for section numbers in front and page numbers at the end, without leaders. Of 10 rows, 6
// must start with a dotted number; of 8 filled last cells, 6 numeric ones pass (0.75) and 5 do not
// (0.625).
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
    if (std::all_of(words.begin(), words.end(), all_ascii_digits)) ++numeric;
  }
  // `filled >= 3` stands before the second division, so a last column without text is refused
  // before it could divide by zero.
  return static_cast<float>(dotted) / static_cast<float>(nrows) >= 0.6f && filled >= 3 &&
         static_cast<float>(numeric) / static_cast<float>(filled) >= 0.7f;
}

// First word of 2 to 4 bytes ending in "." or ")" after digits ("1.", "12)"), or a dotted number.
bool is_numbered_title(std::string_view title) {
  // "1. Scope" and "12) Terms" pass by their first word. A dotted number such as "3.1" may stand
  // anywhere in the title.
  const auto words = split_white_space(title);
  const std::string_view w = words.empty() ? std::string_view() : words.front();
  if (w.size() >= 2 && w.size() <= 4 && (w.back() == '.' || w.back() == ')') && all_ascii_digits(w.substr(0, w.size() - 1)))
    return true;
  return has_dotted_number_token(title);
}

bool long_contents_table(const CellGrid& cells, std::size_t last, bool has_leaders) {
  const std::size_t nrows = cells.size();
  auto page_value = [&](const std::vector<std::string>& row) { return cell_is_page_number(last, row, has_leaders); };
  // The first row must already end in a page number, so a grid under a heading such as "Page" is
  // refused at once.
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
  // Written as products, so no count of zero is ever a divisor. With 10 filled cells in the last
  // column, 7 must read as page numbers.
  if (filled < 4 || static_cast<float>(filled) * 0.7f > static_cast<float>(pages.size())) return false;
  if (static_cast<float>(nrows) * 0.6f > static_cast<float>(lettered)) return false;
  // Some falling steps are allowed: 5 page numbers make 4 pairs, and 3 of these must not fall (4 ×
  // 0.7 = 2.8).
  if (pages.size() < 2 ||
      static_cast<float>(pages.size() - 1) * 0.7f > static_cast<float>(count_non_decreasing_pairs(pages)))
    return false;
  const auto [lo, hi] = std::minmax_element(pages.begin(), pages.end());
  const std::set<std::uint32_t> distinct(pages.begin(), pages.end());
  // Pages 3, 4, 5, 6 span 6 - 3 + 1 = 4 values with 4 distinct entries, so they go on to the title
  // test. A gap or a repeated page, as in 3, 7, 7, 9, is accepted here.
  if (pages.size() != static_cast<std::uint64_t>(*hi) - *lo + 1 || distinct.size() != pages.size()) return true;
  // A run of consecutive numbers is what a numbered list gives too: only titles of two or
  // more words on average make it a contents list.
  const FirstCellWordStats stats = first_cell_word_stats(cells);
  return stats.rows >= 1 && static_cast<float>(stats.words) / static_cast<float>(stats.rows) >= 1.8f;
}

// Few rows give little evidence, so the rules are stricter than for long tables: each row needs a
// page number, pages must strictly rise, and each non-blank first cell needs two words and a
// letter. Without leaders these titles must be numbered as well, as in "1. Scope" and "2. Terms".
bool short_contents_table(const CellGrid& cells, std::size_t last, bool has_leaders) {
  std::vector<std::uint32_t> pages;
  for (const auto& row : cells)
    if (auto v = cell_is_page_number(last, row, has_leaders)) pages.push_back(*v);
  std::vector<std::string_view> firsts;
  // Blank first cells are passed over, so they do not fail the title test, though their rows still
  // need a page number.
  auto step = next_row_first_cell_text(cells);
  while (auto t = step.next()) firsts.push_back(*t);
  const bool titles_ok = firsts.size() >= 2 && std::all_of(firsts.begin(), firsts.end(), [](std::string_view t) {
                           return split_white_space(t).size() >= 2 && contains_letter(t);
                         });
  if (!has_leaders && !std::all_of(firsts.begin(), firsts.end(), is_numbered_title)) return false;
  for (std::size_t i = 1; i < pages.size(); ++i)
    if (pages[i] <= pages[i - 1]) return false;
  return pages.size() == cells.size() && titles_ok;
}

}  // namespace

bool contains_letter(std::string_view text) {
  for (char32_t c : utf8_code_points(text))
    if (is_word_letter(c)) return true;
  return false;
}

// Counts the groups of a word like "3.1" (2) or "12" (1). A group of more than three characters or
// with a non-digit gives nothing, so "2024.1" is no section number. Callers trim trailing dots
// first.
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

// `chars` is a set of single bytes, so it must hold ASCII characters only; a longer UTF-8
// character in it could cut another one in half.
std::string_view trim_trailing_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The contents test reads the member `cells`, not the moved-from parameter. Members are
// initialised in the order the class declares them, so `cells` must stay declared before
// `is_contents_list`.
DetectedTable::DetectedTable(std::vector<float> column_xs_, std::vector<float> row_ys_, CellGrid cells_,
                             std::vector<std::size_t> item_indices_)
    : column_xs(std::move(column_xs_)),
      row_ys(std::move(row_ys_)),
      cells(std::move(cells_)),
      item_indices(std::move(item_indices_)),
      is_contents_list(is_contents_table(cells)) {}

bool tables_share_item(const DetectedTable& a, const DetectedTable& b) {
  // Both lists ascend.
  std::size_t i = 0, j = 0;
  // The side with the smaller index moves on, as that index cannot come later in the other list.
  // For {1, 4, 7} and {2, 4} two steps lead to the shared 4.
  while (i < a.item_indices.size() && j < b.item_indices.size()) {
    if (a.item_indices[i] == b.item_indices[j]) return true;
    if (a.item_indices[i] < b.item_indices[j]) ++i;
    else ++j;
  }
  return false;
}

std::optional<std::uint32_t> is_roman_numeral(std::string_view text) {
  const std::string_view t = trim_white_space(text);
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
  // Read from the right, a letter smaller than the largest one seen is subtracted: "xiv" goes 5,
  // 4, 14. A letter outside c, l, x, v and i ends the attempt, which also refuses most ordinary
  // words.
  for (auto it = w.rbegin(); it != w.rend(); ++it) {
    const int v = value(*it);
    if (v == 0) return std::nullopt;
    if (v < largest) total -= v;
    else total += v;
    largest = std::max(largest, v);
  }
  if (total < 1) return std::nullopt;
  // The sum alone would accept misspelt numerals, so the value is written out again and compared.
  // "iix" adds up to 8, which the table writes as "viii", and is refused.
  static constexpr std::array<std::pair<int, std::string_view>, 9> kTable{
      {{100, "c"}, {90, "xc"}, {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}}};
  std::string encoded;
  int rest = total;
  for (const auto& [v, letters] : kTable)
    while (rest >= v) {
      encoded += letters;
      rest -= v;
    }
  if (encoded != w) return std::nullopt;
  return static_cast<std::uint32_t>(total);
}

std::optional<std::uint32_t> is_page_number_token(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // At most four digits, so the value stays below 10000 and cannot overflow. Longer digit strings
  // go on to the numeral test and fail there.
  if (t.size() <= 4 && all_ascii_digits(t)) {
    std::uint32_t v = 0;
    for (char c : t) v = v * 10 + static_cast<std::uint32_t>(c - '0');
    return v;
  }
  return is_roman_numeral(t);
}

// Each value is compared with the last kept one, not with its neighbour, so close values cannot
// chain: 0, 2, 4 with tolerance 3 keep 0 and 4. The lowest value stands for its group, and a NaN
// difference counts as apart.
std::vector<float> merge_close_edges(std::span<const float> values, float tolerance) {
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(), total_less);
  std::vector<float> kept;
  for (float v : sorted)
    if (kept.empty() || !(std::fabs(v - kept.back()) <= tolerance)) kept.push_back(v);
  return kept;
}

bool rotated_item_spans_rows(const TextItem& item, std::span<const float> positions,
                             std::optional<std::size_t> own_row) {
  // The angle is brought into 0 to 360 first, so -90 is tested as 270. Upright and upside-down
  // text fails, as do exact diagonals.
  float r = std::fmod(item.rotation, 360.0f);
  if (r < 0) r += 360.0f;
  if (!((r > 45 && r < 135) || (r > 225 && r < 315))) return false;
  std::size_t inside = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (own_row && *own_row == i) continue;
    const float p = positions[i];
    // The margin of 2 at both ends keeps out rows that the label merely touches: one at y = 600
    // with height 100 counts positions strictly between 602 and 698. Two such rows, besides its
    // own, make it spanning.
    if (item.y + 2.0f < p && p < item.y + item.height - 2.0f) ++inside;
  }
  return inside >= 2;
}

std::vector<float> collect_edge_midpoints(std::span<const float> edges) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) out.push_back((edges[i] + edges[i + 1]) * 0.5f);
  return out;
}

// Column edges must ascend and row edges fall. An item goes by its horizontal centre and its line
// key, not by its full extent, and one outside the grid adds neither text nor index.
GridCells assign_items_to_grid(std::span<const TextItem> items, std::span<const float> column_edges,
                               std::span<const float> row_edges, std::uint32_t page) {
  GridCells out;
  if (column_edges.size() < 2 || row_edges.size() < 2) return out;
  const std::size_t ncols = column_edges.size() - 1, nrows = row_edges.size() - 1;
  const std::vector<float> row_centres = collect_edge_midpoints(row_edges);
  std::vector<std::vector<const TextItem*>> grid(nrows * ncols);
  auto key = [](const TextItem& t) { return t.line_key(); };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& item = items[i];
    if (item.page != page) continue;
    const float cx = item.x + 0.5f * item.width, k = key(item);
    std::optional<std::size_t> col, row;
    // Cells reach 2 past their edges, so neighbours overlap and the first match wins: with edges
    // 0, 50, 100 a centre at 51 goes to the left column. Rows work alike, in favour of the upper
    // one.
    for (std::size_t c = 0; c < ncols && !col; ++c)
      if (cx >= column_edges[c] - 2.0f && cx <= column_edges[c + 1] + 2.0f) col = c;
    for (std::size_t r = 0; r < nrows && !row; ++r)
      if (k >= row_edges[r + 1] - 2.0f && k <= row_edges[r] + 2.0f) row = r;
    // A vertical label over several rows belongs to no single cell, so neither its text nor its
    // index enters the grid.
    if (!col || !row || rotated_item_spans_rows(item, row_centres, row)) continue;
    grid[*row * ncols + *col].push_back(&item);
    // Indices are added in item order and so ascend, as tables_share_item needs.
    out.item_indices.push_back(i);
  }
  out.cells.assign(nrows, std::vector<std::string>(ncols));
  for (std::size_t r = 0; r < nrows; ++r)
    for (std::size_t c = 0; c < ncols; ++c) {
      std::vector<const TextItem*>& refs = grid[r * ncols + c];
      if (refs.empty()) continue;
      // Both ways of joining below take the items in this order, so sorting must come first.
      order_cell_items(refs);
      std::string text;
      // A single raised or lowered item hands the whole cell to join_items_into_cell. Otherwise
      // the trimmed texts are joined by one blank each, and blank items add nothing.
      if (std::any_of(refs.begin(), refs.end(), [](const TextItem* t) { return t->script_shift != 0; })) {
        text = join_items_into_cell(refs);
      } else {
        for (const TextItem* t : refs) {
          const std::string_view s = trim_white_space(t->text);
          if (s.empty()) continue;
          if (!text.empty()) text += ' ';
          text += s;
        }
      }
      // No blank inside brackets: "( a )" reads "(a)". What precedes a blank is the text
      // kept so far, so a run of blanks after "(" goes whole.
      std::string& cell = out.cells[r][c];
      // Comparing single bytes is enough: blanks and brackets are ASCII, and UTF-8 has no ASCII
      // bytes inside longer characters.
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
          const bool after_open = !cell.empty() && (cell.back() == '(' || cell.back() == '[' || cell.back() == '{');
          const bool before_close = i + 1 < text.size() && (text[i + 1] == ')' || text[i + 1] == ']' || text[i + 1] == '}');
          if (after_open || before_close) continue;
        }
        cell += text[i];
      }
    }
  return out;
}

// Each call resumes after the row it last read, passing over empty rows and blank first cells. The
// view points into the grid, which must outlive it, and at the end further calls keep giving
// nothing.
std::optional<std::string_view> RowFirstCellStep::next() {
  while (row_ < rows_.size()) {
    const auto& row = rows_[row_++];
    if (row.empty()) continue;
    const std::string_view t = trim_white_space(row.front());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

// Finds lists whose title, dots and number share a cell, as in "Scope ... 12". At least four
// non-blank cells are needed, and a quarter of them must have this form: 2 of 8 are enough.
bool has_inline_leader_index(const CellGrid& cells) {
  std::size_t counted = 0, leaders = 0;
  for (const auto& row : cells)
    for (const std::string& cell : row) {
      const std::string_view t = trim_white_space(cell);
      if (t.empty()) continue;
      ++counted;
      const std::size_t g = t.find("...");
      if (g == std::string_view::npos) continue;
      // Further dots belong to the same leader, so "Scope ..... 12" leaves " 12". White space must
      // follow the dots and also stand before them unless they open the cell, which keeps out
      // "Scope...12".
      std::string_view rest = t.substr(g + 3);
      while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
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
      // What precedes the dots must hold a letter or be blank, so a span of numbers such as "12
      // ... 15" does not count.
      if (g == 0 || contains_letter(before) || trim_white_space(before).empty()) ++leaders;
    }
  return counted > 3 && static_cast<float>(leaders) / static_cast<float>(counted) >= 0.25f;
}

// Checks the characters, not the form: "1,234.5" and "1-2" both pass, "12%" fails, and signs
// without a digit fail.
bool is_plain_number_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  return !t.empty() && std::any_of(t.begin(), t.end(), is_ascii_digit) &&
         std::all_of(t.begin(), t.end(),
                     [](char c) { return is_ascii_digit(c) || c == ',' || c == '.' || c == '-' || c == '+'; });
}

void sort_indices(std::vector<std::size_t>& indices) { std::sort(indices.begin(), indices.end()); }

// Goes from the plainest evidence to the weakest: leaders in 30 % of the rows (3 of 10), entries
// within single cells, numbered sections, and last the page column of a grid two or three columns
// wide.
bool is_contents_table(const CellGrid& cells) {
  const std::size_t nrows = cells.size();
  if (nrows == 0) return false;
  const std::size_t ncols0 = cells.front().size();
  const auto contents_rows = static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), is_contents_row));
  if (static_cast<float>(contents_rows) / static_cast<float>(nrows) >= 0.3f) return true;
  if (has_inline_leader_index(cells)) return true;
  if (numbered_sections(cells, ncols0)) return true;
  if (nrows < 2 || ncols0 < 2 || ncols0 > 3) return false;
  const std::size_t last = ncols0 - 1;
  bool has_leaders = false;
  for (const auto& row : cells) {
    for (std::size_t k = 0; k < row.size() && !has_leaders; ++k) {
      const std::string_view t = trim_white_space(row[k]);
      // The size is in bytes, so a single "…" (three bytes in UTF-8) counts as a leader while a
      // lone "." does not. In the last column dots may also run into the number, as in "..12".
      has_leaders = (t.size() >= 2 && is_dots_or_ellipses(t)) ||
                    (k == last && (t.starts_with("..") || t.starts_with("\u2026")));
    }
    if (has_leaders) break;
  }
  return nrows >= 5 ? long_contents_table(cells, last, has_leaders) : short_contents_table(cells, last, has_leaders);
}

std::string_view trim_text_optional_dots(std::string_view text, bool dots) {
  if (!dots) return trim_white_space(text);
  constexpr std::string_view kEllipsis = "\u2026";
  // Dots, blanks and ellipses may alternate, so each loop goes on until none of them is left at
  // its end: "... … 12" becomes "12". White space other than the plain blank is not removed in
  // this mode; cell_is_page_number trims it beforehand.
  while (true) {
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

bool table_uses_set(const DetectedTable& table, const IndexSet& used) {
  return !used.empty() && std::any_of(table.item_indices.begin(), table.item_indices.end(),
                                      [&](std::size_t k) { return used.contains(k); });
}

// A missing cell reads as empty text and gives no page number, so short rows need no check by the
// caller.
std::optional<std::uint32_t> cell_is_page_number(std::size_t index, std::span<const std::string> cells, bool dots) {
  const std::string_view text = index < cells.size() ? std::string_view(cells[index]) : std::string_view();
  return is_page_number_token(trim_text_optional_dots(trim_white_space(text), dots));
}

std::size_t count_non_decreasing_pairs(std::span<const std::uint32_t> values) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i + 1] >= values[i]) ++n;
  return n;
}

// Words without a letter are left out, so "3.1 Scope and terms" counts three. This keeps numbering
// from raising the average that long_contents_table compares with 1.8.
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

// Any word may carry the number, not just the first, and a closing colon or dot is dropped: "See
// 3.1:" passes, "Part 2." does not.
bool has_dotted_number_token(std::string_view text) {
  for (std::string_view w : split_white_space(text)) {
    const auto groups = dotted_digit_groups(trim_trailing_chars(w, ":."));
    if (groups && *groups >= 2) return true;
  }
  return false;
}


// ---- tables over the layout ----

namespace {


void sort_falling(std::vector<float>& values) {
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return total_less(b, a); });
}

// The rightmost entry of the ascending list at or below `limit`.
std::optional<std::size_t> rightmost_at_or_below(std::span<const float> ascending, float limit) {
  std::optional<std::size_t> found;
  for (std::size_t c = 0; c < ascending.size(); ++c)
    if (ascending[c] <= limit) found = c;
  return found;
}

// A number, measured from the column starts, per leading numeric word of an item; the
// words after them stay together in one piece beside the last number.
struct Piece {
  TextItem item;
  // Index of the uncut item. Pieces of one item share it, so repeats must be removed before the
  // indices go into a table.
  std::size_t source = 0;
};

void cut_item_into_pieces(const TextItem& item, std::size_t source, std::span<const float> cols,
                          std::vector<Piece>& pieces) {
  const std::vector<std::string_view> words = split_white_space(item.text);
  // A single word, or an item that opens with anything but digits, stays whole and keeps its own
  // position and width.
  if (words.size() < 2 || !all_ascii_digits(words.front())) {
    pieces.push_back({item, source});
    return;
  }
  std::size_t p = 0;
  while (p < words.size() && all_ascii_digits(words[p])) ++p;
  // The width is shared out evenly among the words, as their real positions are not looked up: 200
  // over four words gives 50 each.
  const float w = item.width / static_cast<float>(words.size());
  // Numbers go to consecutive columns from the one where the item starts, or from the first column
  // if it lies left of them all. With columns 100 apart, "12 7 3 total" at 100 puts its numbers at
  // 100, 200 and 300.
  const std::size_t start = rightmost_at_or_below(cols, item.x + 2.0f).value_or(0);
  float last_x = item.x;
  for (std::size_t j = 0; j < p; ++j) {
    float x;
    if (start + j < cols.size()) {
      x = cols[start + j];
    } else {
      // Past the last column the place is estimated and moved back to a column start. With the
      // last column at 500, a third number of an item at 400 and 300 wide is estimated at 650 and
      // joins the one at 500.
      const float est = item.x + static_cast<float>(j) * w + w / 2;
      const auto c = rightmost_at_or_below(cols, est + 2.0f);
      x = c ? cols[*c] : est;
    }
    Piece piece{item, source};
    piece.item.text = std::string(words[j]);
    piece.item.x = x;
    piece.item.width = w;
    pieces.push_back(std::move(piece));
    last_x = x;
  }
  if (p < words.size()) {
    std::string rest;
    for (std::size_t j = p; j < words.size(); ++j) {
      if (!rest.empty()) rest += ' ';
      rest += words[j];
    }
    Piece piece{item, source};
    piece.item.text = std::move(rest);
    // Placed at the last number's start and pushed after it, so the words land in that number's
    // cell: "3 total".
    piece.item.x = last_x;
    piece.item.width = w;
    pieces.push_back(std::move(piece));
  }
}

// Limit on the columns added over all gaps of a table together, not for each gap.
constexpr float kMaxFilledColumns = 256;

// Distinct left edges, more than 2 apart, with the missing columns of wide gaps filled in.
std::vector<float> rect_column_starts(std::span<const Rect> rects) {
  std::vector<float> xs;
  xs.reserve(rects.size());
  for (const Rect& r : rects) xs.push_back(r.x);
  std::stable_sort(xs.begin(), xs.end(), total_less);
  std::vector<float> kept;
  for (float x : xs)
    if (kept.empty() || x - kept.back() > 2.0f) kept.push_back(x);
  // An empty result tells the caller that there are too few columns. Past this point at least four
  // gaps exist, so there is a median to take.
  if (kept.size() <= 4) return {};
  std::vector<float> gaps;
  for (std::size_t i = 1; i < kept.size(); ++i) gaps.push_back(kept[i] - kept[i - 1]);
  std::stable_sort(gaps.begin(), gaps.end(), total_less);
  const float median = median_of_sorted(gaps);
  std::vector<float> cols{kept.front()};
  float filled = 0;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const float u = kept[i - 1], v = kept[i];
    if (v - u > 1.5f * median) {
      // Drawn coordinates may be anything: the fill stops at a few hundred columns in all,
      // so a gap of a million medians (or an infinite one) is left as it is.
      const float k = round_half_away((v - u) / median);
      // With a median of 100, a gap of 250 rounds from 2.5 to 3 parts and gains two columns, about
      // 83 and 167 past its left edge. An infinite or NaN count fails the comparison.
      if (k >= 2 && k - 1 <= kMaxFilledColumns - filled) {
        for (float j = 1; j < k; ++j) cols.push_back(u + j * (v - u) / k);
        filled += k - 1;
      }
    }
    cols.push_back(v);
  }
  return cols;
}

// Overlap of the item's raw extent with each column; a NaN bound gives way to the item's edge.
float column_overlap(const TextItem& item, const ColumnBounds& c) {
  // Touching a bound gives 0, which pick_column does not count as overlap.
  return std::max(0.0f, std::fmin(item.x + item.width, c.right) - std::fmax(item.x, c.left));
}

// The one column the item overlaps, or nothing when it lies over several.
struct ColumnPick {
  std::optional<std::size_t> column;  // largest overlap, first on ties
  // Zero for an item outside every column and two or more for one across a bound. Callers look at
  // this before they use `column`.
  std::size_t overlapping = 0;
};
ColumnPick pick_column(const TextItem& item, std::span<const ColumnBounds> columns) {
  ColumnPick pick;
  float best = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const float o = column_overlap(item, columns[c]);
    if (o > 0) {
      ++pick.overlapping;
      if (!pick.column || o > best) pick.column = c, best = o;
    }
  }
  return pick;
}

bool is_marker_char(char32_t c) {
  switch (c) {
    case U'#': case U'*': case U'O': case U'o': case 0x00B0: case 0x00BA: case 0x2020: case 0x2021: return true;
    default: return false;
  }
}

// The marker text of a row whose only non-blank cell holds one or two marker characters.
std::optional<std::pair<std::size_t, std::string_view>> lone_marker_cell(const std::vector<std::string>& row) {
  // The view returned points into the row, so it must not be used once that row is erased.
  std::optional<std::pair<std::size_t, std::string_view>> found;
  for (std::size_t c = 0; c < row.size(); ++c) {
    const std::string_view t = trim_white_space(row[c]);
    if (t.empty()) continue;
    if (found) return std::nullopt;
    found.emplace(c, t);
  }
  if (!found) return std::nullopt;
  const std::vector<char32_t> chars = utf8_code_points(found->second);
  if (chars.empty() || chars.size() > 2 || !std::all_of(chars.begin(), chars.end(), is_marker_char)) return std::nullopt;
  return found;
}

// Marker rows (a lone "*" or "†" on a line of its own) go into the nearer neighbouring row
// within 10, the row above on a tie.
void fold_marker_rows(CellGrid& cells, std::vector<float>& ys) {
  // `cells` and `ys` run in parallel and change together. The marker text goes into the same
  // column of the target row, and that row keeps its own y.
  std::size_t i = 0;
  while (i < cells.size()) {
    const auto marker = lone_marker_cell(cells[i]);
    std::optional<std::size_t> target;
    if (marker) {
      std::optional<float> above, below;
      if (i > 0 && std::fabs(ys[i - 1] - ys[i]) <= 10.0f) above = std::fabs(ys[i - 1] - ys[i]);
      if (i + 1 < cells.size() && std::fabs(ys[i + 1] - ys[i]) <= 10.0f) below = std::fabs(ys[i + 1] - ys[i]);
      // A row below wins only when strictly nearer: a marker 6 under one row and 9 above the next
      // joins the upper one.
      if (below && (!above || *below < *above)) target = i + 1;
      else if (above) target = i - 1;
    }
    if (!target) {
      ++i;
      continue;
    }
    const std::string text(marker->second);
    std::string& cell = cells[*target][marker->first];
    if (trim_white_space(cell).empty()) cell = text;
    else cell += text;
    // `i` stays where it is, since the next row has moved into this place and must be examined
    // too.
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(i));
    ys.erase(ys.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The columns split in two where a header row puts two titles into one of them.
std::optional<std::vector<ColumnBounds>> refine_columns_from_header(std::span<const TextItem> items, std::uint32_t page,
                                                                    const std::vector<ColumnBounds>& cols) {
  // Lines less than 3 apart count as one header line, and falling order puts the top of the page
  // first.
  std::vector<float> ys;
  for (const TextItem& t : items)
    if (t.page == page) ys.push_back(t.y);
  sort_falling(ys);
  std::vector<float> distinct;
  for (float y : ys)
    if (distinct.empty() || std::fabs(distinct.back() - y) >= 3.0f) distinct.push_back(y);
  auto log = logger(kTablesLog);
  // Just the top five lines can be headers, and one needs at least as many items as there are
  // columns. The first line that splits a column settles the result; later lines are not combined
  // with it.
  for (std::size_t k = 0; k < std::min<std::size_t>(5, distinct.size()); ++k) {
    const float row_y = distinct[k];
    std::vector<const TextItem*> row;
    for (const TextItem& t : items)
      if (t.page == page && std::fabs(t.y - row_y) < 3.0f) row.push_back(&t);
    if (row.size() < cols.size()) continue;
    std::vector<ColumnBounds> refined;
    bool split = false;
    for (const ColumnBounds& c : cols) {
      std::vector<const TextItem*> in;
      // Goes by the item's left edge, not its overlap, so a wide title counts once, in the column
      // where it begins.
      for (const TextItem* t : row)
        if (c.left <= t->x && t->x < c.right) in.push_back(t);
      if (in.size() < 2) {
        refined.push_back(c);
        continue;
      }
      std::vector<float> xs;
      for (const TextItem* t : in) xs.push_back(t->x);
      std::stable_sort(xs.begin(), xs.end(), total_less);
      const TextItem* first = *std::find_if(in.begin(), in.end(), [&](const TextItem* t) { return t->x == xs[0]; });
      // The new bound lies halfway between the end of the leftmost title and the start of the
      // next: titles at 200 (20 wide) and 245 give (220 + 245) / 2 = 232.5. A third title stays in
      // the right part.
      const float mid = (xs[0] + first->width + xs[1]) / 2;
      refined.push_back({c.left, mid});
      refined.push_back({mid, c.right});
      split = true;
    }
    if (!split) continue;
    if (log->should_log(spdlog::level::debug))
      log->debug("column refinement: {} -> {} columns from header row at y={:.1f}", cols.size(), refined.size(), row_y);
    return refined;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DetectedTable> table_from_rect_columns(std::span<const TextItem> items, std::span<const Rect> rects) {
  if (items.empty() || rects.empty()) return std::nullopt;
  const std::vector<float> cols = rect_column_starts(rects);
  if (cols.empty()) return std::nullopt;

  std::vector<Piece> pieces;
  pieces.reserve(items.size());
  // Cutting comes before the rows and cells are built, so each number can be placed on its own.
  for (std::size_t i = 0; i < items.size(); ++i) cut_item_into_pieces(items[i], i, cols, pieces);

  std::vector<float> keys;
  keys.reserve(pieces.size());
  for (const Piece& p : pieces) keys.push_back(p.item.line_key());
  sort_falling(keys);
  std::vector<float> rows;
  // Compared with the highest key of the row, so rows cannot drift downwards: 600, 596, 594 give
  // rows at 600 and 594.
  for (float k : keys)
    if (rows.empty() || std::fabs(rows.back() - k) > 5.0f) rows.push_back(k);

  CellGrid cells(rows.size(), std::vector<std::string>(cols.size()));
  std::vector<std::vector<const TextItem*>> previous(rows.size(), std::vector<const TextItem*>(cols.size(), nullptr));
  // One and a half average pitches past the last start: columns from 0 to 500 in steps of 100 end
  // at 650. At least five columns exist here, so the divisor is not zero.
  const float right_limit =
      cols.back() + 1.5f * (cols.back() - cols.front()) / static_cast<float>(cols.size() - 1);
  std::vector<std::size_t> positions;
  for (const Piece& p : pieces) {
    if (p.item.x > right_limit) continue;
    const float key = p.item.line_key();
    std::optional<std::size_t> row;
    for (std::size_t r = 0; r < rows.size() && !row; ++r)
      if (std::fabs(rows[r] - key) <= 5.0f) row = r;
    // A piece may begin up to 4 left of its column. One further left than that of the first column
    // has no cell, and its index is not recorded from that piece.
    const auto col = rightmost_at_or_below(cols, p.item.x + 4.0f);
    if (!row || !col) continue;
    // The `previous` slot of the cell is passed along with each piece. It can point into `pieces`,
    // so nothing may be added to that vector during this loop.
    append_item_to_cell(cells[*row][*col], previous[*row][*col], p.item, trim_white_space(p.item.text));
    positions.push_back(p.source);
  }
  // "~~~" marks a cut the producer drew through the cell; what follows it is not cell text.
  for (auto& row : cells)
    for (std::string& cell : row)
      if (const std::size_t cut = cell.find("~~~"); cut != std::string::npos)
        cell = std::string(trim_white_space_end(std::string_view(cell).substr(0, cut)));
  // Counted after the cut at "~~~", so a cell left empty by it does not help to reach five.
  if (max_filled_cells_per_row(cells, 0) < 5) return std::nullopt;
  // Several pieces may have recorded the same item; sorting and dropping repeats gives the
  // ascending list without duplicates.
  sort_indices(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return DetectedTable(cols, std::move(rows), std::move(cells), std::move(positions));
}

std::vector<std::vector<TextLine>> layout_item_groups(std::vector<std::vector<TextItem>> groups,
                                                      const PageRatios& word_gap_ratios) {
  std::vector<std::vector<TextLine>> out;
  out.reserve(groups.size());
  // Laid out one at a time, so text in one column cannot join a line in another, and result k
  // belongs to group k.
  for (auto& group : groups) out.push_back(layout_item_group(std::move(group), word_gap_ratios, PageSet{}));
  return out;
}

ColumnLineGroups column_line_groups(std::span<const ColumnBounds> columns, std::span<const TextItem> items,
                                    std::uint32_t page, float tolerance, const IndexSet& excluded) {
  std::vector<std::vector<TextItem>> groups(columns.size());
  // Without columns there is no first group to take the items that overlap nothing.
  if (!columns.empty())
    for (std::size_t i = 0; i < items.size(); ++i) {
      const TextItem& t = items[i];
      if (t.page != page || excluded.contains(i)) continue;
      const ColumnPick pick = pick_column(t, columns);
      if (pick.overlapping >= 2) continue;
      groups[pick.column.value_or(0)].push_back(t);
    }
  ColumnLineGroups out;
  out.lines = layout_item_groups(std::move(groups), PageRatios{});
  // Lines come column after column rather than from top to bottom, so each y is checked against
  // all those kept, and the first one seen stands for its row.
  for (const auto& lines : out.lines)
    for (const TextLine& line : lines)
      if (std::none_of(out.ys.begin(), out.ys.end(), [&](float y) { return std::fabs(y - line.y) < tolerance; }))
        out.ys.push_back(line.y);
  sort_falling(out.ys);
  return out;
}

void collect_spanning_rotated_items(std::span<const TextItem> items, std::uint32_t page, std::span<const float> row_ys,
                                    float tolerance, IndexSet& set) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if (t.page != page) continue;
    const float key = t.line_key();
    // The label's own line may be the sole source of a row y, so that row says nothing about
    // whether it spans others.
    std::optional<std::size_t> own;
    for (std::size_t r = 0; r < row_ys.size() && !own; ++r)
      if (std::fabs(row_ys[r] - key) < tolerance) own = r;
    if (rotated_item_spans_rows(t, row_ys, own)) set.insert(i);
  }
}

std::optional<DetectedTable> column_based_table(std::span<const TextItem> items, std::uint32_t page) {
  std::vector<ColumnBounds> cols = detect_columns(items, page, false);
  if (cols.size() < 4) return std::nullopt;
  if (auto refined = refine_columns_from_header(items, page, cols)) cols = std::move(*refined);

  IndexSet rotated;
  // Nothing is excluded yet: the row ys of this first layout are needed to tell which vertical
  // labels span rows.
  ColumnLineGroups groups = column_line_groups(cols, items, page, 5.0f, rotated);
  collect_spanning_rotated_items(items, page, groups.ys, 5.0f, rotated);
  // Laid out again without the labels, as their lines would otherwise add rows of their own and
  // disturb the columns.
  if (!rotated.empty()) groups = column_line_groups(cols, items, page, 5.0f, rotated);
  if (columns_look_like_newspaper(groups.lines, cols)) return std::nullopt;
  if (groups.ys.size() < 3 || groups.ys.size() > 40) return std::nullopt;

  std::vector<float> ys = std::move(groups.ys);
  CellGrid cells(ys.size(), std::vector<std::string>(cols.size()));
  std::vector<std::vector<const TextItem*>> previous(ys.size(), std::vector<const TextItem*>(cols.size(), nullptr));
  std::vector<std::size_t> recorded;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    if (t.page != page) continue;
    const ColumnPick pick = pick_column(t, cols);
    // An item over no column did enter the first group for the line ys, but it gets no cell here.
    // Its row can therefore exist and stay empty, which lowers the fill below.
    if (pick.overlapping != 1 || rotated.contains(i)) continue;
    const float key = t.line_key();
    std::optional<std::size_t> row;
    for (std::size_t r = 0; r < ys.size() && !row; ++r)
      if (std::fabs(ys[r] - key) < 5.0f) row = r;
    if (!row) continue;
    append_item_to_cell(cells[*row][*pick.column], previous[*row][*pick.column], t, t.text);
    recorded.push_back(i);
  }
  // Must run before the counts, so that marker rows do not weigh in as rows with a single cell.
  // The indices of folded markers stay recorded.
  fold_marker_rows(cells, ys);

  const std::size_t rows = cells.size();
  std::size_t filled = 0, multi = 0, long_cells = 0, bytes = 0;
  std::vector<std::size_t> per_column(cols.size(), 0);
  for (const auto& row : cells) {
    std::size_t in_row = 0;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string_view t = trim_white_space(row[c]);
      if (t.empty()) continue;
      ++in_row, ++per_column[c], bytes += t.size();
      if (t.size() >= 81) ++long_cells;
    }
    filled += in_row;
    if (in_row >= 2) ++multi;
  }
  const float fill = static_cast<float>(filled) / static_cast<float>(rows * cols.size());
  if (rows == 0 || fill < 0.15f) return std::nullopt;
  // At least half of the rows need two filled cells: of 13 rows, 7 do.
  if (2 * multi < rows) return std::nullopt;
  if (filled > 0) {
    const float n = static_cast<float>(filled);
    // Prose shows in long cells: a mean above 40 bytes, over a tenth of the cells at 81 bytes or
    // more, or over 15 % ending like sentences. Sizes are bytes, so text outside ASCII reaches the
    // limits with fewer characters.
    if (static_cast<float>(bytes) / n > 40.0f) return std::nullopt;
    if (static_cast<float>(long_cells) / n > 0.1f) return std::nullopt;
    if (static_cast<float>(count_sentence_like_cells(cells)) / n > 0.15f) return std::nullopt;
  }
  // One column holding most of the text is a list or a paragraph with stray items beside it: 12 of
  // 18 filled cells are refused, 12 of 21 pass.
  if (static_cast<float>(*std::max_element(per_column.begin(), per_column.end())) > 0.6f * static_cast<float>(filled))
    return std::nullopt;

  auto log = logger(kTablesLog);
  if (log->should_log(spdlog::level::debug))
    log->debug("column-based table: {} cols x {} rows, fill={:.0f}%, multi_col_rows={}", cols.size(), rows,
               fill * 100.0f, multi);
  std::vector<float> lefts;
  lefts.reserve(cols.size());
  // Column positions are the left bounds, after any header split, and not the x of the first item
  // in each.
  for (const ColumnBounds& c : cols) lefts.push_back(c.left);
  return DetectedTable(std::move(lefts), std::move(ys), std::move(cells), std::move(recorded));
}

// `start` is a lower bound for the result, so a maximum can be carried from one grid to the next.
// A cell of blanks counts as filled here, unlike in NonblankCellStep.
std::size_t max_filled_cells_per_row(const CellGrid& rows, std::size_t start) {
  std::size_t best = start;
  for (const auto& row : rows)
    best = std::max<std::size_t>(
        best, static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); })));
  return best;
}

// The position moves past a cell before it is returned, so the next call goes on behind it. The
// pointer refers to the grid itself, and null marks the end.
const std::string* NonblankCellStep::next() {
  while (row_ < rows_.size()) {
    const auto& row = rows_[row_];
    while (cell_ < row.size()) {
      const std::string& c = row[cell_++];
      if (!trim_white_space(c).empty()) return &c;
    }
    ++row_, cell_ = 0;
  }
  return nullptr;
}

std::size_t count_sentence_like(std::size_t count, std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // The size test also protects `back()` from empty text. It counts bytes after trimming, so a
  // short "Total:" is no sentence, while a heading of 21 bytes or more with a colon is.
  if (t.size() >= 21 && (t.back() == '.' || t.back() == '!' || t.back() == '?' || t.back() == ':')) return count + 1;
  return count;
}

std::size_t count_sentence_like_cells(const CellGrid& rows) {
  std::size_t count = 0;
  for (const auto& row : rows)
    for (const std::string& cell : row) count = count_sentence_like(count, cell);
  return count;
}

}  // namespace pdf_kestrel
