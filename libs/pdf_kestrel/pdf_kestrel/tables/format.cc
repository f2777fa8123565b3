/*
 * Writes a detected table as text: a Markdown grid, or for a contents list one line per entry with
 * a tab before the page. The flag on the table picks the path. The grid path goes through the rows
 * from the top, sets footnotes aside, folds continuation rows into the row above and only then
 * writes; folding depends on the rows kept so far, so the order matters. The text tests at the end
 * serve these decisions, and split_numeric_run works one step earlier, on a single wide item.
 */
#include "pdf_kestrel/tables/format.h"

#include <algorithm>

#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// Works on single bytes of UTF-8: the bytes of a multi-byte character are all above the ASCII
// range, so none is taken for a digit.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool holds_any(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_lower_letter(char32_t c) { return is_word_letter(c) && is_lower_case(c); }

// Passes over brackets and other marks in front, so "(b)" gives "b". Text without a letter gives
// nothing, which callers treat as neither upper nor lower case.
std::optional<char32_t> first_letter(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c)) return c;
  return std::nullopt;
}

// ---- contents lists ----

bool is_contents_leader(std::string_view t) {
  // Three dots or more, spaced or not, and nothing else but white space: ". . ." is a leader, ".."
  // is not. Blank text fails here too.
  if (std::count(t.begin(), t.end(), '.') <= 2) return false;
  for (char32_t c : CodePointView(t))
    if (c != U'.' && !is_white_space_char(c)) return false;
  return true;
}

// The last filled cell is taken as the page if it reads as one, and the filled cells before it
// make the title: "Intro", "....", "12" becomes "Intro", a tab and "12".
void append_contents_row(std::string& out, const std::vector<std::string>& row) {
  std::vector<std::string_view> texts;
  for (const std::string& cell : row) texts.push_back(trim_white_space(cell));
  std::size_t k = texts.size();
  for (std::size_t i = texts.size(); i-- > 0;)
    if (!texts[i].empty()) {
      k = i;
      break;
    }
  // k still at the end means that no cell holds text, so the row writes nothing.
  if (k == texts.size()) return;
  std::string_view candidate = texts[k];
  // A leader may be stuck to the page number in one cell: "..... 12" is stripped to "12". The
  // ellipsis is removed as three bytes, its length in UTF-8.
  if (candidate.starts_with('.') || candidate.starts_with("\u2026")) {
    std::string_view rest = candidate;
    while (true) {
      if (rest.starts_with('.') || rest.starts_with(' ')) rest.remove_prefix(1);
      else if (rest.starts_with("\u2026")) rest.remove_prefix(3);
      else break;
    }
    // The stripped text is used only if it is a page; otherwise the cell keeps its dots and goes
    // into the title as it stands.
    if (!rest.empty() && is_page_reference(rest)) candidate = rest;
  }
  // With k at 0 there is no cell left for a title, so a lone "12" in the first column is written
  // as a title and not as a page.
  const bool split = k > 0 && is_page_reference(candidate);
  std::string title;
  for (std::size_t i = 0; i < (split ? k : k + 1); ++i) {
    // Cells holding only a leader are dropped, so the dots between title and page do not reach the
    // output.
    if (texts[i].empty() || is_contents_leader(texts[i])) continue;
    if (!title.empty()) title += ' ';
    title += texts[i];
  }
  if (!title.empty()) {
    out += title;
    if (split) {
      out += '\t';
      out += candidate;
    }
    // The line end is written with or without a page. If only a page was found it still gets its
    // own line below, so the number is not lost.
    out += '\n';
  } else if (split) {
    out += candidate;
    out += '\n';
  }
}

// ---- ordinary tables ----

// "※2 …", "(1) …", "1) …", "Note: …": a footnote of the table.
bool is_note_row(std::string_view first) {
  if (first.starts_with("\u203B")) {
    // The mark takes three bytes in UTF-8. The digit after it may be ASCII or one of the
    // full-width digits U+FF10 to U+FF19, which the byte test cannot see.
    const std::string_view rest = first.substr(3);
    if (!rest.empty() && is_ascii_digit(rest.front())) return true;
    const std::vector<char32_t> next = utf8_code_points(truncate_chars(rest, 1));
    return !next.empty() && next.front() >= 0xFF10 && next.front() <= 0xFF19;
  }
  if (first.size() > 1 && first.front() == '(') {
    const std::size_t close = first.find(')', 1);
    // Empty brackets pass as well as bracketed digits; "(a)" does not.
    if (close != std::string_view::npos && (close == 1 || all_ascii_digits(first.substr(1, close - 1)))) return true;
  }
  if (first.size() > 1) {
    const std::size_t close = first.find(')');
    // The same test without the opening bracket: "12) text" passes, while "a) text" stays an
    // ordinary row.
    if (close != std::string_view::npos && close > 0 && all_ascii_digits(first.substr(0, close))) return true;
  }
  const std::string lower = unicode_lower(first);
  return lower.starts_with("note:") || lower.starts_with("notes:");
}

