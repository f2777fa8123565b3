/*
 * Builds the callbacks through which the page classifier consults the font layer: one turns a
 * ToUnicode stream into a decoder for shown strings, the other tells whether a composite font's
 * descendant can be read back to characters.
 */
#include "pdf_kestrel/detector/font_services.h"

#include <memory>

#include "fonts/code_map.h"
#include "fonts/fallback_maps.h"
#include "fonts/font_program.h"
#include "fonts/tounicode_cmap.h"
#include "fonts/truetype_maps.h"
#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/fonts/font_dicts.h"

namespace pdf_kestrel {

namespace {

// A decoded FontFile2 program with a Unicode (or symbol) cmap subtable that maps some character.
bool truetype_has_unicode_cmap(const FontProgram& program) {
  // Glyph 0 is the missing glyph, so codes that lead there do not count. The callback returns
  // false at the first other glyph.
  bool mapped = false;
  for_each_program_cmap_code(program, is_unicode_or_symbol_subtable, [&](std::uint32_t, std::uint16_t glyph) {
    mapped = glyph != 0;
    return !mapped;
  });
  return mapped;
}

}  // namespace

DetectorFontServices detector_font_services() {
  DetectorFontServices services;
  services.tounicode_decoder = [](ByteView cmap, bool fill_gaps) -> std::optional<DetectorFontServices::TextDecoder> {
    auto map = parse_tounicode_cmap(cmap);
    if (!map) return std::nullopt;
    if (fill_gaps) fill_code_map_gaps(*map);
    // Copies of the decoder share this map, which lives as long as the last of them.
    auto shared = std::make_shared<const ToUnicodeMap>(std::move(*map));
    return [shared](ByteView bytes) { return decode_bytes_with_code_map(*shared, bytes).text; };
  };
  services.descendant_decodable = [](const Document& document, Object descendant) {
    // The widths are checked first, so a font program is decoded only when they do not settle the
    // question.
    if (w_cids_look_like_unicode(descendant)) return true;
    auto descriptor = dict_get(descendant, "/FontDescriptor");
    if (!descriptor || !is_dict(*descriptor)) return false;
    auto file = dict_get(*descriptor, "/FontFile2");
    if (!file) return false;
    auto program_bytes = font_program_bytes(*file, kProgramAgreementCap);
    if (!program_bytes) return false;
    if (auto program = FontProgram::parse_in_place(*program_bytes); program && truetype_has_unicode_cmap(*program)) return true;
    // Without a usable cmap both conditions are needed.
    return cid_to_gid_map_is_identity(descendant, document) && font_program_has_char_map(*program_bytes);
  };
  return services;
}

}  // namespace pdf_kestrel
