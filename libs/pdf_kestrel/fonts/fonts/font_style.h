#pragma once
// A font's style word (weight, bold, italic, monospace) from its descriptor,
// its embedded program's OS/2, head and post tables (or a bare CFF program's
// name), and the words of its name.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "fonts/embedded_programs.h"
#include "fonts/font_tables.h"

namespace pdf_kestrel {

// The most of a program the style read decodes; a longer one gives no facts.
inline constexpr std::size_t kStyleProgramCap = 32u << 20;

FontStyleWord font_style_from_descriptor(const Document& document, const Object& font, FontProgramCache& cache);
FontStyleWord apply_font_name_style(FontStyleWord word, std::string_view name);
// 1 when the non-zero widths agree within max(0.2 %, 1) over at least 12 codes, 0 when they differ, else 2.
std::uint8_t is_monospace_by_widths(const FontWidths& widths);
// The facts a program's bytes give (face 0's tables, else a bare CFF program's first name).
FontStyleWord program_style_facts(std::span<const std::uint8_t> data);
// The facts of a program decoded without a cap, as the style read would find them, so a pass that
// decodes the program anyway spares that read; nothing when a capped decode could end otherwise.
std::optional<FontStyleWord> whole_program_style_facts(const DecodedStream& decoded);

}  // namespace pdf_kestrel
