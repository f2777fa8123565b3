#pragma once
// Weight and style read from a font's PostScript name ('ABCDEF+Helvetica-BoldOblique',
// 'ArialMT', 'GothicSans-W6'), for fonts whose descriptor says nothing usable.
//
// A weight word that is the first word of the name (usually the family, which may
// be a word such as "Black" or "Book") does not count, and inside the family part
// only upper-case tags, digits and style words ("It", "Condensed", ...) may follow
// a weight word.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kestrel::lists {

// The weight on the 100-900 scale that the name states, or nothing.
std::optional<std::uint16_t> font_weight_from_name(std::string_view name);
bool is_bold_font_name(std::string_view name);
bool is_italic_font_name(std::string_view name);

}  // namespace pdf_kestrel::lists
