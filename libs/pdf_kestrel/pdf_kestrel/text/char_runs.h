#pragma once
// Filters, counters and parses over the characters of a text: the characters kept of a
// class, the runs at its start and end, decimal numbers and camel-case words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kestrel {

// The words of a camel-case word ("camelCase" gives "camel" and "Case").
std::vector<std::string_view> split_camel_case(std::string_view word);

// Not empty, and ASCII digits only.
bool all_ascii_digits(std::string_view text);

// A decimal u32 with an optional leading '+'; a lone sign, another character or an overflow
// gives nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Filters; each builds a new text from part of the characters of its input.
// Characters below U+0020 other than TAB, LF and CR dropped; DEL and the C1 controls remain.
std::string strip_control_chars(std::string_view text);

// Every U+0020 dropped; TAB and the other white space remain.
std::string remove_blanks(std::string_view text);

// TAB, LF, FF, CR and U+0020 dropped; U+000B and U+00A0 remain.
std::string remove_ascii_white_space(std::string_view text);

// The letters in order: ASCII letters and, from U+00AA up, Alphabetic characters.
std::string letters_only(std::string_view text);

// The run of ASCII digits at the start.
std::string_view leading_ascii_digits(std::string_view text);

// The run at the start of ASCII letters and digits and, from U+00AA up, Alphabetic and
// numeric (Nd, Nl, No) characters.
std::string_view leading_alphanumerics(std::string_view text);

// Counters over the end of a text, in characters.
std::size_t trailing_ascii_digit_count(std::string_view text);
std::size_t trailing_dot_count(std::string_view text);

// The dots of the trailing run of '.' and U+0020 (the blanks are passed over uncounted).
std::size_t trailing_leader_dot_count(std::string_view text);

}  // namespace pdf_kestrel
