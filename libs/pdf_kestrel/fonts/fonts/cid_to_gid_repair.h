#pragma once
// From a parsed ToUnicode map to a font's code maps. Composite TrueType fonts
// often carry a ToUnicode map keyed by other numbers than the codes the page
// shows: glyph ids behind a CIDToGIDMap, or the CIDs of the full font while
// the subset numbers its glyphs 1, 2, 3... A repaired map is built beside the
// parsed one; the collection or fallback map becomes the third reading.

#include <cstdint>
#include <optional>

#include "fonts/code_map.h"
#include "fonts/control_codes.h"
#include "fonts/font_tables.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// The document pre-pass and the per-page builder differ only in these.
inline constexpr CodeMapOptions kPrepassCodeMapOptions{false, true, 1};
inline constexpr CodeMapOptions kPageCodeMapOptions{true, true, 0};

// `object_number` only names the map in messages. `styles`, when given, gains the style facts
// of the program the repair loads (FontRepairContext).
FontCodeMaps repair_cid_to_gid(ToUnicodeMap parsed, const Object& font, const Document& document,
                               std::uint32_t object_number, CodeMapOptions options,
                               CollectionMaps* collections = nullptr, ProgramStyles* styles = nullptr);

std::optional<ToUnicodeMap> repair_subset_code_map(const ToUnicodeMap& parsed, FontRepairContext& context,
                                                   std::uint32_t object_number);

}  // namespace pdf_kestrel