// The cell's text with the script segments that are footnote markers left out.
std::string without_footnote_scripts(std::string_view text) {
  if (!has_script_tags(text)) return std::string(text);
  std::string out;
  // Script segments that are not footnote markers stay, but without their tags, so an exponent
  // still counts as part of the value.
  for (const ScriptSegment& s : split_script_segments(text))
    if (!s.script || !is_footnote_marker(s.text)) out += s.text;
  return out;
}

// Looser than is_numeric_token: blank text, a lone "-" and spaces between figures all pass, so a
// dash in place of a value does not stop a row from being numeric. A percent sign or a bracket
// does.
bool is_numeric_cell(std::string_view text) {
  const std::string t = without_footnote_scripts(text);
  if (is_blank(t)) return true;
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return is_ascii_digit(c) || c == ',' || c == '-' || c == '.' || c == ' '; });
}

bool first_alnum_is_upper(std::string_view text) {
  for (char32_t c : CodePointView(text)) {
    // Digits are tested first so that "3A" counts as starting with a digit and gives false.
    // Between "9" and U+00B2, the superscript two, there are no digits, so the wider lookup starts
    // there.
    const bool digit = (c >= '0' && c <= '9') || (c >= 0xB2 && is_digit_char(c));
    if (digit) return false;
    if (is_word_letter(c)) return is_upper_letter(c);
  }
  return false;
}

// A section title on its own: "Operating Conditions".
bool is_section_label(std::string_view first) {
  // Lengths are in bytes, so letters outside ASCII use up the limit faster.
  if (first.size() < 4 || first.size() > 40 || holds_any(first, ".,;:")) return false;
  if (std::any_of(first.begin(), first.end(), is_ascii_digit)) return false;
  const CodePointView chars(first);
  // A text of exactly four bytes needs a lower-case letter: "Time" can be a title, while "VREF" is
  // taken for a symbol.
  if (first.size() < 5 && std::none_of(chars.begin(), chars.end(), is_lower_letter)) return false;
  for (char32_t c : chars)
    if (!is_word_letter(c) && !is_white_space_char(c) && c != U'&' && c != U'-' && c != U'/') return false;
  const std::size_t words = count_words_with_letters(first);
  return first_letter_is_uppercase(first) && words >= 1 && words <= 4;
}

// A section number such as "4.2" or "1.3.2" as the first word.
bool starts_with_short_section_number(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return false;
  // Closing marks are cut first, so "4.2." and "4.2)" both count as two groups. A plain "4" has
  // one group and fails.
  const auto groups = dotted_digit_groups(trim_trailing_chars(words.front(), ".):-"));
  return groups && *groups >= 2 && *groups <= 4;
}

std::size_t non_blank_count(const std::vector<std::string>& row) {
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const std::string& c) { return !is_blank(c); }));
}

