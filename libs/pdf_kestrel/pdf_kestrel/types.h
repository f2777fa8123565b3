#pragma once
// The positioned text record shared by every stage of the package.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace pdf_kestrel {

struct RgbColor {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RgbColor&) const = default;
};

// The packed optional colour of the paint state: presence byte, then r, g, b.
using PackedColor = std::array<std::uint8_t, 4>;
std::optional<RgbColor> unpack_color(const PackedColor& packed);
PackedColor pack_color(const std::optional<RgbColor>& color);

struct TextItemKind {
  struct Text {};
  struct Image {};
  // A link annotation's item: its text is the link's target.
  struct Link {};
  struct FormField {};
  std::variant<Text, Image, Link, FormField> value{Text{}};

  bool is_text() const { return std::holds_alternative<Text>(value); }
  bool is_image() const { return std::holds_alternative<Image>(value); }
  bool is_link() const { return std::holds_alternative<Link>(value); }
  bool is_form_field() const { return std::holds_alternative<FormField>(value); }
  // Text and FormField: what page grouping and margin page numbers read.
  bool is_plain_text() const { return is_text() || is_form_field(); }
};

inline constexpr std::uint8_t kBoldSourceFontName = 0;
inline constexpr std::uint8_t kBoldSourceFontStyle = 1;
inline constexpr std::uint8_t kBoldSourceWeight = 2;
inline constexpr std::uint8_t kBoldSourceStroke = 3;
inline constexpr std::uint8_t kBoldSourceNone = 255;

struct TextItem {
  std::optional<std::int64_t> mcid;
  std::string text;
  std::string font;
  TextItemKind kind;
  std::optional<std::uint16_t> font_weight;
  std::optional<RgbColor> fill_color;
  std::optional<RgbColor> stroke_color;
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;
  float font_size = 0;
  std::uint32_t page = 1;
  float script_shift = 0;
  std::optional<std::uint8_t> render_mode;
  bool measured_width = true;
  bool decoder_flag = false;
  bool bold = false, italic = false, underline = false, strikethrough = false;
  std::optional<bool> monospace;
  std::uint8_t bold_source = kBoldSourceNone;

  // `width` when positive, else characters × font size × 0.5.
  float effective_width() const;
  struct LineY {
    float y;
    float normalized_rotation;
  };
  // The y that groups items into lines: y + height for upside-down text.
  LineY line_y() const;
  // The key that files an item under its line: the reading baseline less the script shift,
  // so a raised or lowered item sorts with the line it belongs to.
  float line_key() const { return line_y().y - script_shift; }
  TextItem clone() const { return *this; }
};

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

// Rotation normalised to [0, 360).
float normalize_rotation(float degrees);
bool is_upright(float degrees);
// Baseline direction (x, y) to degrees, snapped to whole degrees within 0.01.
float rotation_from_direction(float dx, float dy);
bool item_within_box(const Box& box, const TextItem& item);
// Page-space bounding box of the unit square under [a b c d e f].
Rect transformed_unit_box(const std::array<float, 6>& m);

// Unicode scalar values in UTF-8 text (invalid bytes count one each).
std::size_t utf8_char_count(std::string_view text);

}  // namespace pdf_kestrel
