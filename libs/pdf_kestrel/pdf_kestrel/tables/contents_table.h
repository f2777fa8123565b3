#pragma once
// The contents-list test and the rules it shares with the alignment detector and the
// table writer: page-number tokens, roman numerals, dot leaders and numbered sections.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/tables/detected_table.h"

namespace pdf_kestrel {

// Whether the rows read as a table of contents: titles with page numbers, dot leaders,
// numbered sections.
bool is_contents_table(const CellGrid& cells);

// A canonical lower-case roman numeral (any ASCII case, trimmed) of up to 8 letters from
// "ivxlc": its value. 400 is "cccc"; non-canonical forms ("iiii", "ic") give nothing.
std::optional<std::uint32_t> is_roman_numeral(std::string_view text);
// 1 to 4 ASCII digits, or a roman numeral.
std::optional<std::uint32_t> is_page_number_token(std::string_view text);

// More than 3 non-blank cells, at least a quarter of them index entries with an inline
// leader: a title, " ..." and a page number in one cell ("Scope ...... 12").
bool has_inline_leader_index(const CellGrid& cells);
// Trimmed, not empty, ASCII digits and ",", ".", "-", "+" only, with a digit.
bool is_plain_number_text(std::string_view text);

// ---- rules the contents test shares with the alignment detector and the table writer ----

// Some character is a letter (ASCII, or Alphabetic from U+00AA).
bool contains_letter(std::string_view text);
// The number of "."-separated groups when every group is 1 to 3 ASCII digits.
std::optional<std::size_t> dotted_digit_groups(std::string_view word);
// The text without the trailing bytes that are among `chars` (ASCII).
std::string_view trim_trailing_chars(std::string_view text, std::string_view chars);

// With `dots`: ".", "…" and " " removed at both ends; without: White_Space trimmed.
std::string_view trim_text_optional_dots(std::string_view text, bool dots);
// The page value of the row's cell at `index` (empty when the row is shorter), trimmed and
// then trimmed of dots with `dots`, when that reads as a page-number token.
std::optional<std::uint32_t> cell_is_page_number(std::size_t index, std::span<const std::string> cells, bool dots);
// Neighbouring pairs whose second value is not below the first.
std::size_t count_non_decreasing_pairs(std::span<const std::uint32_t> values);
// Whether page numbers run forward as a contents list's do: they fall between at most a
// fifth of the neighbouring entries. A column of figures falls about as often as it rises.
bool page_numbers_run_forward(std::span<const std::uint32_t> values);
struct FirstCellWordStats {
  std::size_t words = 0;  // words holding a letter, over the lettered first cells
  std::size_t rows = 0;   // rows whose first cell holds a letter
};
FirstCellWordStats first_cell_word_stats(const CellGrid& cells);
// The name the alignment detector knows it by.
inline constexpr auto& cell_text_char_counts = first_cell_word_stats;
// Some word, without trailing ":" and ".", splits at "." into two or more groups of 1 to 3
// ASCII digits ("1.2", "3.10:").
bool has_dotted_number_token(std::string_view text);

}  // namespace pdf_kestrel
