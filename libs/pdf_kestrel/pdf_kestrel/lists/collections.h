#pragma once
// Character collections and tests that more than one stage reads text by: the strong
// directions and the characters of right-to-left text, and the letter-or-digit test.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pdf_kestrel::lists {

// A character with the position it came from; no source marks a character the bidi code inserted.
struct BidiEntry {
  std::optional<std::uint64_t> source;
  char32_t ch = 0;
  bool operator==(const BidiEntry&) const = default;
};

// The glue marker that keeps a glyph's characters together during reordering.
inline constexpr char32_t kGlueMarker = 0xFFFE;

// True for bidi classes R and AL, false for L; other classes and the glue marker yield nothing.
std::vector<bool> strong_directions(std::span<const char32_t> chars);
// One entry per character of the text, without a source.
std::vector<BidiEntry> chars_to_bidi_entries(std::string_view text);

// ASCII letters and digits, and characters that are Alphabetic or of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

}  // namespace pdf_kestrel::lists
