#pragma once
// The paint state that text runs carry (fill and stroke colour as RGB, render
// mode, line width, dash), the synthetic-bold test, and the clip tracker that
// decides which runs were painted outside a rectangular clip.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/content_decode.h"
#include "pdf_kestrel/small_services.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

enum class ColorSpaceKind { DeviceGray, DeviceRGB, DeviceCMYK, Unsupported };

struct PaintColor {
  ColorSpaceKind space = ColorSpaceKind::DeviceGray;
  std::array<float, 4> components{0, 0, 0, 0};
  bool operator==(const PaintColor&) const = default;
};

struct TextPaintState {
  ColorSpaceKind fill_space = ColorSpaceKind::DeviceGray;
  ColorSpaceKind stroke_space = ColorSpaceKind::DeviceGray;
  PaintColor fill_color;
  PaintColor stroke_color;
  PackedColor fill_rgb{1, 0, 0, 0};
  PackedColor stroke_rgb{1, 0, 0, 0};
  std::int32_t render_mode = 0;
  float line_width = 1.0f;
  bool dash_solid = true;
  bool ext_gstate_plain = true;
};

// Nearest-integer RGB of 1 (gray), 3 (RGB) or 4 (CMYK) components.
std::optional<RgbColor> rgb_from_components(const float* components, std::size_t count);

void update_text_paint(TextPaintState& paint, const Operation& op);

// Fill-then-stroke text in one colour with a visible stroke counts as bold.
bool is_stroke_emboldened(const TextPaintState& paint, std::string_view text, std::string_view font_name,
                          const Matrix& ctm, float font_size);

struct ClipState {
  std::uint8_t state = 0;  // 0 none, 1 a known rectangle, 2 something else
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct ClipBox {
  bool present = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class ClipTracker {
 public:
  void track(const Operation& op, const Matrix& ctm);
  const ClipState& current() const { return current_; }
  // The record a text-showing operator stores beside its run.
  ClipBox box() const;

 private:
  ClipState current_;
  std::vector<ClipState> saved_;
  std::size_t overflow_saves_ = 0;
  std::optional<ClipState> pending_;
  bool clip_requested_ = false;
  bool text_clip_pending_ = false;
};

bool is_outside_clip(const TextItem& item, const ClipBox& clip);
// Removes the runs outside their clip with their parallel entries; returns how many.
std::size_t drop_clipped_runs(std::vector<TextItem>& items, std::vector<ClipBox>& clips, std::vector<bool>& excluded);

}  // namespace pdf_kestrel
