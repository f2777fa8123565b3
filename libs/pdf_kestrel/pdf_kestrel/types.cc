/*
 * Implements the value conversions and geometry behind text items: packed colours, character
 * counts, angles and boxes. normalize_rotation underlies both is_upright and line_y, and
 * item_within_box relies on is_upright, so all of them treat -10 and 350 degrees alike.
 */
#include "pdf_kestrel/types.h"

#include <algorithm>
#include <cmath>

#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

std::optional<RgbColor> unpack_color(const PackedColor& p) {
  // Only a presence byte of exactly 1 yields a colour.
  if (p[0] != 1) return std::nullopt;
  return RgbColor{p[1], p[2], p[3]};
}

PackedColor pack_color(const std::optional<RgbColor>& c) {
  if (!c) return {0, 0, 0, 0};
  return {1, c->r, c->g, c->b};
}

std::size_t utf8_char_count(std::string_view text) {
  // Every byte but a continuation byte (10xxxxxx) starts a character. Eight bytes at a time:
  // a continuation byte has its top bit set and the next one clear.
  const std::size_t continuations = count_marked_bytes(
      text, [](std::uint64_t word) { return word & ~(word << 1) & 0x8080808080808080ull; },
      [](unsigned char b) { return (b & 0xC0) == 0x80; });
  return text.size() - continuations;
}

float TextItem::effective_width() const {
  if (width > 0) return width;
  // Zero, negative and NaN widths all end here.
  return static_cast<float>(utf8_char_count(text)) * font_size * 0.5f;
}

float normalize_rotation(float degrees) {
  float a = std::fmod(degrees, 360.0f);
  if (a < 0) a += 360.0f;
  // A tiny negative angle such as -1e-9 rounds to 360 in the addition above, which would leave the
  // half-open range.
  if (a >= 360.0f) a = 0;
  return a;
}

bool is_upright(float degrees) {
  const float a = normalize_rotation(degrees);
  return a <= 45.0f || a >= 315.0f;
}

TextItem::LineY TextItem::line_y() const {
  const float a = normalize_rotation(rotation);
  if (a >= 135.0f && a <= 225.0f) return {y + height, a};
  return {y, a};
}

float rotation_from_direction(float dx, float dy) {
  if (dx == 0 && dy == 0) return 0;
  float a = std::atan2(dy, dx) * 57.29578f;
  a = std::fmod(a, 360.0f);
  if (a < 0) a += 360.0f;
  // The negated test also turns NaN into 0.
  if (!(a < 360.0f)) a = 0;
  const float whole = std::round(a);
  if (std::fabs(a - whole) <= 0.01f) a = whole;
  // Snapping can lift 359.995 to 360, so the angle wraps once more.
  if (a >= 360.0f) a -= 360.0f;
  return a;
}

bool item_within_box(const Box& box, const TextItem& t) {
  if (!is_upright(t.rotation) || !t.measured_width || !(t.width > 0)) return false;
  if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.width)) return false;
  return t.x >= box.x0 - 0.01f && t.x + t.width <= box.x1 + 0.01f && t.y >= box.y0 - 0.01f && t.y <= box.y1 + 0.01f;
}

Rect transformed_unit_box(const std::array<float, 6>& m) {
  // Rotation or mirroring can make any corner the outermost, so all four are compared. With {0, 2,
  // -3, 0, 10, 20} the x values are 10, 10, 7, 7, giving x 7 and width 3.
  const float xs[4] = {m[4], m[0] + m[4], m[0] + m[2] + m[4], m[2] + m[4]};
  const float ys[4] = {m[5], m[1] + m[5], m[1] + m[3] + m[5], m[3] + m[5]};
  const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
  const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace pdf_kestrel
