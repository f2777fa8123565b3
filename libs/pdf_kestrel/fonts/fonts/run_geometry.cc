/*
 * Turns a text run's matrix, height and advance into an upright box with a rotation, and uses such
 * boxes to join runs with a space and to grow a combined extent. A narrow run just after a word
 * yields a SpaceContinuation, which later runs can extend and which append_space_for_gap checks
 * before it adds the space. Nothing is stored here: the continuation, the items and the extent
 * belong to the caller. FontRunGeometry offers the same functions through the RunGeometry
 * interface.
 */
#include "fonts/run_geometry.h"

#include <cmath>
#include <limits>

#include "pdf_kestrel/text/char_classes.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/lists/collections.h"
#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

namespace {

// Lengths at or below this float epsilon count as zero, which keeps the divisions in
// run_bounding_box away from tiny divisors.
constexpr float kEps = 1.1920929e-7f;

// True within 45 degrees of the positive x direction. fmod keeps the sign, so -30 becomes 330 and
// passes; 180 fails, and so does NaN.
bool is_horizontal(float degrees) {
  if (std::isnan(degrees)) return false;
  float r = std::fmod(degrees, 360.0f);
  if (r < 0) r += 360.0f;
  return r <= 45.0f || r >= 315.0f;
}

// Right-to-left letters do not count, so neither space function acts beside them.
bool word_char(char32_t c) { return lists::is_alphanumeric(c) && !is_rtl_char(c); }

// Bounds over the coordinates that are numbers.
struct Span {
  // The bounds start inverted, so lo > hi afterwards means that no number was added.
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  void add(float v) {
    if (std::isnan(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

}  // namespace

float vector_angle_degrees(float x, float y) { return rotation_from_direction(x, y); }

// Builds the box from four corners: the run's start and end on the baseline, and both again
// shifted by the height vector (ux, uy). With matrix 12 0 0 12 100 700, scale 1, height 12, no
// flip and an advance of 2.5, the corners span x 100 to 130 and y 700 to 712. The advance is
// scaled by the matrix, while the height is already in the box's units.
RunBox run_bounding_box(const RunBoxInput& in) {
  float a = in.matrix[0], b = in.matrix[1];
  const float c = in.matrix[2], d = in.matrix[3], e = in.matrix[4], f = in.matrix[5];
  const float s = in.horizontal_scale, h = in.height;
  // The sign of the scale moves into the baseline vector here; the advance later uses |s|, so it
  // is not applied twice.
  if (s < 0) {
    a = -a;
    b = -b;
  }
  // A negative height and a flipped input cancel each other.
  const bool down = (h < 0) != in.flipped;
  const float L = std::sqrt(a * a + b * b);
  float ux = 0, uy = 0;
  if (L > kEps) {
    // The unit normal to the baseline; p is how far the matrix's second axis reaches along it.
    const float nx = -b / L, ny = a / L;
    const float p = c * nx + d * ny;
    const float H = std::sqrt(c * c + d * d);
    const float M = std::isnan(H) ? L : std::max(L, H);
    // Skew or unequal axes lower the height. For matrix 10 0 10 10, p is 10 and M about 14.14, so
    // about 0.71 of |h| remains. A degenerate p keeps all of |h|.
    const float k = (M > kEps && std::fabs(p) > kEps) ? std::fabs(h) * std::fabs(p) / M : std::fabs(h);
    // The sign of p puts the height on the side the second axis points to, even after a and b were
    // negated.
    float sigma = p < 0 ? -1.0f : 1.0f;
    if (down) sigma = -sigma;
    ux = nx * k * sigma;
    uy = ny * k * sigma;
  } else {
    uy = down ? -std::fabs(h) : std::fabs(h);
  }
  RunBox box;
  // A negative determinant means a mirrored matrix, so the rotation comes from the second axis
  // instead of the baseline. With a = 12, d = -12 and down set, the direction is (12, 0).
  if (b * c > a * d) {
    const float tau = down ? -1.0f : 1.0f;
    box.rotation = vector_angle_degrees(d * tau, -c * tau);
  } else {
    box.rotation = h < 0 ? vector_angle_degrees(-a, -b) : vector_angle_degrees(a, b);
  }
  // The lowest bit of widths_measured selects the measured advance over the estimated one.
  const float advance = ((in.widths_measured & 1) ? in.measured_advance : in.estimated_advance) * std::fabs(s);
  Span xs, ys;
  const float px[4] = {e, e + a * advance, e + ux, e + a * advance + ux};
  const float py[4] = {f, f + b * advance, f + uy, f + b * advance + uy};
  for (int i = 0; i < 4; ++i) {
    xs.add(px[i]);
    ys.add(py[i]);
  }
  // If no x coordinate is a number, the box keeps its initial x and width; y is handled separately
  // in the same way.
  if (xs.lo <= xs.hi) {
    box.x = xs.lo;
    box.width = xs.hi - xs.lo;
  }
  if (ys.lo <= ys.hi) {
    box.y = ys.lo;
    box.height = ys.hi - ys.lo;
  }
  box.widths_measured = in.widths_measured;
  return box;
}

// Extends the pending continuation if it still refers to the last item and the run sits at its
// end; otherwise tries to start a new one from the last item. For a size of 10, a new one needs a
// run narrower than 2, a baseline within 2 and a gap from -1 to 5.
std::optional<SpaceContinuation> continues_previous_item(const std::optional<SpaceContinuation>& pending,
                                                         const std::vector<TextItem>& items, const RunBox& run,
                                                         std::uint32_t page) {
  if (items.empty()) return std::nullopt;
  const std::size_t last = items.size() - 1;
  if (pending && pending->item_index == last && is_horizontal(run.rotation) &&
      std::fabs(run.y - pending->baseline_y) <= 0.2f * pending->font_size &&
      std::fabs(run.x - pending->end_x) <= 0.1f * pending->font_size) {
    // The copy keeps the first run's baseline and size, so small vertical shifts cannot add up
    // over several runs.
    SpaceContinuation next = *pending;
    const float end = run.x + run.width;
    if (std::isnan(next.end_x)) next.end_x = end;
    else if (!std::isnan(end)) next.end_x = std::max(next.end_x, end);
    return next;
  }
  const TextItem& item = items[last];
  if (item.page != page || !item.kind.is_text() || !is_horizontal(item.rotation) || item.text.empty())
    return std::nullopt;
  if (!word_char(last_char_lossy(item.text))) return std::nullopt;
  const float S = std::fabs(item.font_size);
  if (!(S != 0) || !is_horizontal(run.rotation)) return std::nullopt;
  // The tests are written as negated conditions so that a NaN width, position or size is refused.
  if (!(run.width > 0 && run.width < 0.2f * S)) return std::nullopt;
  if (!(std::fabs(run.y - item.y) <= 0.2f * S)) return std::nullopt;
  const float gap = run.x - (item.x + item.width);
  if (!(gap >= -0.1f * S && gap <= 0.5f * S)) return std::nullopt;
  return SpaceContinuation{last, run.x + run.width, run.y, S};
}

// Adds one space to the last item when the next run starts with a word character, has a similar
// size and stands close to the continuation's end. The space is added to the item only; the run's
// own text is not.
void append_space_for_gap(const SpaceContinuation& continuation, std::vector<TextItem>& items, const RunBox& run,
                          std::string_view run_text, float run_font_size) {
  // Once another item follows the one the continuation refers to, the space would land in the
  // wrong text.
  if (continuation.item_index + 1 != items.size()) return;
  if (!is_horizontal(run.rotation) || run_text.empty()) return;
  if (!word_char(first_char_lossy(run_text))) return;
  const float ratio = std::fabs(run_font_size) / continuation.font_size;
  // The upper limit is 1 / 0.85, so the test is the same whichever size is larger: 11 against 10
  // passes, 12 against 10 does not.
  if (!(ratio >= 0.85f && ratio <= 1.1764705f)) return;
  const float fs = continuation.font_size;
  if (!(std::fabs(run.y - continuation.baseline_y) <= 0.2f * fs)) return;
  const float gap = run.x - continuation.end_x;
  if (!(gap >= -0.1f * fs && gap <= 0.3f * fs)) return;
  TextItem& last = items.back();
  // Prevents a doubled space when the item already ends in white space.
  if (!last.text.empty() && is_unicode_white_space(last_char_lossy(last.text))) return;
  last.text += ' ';
}

void rotate_box_quarter_turns(TextOrientation orientation, float& x, float& y, float& width, float& height) {
  // The cast picks the integer overload; without it this function would call itself.
  rotate_box_quarter_turns(static_cast<std::uint8_t>(orientation), x, y, width, height);
}

void extend_run_extent(RunExtent& extent, const RunBox& run, std::uint8_t render_mode, float horizontal_scale,
                       float font_size) {
  // In PDF, these are the render modes that stroke glyph outlines; such runs still count at zero
  // horizontal scale.
  const bool stroking = render_mode == 1 || render_mode == 2 || render_mode == 5 || render_mode == 6;
  if (horizontal_scale == 0 && !stroking) return;
  auto compare = [&](std::uint8_t& slot, std::uint8_t sign) {
    // 2 marks a direction not yet seen. The first run sets the slot, and a later run that differs
    // sets mixed_direction, which is not cleared here.
    if (slot == 2) slot = sign;
    else if (slot != sign) extent.mixed_direction = true;
  };
  // A zero size has no direction to record. Scale -1 with size -12 gives x sign 0, as the two
  // negatives cancel, and y sign 1.
  if (font_size != 0) {
    if (horizontal_scale != 0)
      compare(extent.x_sign, static_cast<std::uint8_t>(std::signbit(horizontal_scale) != std::signbit(font_size)));
    compare(extent.y_sign, static_cast<std::uint8_t>(std::signbit(font_size)));
  }
  const float x1 = run.x + run.width, y1 = run.y + run.height;
  if (!extent.has_box) {
    extent.min_x = run.x, extent.min_y = run.y, extent.max_x = x1, extent.max_y = y1;
    extent.has_box = true;
    return;
  }
  // A NaN edge leaves its bound as it was, while the run's other edges can still widen theirs.
  auto widen_lo = [](float& bound, float v) { if (!std::isnan(v)) bound = std::min(bound, v); };
  auto widen_hi = [](float& bound, float v) { if (!std::isnan(v)) bound = std::max(bound, v); };
  widen_lo(extent.min_x, run.x);
  widen_lo(extent.min_y, run.y);
  widen_hi(extent.max_x, x1);
  widen_hi(extent.max_y, y1);
}

namespace {

// Holds no fields, so one const instance can serve all callers.
class FontRunGeometry final : public RunGeometry {
 public:
  RunBox box(const RunBoxInput& in) const override { return run_bounding_box(in); }
  std::optional<SpaceContinuation> continues(const std::optional<SpaceContinuation>& pending,
                                             const std::vector<TextItem>& items, const RunBox& run,
                                             std::uint32_t page) const override {
    return continues_previous_item(pending, items, run, page);
  }
  void append_space(const SpaceContinuation& continuation, std::vector<TextItem>& items, const RunBox& run,
                    std::string_view run_text, float run_font_size) const override {
    append_space_for_gap(continuation, items, run, run_text, run_font_size);
  }
  void extend(RunExtent& extent, const RunBox& run, std::uint8_t render_mode, float horizontal_scale,
              float font_size) const override {
    extend_run_extent(extent, run, render_mode, horizontal_scale, font_size);
  }
};

}  // namespace

const RunGeometry& font_run_geometry() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const FontRunGeometry geometry;
  return geometry;
}

}  // namespace pdf_kestrel
