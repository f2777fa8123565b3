#pragma once
// What a text or an item reads as: numbers and their separators, short words, bullets,
// letters, dot leaders.

#include <cstdint>
#include <string_view>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

bool has_digits_without_letters(std::string_view text);

// The trimmed text holds a digit and only digits and number separators ("3.14", "12/05").
bool is_numeric_text(std::string_view text);
bool is_number_separator(char32_t c);

// 1 to 4 letters once trimmed.
bool is_short_word(std::string_view text);
bool is_bullet_text(std::string_view text);
bool has_break_in_first_24_chars(std::string_view text);

// A numeric token holds a digit besides separators; a separator token is separators alone.
enum class NumberToken : std::uint8_t { None, Numeric, Separator };

NumberToken number_token(std::string_view text);

}  // namespace pdf_kestrel
