/*
 * Stateless yes-or-no tests on text; those that walk a text decode its UTF-8 first, so positions
 * and counts are in code points, not bytes.
 */
#include "pdf_kestrel/predicates.h"

#include <unicode/uchar.h>

#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {

bool is_letter_spaced(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  if (chars.size() <= 2) return false;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    // An even position must not hold a space and an odd one must: "Hi !" fails at k = 1, on the
    // 'i'.
    if ((k % 2 == 0) == (chars[k] == U' ')) return false;
  }
  return true;
}

bool has_base_letter(const TextItem& item) {
  for (char32_t c : utf8_code_points(item.text))
    if (is_letter(c)) return true;
  return false;
}

bool is_rtl_letter(char32_t c) { return is_letter(c) && is_rtl_char(c); }

bool normalized_char_equals(char32_t c, std::string_view text) {
  std::string one;
  append_utf8(one, c);
  // Only the character is normalised, so one can match several: U+FB01 equals "fi".
  return normalize_text(one) == text;
}

bool is_not_dot_leader(const TextItem& item) {
  if (item.text.empty()) return false;
  const std::vector<char32_t> chars = utf8_code_points(item.text);
  std::size_t dots = 0;
  for (char32_t c : chars) dots += c == U'.';
  // Few dots pass whatever surrounds them, so ".." and a text of spaces alone give true.
  if (dots <= 2) return true;
  for (char32_t c : chars) {
    if (c != U'.' && !u_isUWhiteSpace(static_cast<UChar32>(c)) && c != U'\t' && c != U'\n' && c != 0x0B &&
        c != 0x0C && c != U'\r' && c != U' ')
      return true;
  }
  return false;
}

}  // namespace pdf_kestrel
