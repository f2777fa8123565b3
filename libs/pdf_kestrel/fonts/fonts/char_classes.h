#pragma once
// Character classes that the text extraction meets; the CJK and right-to-left blocks are
// the core's.

#include <string_view>

#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

// Font resource names with a C0_ or C2_ prefix (case-sensitive).
constexpr bool is_c0_c2_font_name(std::string_view name) {
  return name.size() >= 3 && name[0] == 'C' && (name[1] == '0' || name[1] == '2') && name[2] == '_';
}

}  // namespace pdf_kestrel
