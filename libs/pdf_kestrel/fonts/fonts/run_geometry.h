#pragma once
// Geometry of glyph runs for the content-stream interpreter: a run's page-space
// box and direction, the joining of white-space runs to the word before them,
// quarter turns of boxes on pages whose text is turned, and the extent of the
// runs of an ActualText span. Pure functions over f32 values.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/text_decoder.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

enum class TextOrientation : std::uint8_t { Upright = 0, Ccw = 1, Cw = 2 };

// Direction of (x, y) in degrees [0, 360), snapped to a whole degree within 0.01.
float vector_angle_degrees(float x, float y);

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

// The interpreter's view of the functions above.
const RunGeometry& font_run_geometry();

}  // namespace pdf_kestrel
