#pragma once
// Width tables of a page's fonts: /Widths of simple fonts, DW and /W of
// composite fonts, and for standard fonts without widths the AFM metrics of
// the standard 14 fonts through the font's encoding; the measuring of shown
// strings with a table.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fonts/embedded_programs.h"
#include "fonts/font_tables.h"
#include "pdf_kestrel/fonts/base_encodings.h"

namespace pdf_kestrel {

struct StandardWidth {
  std::uint32_t code_point;
  std::uint16_t width;
};
using StandardWidthTable = std::span<const StandardWidth>;

// The standard width table a font name chooses (subset prefix dropped, case ignored).
std::optional<StandardWidthTable> standard_font_metrics(std::string_view font_name);
std::optional<std::uint16_t> standard_char_width(std::string_view font_name, char32_t code_point);
// Sum of the standard widths of the text's characters, 500 for a character without one, saturating.
std::uint16_t sum_char_widths(std::string_view text, std::string_view font_name);

// Advance in text space before horizontal scaling.
float measure_string_width(std::span<const std::uint8_t> bytes, const FontWidths& widths, float font_size,
                           float char_spacing, float word_spacing);

std::optional<FontWidths> read_simple_font_widths(const Document& document, const Object& font);
std::optional<FontWidths> read_cid_font_widths(const Document& document, const Object& font);

// Symbol or ZapfDingbats for those standard fonts unless another encoding is named; else None.
BaseEncodingKind implicit_symbolic_encoding(const Document& document, const Object& font);

// `fonts`: resource name (without the slash) to font dictionary, visited in name order.
FontWidthTables build_font_width_tables(const Document& document, const std::map<std::string, Object>& fonts,
                                        FontProgramCache& cache);

}  // namespace pdf_kestrel
