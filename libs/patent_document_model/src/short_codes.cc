/*
 * Packs a body of one to five characters, with an optional capital letter in front, into one
 * integer and turns it back into text. The letter lies from bit 27 up and the body below it as a
 * base-37 number. Packing and unpacking use mirrored character offsets, so they must change
 * together.
 */
#include "patent_document_model/short_codes.h"

#include <algorithm>

namespace pdm {
namespace {

constexpr ShortCode kBodyMask = 0x7FFFFFF;
constexpr ShortCode kLargestCode = 0xD7FFFFFF;  // letter Z, the largest 27-bit body
constexpr int kLetterShift = 27;

}  // namespace

std::optional<DocumentKind> parse_document_kind(std::string_view word) noexcept {
  if (word == "patent") return DocumentKind::patent;
  if (word == "paper") return DocumentKind::paper;
  if (word == "standard") return DocumentKind::standard;
  return std::nullopt;
}

std::optional<ShortCode> pack_short_code(std::optional<std::string_view> prefix,
                                         std::string_view body) noexcept {
  ShortCode letter = 0;
  if (prefix) {
    if (prefix->size() != 1) return std::nullopt;
    const char c = (*prefix)[0];
    if (c < 'A' || c > 'Z') return std::nullopt;
    letter = static_cast<ShortCode>(c - 64) << kLetterShift;
  }
  // Five characters reach at most 37^5 - 1 = 69343956, below 2^27, so the body can't run into the
  // letter bits.
  if (body.empty() || body.size() > 5) return std::nullopt;
  ShortCode value = 0;
  for (const char c : body) {
    ShortCode digit;
    if (c >= '0' && c <= '9') {
      // Digits start at 1, not 0, so that leading characters count: "0" packs to 1 and "00" to 38.
      // Letters follow from 11 to 36, which makes "A1" 11 * 37 + 2 = 409.
      digit = static_cast<ShortCode>(c - 47);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<ShortCode>(c - 54);
    } else {
      return std::nullopt;
    }
    value = value * 37 + digit;
  }
  return value | letter;
}

std::optional<UnpackedShortCode> unpack_short_code(ShortCode code) {
  UnpackedShortCode out;
  const ShortCode field = code >> kLetterShift;
  if (field != 0) {
    if (code > kLargestCode) return std::nullopt;
    out.letter = static_cast<char>(64 + field);
  }
  ShortCode value = code & kBodyMask;
  if (value == 0) return std::nullopt;
  while (true) {
    const ShortCode r = value % 37;
    // Packing gives no character the value 0, so a zero remainder means this number spells no
    // body.
    if (r == 0) return std::nullopt;
    out.body.push_back(r <= 10 ? static_cast<char>(47 + r) : static_cast<char>(54 + r));
    if (value < 37) break;
    value /= 37;
  }
  std::reverse(out.body.begin(), out.body.end());
  return out;
}

std::optional<std::string> format_short_code(ShortCode code) {
  auto unpacked = unpack_short_code(code);
  if (!unpacked) return std::nullopt;
  if (!unpacked->letter) return std::move(unpacked->body);
  std::string text(1, *unpacked->letter);
  text += ':';
  text += unpacked->body;
  return text;
}

}  // namespace pdm
