#pragma once
// Checked text and number values of the document's fields: full and
// partial ISO dates, language codes and the lenient number of sizes.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pdm {

// The error of a value check: a message and an optional cause. Readers
// report the message alone.
struct ValueError {
  std::string message;
  std::optional<std::string> cause;
};

// Writes year, month and day with the pattern %Y-%m-%d: four digits with
// leading zeros for years 0 to 9999, else a sign and at least four digits.
std::string format_iso_date(long long year, unsigned month, unsigned day);
// The full-date rule; gives the date written again with %Y-%m-%d.
std::expected<std::string, ValueError> parse_iso_date(std::string_view text);
// A full date, a year and month, or a year; gives the input unchanged.
std::expected<std::string, ValueError> parse_partial_iso_date(std::string_view text);

// The text of a checked date or language code, held in place: such texts
// are at most 12 bytes, and a record has many optional dates, so they take
// no heap and little room (an optional one is 17 bytes, not 40).
class ShortText {
 public:
  static constexpr std::size_t kCapacity = 15;
  // False when `text` does not fit.
  bool assign(std::string_view text) noexcept {
    if (text.size() > kCapacity) return false;
    for (std::size_t k = 0; k < text.size(); ++k) bytes_[k] = text[k];
    size_ = static_cast<unsigned char>(text.size());
    return true;
  }
  std::string_view view() const noexcept { return {bytes_, size_}; }
  // The bytes past the text stay zero, so comparing the arrays orders the
  // texts as strings.
  auto operator<=>(const ShortText&) const = default;

 private:
  char bytes_[kCapacity]{};
  unsigned char size_ = 0;
};

class IsoDate {
 public:
  static std::expected<IsoDate, ValueError> try_from_text(std::string_view text);
  std::string_view text() const noexcept { return text_.view(); }
  auto operator<=>(const IsoDate&) const = default;

 private:
  ShortText text_;
};

class PartialIsoDate {
 public:
  static std::expected<PartialIsoDate, ValueError> try_from_text(std::string_view text);
  std::string_view text() const noexcept { return text_.view(); }
  auto operator<=>(const PartialIsoDate&) const = default;

 private:
  ShortText text_;
};

class LanguageCode {
 public:
  static std::expected<LanguageCode, ValueError> try_from_text(std::string_view text);
  std::string_view text() const noexcept { return text_.view(); }
  auto operator<=>(const LanguageCode&) const = default;

 private:
  ShortText text_;
};

// A number held as the text gave it: an unsigned or negative integer, or a
// finite float. Whole floats within 2^53 - 1 are held as integers.
struct LenientNumber {
  enum class Kind : unsigned char { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static LenientNumber from_unsigned(std::uint64_t v) { return {Kind::unsigned_int, v, 0, 0.0}; }
  static LenientNumber from_signed(std::int64_t v) {
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
    return {Kind::signed_int, 0, v, 0.0};
  }
  // Normalises whole floats of safe magnitude to integers.
  static LenientNumber from_float(double v);
  bool operator==(const LenientNumber&) const = default;
};

}  // namespace pdm
