#pragma once
// Decoding one shown string with a font's code maps, with the per-font choice
// between competing maps and the per-run statistics of codes that fail.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/font_tables.h"
#include "fonts/text_services.h"

namespace pdf_kestrel {

struct FontRunStats {
  std::shared_ptr<const std::string> font;
  std::uint32_t codes = 0;
  std::uint32_t gap_codes = 0;
  std::uint32_t misses = 0;
};

struct MapChoice {
  std::string primary_text;
  std::string secondary_text;
  std::uint64_t total_bytes = 0;
  std::uint8_t state = 2;  // 0 primary, 1 secondary, 2 undecided
};

// Which font a remembered map choice belongs to: its object number, or, for
// a font without one, its resource name, so such fonts do not share a choice.
struct MapChoiceKey {
  std::optional<std::uint32_t> object_number;
  std::string resource_name;
};

struct FontDecodeState {
  std::vector<FontRunStats> run_stats;
  std::unordered_map<std::uint32_t, MapChoice> map_choices;
  std::unordered_map<std::string, MapChoice> named_map_choices;
  std::shared_ptr<const std::string> last_font_name;
};

struct CodeMapsDecodeContext {
  std::span<const std::uint8_t> bytes;
  std::string_view font_name;     // resource name
  std::string_view display_name;  // base font name when given, else the resource name
  bool one_byte_font = false;
  bool two_byte_font = false;
  bool plain = true;
  const SimpleFontTable* table = nullptr;
  const FontObjectIds* font_object_ids = nullptr;
  // The font's object when it was found already; else it is looked up in `font_object_ids`.
  std::optional<std::uint32_t> object_number;
  FontDecodeState* state = nullptr;
};

std::optional<std::string> decode_with_code_maps(const CodeMapsDecodeContext& ctx, const FontCodeMaps& maps);

bool shows_as_space(const SimpleFontTable* table, std::uint8_t code, std::string_view glyph_text);
std::uint8_t remembered_map_choice(const FontDecodeState& state, const MapChoiceKey& key);
void record_font_run_stats(FontDecodeState& state, std::string_view font, std::uint32_t codes, std::uint32_t gap_codes,
                           std::uint32_t misses);
bool is_trivial_code_text(std::uint8_t code, std::string_view text);
std::string finish_map_decode(const MapDecodeResult& result, const ToUnicodeMap& map,
                              std::span<const std::uint8_t> bytes);

}  // namespace pdf_kestrel
