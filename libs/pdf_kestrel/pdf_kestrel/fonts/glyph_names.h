#pragma once
// Glyph names to Unicode by the Adobe Glyph List rules, plus the ligature,
// "uniXXXX" and "uXXXX[XX]" name forms.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pdf_kestrel {

// Text the glyph stands for; ligature names ("f_f_i") give several characters.
std::optional<std::string> glyph_name_to_unicode(std::string_view name);
// One character; "f_f_i" gives U+FB03 here.
std::optional<char32_t> glyph_name_to_char(std::string_view name);
// Number of entries of the process-wide glyph list.
std::size_t glyph_list_size();

void append_utf8(std::string& out, char32_t cp);

}  // namespace pdf_kestrel