// Whether the row continues the one above it (true) or stands as a row of its own.
bool merges_into_previous(const std::vector<std::string>& row, const std::vector<std::vector<std::string>>& rows) {
  // Needs a row with at least one cell; format_grid has already skipped empty and blank rows.
  const std::string_view first = trim_white_space(row.front());
  const std::size_t n = non_blank_count(row);
  std::vector<std::string_view> others;
  std::vector<std::string> clean;
  for (std::size_t i = 1; i < row.size(); ++i) {
    const std::string_view t = trim_white_space(row[i]);
    if (t.empty()) continue;
    // Both lists skip the first column and blank cells. `others` keeps the script tags, which the
    // numeric test needs to find footnote markers; `clean` drops them so that tags do not count
    // towards lengths.
    others.push_back(t);
    clean.push_back(strip_script_tags(t));
  }
  const std::size_t w = others.size();
  const bool short_single = w == 1 && clean[0].size() < 6;
  float total = 0;
  for (const std::string& c : clean) total += static_cast<float>(c.size());
  // The mean length may be at most 10 bytes; the test for w == 0 comes first and avoids a division
  // by zero.
  const bool short_values = w == 0 || total / static_cast<float>(w) <= 10.0f;
  const auto numeric = static_cast<std::size_t>(std::count_if(others.begin(), others.end(), is_numeric_cell));
  // More than half of the values must be numeric: both of two, or two of three.
  const bool numeric_row = w >= 2 && short_values && numeric > w / 2;
  const auto capitalised = static_cast<std::size_t>(std::count_if(clean.begin(), clean.end(), [](const std::string& c) { return first_alnum_is_upper(c); }));
  std::size_t first_filled = row.size();
  for (std::size_t i = 0; i < row.size(); ++i)
    if (!is_blank(row[i])) {
      first_filled = i;
      break;
    }
  bool capitals_after = false;
  for (std::size_t i = first_filled + 1; w >= 2 && i < row.size(); ++i)
    capitals_after = capitals_after || first_letter_is_uppercase(row[i]);
  // The first kept row shows how full a row normally is. With 6 filled cells the threshold is 3,
  // with 4 it is 3, with 2 it is 1: a row with more filled cells than that is too full for the
  // sparse-row rules at the end.
  const std::size_t e = rows.empty() ? row.size() : non_blank_count(rows.front());
  const std::size_t threshold = e > 4 ? e / 2 : e >= 1 ? e - 1 : 0;
  const std::vector<std::string>* previous = rows.empty() ? nullptr : &rows.back();
  const std::size_t p = previous ? non_blank_count(*previous) : 0;
  const bool previous_first_blank = previous && !previous->empty() && is_blank(previous->front());
  const std::string_view previous_first =
      previous && !previous->empty() ? trim_white_space(previous->front()) : std::string_view();

  bool label = false, header = false, continuation = false, open_end = false;
  if (!first.empty()) {
    // A numbered or capitalised first cell beside another heading-like cell starts an entry of its
    // own.
    if ((starts_with_item_number(first) || first_letter_is_uppercase(first)) && n >= 2 && w >= 1)
      label = std::any_of(others.begin(), others.end(), is_heading_like_cell);
    // In a table at least three columns full, a lone "Operating Conditions" stands as a section
    // row, while a lone "at full load" may still join the row above.
    if (n == 1 && e >= 3 && is_section_label(first)) label = true;
    // A lone label that ends in a colon opens what follows ("Remarks:"); it continues nothing.
    if (n == 1 && e >= 3 && (first.ends_with(':') || first.ends_with("\uFF1A"))) label = true;
    const auto letter = first_letter(first);
    // A lower-case start continues the label above only if that one is left open, as in "Voltage
    // and" followed by "current". The space before "and" matters: "brand" does not leave a label
    // open.
    if (letter && is_lower_letter(*letter)) {
      std::string before(previous_first);
      for (char& c : before)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      open_end = before.ends_with(" and") || before.ends_with(" or") ||
                 (!before.empty() && (before.back() == ',' || before.back() == '-' || before.back() == '/'));
    }
  } else {
    // With a blank first cell, at least four columns and all other cells filled, one of those
    // cells may lack a capital: of four, three must have one.
    header = row.size() >= 4 && w == row.size() - 1 && capitalised + 1 >= w;
    if (first_filled == 1 && is_heading_like_cell(row[1])) {
      if (row.size() == 2) label = starts_with_short_section_number(trim_white_space(row[1]));
      else label = capitals_after || (w == 1 && previous_first_blank && count_words_with_letters(row[1]) >= 2);
    }
    // A blank first cell means continued text unless something above speaks against it. Two rows
    // must already be kept, so the row right below the first one is never folded into it.
    continuation = w >= 1 && !numeric_row && !label && !header && !short_single && rows.size() >= 2;
  }

  const bool standalone = label || header || numeric_row;
  // Rows too early or too full are judged by `continuation` alone.
  if (rows.size() < 2 || n > threshold) return continuation;
  // A sparser row than the one above joins it, unless it stands on its own or holds just one short
  // value under 6 bytes. Under a row with four filled cells, a lone "at full load" joins.
  if (p > n) return standalone ? continuation : !(short_single && !continuation);
  // With as many filled cells as the row above, only an open label end justifies joining.
  if (standalone || p < n || !open_end) return continuation;
  return !(short_single && !continuation);
}

// A label cell's dot leader (four dots or more, spaced or not, up to the cell's end; three may be an ellipsis) is no
// part of its text: statistical tables lead each row's label to its figures so.
std::string_view without_trailing_leader(std::string_view cell) {
  // Walks back over dots and spaces but counts only the dots: "Total . . . ." becomes "Total",
  // while "etc..." has three and comes back untouched. The result is a view into the given cell,
  // so the cell must outlive it.
  std::size_t end = cell.size(), dots = 0;
  while (end > 0 && (cell[end - 1] == '.' || cell[end - 1] == ' ')) dots += cell[--end] == '.' ? 1 : 0;
  if (dots < 4) return cell;
  return trim_white_space(cell.substr(0, end));
}

