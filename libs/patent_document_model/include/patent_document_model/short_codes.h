#pragma once
// Document kinds shared with the store, and packed short codes: an optional
// capital letter and a body of one to five characters of 0-9 and A-Z in one
// unsigned 32-bit integer, so that a set of codes can be sorted and
// de-duplicated as integers and turned back into text afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pdm {

enum class DocumentKind : std::uint8_t { patent = 0, paper = 1, standard = 2 };

// Exactly "patent", "paper" or "standard"; anything else is none.
std::optional<DocumentKind> parse_document_kind(std::string_view word) noexcept;

// Bits 27-31: the letter (0 none, 1-26 A-Z); bits 0-26: the body in base 37
// with digit values 1-36, so no two bodies share a value and the numeric
// order is: no letter first, then by letter, shorter bodies first, then
// character by character with digits before letters.
using ShortCode = std::uint32_t;

struct UnpackedShortCode {
  std::optional<char> letter;
  std::string body;
  bool operator==(const UnpackedShortCode&) const = default;
};

// None when the prefix is not one capital letter or the body is not 1 to 5
// bytes of 0-9 and A-Z.
std::optional<ShortCode> pack_short_code(std::optional<std::string_view> prefix,
                                         std::string_view body) noexcept;

// None for a letter field above 26, an empty body or a zero digit. Any other
// 27-bit body unpacks, even one that packing never makes (up to six characters).
std::optional<UnpackedShortCode> unpack_short_code(ShortCode code);

// "C:17P" with a letter, "17P" without; none exactly when unpacking gives none.
std::optional<std::string> format_short_code(ShortCode code);

}  // namespace pdm
