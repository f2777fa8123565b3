#pragma once
// Object utilities shared by the font and extraction code. Each follows at
// most one indirect reference and never throws.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

bool is_reference(Object object);
bool is_stream(Object object);
// The target of a reference; nothing for a direct value or a missing target.
std::optional<Object> resolve_once(const Document& document, Object object);
std::optional<Object> deref_dict(const Document& document, Object object);
std::optional<Object> deref_array(const Document& document, Object object);
// Content decoded by its filters, or the raw content when decoding fails.
std::optional<Bytes> load_stream_content(const Document& document, ObjectId id);
// /Encoding of a font when it is a name (bytes without the slash).
std::optional<std::string> font_encoding_name(const Document& document, Object font);

// Stores one element of a CIDFont /W list; false once 65536 widths are stored (stop reading /W).
bool store_cid_width_entry(std::unordered_map<std::uint16_t, std::uint16_t>& widths, std::uint16_t cid, Object width,
                           std::uint64_t& stored);

// Font resource name -> whether its /Subtype is Type0; fonts without a name /Subtype are left out.
std::map<std::string, bool> collect_two_byte_font_flags(const std::map<std::string, Object>& page_fonts);

using StandardEncodingTable = std::array<std::int32_t, 256>;
// Code point per byte under a named standard encoding, -1 where undefined; built once per name.
const StandardEncodingTable& standard_fallback_font(const std::string& encoding_name);

// /CIDToGIDMap absent or the name Identity (directly or through a reference).
bool cid_to_gid_map_is_identity(Object font, const Document& document);

// Bytes a content stream may decode to before the page is treated as over budget.
inline constexpr std::size_t kStreamContentCap = 67'108'864;

}  // namespace pdf_kestrel
