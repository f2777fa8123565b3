/*
 * Classifies characters by their Unicode properties through ICU and turns UTF-8 text into bidi
 * entries, with no state between calls.
 */
#include "pdf_kestrel/lists/collections.h"

#include <unicode/uchar.h>

#include "pdf_kestrel/text/code_point_view.h"

namespace pdf_kestrel::lists {

std::vector<bool> strong_directions(std::span<const char32_t> chars) {
  std::vector<bool> out;
  for (char32_t c : chars) {
    if (c == kGlueMarker) continue;
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_LEFT_TO_RIGHT: out.push_back(false); break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC: out.push_back(true); break;
      // Digits, spaces and punctuation add nothing, so the result may be shorter than the input
      // and its indices don't line up with it.
      default: break;
    }
  }
  return out;
}

std::vector<BidiEntry> chars_to_bidi_entries(std::string_view text) {
  std::vector<BidiEntry> out;
  for (char32_t c : CodePointView(text)) out.push_back(BidiEntry{std::nullopt, c});
  return out;
}

bool is_alphanumeric(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  const UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Needed for numbers that are not Alphabetic, such as U+0663 (Nd) and U+00B2 (No).
  return (U_GET_GC_MASK(u) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace pdf_kestrel::lists
