#pragma once
// Small predicates over characters, texts and text items that the text,
// font, table and markdown code share.

#include <string_view>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// More than 2 characters, a non-space at every even position and a space at every odd one:
// a word printed with a space after each letter ("H i !").
bool is_letter_spaced(std::string_view text);
// The text holds a letter (an ASCII letter, or an alphabetic character above U+00A9) that is not a combining mark.
bool has_base_letter(const TextItem& item);
// A letter as above that lies in a right-to-left block.
bool is_rtl_letter(char32_t c);
// The character, normalised as extracted text is, equals `text`.
bool normalized_char_equals(char32_t c, std::string_view text);
// False for an empty text and for a run of three or more dots with only white space besides.
bool is_not_dot_leader(const TextItem& item);

}  // namespace pdf_kestrel
