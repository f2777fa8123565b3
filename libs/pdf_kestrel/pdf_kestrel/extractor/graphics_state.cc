/*
 * Turns path, colour and state operators into the rectangles and lines that table and underline
 * detection read. apply() takes operations in content order: line segments gather in user space,
 * while re rectangles pass through the CTM at once and wait as pending. A painting operator sorts
 * both into the output lists and ends the path. Segments meet the CTM only when painted or
 * clipped, so a cm between building and painting affects them but not the pending rectangles.
 * finish() picks one source of page rectangles and drops repeated lines without changing the
 * state.
 */
#include "pdf_kestrel/extractor/graphics_state.h"

#include "pdf_kestrel/matrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace pdf_kestrel {

namespace {

float num(const Operation& op, std::size_t i, float fallback) {
  return op.operands[i].number().value_or(fallback);
}

std::pair<float, float> apply_ctm(const Matrix& m, float x, float y) {
  return {x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]};
}

// Truncates toward zero to whole half points, so 500.2 and 500 both give 1000. NaN maps to 0 to
// keep the sort order consistent, and values beyond the int32 range are clamped because casting
// them would be undefined.
std::int32_t half_point_key(float v) {
  if (std::isnan(v)) return 0;
  const double d = static_cast<double>(v) * 2.0;
  if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

// Sorted (stably) by page and then by the four coordinates in half points, each kept only when it
// differs from the last one kept in page or by half a point or more in some coordinate: a shape
// painted again in place (a rule stroked twice, a clip set again) is one shape.
template <class Shape, class Coordinates>
std::vector<Shape> sorted_distinct_by_half_points(std::vector<Shape> shapes, Coordinates coordinates) {
  auto key = [&](const Shape& s) {
    const std::array<float, 4> c = coordinates(s);
    return std::tuple(s.page, half_point_key(c[0]), half_point_key(c[1]), half_point_key(c[2]),
                      half_point_key(c[3]));
  };
  std::stable_sort(shapes.begin(), shapes.end(), [&](const Shape& a, const Shape& b) { return key(a) < key(b); });
  std::vector<Shape> kept;
  kept.reserve(shapes.size());
  for (const Shape& s : shapes) {
    // The keys only bring near shapes together; the real test is on the coordinates. 0.49 and 0.51
    // have keys 0 and 1 yet count as the same. A NaN difference fails the test, so such a shape is
    // kept.
    if (!kept.empty() && kept.back().page == s.page) {
      const std::array<float, 4> a = coordinates(kept.back()), b = coordinates(s);
      if (std::fabs(a[0] - b[0]) < 0.5f && std::fabs(a[1] - b[1]) < 0.5f && std::fabs(a[2] - b[2]) < 0.5f &&
          std::fabs(a[3] - b[3]) < 0.5f)
        continue;
    }
    kept.push_back(s);
  }
  return kept;
}

}  // namespace

float stroked_segment_width(const Matrix& m, float w, float x0, float y0, float x1, float y1) {
  const float dx = x1 - x0, dy = y1 - y0;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Too short to have a direction, hence no normal to scale: the plain width is returned. The
  // negated test also catches a NaN length.
  if (!(len > 1.1920929e-7f)) return std::fabs(w);
  const float nx = -dy / len, ny = dx / len;
  // The normal is a direction, so the translation in m[4] and m[5] is left out. With the CTM 1 0 0
  // 0.5 0 0, a horizontal segment has normal (0, 1), which becomes (0, 0.5), and a width of 2
  // gives 1.
  const float mx = nx * m[0] + ny * m[2], my = nx * m[1] + ny * m[3];
  return std::fabs(w) * std::sqrt(mx * mx + my * my);
}

// Sizes are judged in page units, after the CTM. A rectangle 256.26 by 0.48 at y 690.6 gives a
// horizontal line at y 690.84; a thickness of exactly 2 gives none.
std::optional<DrawnLine> rule_of_thin_rect(const DrawnRect& r) {
  const float x = r.width < 0 ? r.x + r.width : r.x, y = r.height < 0 ? r.y + r.height : r.y;
  const float w = std::fabs(r.width), h = std::fabs(r.height);
  if (w >= 10 && h < 2) return DrawnLine{x, y + h / 2, x + w, y + h / 2, r.page};
  if (w < 2 && h >= 10) return DrawnLine{x + w / 2, y, x + w / 2, y + h, r.page};
  return std::nullopt;
}

