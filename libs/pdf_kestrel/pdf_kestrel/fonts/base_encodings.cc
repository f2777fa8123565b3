/*
 * Maps one-byte codes of simple PDF fonts to code points. An encoding name selects a kind, the
 * kind a fixed table of 256 entries, and a negative entry in it means no character. None has a
 * table as well, so a lookup can index with any byte whatever the kind.
 */
#include "pdf_kestrel/fonts/base_encodings.h"

namespace pdf_kestrel {

namespace {
#include "pdf_kestrel/fonts/base_encoding_tables.inc"
// The macros spell out 4 × 64 entries of -1. Entries left out would be 0, which the lookup would
// return as U+0000.
constexpr std::int32_t kNoEncoding[256] = {
#define PDFK_M1_8 -1, -1, -1, -1, -1, -1, -1, -1,
#define PDFK_M1_64 PDFK_M1_8 PDFK_M1_8 PDFK_M1_8 PDFK_M1_8 PDFK_M1_8 PDFK_M1_8 PDFK_M1_8 PDFK_M1_8
    PDFK_M1_64 PDFK_M1_64 PDFK_M1_64 PDFK_M1_64
#undef PDFK_M1_64
#undef PDFK_M1_8
};
}  // namespace

// The match is exact and expects no leading slash. Symbol and ZapfDingbats are not reachable by
// name, so a caller has to pick those kinds itself.
BaseEncodingKind base_encoding_from_name(std::string_view name) {
  if (name == "StandardEncoding") return BaseEncodingKind::Standard;
  if (name == "WinAnsiEncoding") return BaseEncodingKind::WinAnsi;
  if (name == "MacRomanEncoding") return BaseEncodingKind::MacRoman;
  if (name == "MacExpertEncoding") return BaseEncodingKind::MacExpert;
  return BaseEncodingKind::None;
}

std::span<const std::int32_t, 256> base_encoding_table(BaseEncodingKind kind) {
  switch (kind) {
    case BaseEncodingKind::Standard: return std::span<const std::int32_t, 256>(kStandard);
    case BaseEncodingKind::WinAnsi: return std::span<const std::int32_t, 256>(kWinAnsi);
    case BaseEncodingKind::MacRoman: return std::span<const std::int32_t, 256>(kMacRoman);
    case BaseEncodingKind::MacExpert: return std::span<const std::int32_t, 256>(kMacExpert);
    case BaseEncodingKind::Symbol: return std::span<const std::int32_t, 256>(kSymbol);
    case BaseEncodingKind::ZapfDingbats: return std::span<const std::int32_t, 256>(kZapfDingbats);
    case BaseEncodingKind::None: break;
  }
  return std::span<const std::int32_t, 256>(kNoEncoding);
}

std::optional<char32_t> base_encoding_to_unicode(BaseEncodingKind kind, std::uint8_t code) {
  const std::int32_t cp = base_encoding_table(kind)[code];
  if (cp < 0) return std::nullopt;
  return static_cast<char32_t>(cp);
}

}  // namespace pdf_kestrel
