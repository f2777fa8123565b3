#pragma once
// Code maps from embedded TrueType and OpenType programs: the cmap read
// backwards (glyph to character), glyph texts with the post and CFF names,
// the one-byte map of a simple TrueType font, and the test of whether a
// program draws a map's text with the glyph of the same number.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/code_map.h"
#include "fonts/font_program.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// The cap under which the program agreement test loads a program.
inline constexpr std::size_t kProgramAgreementCap = 8'388'608;

// Decoded content, else the raw bytes; nothing when a limit is given and the
// content (or the raw bytes, when decoding fails) exceeds it.
std::optional<Bytes> font_program_bytes(Object stream, std::optional<std::size_t> limit = std::nullopt);
// The same from the stream's decoding under that limit, already made.
std::optional<Bytes> font_program_bytes(Object stream, std::optional<DecodedStream> decoded,
                                        std::optional<std::size_t> limit);

using ReverseCharMap = std::unordered_map<std::uint16_t, char32_t>;
using GlyphTextTable = std::unordered_map<std::uint16_t, std::string>;

// Glyph to the first character a Unicode subtable gives it, subtables in the program's order.
ReverseCharMap truetype_cmap_reverse_map(const FontProgram& program);
// The glyph's character unless it is private-use; else the glyph name's text; else the private-use character.
std::optional<std::string> glyph_text(const FontProgram& program, const ReverseCharMap& reverse, std::uint16_t glyph);
std::optional<GlyphTextTable> glyph_text_table(const FontProgram& program);
// Whether the program's cmap or glyph names give any glyph a text.
bool font_program_has_char_map(std::span<const std::uint8_t> program);

// Codes 32..255 through the Mac Roman, else Windows Symbol, else Windows Unicode subtable.
std::optional<ToUnicodeMap> simple_truetype_code_map(std::span<const std::uint8_t> program);

// One character of U+F000..U+F0FF becomes the character 0xF000 lower.
std::string fold_symbol_private_use(std::string_view text);

// Characters under which a text is sought in a cmap: itself when one
// character, else the ligatures U+FB00..U+FB06 that normalise to it.
std::vector<char32_t> candidate_chars_for_text(std::string_view text);
bool glyph_name_matches_text(std::string_view name, std::string_view text);
// Some candidate is drawn with glyph `code` by the first Unicode subtable that maps it.
bool program_maps_char_to_code(std::span<const char32_t> chars, const FontProgram& program, std::uint16_t code);
// The program draws the map's text for the code with the glyph of that number.
bool code_confirmed_by_program(const FontProgram& program, const ToUnicodeMap& map, std::uint16_t code);

// Tries the codes of the ranges in order, skipping code 0 (the missing glyph)
// and codes at or above the glyph count; stops at the first code `test` holds
// for and answers whether one did.
bool any_code_with_a_glyph(std::span<const std::pair<std::uint16_t, std::uint16_t>> ranges, std::uint32_t glyph_count,
                           const std::function<bool(std::uint16_t)>& test);

enum class ProgramAgreement : std::uint8_t { FirstHigher, SecondHigher, Tie };
// Which map the program confirms more often, over the first 1024 testable codes of each.
ProgramAgreement compare_program_agreement(const std::optional<Bytes>& program, const ToUnicodeMap& a,
                                           const ToUnicodeMap& b);

}  // namespace pdf_kestrel
