#pragma once
// The paint state that text runs carry (fill and stroke colour as RGB, render
// mode, line width, dash), the synthetic-bold test, and the clip tracker that
// decides which runs were painted outside a rectangular clip.

#include <array>
#include <map>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/content_decode.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

enum class ColorSpaceKind { DeviceGray, DeviceRGB, DeviceCMYK, IccBased, Indexed, Unsupported };

// A colour space with what identifies it: ICC spaces by component count and stream.
struct ColorSpace {
  ColorSpaceKind kind = ColorSpaceKind::DeviceGray;
  std::uint32_t icc_components = 0;
  ObjectId icc_stream;
  std::shared_ptr<const std::vector<RgbColor>> palette;  // Indexed
  bool operator==(const ColorSpace& o) const {
    if (kind != o.kind || icc_components != o.icc_components || !(icc_stream == o.icc_stream)) return false;
    if (kind != ColorSpaceKind::Indexed) return true;
    return palette && o.palette && *palette == *o.palette;
  }
};

struct PaintColor {
  ColorSpace space;
  std::array<float, 4> components{0, 0, 0, 0};
  bool operator==(const PaintColor&) const = default;
};

// Named colour spaces and graphics states of a page or form; the first definition of a name wins.
struct PaintResources {
  std::map<std::string, ColorSpace> color_spaces;
  std::map<std::string, bool> plain_ext_gstates;
};
void read_paint_resources(const Document& document, Object resource_dict, PaintResources& resources);
// The page's own /Resources first, then each inherited one.
PaintResources page_paint_resources(const Document& document, Object page);

struct TextPaintState {
  ColorSpace fill_space;
  ColorSpace stroke_space;
  PaintColor fill_color;
  PaintColor stroke_color;
  PackedColor fill_rgb{1, 0, 0, 0};
  PackedColor stroke_rgb{1, 0, 0, 0};
  std::int32_t render_mode = 0;
  // The render mode as the runs carry it: changed only by a Tr of a whole number from 0 to 7.
  std::uint8_t render_mode_byte = 0;
  float line_width = 1.0f;
  bool dash_solid = true;
  bool ext_gstate_plain = true;
};

// Nearest-integer RGB of 1 (gray), 3 (RGB) or 4 (CMYK) components.
std::optional<RgbColor> rgb_from_components(const float* components, std::size_t count);

// The palette of an Indexed colour space, read from its lookup table: the entry at
// `cursor` (`components` bytes, 1 to 4, each as a fraction of 255) converted to RGB,
// the cursor moved past it; nothing at the table's end or when it does not convert.
std::optional<RgbColor> next_colour_from_bytes(std::span<const std::uint8_t> table, std::size_t& cursor,
                                               std::size_t components);
// Every entry, or nothing when one fails.
std::optional<std::vector<RgbColor>> collect_palette_colours(std::span<const std::uint8_t> table,
                                                             std::size_t components);
// The Indexed space holding the palette as one shared block, or the unsupported space.
ColorSpace shared_palette_variant(bool present, std::vector<RgbColor> palette);

void update_text_paint(TextPaintState& paint, const Operation& op, const PaintResources* resources = nullptr);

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
// Per run, false when it lies outside its clip (runs past the clips' end are kept); each
// one left out is traced under pdf_kestrel::extractor::clip_boundaries.
std::vector<bool> filter_clipped_runs(std::span<const TextItem> items, std::span<const ClipBox> clips);
// Removes the runs outside their clip with their parallel entries; returns how many.
std::size_t drop_clipped_runs(std::vector<TextItem>& items, std::vector<ClipBox>& clips, std::vector<bool>& excluded);

}  // namespace pdf_kestrel
