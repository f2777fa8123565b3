/*
 * Turns the font dictionaries of a page into tables keyed by resource name, which decode_text
 * reads through a FontContext. Each font gives its encoding, subtype, base name, an object number
 * and, where one can be built, a code map. That map comes from a predefined CMap when the font has
 * no ToUnicode stream, and otherwise from the stream, parsed alone or, with a document, built
 * together with the font's dictionary. A stream that the document maps already hold is not read
 * again: the object number recorded for the font still leads to it.
 */
#include "fonts/page_fonts.h"

#include "fonts/cid_cmap.h"
#include "fonts/cid_font.h"
#include "fonts/document_code_maps.h"
#include "fonts/fallback_maps.h"
#include "fonts/tounicode_cmap.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {

// The context holds the addresses of this object's tables, so this object must outlive it.
FontContext PageFontContext::view(const DocumentCodeMaps* document_maps, const SimpleFontTables* tables) const {
  return {document_maps, &font_object_ids, &page_maps, tables, &encodings, &widths, &type0};
}

std::optional<FontCodeMaps> tounicode_code_maps(const Object& font) {
  auto tu = dict_get(font, "/ToUnicode");
  if (!tu) return std::nullopt;
  bool stream = false;
  // A throw while the object is examined counts as having no map, so that one damaged font does
  // not stop the page.
  try {
    stream = tu->isStream();
  } catch (...) {
    return std::nullopt;
  }
  if (!stream) return std::nullopt;
  const auto content = decode_stream(*tu, kToUnicodeStreamCap);
  if (!content) return std::nullopt;
  auto map = parse_tounicode_cmap(content->bytes);
  if (!map) return std::nullopt;
  return FontCodeMaps{std::move(*map), std::nullopt, std::nullopt};
}

bool has_tounicode_stream(const Object& font) {
  auto l = dict_lookup(font, "/ToUnicode");
  return l && is_stream_object(l->value);
}

namespace {

// A composite font that names a predefined CMap other than Identity and has no ToUnicode: its
// codes read through the CMap and the character collection (of its CIDFont, else of the
// CMap's name), which the reader's own encoding cannot do.
std::optional<FontCodeMaps> predefined_cmap_maps(const Object& font) {
  // A name in /ToUnicode is no stream, so a font with /Identity-H there still goes on to its CMap.
  if (has_tounicode_stream(font)) return std::nullopt;
  if (dict_get(font, "/Subtype").and_then(as_name) != "Type0") return std::nullopt;
  const auto encoding = dict_get(font, "/Encoding").and_then(as_name);
  if (!encoding) return std::nullopt;
  const std::string cmap = utf8_lossy(*encoding);
  std::optional<std::string> ordering;
  if (auto descendants = dict_get(font, "/DescendantFonts").and_then(as_array); descendants && !descendants->empty())
    ordering = cid_system_info_ordering(descendants->front());
  // Identity does not say which characters the CIDs stand for, so it is treated like a missing
  // ordering.
  if (!ordering || ordering == "Identity") ordering = ordering_of_cmap_name(cmap);
  if (!ordering) return std::nullopt;
  auto map = predefined_cmap_code_map(cmap, *ordering);
  if (!map) return std::nullopt;
  return FontCodeMaps{SharedCodeMap(std::move(map)), std::nullopt, std::nullopt};
}

// The page-level builder for a font whose ToUnicode stream the pre-pass did not reach.
std::optional<FontCodeMaps> page_code_maps(const Object& font, const PageFontSources& sources,
                                           std::optional<std::uint32_t> tounicode_number) {
  if (auto maps = predefined_cmap_maps(font)) return maps;
  if (!sources.document) return tounicode_code_maps(font);
  // Nothing here means that the map is already built, not that reading failed; the caller then
  // leaves the font without a page map.
  if (tounicode_number && sources.document_maps && sources.document_maps->contains(*tounicode_number))
    return std::nullopt;
  auto tu = dict_get(font, "/ToUnicode");
  if (!tu) return std::nullopt;
  const auto content = decode_stream(*tu, kToUnicodeStreamCap);
  if (!content) return std::nullopt;
  // A stream with no known object number passes 0, which PDF never gives to an object in use.
  return build_font_code_maps(content->bytes, font, *sources.document, tounicode_number.value_or(0));
}

}  // namespace

PageFontContext build_page_font_context(const std::map<std::string, Object>& page_fonts,
                                        const PageFontSources& sources) {
  PageFontContext ctx;
  for (const auto& [raw_name, font] : page_fonts) {
    // Names that read the same share one entry; the later font replaces the earlier.
    const std::string name = utf8_lossy(raw_name);
    if (auto enc = font_encoding(font)) ctx.encodings[name] = font_encoding_decoder(std::move(*enc));
    else ctx.encodings.erase(name);
    if (auto subtype = dict_get(font, "/Subtype").and_then(as_name)) {
      const bool type0 = *subtype == "Type0";
      ctx.type0[name] = type0;
      // This entry carries only the code length; where a full width table is built later, it
      // replaces the entry.
      ctx.widths[name].two_byte_codes = type0;
    }
    if (auto base = dict_get(font, "/BaseFont").and_then(as_name)) ctx.base_fonts[name] = utf8_lossy(*base);
    std::optional<std::uint32_t> tounicode_number;
    if (auto l = dict_lookup(font, "/ToUnicode"); l && l->reference && l->target)
      tounicode_number = static_cast<std::uint32_t>(l->target->number);
    // The number of the ToUnicode object goes first, as the document maps are looked up by it; the
    // font program's number serves only when there is none.
    if (tounicode_number) ctx.font_object_ids[name] = *tounicode_number;
    else if (auto program = sources.document ? font_program_object_number(font, *sources.document) : std::nullopt)
      ctx.font_object_ids[name] = *program;
    else ctx.font_object_ids.erase(name);
    if (auto maps = page_code_maps(font, sources, tounicode_number)) ctx.page_maps[name] = std::move(*maps);
    else ctx.page_maps.erase(name);
  }
  return ctx;
}

}  // namespace pdf_kestrel
