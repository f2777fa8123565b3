/*
 * Classifies UTF-8 text by its characters: numbers, lone separators, short words, bullets and
 * early breaks. The numeric answer comes from number_token, whose three-way result is_numeric_text
 * reduces to a yes or no. No state is kept between calls. Trimming differs by function:
 * number_token and is_short_word drop outer white space first, while is_bullet_text compares the
 * text as given, so a bullet with a blank beside it does not match.
 */
#include "pdf_kestrel/text/text_kinds.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// A letter anywhere overrules the digits, so "3.14a" fails at the 'a', while other symbols are
// ignored.
bool has_digits_without_letters(std::string_view text) {
  bool digit = false;
  for (char32_t c : CodePointView(text)) {
    if (is_word_letter(c)) return false;
    digit = digit || is_digit_char(c);
  }
  return digit;
}

bool is_number_separator(char32_t c) {
  return c == U',' || c == U'.' || c == U'/' || c == U':' || c == 0x066B || c == 0x066C;
}

NumberToken number_token(std::string_view text) {
  const CodePointView chars(trim_white_space(text));
  if (chars.empty()) return NumberToken::None;
  bool digit = false;
  for (char32_t c : chars) {
    if (is_digit_char(c)) digit = true;
    else if (!is_number_separator(c)) return NumberToken::None;
  }
  return digit ? NumberToken::Numeric : NumberToken::Separator;
}

bool is_numeric_text(std::string_view text) { return number_token(text) == NumberToken::Numeric; }

bool is_short_word(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(trim_white_space(text));
  // The empty check comes first because all_of is true for an empty range.
  return !chars.empty() && chars.size() <= 4 && std::all_of(chars.begin(), chars.end(), is_word_letter);
}

bool is_bullet_text(std::string_view text) {
  return text == "\u2022" || text == "\u25CB" || text == "\u25CF" || text == "\u25E6";
}

bool has_break_in_first_24_chars(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  std::size_t i = 0;
  while (i < chars.size() && is_white_space_char(chars[i])) ++i;
  // Counting starts at the first non-blank character, so indentation is no break; a blank in 24th
  // place counts, one in 25th does not.
  for (std::size_t k = 0; k < 24 && i + k < chars.size(); ++k) {
    const char32_t c = chars[i + k];
    if (c == U'-' || is_white_space_char(c)) return true;
  }
  return false;
}

}  // namespace pdf_kestrel