std::string format_grid(const std::vector<std::vector<std::string>>& cells) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;
  for (const auto& row : cells) {
    // This also catches a row without cells, for which all_of is true, so row.front() below has a
    // cell to read.
    if (std::all_of(row.begin(), row.end(), [](const std::string& c) { return is_blank(c); })) continue;
    // Tested before merging, so a footnote is neither folded into the row above nor seen as the
    // previous row by the next one. The cells of a note are joined into one line.
    if (is_note_row(trim_white_space(row.front()))) {
      std::string note;
      for (const std::string& cell : row) {
        const std::string_view t = trim_white_space(cell);
        if (t.empty()) continue;
        if (!note.empty()) note += ' ';
        note += t;
      }
      notes.push_back(std::move(note));
      continue;
    }
    // True only when a row has been kept already, so rows.back() exists.
    if (merges_into_previous(row, rows)) {
      std::vector<std::string>& above = rows.back();
      for (std::size_t i = 0; i < row.size() && i < above.size(); ++i) {
        const std::string_view t = trim_white_space(row[i]);
        if (t.empty()) continue;
        if (!above[i].empty()) above[i] += ' ';
        above[i] += t;
      }
      continue;
    }
    // Kept cells are stored trimmed, so from here on an empty string is the same as a blank cell;
    // the caption test below relies on that.
    std::vector<std::string> kept;
    for (const std::string& cell : row) kept.emplace_back(without_trailing_leader(trim_white_space(cell)));
    rows.push_back(std::move(kept));
  }
  if (rows.empty()) return {};
  std::string out;
  // A title set across the table inside its frame ("Monthly output" over "Site | Jan | …")
  // is the table's caption, not its header: one text, starting with a letter, in neither the
  // first nor the last column, over a row that fills all columns but perhaps the first.
  const std::size_t columns = rows.front().size();
  if (rows.size() >= 3 && columns >= 3 && non_blank_count(rows[0]) == 1 && rows[0].front().empty() &&
      rows[0].back().empty() && rows[1].size() == columns && non_blank_count(rows[1]) + 1 >= columns) {
    // The count of one filled cell, checked above, guarantees that the search finds it.
    const std::string& title =
        *std::find_if(rows[0].begin(), rows[0].end(), [](const std::string& c) { return !c.empty(); });
    if (reads_as_table_title(title)) {
      out += "**" + title + "**\n\n";
      // With the caption gone, the next row becomes the first and gets the separator line that
      // marks it as the header.
      rows.erase(rows.begin());
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += '|';
    for (const std::string& cell : rows[r]) {
      out += cell;
      out += '|';
    }
    out += '\n';
    // Markdown takes the row above this line as the header, and the line needs one "---" per
    // header cell.
    if (r == 0) {
      out += '|';
      for (std::size_t c = 0; c < rows[0].size(); ++c) out += "---|";
      out += '\n';
    }
  }
  // The empty line ends the table; without it the notes would be read as further rows.
  if (!notes.empty()) {
    out += '\n';
    for (const std::string& note : notes) {
      out += note;
      out += '\n';
    }
  }
  return out;
}

}  // namespace

bool reads_as_table_title(std::string_view text) {
  // Only the first character is decoded, and it must be a letter, so "(kV) rating" is no title. A
  // single word needs six characters, not bytes: "Output" passes and "Site" does not.
  const std::vector<char32_t> lead = utf8_code_points(truncate_chars(text, 1));
  // A short single word is a column's label set off-centre, not a title.
  const bool titled = text.find(' ') != std::string_view::npos || utf8_char_count(text) >= 6;
  return titled && !lead.empty() && is_word_letter(lead.front());
}

// No capital letter lies between "Z" and U+00C0, so the Unicode lookups are made only from there
// on.
bool is_upper_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && is_word_letter(c) && is_upper_case(c)); }

std::string format_table_markdown(const DetectedTable& table) {
  // A table without rows, or whose first row has no cells, gives an empty text on both paths.
  if (table.cells.empty() || table.cells.front().empty()) return {};
  if (!table.is_contents_list) return format_grid(table.cells);
  std::string out;
  for (const auto& row : table.cells) append_contents_row(out, row);
  return out;
}