DrawnRect GraphicsState::transformed_rect(float x, float y, float w, float h) const {
  if (ctm_[1] == 0 && ctm_[2] == 0) {
    // Axis-aligned: keep the signed size, as the drawing operators give it.
    const auto [ox, oy] = apply_ctm(ctm_, x, y);
    return DrawnRect{ox, oy, w * ctm_[0], h * ctm_[3], page_};
  }
  // Rotated or skewed: the bounding box of the transformed corners, so a quarter
  // turn does not collapse the rectangle to zero width or height.
  const std::pair<float, float> corners[4] = {apply_ctm(ctm_, x, y), apply_ctm(ctm_, x + w, y),
                                              apply_ctm(ctm_, x + w, y + h), apply_ctm(ctm_, x, y + h)};
  float x0 = corners[0].first, x1 = x0, y0 = corners[0].second, y1 = y0;
  for (const auto& [cx, cy] : corners) {
    x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
  }
  return DrawnRect{x0, y0, x1 - x0, y1 - y0, page_};
}

// Works in user space and applies the CTM only to the result, so the tolerances and min_extent are
// in path units. Three segments are completed with a fourth side, running to start_ when
// close_to_start is set and otherwise to the first segment's own start. Any other count than four
// is rejected.
std::optional<DrawnRect> GraphicsState::rectangle_of(std::vector<Segment> s, bool close_to_start,
                                                    float min_extent) const {
  if (s.size() == 3) {
    float sx = s.front().x0, sy = s.front().y0;
    if (close_to_start) {
      if (!start_.set) return std::nullopt;
      sx = start_.x, sy = start_.y;
    }
    const Segment& last = s.back();
    if (std::fabs(last.x1 - sx) > 0.01f || std::fabs(last.y1 - sy) > 0.01f) {
      s.push_back({last.x1, last.y1, sx, sy});
    } else {
      // Three segments that already meet their start form a triangle, not a rectangle.
      return std::nullopt;
    }
  }
  if (s.size() != 4) return std::nullopt;
  float xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  std::vector<float> xs, ys;
  for (const Segment& g : s) {
    for (float x : {g.x0, g.x1}) {
      xs.push_back(x);
      if (!std::isnan(x)) xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    }
    for (float y : {g.y0, g.y1}) {
      ys.push_back(y);
      if (!std::isnan(y)) ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
  }
  // Each end must lie within 0.5 of an extreme on both axes, which allows slightly uneven sides:
  // with y from 0 to 50, a corner at 0.4 passes and one at 0.6 fails. The negated form also
  // rejects NaN.
  for (float x : xs)
    if (!(std::fabs(x - xmin) <= 0.5f || std::fabs(x - xmax) <= 0.5f)) return std::nullopt;
  for (float y : ys)
    if (!(std::fabs(y - ymin) <= 0.5f || std::fabs(y - ymax) <= 0.5f)) return std::nullopt;
  if (!(xmax - xmin > min_extent) || !(ymax - ymin > min_extent)) return std::nullopt;
  return transformed_rect(xmin, ymin, xmax - xmin, ymax - ymin);
}

// Adds the closing side only when the gap exceeds 0.01 on some axis, so a path drawn back to its
// start gains no zero-length segment. It reads current_, so it must run before that point is moved
// or unset.
void GraphicsState::close_into(std::vector<Segment>& segs) const {
  if (!current_.set || !start_.set) return;
  if (std::fabs(current_.x - start_.x) > 0.01f || std::fabs(current_.y - start_.y) > 0.01f)
    segs.push_back({current_.x, current_.y, start_.x, start_.y});
}

void GraphicsState::stroke(bool close) {
  if (close) close_into(segments_);
  for (const Segment& g : segments_) {
    const auto [x0, y0] = apply_ctm(ctm_, g.x0, g.y0);
    const auto [x1, y1] = apply_ctm(ctm_, g.x1, g.y1);
    lines_.push_back({x0, y0, x1, y1, page_});
    // The width is computed from the untransformed ends, because stroked_segment_width applies the
    // CTM to the normal itself.
    stroked_.push_back({x0, y0, x1, y1, stroked_segment_width(ctm_, line_width_, g.x0, g.y0, g.x1, g.y1), page_});
  }
  end_path();
}

// Promotes the pending re rectangles to painted ones and resets the path. Both points become
// unset, so an l is ignored until the next m.
void GraphicsState::end_path() {
  segments_.clear();
  closed_subpaths_.clear();
  painted_rects_.insert(painted_rects_.end(), pending_rects_.begin(), pending_rects_.end());
  pending_rects_.clear();
  start_ = Point{current_.x, current_.y, false};
  current_.set = false;
}

void GraphicsState::fill() {
  // Filling closes an open path implicitly, so it is treated like the closed ones; rectangle_of
  // supplies a missing fourth side.
  if (!segments_.empty()) closed_subpaths_.push_back(std::move(segments_));
  // A thin rectangle filled in a colour is a rule, drawn as a fill instead of a stroke (table
  // rules, dashed ones filled with a pattern among them): its centre line is a drawn line.
  auto rule = [&](const DrawnRect& r) {
    // Only the rule is withheld for white; the rectangle itself is still recorded by the callers.
    if (fill_is_white_) return;
    if (auto line = rule_of_thin_rect(r)) lines_.push_back(*line);
  };
  // Must run before end_path(), which empties the pending list.
  for (const DrawnRect& r : pending_rects_) rule(r);
  for (const auto& sub : closed_subpaths_) {
    // The first try needs both sides above 1. A 100 by 0.8 path fails it, passes the retry with
    // extent 0 and yields only a line, while a 100 by 1.5 path yields both a filled rectangle and
    // a line.
    if (auto r = rectangle_of(sub, false)) {
      filled_rects_.push_back(*r);
      rule(*r);
    } else if (auto thin = rectangle_of(sub, false, 0.0f)) {
      rule(*thin);
    }
  }
  end_path();
}

// Reads the open subpath, or else the last closed one, and works on a copy since the path must
// survive until the operator that ends it. Rectangles from re are not looked at here; they are
// already in all_re_rects_.
void GraphicsState::clip() {
  std::vector<Segment> copy;
  if (!segments_.empty()) {
    copy = segments_;
  } else if (!closed_subpaths_.empty()) {
    copy = closed_subpaths_.back();
  } else {
    return;
  }
  if (auto r = rectangle_of(copy, true)) clip_rects_.push_back(*r);
}

// A handled operator with too few operands is dropped but still returns true; false makes the
// interpreter try the operation as a text operator.
bool GraphicsState::apply(const Operation& op) {
  const OpName o = op.name();
  const std::size_t n = op.operands.size();
  if (o == "q") {
    if (saved_.size() < kMaxSavedStates) {
      saved_.push_back({ctm_, line_width_, fill_is_white_});
    } else {
      ++overflow_saves_;
    }
  } else if (o == "Q") {
    // Saves past the cap were the innermost ones, so their restores come first and change nothing
    // but the count.
    if (overflow_saves_ > 0) {
      --overflow_saves_;
    } else if (!saved_.empty()) {
      ctm_ = saved_.back().ctm;
      line_width_ = saved_.back().line_width;
      fill_is_white_ = saved_.back().fill_is_white;
      saved_.pop_back();
    }
  } else if (o == "cm") {
    if (n < 6) return true;
    // The fallbacks are the identity matrix, so an operand that is not a number leaves its entry
    // neutral.
    const Matrix m{num(op, 0, 1), num(op, 1, 0), num(op, 2, 0), num(op, 3, 1), num(op, 4, 0), num(op, 5, 0)};
    ctm_ = concat_matrix(m, ctm_);
  } else if (o == "w") {
    if (n >= 1) line_width_ = num(op, 0, line_width_);
  } else if (o == "m") {
    if (n < 2) return true;
    current_ = start_ = Point{num(op, 0, 0), num(op, 1, 0), true};
  } else if (o == "l") {
    if (n < 2 || !current_.set) return true;
    const Point to{num(op, 0, 0), num(op, 1, 0), true};
    segments_.push_back({current_.x, current_.y, to.x, to.y});
    current_ = to;
  } else if (o == "h") {
    if (!current_.set || !start_.set) return true;
    // The closing side must be added before current_ moves to start_, or the gap would measure
    // zero.
    close_into(segments_);
    current_ = start_;
    if (!segments_.empty()) closed_subpaths_.push_back(std::move(segments_));
    segments_.clear();
  } else if (o == "re") {
    if (n < 4) return true;
    // The rectangle goes to two lists: the pending one lives until the path ends, the other keeps
    // it for finish() even if it is not painted.
    const DrawnRect r = transformed_rect(num(op, 0, 0), num(op, 1, 0), num(op, 2, 0), num(op, 3, 0));
    pending_rects_.push_back(r);
    all_re_rects_.push_back(r);
  } else if (o == "S" || o == "B" || o == "B*") {
    stroke(false);
  } else if (o == "s") {
    stroke(true);
  } else if (o == "b" || o == "b*") {
    stroke(true);
  } else if (o == "f" || o == "F" || o == "f*") {
    fill();
  } else if (o == "n") {
    // Ends the path without painting: unlike end_path(), pending rectangles are discarded rather
    // than promoted.
    pending_rects_.clear();
    segments_.clear();
    closed_subpaths_.clear();
    start_ = Point{current_.x, current_.y, false};
    current_.set = false;
  } else if (o == "W" || o == "W*") {
    clip();
  } else if (o == "g") {
    if (n >= 1) {
      if (auto v = op.operands[0].number()) fill_is_white_ = *v > 0.95f;
    }
  } else if (o == "rg") {
    if (n >= 3) fill_is_white_ = num(op, 0, 0) > 0.95f && num(op, 1, 0) > 0.95f && num(op, 2, 0) > 0.95f;
  } else if (o == "k") {
    // Here white means almost no ink, so the test is reversed, and the fallback of 1 makes a bad
    // operand count as not white.
    if (n >= 4)
      fill_is_white_ = num(op, 0, 1) < 0.05f && num(op, 1, 1) < 0.05f && num(op, 2, 1) < 0.05f && num(op, 3, 1) < 0.05f;
  } else if (o == "sc" || o == "scn") {
    // The colour space is not tracked, so the count of numeric operands picks the test: four are
    // read as ink, three as light. Anything else, such as a single number or a pattern name,
    // counts as not white.
    std::vector<float> v;
    for (const ContentObject& x : op.operands)
      if (auto f = x.number()) v.push_back(*f);
    if (v.size() == 4) {
      fill_is_white_ = std::all_of(v.begin(), v.end(), [](float c) { return c < 0.05f; });
    } else if (v.size() == 3) {
      fill_is_white_ = std::all_of(v.begin(), v.end(), [](float c) { return c > 0.95f; });
    } else {
      fill_is_white_ = false;
    }
  } else {
    return false;
  }
  return true;
}

std::vector<DrawnRect> choose_page_rects(const std::vector<DrawnRect>& all_re, const std::vector<DrawnRect>& filled,
                                         std::vector<DrawnRect> clips) {
  if (!all_re.empty()) return all_re;
  // Repeats are removed before counting, since the number of clips decides the choice below.
  if (clips.size() >= 2)
    clips = sorted_distinct_by_half_points(std::move(clips), [](const DrawnRect& r) {
      return std::array<float, 4>{r.x, r.y, r.width, r.height};
    });
  const std::size_t f = filled.size(), c = clips.size();
  // Filled rectangles win when there are fewer than four clips or at least three times as many
  // fills. Five fills beat two clips but lose to four; twelve fills beat four.
  if (f > 0 && (f >= 3 * c || c < 4)) return filled;
  if (f > 0 || c > 0) return clips;
  return {};
}

PageGeometry GraphicsState::finish() const {
  PageGeometry g;
  g.page_rects = choose_page_rects(all_re_rects_, filled_rects_, clip_rects_);
  g.underline_rects = painted_rects_;
  g.underline_rects.insert(g.underline_rects.end(), filled_rects_.begin(), filled_rects_.end());
  // The detectors read the segments in this one order, and each segment once.
  g.lines = sorted_distinct_by_half_points(lines_, [](const DrawnLine& l) {
    return std::array<float, 4>{l.x1, l.y1, l.x2, l.y2};
  });
  // Stroked segments keep their drawing order and repeats, and do not include the rules derived
  // from fills.
  g.stroked_segments = stroked_;
  return g;
}

}  // namespace pdf_kestrel
