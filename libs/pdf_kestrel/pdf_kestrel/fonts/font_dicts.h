#pragma once
// What the font and extraction code reads of font dictionaries: the encoding name, CID
// widths, two-byte fonts, the standard encodings' tables, the CIDToGIDMap and the
// monospace test of width tables.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// /Encoding of a font when it is a name (bytes without the slash).
std::optional<std::string> font_encoding_name(const Document& document, Object font);

// Font resource name -> whether its /Subtype is Type0; fonts without a name /Subtype are left out.
std::map<std::string, bool> collect_two_byte_font_flags(const std::map<std::string, Object>& page_fonts);

// /CIDToGIDMap absent or the name Identity (directly or through a reference).
bool cid_to_gid_map_is_identity(Object font, const Document& document);

// 1 monospace, 0 proportional, 2 undecided: over the non-zero widths of a font's width table.
std::uint8_t is_monospace_by_widths(const std::unordered_map<std::uint16_t, std::uint16_t>& widths);

}  // namespace pdf_kestrel
