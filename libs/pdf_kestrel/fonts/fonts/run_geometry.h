#pragma once
// Geometry of glyph runs for the content-stream interpreter: a run's page-space
// box and direction, the joining of white-space runs to the word before them,
// quarter turns of boxes on pages whose text is turned, and the extent of the
// runs of an ActualText span. Pure functions over f32 values.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct RunBox {
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;
  std::uint8_t widths_measured = 0;
};

// A narrow white-space run after the page's last item, waiting for the next word.
struct SpaceContinuation {
  std::size_t item_index = 0;
  float end_x = 0;
  float baseline_y = 0;
  float font_size = 0;
};

struct RunExtent {
  bool has_box = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool mixed_direction = false;
  std::uint8_t x_sign = 2;  // 0 positive, 1 negative, 2 no run yet
  std::uint8_t y_sign = 2;
};

enum class TextOrientation : std::uint8_t { Upright = 0, Ccw = 1, Cw = 2 };

// Direction of (x, y) in degrees [0, 360), snapped to a whole degree within 0.01.
float vector_angle_degrees(float x, float y);

struct RunBoxInput {
  float matrix[6] = {1, 0, 0, 1, 0, 0};  // the run's text space to page space, rise included
  std::uint8_t widths_measured = 0;      // bit 0: take the measured advance
  bool flipped = false;                  // a Type 3 font with a negative FontMatrix[3]
  float measured_advance = 0;
  float estimated_advance = 0;
  float height = 0;  // signed like the font size
  float horizontal_scale = 1;
};
RunBox run_bounding_box(const RunBoxInput& in);

// A white-space run that closely follows the last item (or extends the pending one).
std::optional<SpaceContinuation> continues_previous_item(const std::optional<SpaceContinuation>& pending,
                                                         const std::vector<TextItem>& items, const RunBox& run,
                                                         std::uint32_t page);
// Appends one space to the last item when the word run starts right after the continuation.
void append_space_for_gap(const SpaceContinuation& continuation, std::vector<TextItem>& items, const RunBox& run,
                          std::string_view run_text, float run_font_size);

void rotate_box_quarter_turns(TextOrientation orientation, float& x, float& y, float& width, float& height);

void extend_run_extent(RunExtent& extent, const RunBox& run, std::uint8_t render_mode, float horizontal_scale,
                       float font_size);

}  // namespace pdf_kestrel
