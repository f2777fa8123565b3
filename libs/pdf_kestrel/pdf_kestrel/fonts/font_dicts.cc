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

bool store_cid_width_entry(std::unordered_map<std::uint16_t, std::uint16_t>& widths, std::uint16_t cid, Object width,
                           std::uint64_t& stored) {
  std::uint16_t value = 0;
  try {
    if (width.isInteger()) {
      value = static_cast<std::uint16_t>(static_cast<std::uint64_t>(width.getIntValue()) & 0xFFFF);
    } else if (width.isReal()) {
      const double v = width.getNumericValue();
      value = std::isnan(v) ? 0 : static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
    } else {
      return true;
    }
  } catch (...) {
    return true;
  }
  if (stored > 65535) return false;
  widths[cid] = value;
  ++stored;
  return true;
}

std::map<std::string, bool> collect_two_byte_font_flags(const std::map<std::string, Object>& page_fonts) {
  std::map<std::string, bool> out;
  for (const auto& [name, font] : page_fonts) {
    if (auto subtype = dict_get(font, "/Subtype").and_then(as_name)) out[name] = *subtype == "Type0";
  }
  return out;
}

const StandardEncodingTable& standard_fallback_font(const std::string& encoding_name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<StandardEncodingTable>> tables;
  std::lock_guard lock(mutex);
  auto& slot = tables[encoding_name];
  if (slot) return *slot;
  auto table = std::make_unique<StandardEncodingTable>();
  table->fill(-1);
  try {
    Object font = Object::newDictionary();
    font.replaceKey("/Type", Object::newName("/Font"));
    font.replaceKey("/Subtype", Object::newName("/Type1"));
    font.replaceKey("/BaseFont", Object::newName("/Helvetica"));
    font.replaceKey("/Encoding", Object::newName("/" + encoding_name));
    if (auto enc = font_encoding(font)) {
      for (int b = 0; b < 256; ++b) {
        const std::uint8_t byte = static_cast<std::uint8_t>(b);
        const std::string text = decode_with_encoding(*enc, ByteView(&byte, 1));
        // Exactly one character.
        const unsigned char lead = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        const std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        if (text.empty() || text.size() != len) continue;
        char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
        (*table)[b] = static_cast<std::int32_t>(cp);
      }
    }
  } catch (...) {
  }
  slot = std::move(table);
  return *slot;
}

bool cid_to_gid_map_is_identity(Object font, const Document&) {
  auto lookup = dict_lookup(font, "/CIDToGIDMap");
  if (!lookup) return true;
  try {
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
  if (static_cast<float>(hi - lo) <= std::max(0.002f * hi, 1.0f)) return n >= 12 ? 1 : 2;
  return 0;
}

}  // namespace pdf_kestrel
