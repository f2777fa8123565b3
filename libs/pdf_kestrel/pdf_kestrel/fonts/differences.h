/*
 * Holds what a simple font's encoding dictionary says about its codes, sorted by what each glyph
 * name yields: one character, several, a glyph number or nothing usable. The parsing entry points
 * fill one EncodingDifferences, and the helpers below them classify single names or fold further
 * texts into its maps.
 */
#pragma once
// /Encoding dictionaries of simple fonts: base encoding and /Differences.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_kestrel/fonts/base_encodings.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

struct EncodingDifferences {
  std::vector<std::uint8_t> gid_codes;
  std::vector<std::pair<std::uint8_t, std::string>> gid_glyphs;
  // Names that give one character go here, so /ffi is stored as U+FB03, while /f_i goes to
  // code_texts as "fi".
  std::unordered_map<std::uint8_t, char32_t> code_chars;
  std::unordered_map<std::uint8_t, std::string> code_glyph_names;
  std::unordered_map<std::uint8_t, std::string> unmapped_names;
  std::set<std::uint8_t> named_codes;
  std::unordered_map<std::uint8_t, std::string> code_texts;
  BaseEncodingKind base_encoding = BaseEncodingKind::None;
};

std::optional<EncodingDifferences> read_font_differences(Object font);
std::optional<EncodingDifferences> apply_encoding_differences(Object encoding,
                                                              const std::optional<std::string>& base_font);

// "cid9" gives {true, 9} and "gid12" gives {false, 12}.
struct NumericGlyphName {
  bool is_cid = false;
  std::uint16_t number = 0;
  bool operator==(const NumericGlyphName&) const = default;
};
// "glyph12", "index3", "gid7", "cid9", "g5", "G5" (value at most 65535).
std::optional<NumericGlyphName> numeric_glyph_name(std::string_view name);

std::optional<char32_t> font_specific_glyph_char(std::string_view glyph, const std::optional<std::string>& base_font);

std::unordered_map<std::uint8_t, std::string> builtin_code_texts(
    const std::vector<std::pair<std::uint8_t, std::string>>& pairs, const std::set<std::uint8_t>& excluded,
    const std::optional<std::string>& base_font);

// A one-character text replaces the code's entry in code_texts, a longer one replaces its entry in
// code_chars, and an empty text is dropped.
void merge_code_texts(std::unordered_map<std::uint8_t, std::string> texts,
                      std::unordered_map<std::uint8_t, char32_t>& code_chars,
                      std::unordered_map<std::uint8_t, std::string>& code_texts);

// Lossy UTF-8 of a name's bytes (invalid sequences become U+FFFD).
std::string lossy_utf8(std::string_view bytes);

}  // namespace pdf_kestrel
