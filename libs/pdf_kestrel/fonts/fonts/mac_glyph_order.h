#pragma once
// A code map for embedded TrueType programs that carry neither a cmap nor
// glyph names but whose glyphs sit in the standard Macintosh order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fonts/code_map.h"

namespace pdf_kestrel {

// The 258 glyph names that a version 1.0 post table implies, by glyph id.
const std::array<std::string_view, 258>& standard_macintosh_glyph_names();

// Keyed by glyph id; nothing unless the program's widths look like that order.
std::optional<ToUnicodeMap> macintosh_glyph_order_code_map(std::span<const std::uint8_t> program);

}  // namespace pdf_kestrel