bool is_page_reference(std::string_view text) {
  const bool tagged = has_script_tags(text);
  std::string plain;
  if (tagged) {
    const std::vector<ScriptSegment> segments = split_script_segments(text);
    for (const ScriptSegment& s : segments)
      if (!s.script) plain += s.text;
    // If the plain part holds letters, a script that is not a footnote marker rules the text out.
    // If it holds none, scripts are simply ignored and the words decide.
    if (contains_letter(plain) &&
        !std::all_of(segments.begin(), segments.end(),
                     [](const ScriptSegment& s) { return !s.script || is_footnote_marker(s.text); }))
      return false;
  } else {
    plain = text;
  }
  const auto words = split_white_space(plain);
  if (words.empty()) return false;
  // All words must pass: up to four digits ("12"), a Roman numeral ("iv"), or digits mixed with
  // capitals and hyphens ("A-3"), in at most 8 bytes. "12345" fails at the digit rule.
  return std::all_of(words.begin(), words.end(), [](std::string_view w) {
    if (w.empty() || w.size() > 8) return false;
    if (all_ascii_digits(w)) return w.size() <= 4;
    if (is_roman_numeral(w)) return true;
    return std::any_of(w.begin(), w.end(), is_ascii_digit) &&
           std::all_of(w.begin(), w.end(), [](char c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || c == '-'; });
  });
}

// One to three digits followed directly by a mark: "3) Load" passes, "1234." and a bare "3" do
// not. Nothing is asked of what follows the mark, so "2.5" passes too.
bool starts_with_item_number(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  std::size_t digits = 0;
  while (digits < t.size() && is_ascii_digit(t[digits])) ++digits;
  return digits >= 1 && digits <= 3 && digits < t.size() && std::string_view(")-.:").find(t[digits]) != std::string_view::npos;
}

bool first_letter_is_uppercase(std::string_view text) {
  const auto c = first_letter(text);
  return c && is_upper_letter(*c);
}

bool is_heading_like_cell(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // The refused marks include "." and ":", so of the numbered forms "3) Load" can pass but "3.
  // Load" cannot. Sentences and lists with commas drop out here as well.
  if (t.size() < 3 || t.size() > 80 || holds_any(t, ".,;:")) return false;
  if (!first_letter_is_uppercase(t) && !starts_with_item_number(t)) return false;
  const std::size_t words = count_words_with_letters(t);
  return words >= 1 && words <= 6;
}

std::size_t count_words_with_letters(std::string_view text) {
  const auto words = split_white_space(text);
  return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), contains_letter));
}

bool is_numeric_token(std::string_view text) {
  // At least one digit is needed, so "%" or "-" alone is no number, while "(1.5)" and "+3%" are.
  return std::any_of(text.begin(), text.end(), is_ascii_digit) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return is_ascii_digit(c) || std::string_view("%()+,-.").find(c) != std::string_view::npos;
         });
}

std::optional<std::vector<TextItem>> split_numeric_run(const TextItem& item) {
  // At font size 10 the item must be wider than 200. Written as a negated test so that a NaN width
  // is refused too.
  if (!(item.width > 20.0f * item.font_size)) return std::nullopt;
  const std::vector<char32_t> chars = utf8_code_points(item.text);
  // Two letters side by side mean words, and the item is left whole.
  for (std::size_t i = 1; i < chars.size(); ++i)
    if (is_word_letter(chars[i - 1]) && is_word_letter(chars[i])) return std::nullopt;
  const auto tokens = split_white_space(item.text);
  if (tokens.empty()) return std::nullopt;
  std::vector<std::string> values;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    // A lone "$" takes the number after it into one value, "$ 12"; the increment keeps that number
    // from being read again. Without a number after it the whole split is given up.
    if (t == "$") {
      if (i + 1 >= tokens.size() || !is_numeric_token(tokens[i + 1])) return std::nullopt;
      values.push_back("$ " + std::string(tokens[++i]));
    } else if (t.size() == 1 ? (is_numeric_token(t) || t == "-")
                             : (is_numeric_token(t) || t == "\u2012" || t == "\u2013" || t == "\u2014")) {
      values.emplace_back(t);
    } else {
      return std::nullopt;
    }
  }
  if (values.size() < 3) return std::nullopt;
  // The values are spread evenly over the width: 300 for three values gives slots of 100. At least
  // three values are present here, so the division is never by zero.
  const float slot = item.width / static_cast<float>(values.size());
  std::vector<TextItem> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    TextItem piece = item.clone();
    piece.text = std::move(values[i]);
    // With slots of 100 the pieces start 50, 150 and 250 past the item's left edge and are 90
    // wide, so their centres at 95, 195 and 295 stay inside their own slots.
    piece.x = item.x + (static_cast<float>(i) + 0.5f) * slot;
    piece.width = 0.9f * slot;
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace pdf_kestrel
