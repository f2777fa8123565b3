/*
 * Turns floats into medians, saturated integers and text, with a defined result for NaN,
 * infinities and values out of range. The index conversion builds on the 64-bit one, and the debug
 * forms build on the plain text, so a change to either base reaches its dependents.
 */
#include "pdf_kestrel/float_order.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace pdf_kestrel {

float median_of_sorted(std::span<const float> ascending) {
  return ascending.empty() ? 0.0f : ascending[ascending.size() / 2];
}

std::int64_t saturating_i64(float f) {
  if (std::isnan(f)) return 0;
  // 2^63 is exactly representable as a float; anything at or above it saturates.
  constexpr float kLimit = 9223372036854775808.0f;
  // Both limits are tested before the cast, because casting an out-of-range float is undefined.
  // -2^63 itself fits and goes through the cast.
  if (f >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (f < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

std::size_t saturating_index(float f, std::size_t limit) {
  const std::int64_t i = saturating_i64(f);
  if (i <= 0) return 0;
  return static_cast<std::uint64_t>(i) > limit ? limit : static_cast<std::size_t>(i);
}

float round_half_away(float f) { return std::round(f); }

std::string f32_text(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char buf[64];
  // Fixed notation can be long: 1e-45 takes 47 characters, which the buffer holds.
  const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string f32_debug_text(float f) {
  std::string v = f32_text(f);
  // Debug form keeps a fraction on whole values: "306.0".
  if (std::isfinite(f) && v.find('.') == std::string::npos) v += ".0";
  return v;
}

std::string debug_list(std::span<const float> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += f32_debug_text(values[i]);
  }
  return out + "]";
}

}  // namespace pdf_kestrel
