#pragma once
// ToUnicode CMap text to a ToUnicodeMap: a forgiving, keyword-driven reader
// that skips what it cannot read instead of failing the whole map.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fonts/code_map.h"

namespace pdf_kestrel {

// Nothing when the text yields no entry.
std::optional<ToUnicodeMap> parse_tounicode_cmap(std::span<const std::uint8_t> bytes);

// Trimmed, optional "+", hexadecimal, at most FFFF.
std::optional<std::uint16_t> parse_hex_code(std::u32string_view text);
// The text between "<" and ">" of a destination.
std::optional<std::u32string> decode_hex_destination(std::u32string_view text);

// Helpers shared with the CID CMap reader.
namespace cmap_text {
std::u32string_view trim(std::u32string_view s);
std::size_t find_from(std::u32string_view text, std::u32string_view what, std::size_t from);
// Width in bytes of the last hexadecimal string of the code space section, if any.
std::optional<std::size_t> codespace_width(std::u32string_view text);
std::size_t utf8_length(std::u32string_view s);

// Walks the text of one section, between its begin and end keywords.
struct SectionCursor {
  std::u32string_view text;
  std::size_t pos;
  std::size_t end;

  void skip_space();
  bool at_end() const { return pos >= end; }
  char32_t peek() const { return text[pos]; }
  // After "<": the characters up to ">" or the end of the section.
  std::u32string_view token();
  // White space, then "<" and its token; nothing when another character or the end comes first.
  std::optional<std::u32string_view> open_token();
  std::u32string_view until_space();
  void skip_past_bracket();
};

// Calls read(cursor) for each section from `begin` to the next `end_kw`
// while `more()` holds; a begin keyword without its end stops the walk.
template <class Read, class More>
void for_each_section(std::u32string_view text, std::u32string_view begin, std::u32string_view end_kw,
                      bool resume_after_end, Read read, More more) {
  std::size_t pos = 0;
  while (more()) {
    const std::size_t b = find_from(text, begin, pos);
    if (b == std::u32string_view::npos) return;
    const std::size_t e = find_from(text, end_kw, b + begin.size());
    if (e == std::u32string_view::npos) return;
    read(SectionCursor{text, b + begin.size(), e});
    pos = resume_after_end ? e + end_kw.size() : e;
  }
}
}  // namespace cmap_text

}  // namespace pdf_kestrel
