/*
 * Reads two things from a descendant CIDFont: the ordering that picks its collection's CID-to-text
 * map, and the CID of each glyph in an embedded CID-keyed program, through FreeType. Anything
 * missing or of the wrong type gives an empty result, not an error.
 */
#include "fonts/cid_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H

#include "fonts/cid_cmap.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {

std::optional<std::string> cid_system_info_ordering(const Object& cid_font) {
  const auto info = dict_get(cid_font, "/CIDSystemInfo");
  if (!info || !is_dict(*info)) return std::nullopt;
  const auto ordering = dict_get(dict_of(*info), "/Ordering");
  if (!ordering) return std::nullopt;
  // /Ordering has to be a string; a name such as /Japan1 gives nothing.
  const auto bytes = as_string_bytes(*ordering);
  if (!bytes) return std::nullopt;
  return utf8_lossy(as_text(*bytes));
}

std::optional<ToUnicodeMap> cid_system_info_code_map(const Object& cid_font) {
  const auto ordering = cid_system_info_ordering(cid_font);
  if (!ordering) return std::nullopt;
  return collection_code_map(*ordering);
}

std::shared_ptr<const ToUnicodeMap> cid_system_info_code_map(const Object& cid_font, CollectionMaps& collections) {
  const auto ordering = cid_system_info_ordering(cid_font);
  if (!ordering) return nullptr;
  return collections.collection(*ordering);
}

std::unordered_map<std::uint16_t, std::uint16_t> cff_cid_glyph_map(std::span<const std::uint8_t> program,
                                                                   std::uint16_t first_glyph,
                                                                   std::uint16_t end_glyph) {
  std::unordered_map<std::uint16_t, std::uint16_t> out;
  if (program.empty()) return out;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return out;
  FT_Face face = nullptr;
  // The face reads straight from the program's bytes without copying them, so they must stay in
  // place until FT_Done_Face.
  if (FT_New_Memory_Face(lib, program.data(), static_cast<FT_Long>(program.size()), 0, &face) == 0) {
    FT_Bool cid_keyed = 0;
    // Programs that are not CID-keyed have no CIDs to report and leave the map empty.
    if (FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed) == 0 && cid_keyed) {
      for (std::uint32_t g = first_glyph; g < end_glyph; ++g) {
        FT_UInt cid = 0;
        // A glyph that FreeType gives no CID for is skipped. When two glyphs report the same CID,
        // the higher glyph index stays.
        if (FT_Get_CID_From_Glyph_Index(face, g, &cid) == 0)
          out.insert_or_assign(static_cast<std::uint16_t>(cid), static_cast<std::uint16_t>(g));
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

}  // namespace pdf_kestrel
