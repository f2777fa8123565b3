#pragma once
// Unicode text rules shared by value search/sort keys and note summaries.
// Input is UTF-8; a byte that does not start a valid sequence is treated as
// one character of its own, so malformed text is never cut mid-sequence and
// never rejected.
#include <cstddef>
#include <string>
#include <string_view>

namespace zentrova::store {

// Full Unicode default lower-casing (context-sensitive final sigma included).
std::string unicode_lower(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_white_space(std::string_view text);

// The first `count` Unicode scalar values of the text (all of it when shorter).
std::string_view first_scalars(std::string_view text, std::size_t count);

}  // namespace zentrova::store
