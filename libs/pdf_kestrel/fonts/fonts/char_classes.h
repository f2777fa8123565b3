#pragma once
// Character classes that the text extraction meets.

#include <string_view>

namespace pdf_kestrel {

// Font resource names with a C0_ or C2_ prefix (case-sensitive).
constexpr bool is_c0_c2_font_name(std::string_view name) {
  return name.size() >= 3 && name[0] == 'C' && (name[1] == '0' || name[1] == '2') && name[2] == '_';
}

constexpr bool is_cjk_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

constexpr bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x085F) || (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

}  // namespace pdf_kestrel
