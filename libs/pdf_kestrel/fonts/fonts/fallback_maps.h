#pragma once
// What the code-map builders fall back on when a font's ToUnicode map is
// missing or unusable: small readers of font dictionaries (descendant font,
// embedded program, CIDToGIDMap, /W) and one fallback map per font, from its
// embedded TrueType program or its character collection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fonts/code_map.h"
#include "fonts/embedded_programs.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

bool is_stream_object(const Object& o);

// /Subtype when it is a name written directly.
std::optional<std::string> font_subtype_name(const Object& font);
std::optional<Object> first_descendant_font(const Object& type0_font, const Document& document);
// The descendant of an Identity-H or Identity-V font only.
std::optional<Object> identity_descendant_font(const Object& type0_font, const Document& document);
// /FontFile2, else /FontFile3, of the font's descriptor; a /FontFile2 reference that leads nowhere ends the search.
std::optional<Object> descriptor_program_stream(const Object& font, const Document& document);
std::optional<Object> font_program_stream(const Object& font, const Document& document);
// The program bytes of a font, without a size limit. With `styles`, a program read whole gives
// its style facts there too, so that the style read does not inflate it again.
std::optional<Bytes> font_program_of(const Object& font, const Document& document, ProgramStyles* styles = nullptr);

// /CIDToGIDMap as glyph ids when it is a stream that decodes to at least two bytes.
std::optional<std::vector<std::uint16_t>> cid_to_gid_table(const Object& descendant, const Document& document);
std::vector<std::uint16_t> be_u16_values(std::span<const std::uint8_t> bytes);

// Whether the median CID that a direct /W array lists is at least 65 ("A").
bool w_cids_look_like_unicode(const Object& descendant);

// Glyph id to text through the program's cmap and glyph names.
std::optional<ToUnicodeMap> truetype_gid_code_map(std::span<const std::uint8_t> program);
// The glyph-id map rekeyed by CID.
std::optional<ToUnicodeMap> remap_by_cid_to_gid(const ToUnicodeMap& gid_map, std::span<const std::uint16_t> table);
// CID to text through the program's cmap and glyph names, the glyph of each CID being the one
// the descendant's /CIDToGIDMap stream names, else the CID itself.
std::optional<ToUnicodeMap> truetype_cid_code_map(std::span<const std::uint8_t> program, const Object& descendant,
                                                  const Document& document);

std::optional<ToUnicodeMap> fallback_code_maps(const Object& font, const Document& document,
                                               const std::optional<Bytes>& program);
std::optional<ToUnicodeMap> type0_fallback_code_map(const Object& font, const Document& document,
                                                    ProgramStyles* styles = nullptr);
std::optional<ToUnicodeMap> simple_font_fallback_code_map(const Object& font, const Document& document,
                                                          ProgramStyles* styles = nullptr);

}  // namespace pdf_kestrel
