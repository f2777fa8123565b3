#pragma once
// The graphics part of the page interpreter: CTM, line width, white fill, the
// q/Q stack, a straight-segment path model and the drawn geometry that table
// and underline detection read (rectangles, stroked lines).

#include <cstdint>
#include <optional>
#include <vector>

#include "pdf_kestrel/extractor/content_decode.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

struct Segment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct StrokedSegment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width = 0;
  std::uint32_t page = 0;
};

struct PageGeometry {
  std::vector<DrawnRect> page_rects;       // what the page reports to table detection
  std::vector<DrawnRect> underline_rects;  // painted rectangles, then filled ones
  std::vector<DrawnLine> lines;
  std::vector<StrokedSegment> stroked_segments;
};

// Saves beyond this depth are counted, not stored; their Q pops the count first,
// so q/Q pairs stay balanced without unbounded memory.
inline constexpr std::size_t kMaxSavedStates = 10'000;

class GraphicsState {
 public:
  explicit GraphicsState(std::uint32_t page) : page_(page) {}
  // A form starts from the CTM at its Do, times its /Matrix, and from the fill of its caller.
  GraphicsState(std::uint32_t page, const Matrix& ctm, bool fill_is_white = false)
      : page_(page), ctm_(ctm), fill_is_white_(fill_is_white) {}

  // Handles the graphics operators; returns false for operators it does not handle.
  bool apply(const Operation& op);
  PageGeometry finish() const;

  const Matrix& ctm() const { return ctm_; }
  float line_width() const { return line_width_; }
  bool fill_is_white() const { return fill_is_white_; }
  std::size_t saved_depth() const { return saved_.size() + overflow_saves_; }

 private:
  struct Point {
    float x = 0, y = 0;
    bool set = false;
  };
  struct Saved {
    Matrix ctm;
    float line_width;
    bool fill_is_white;
  };

  DrawnRect transformed_rect(float x, float y, float w, float h) const;
  // Sides of at most `min_extent` give none.
  std::optional<DrawnRect> rectangle_of(std::vector<Segment> subpath, bool close_to_start,
                                        float min_extent = 1.0f) const;
  void stroke(bool close);
  void fill();
  void end_path();
  void clip();
  void close_into(std::vector<Segment>& segs) const;

  std::uint32_t page_;
  Matrix ctm_ = kIdentityMatrix;
  float line_width_ = 1.0f;
  bool fill_is_white_ = false;
  std::vector<Saved> saved_;
  std::size_t overflow_saves_ = 0;
  Point current_, start_;
  std::vector<Segment> segments_;
  std::vector<std::vector<Segment>> closed_subpaths_;
  std::vector<DrawnRect> pending_rects_;
  std::vector<DrawnRect> all_re_rects_, painted_rects_, filled_rects_, clip_rects_;
  std::vector<DrawnLine> lines_;
  std::vector<StrokedSegment> stroked_;
};

// The centre line of a rectangle at most 2 thick and at least 10 long, the way a rule is
// drawn as a fill; none for any other rectangle. Negative sizes are folded.
std::optional<DrawnLine> rule_of_thin_rect(const DrawnRect& r);

// |w| times the length of the segment's unit normal under the CTM.
float stroked_segment_width(const Matrix& ctm, float w, float x0, float y0, float x1, float y1);

// The page rectangles chosen from re, filled and clip rectangles.
std::vector<DrawnRect> choose_page_rects(const std::vector<DrawnRect>& all_re, const std::vector<DrawnRect>& filled,
                                         std::vector<DrawnRect> clips);

}  // namespace pdf_kestrel
