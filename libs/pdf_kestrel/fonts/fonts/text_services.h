#pragma once
// Small text services of the decoders: plausibility of a reading, glyph-text
// appending, byte fallbacks, symbol remaps and the per-map byte decoders.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/code_map.h"
#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

struct TextPlausibility {
  std::int32_t short_word_hits = 0;
  std::int32_t long_word_hits = 0;
  std::int32_t letters = 0;
  std::int32_t base_score = 0;
};

// How much a text looks like real (English or CJK) text.
TextPlausibility fonts_text_plausibility_stats(std::string_view text);
std::int32_t fonts_text_plausibility_score(std::string_view text);
std::int32_t plausibility_score_of(const TextPlausibility& s);

// Windows-1252 for its 27 defined bytes 80..9F when `plain`, else Latin-1.
char32_t cp1252_byte_to_char(std::uint8_t b, bool plain);
std::string bytes_as_cp1252_text(std::span<const std::uint8_t> bytes, bool plain);
std::string hex_bytes_upper(std::span<const std::uint8_t> bytes);

struct SymbolRemap {
  std::string text;
  bool changed = false;
};
SymbolRemap remap_symbol_private_use(std::string_view text);
std::string remap_tex_maths_symbols(std::string_view text);

struct FallbackEntry {
  std::optional<std::string> text;
  bool miss = false;
};
std::vector<FallbackEntry> decode_bytes_with_fallbacks(std::span<const std::uint8_t> bytes, const ToUnicodeMap& primary,
                                                       const ToUnicodeMap* extra, const ToUnicodeMap* tertiary);

}  // namespace pdf_kestrel
