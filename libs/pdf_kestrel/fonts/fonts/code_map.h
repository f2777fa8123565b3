#pragma once
// ToUnicodeMap: a font's character codes to Unicode text, as every code-map
// source of the fonts library fills it and the text decoders read it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pdf_kestrel {

struct CodeRange {
  std::uint16_t first_code = 0;
  std::uint16_t last_code = 0;
  std::uint32_t first_code_point = 0;
};

struct ToUnicodeMap {
  std::vector<CodeRange> ranges;
  std::unordered_map<std::uint16_t, std::string> char_map;  // UTF-8 texts
  std::unordered_map<std::uint16_t, std::uint32_t> gap_map;
  bool passthrough = false;
  // 1: one byte per code; any other value: big-endian two-byte codes.
  std::uint8_t code_byte_length = 0;

  bool empty() const { return ranges.empty() && char_map.empty(); }
};

struct CodeLookup {
  enum class Kind : std::uint8_t { Mapped, ControlOnly, Unmapped };
  Kind kind = Kind::Unmapped;
  std::string text;  // only for Mapped

  bool mapped() const { return kind == Kind::Mapped; }
  // A Mapped text that is not empty and holds no U+FFFD.
  bool real_text() const;
};

std::optional<std::string> code_map_lookup(const ToUnicodeMap& map, std::uint16_t code);

// The same answer without a copy: the char_map text, or the range character.
struct CodeTextRef {
  const std::string* text = nullptr;  // a char_map entry
  bool from_range = false;            // else, when set, the character of a covering range
  char32_t range_char = 0;
  bool found() const { return text != nullptr || from_range; }
};
CodeTextRef code_map_lookup_ref(const ToUnicodeMap& map, std::uint16_t code);
CodeLookup code_map_lookup_text(const ToUnicodeMap& map, std::uint16_t code);
std::optional<std::uint32_t> code_map_gap_lookup(const ToUnicodeMap& map, std::uint16_t code);

bool is_control_only_text(std::string_view text);

// Sorts the ranges and infers the codes of short gaps between runs of letters or digits.
void fill_code_map_gaps(ToUnicodeMap& map);

// The base with the overlay's entries over it, finished.
ToUnicodeMap merge_tounicode_maps(ToUnicodeMap base, ToUnicodeMap overlay);

// U+FFFE between the characters of a multi-character glyph text that holds a
// right-to-left character, so the bidi reordering keeps the glyph together.
void push_glyph_text(std::string& out, std::string_view glyph_text);

struct MapDecodeResult {
  std::string text;
  std::uint64_t emitted = 0;
  std::uint32_t codes = 0;
  std::uint32_t gap_codes = 0;
  std::uint32_t misses = 0;
};
MapDecodeResult decode_bytes_with_code_map(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes);
MapDecodeResult decode_bytes_with_code_map_marked(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes);

// Empty when more than half of the codes are unmapped.
std::string decode_with_code_map(const ToUnicodeMap& map, std::span<const std::uint8_t> bytes);

std::vector<std::pair<std::uint16_t, std::uint16_t>> covered_code_intervals(const ToUnicodeMap& map);
ToUnicodeMap renumber_codes_sequentially(const ToUnicodeMap& map);
std::vector<std::uint16_t> codes_mapped_to_controls(const ToUnicodeMap& map);
void fill_codes_from_map(ToUnicodeMap& target, std::span<const std::uint16_t> codes, const ToUnicodeMap& source);

enum class CaseClass : std::uint8_t { Digit = 0, Upper = 1, Lower = 2, None = 255 };
struct CharCaseClass {
  CaseClass cls = CaseClass::None;
  std::uint8_t block = 0;
  bool operator==(const CharCaseClass&) const = default;
};
CharCaseClass char_case_class(char32_t c);

}  // namespace pdf_kestrel
