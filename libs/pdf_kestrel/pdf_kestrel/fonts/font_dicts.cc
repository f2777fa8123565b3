/*
 * Answers small questions about font dictionaries and width tables for the code that extracts
 * text. Entries of the wrong type are treated like missing ones where a name is expected.
 */
#include "pdf_kestrel/fonts/font_dicts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/reader/font_encoding.h"

namespace pdf_kestrel {

std::optional<std::string> font_encoding_name(const Document&, Object font) {
  return dict_get(font, "/Encoding").and_then(as_name);
}

std::map<std::string, bool> collect_two_byte_font_flags(const std::map<std::string, Object>& page_fonts) {
  std::map<std::string, bool> out;
  for (const auto& [name, font] : page_fonts) {
    if (auto subtype = dict_get(font, "/Subtype").and_then(as_name)) out[name] = *subtype == "Type0";
  }
  return out;
}

bool cid_to_gid_map_is_identity(Object font, const Document&) {
  auto lookup = dict_lookup(font, "/CIDToGIDMap");
  if (!lookup) return true;
  try {
    // A reference that leads to null counts as a map that is present but unusable, unlike an
    // absent entry, which means identity.
    if (lookup->reference && lookup->value.isNull()) return false;
  } catch (...) {
    return false;
  }
  return as_name(lookup->value) == "Identity";
}

std::uint8_t is_monospace_by_widths(const std::unordered_map<std::uint16_t, std::uint16_t>& widths) {
  std::size_t n = 0;
  std::uint16_t lo = 0, hi = 0;
  for (const auto& [code, w] : widths) {
    if (w == 0) continue;
    lo = n == 0 ? w : std::min(lo, w);
    hi = n == 0 ? w : std::max(hi, w);
    ++n;
  }
  if (n == 0) return 2;
  // The spread may reach 0.2% of the widest width, but at least 1 unit: 2 for 1000, 1 for 300.
  // Even then, fewer than 12 widths leave it undecided.
  if (static_cast<float>(hi - lo) <= std::max(0.002f * hi, 1.0f)) return n >= 12 ? 1 : 2;
  return 0;
}

}  // namespace pdf_kestrel
