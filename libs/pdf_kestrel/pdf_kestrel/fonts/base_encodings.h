#pragma once
// The standard base encodings of simple fonts: code -> code point.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pdf_kestrel {

enum class BaseEncodingKind : std::uint8_t {
  Standard = 0,
  WinAnsi = 1,
  MacRoman = 2,
  MacExpert = 3,
  Symbol = 4,
  ZapfDingbats = 5,
  None = 255,
};

// "StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding", "MacExpertEncoding"; anything else None.
BaseEncodingKind base_encoding_from_name(std::string_view name);

// The 256-entry table of a kind (-1 where the encoding has no glyph); empty for None.
std::span<const std::int32_t, 256> base_encoding_table(BaseEncodingKind kind);

std::optional<char32_t> base_encoding_to_unicode(BaseEncodingKind kind, std::uint8_t code);

}  // namespace pdf_kestrel
