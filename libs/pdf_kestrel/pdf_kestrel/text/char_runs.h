#pragma once
// Filters, counters and parses over the characters of a text: control characters dropped,
// the leader dots at its end, decimal numbers and camel-case words.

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

// The dots of the trailing run of '.' and U+0020 (the blanks are passed over uncounted).
std::size_t trailing_leader_dot_count(std::string_view text);

}  // namespace pdf_kestrel
