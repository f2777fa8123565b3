#pragma once
// Maps read from a descendant CIDFont: its character collection's CID-to-Unicode
// map and the CID-to-glyph map of an embedded CID-keyed CFF program.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "fonts/cid_cmap.h"
#include "fonts/code_map.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// From /CIDSystemInfo's /Ordering string (GB1, CNS1, Japan1, Korea1); nothing otherwise.
std::optional<ToUnicodeMap> cid_system_info_code_map(const Object& cid_font);
// The same map, shared through the document's collection maps.
std::shared_ptr<const ToUnicodeMap> cid_system_info_code_map(const Object& cid_font, CollectionMaps& collections);
// The /Ordering text of the font's /CIDSystemInfo.
std::optional<std::string> cid_system_info_ordering(const Object& cid_font);

// CID to glyph index for glyphs first..end-1 of a CID-keyed CFF program; empty for other programs.
std::unordered_map<std::uint16_t, std::uint16_t> cff_cid_glyph_map(std::span<const std::uint8_t> program,
                                                                   std::uint16_t first_glyph,
                                                                   std::uint16_t end_glyph);

}  // namespace pdf_kestrel
