/*
 * Finds thin horizontal strokes and rectangles on a page and marks the text items they underline
 * or strike through. Drawings are first reduced to segments with a left end, a right end and a
 * height; a per-page index then pairs them with text by baseline and horizontal overlap. Segments
 * that look like grid lines, dashed rules, form blanks or fraction bars are filtered out before
 * the marks are set. Because the index keeps a reference to the items and a view of the segments,
 * both must stay in place while it is used. It is built twice, over all segments and then over
 * those that survive.
 */
#include "pdf_kestrel/extractor/underline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace underline {

// Text turned by about 180 degrees has its baseline on the top edge of its box and its glyphs
// extend downwards, so the direction becomes -1. With y 100 and height 12 the result is 112 and
// -1, against 100 and 1 for upright text. Callers multiply their offsets by the direction, which
// lets one rule serve both.
Baseline baseline_and_direction(const TextItem& item) {
  const float a = normalize_rotation(item.rotation);
  if (a >= 135 && a <= 225) return {item.y + item.height, -1};
  return {item.y, 1};
}

namespace {

// Accepts up to 45 degrees either side of zero, with negative tilts seen as 315 and above.
bool upright(const TextItem& item) {
  const float a = normalize_rotation(item.rotation);
  return a <= 45 || a >= 315;
}

// Takes its bounds in either order, because a direction of -1 swaps the lower and upper one. NaN
// fails both halves.
bool between(float v, float a, float b) { return (v >= a && v <= b) || (v >= b && v <= a); }

// The segment must cover at least 60% of the item's width. For an item from 10 to 60, a segment
// from 25 to 70 overlaps by 35 and passes the needed 30.
bool covers_item(const TextItem& item, const DecorationSegment& s) {
  const float overlap = std::fmin(s.x1, item.x + item.width) - std::fmax(s.x0, item.x);
  return overlap >= 0.6f * item.width;
}

}  // namespace

// The shared gate for items that may be decorated: non-blank text with a positive, measured width,
// within 5 degrees of level or upside down. Writing the width test as a negated comparison also
// rejects NaN.
bool is_underline_candidate(const TextItem& item) {
  if (!item.kind.is_text() || trim_white_space(item.text).empty() || !(item.width > 0) || !item.measured_width)
    return false;
  const float r = normalize_rotation(item.rotation);
  return r <= 5 || std::fabs(r - 180) <= 5 || r >= 355;
}

namespace {

// The band reaches from 1 unit on the glyph side of the baseline to 0.72 of the font size on the
// other side, at least 3. At size 10 with baseline 100 that is 92.8 to 101; for upside-down text
// with baseline 112 it is 111 to 119.2.
bool underlines_at(const Baseline& at, const TextItem& item, const DecorationSegment& segment) {
  const auto [b, d] = at;
  const float reach = std::fmax(0.72f * item.font_size, 3.0f);
  return between(segment.y, b - reach * d, b + d) && covers_item(item, segment);
}

// The band lies inside the glyphs: at size 10 with baseline 100, from 101.2 to 105.5. Below a font
// size of about 8.3 it overlaps the underline band, so one segment can satisfy both tests.
bool strikes_at(const Baseline& at, const TextItem& item, const DecorationSegment& segment) {
  const auto [b, d] = at;
  const float s = item.font_size;
  return between(segment.y, b + 0.12f * s * d, b + 0.55f * s * d) && covers_item(item, segment);
}

}  // namespace

// Compares the whole trimmed text, so a hyphen alone is a bullet but "- item" is not.
bool is_bullet_text(const TextItem& item) {
  static constexpr std::string_view kBullets[] = {"*",      "-",      "\u2022", "\u25E6", "\u25AA", "\u25AB",
                                                  "\u2023", "\u2043", "\u25CF", "\u25CB", "\u25A0", "\u25A1"};
  const std::string_view t = trim_white_space(item.text);
  return std::find(std::begin(kBullets), std::end(kBullets), t) != std::end(kBullets);
}

// Both spans must exceed 1, the longer may be at most 1.5 times the shorter, and they must share
// 80% of the shorter. Spans 0 to 100 and 10 to 120 share 90 of the 80 needed and pass.
bool spans_mostly_overlap(float a0, float a1, float b0, float b1) {
  const float la = a1 - a0, lb = b1 - b0;
  if (!(la > 1 && lb > 1)) return false;
  const float shorter = std::fmin(la, lb), longer = std::fmax(la, lb);
  if (!(longer <= 1.5f * shorter)) return false;
  return std::fmin(a1, b1) - std::fmax(a0, b0) >= 0.8f * shorter;
}

// Recognises a small number, such as a footnote mark, set directly after a struck word. It sits
// too high or low for the strike band to be relied on, so it is tied to the word instead. The row
// must be ascending by x.
bool marker_follows_struck_word(const TextItem& marker, std::span<const TextItem* const> row_by_x,
                                const DecorationSegment& segment) {
  // The last item starting at or before the marker is taken as its word. If that is the marker
  // itself, the size test below rejects it.
  const TextItem* word = nullptr;
  for (const TextItem* t : row_by_x)
    if (t->x <= marker.x) word = t;
  if (!word || !upright(*word) || !upright(marker)) return false;
  if (!is_underline_candidate(marker) || is_bullet_text(marker)) return false;
  if (!(marker.font_size > 0 && marker.font_size < 0.75f * word->font_size)) return false;
  // One to four ASCII digits and nothing else; the raw text is tested, so surrounding spaces also
  // fail it.
  if (marker.text.empty() || marker.text.size() > 4 ||
      !std::all_of(marker.text.begin(), marker.text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (!(std::fabs(baseline_and_direction(marker).y - baseline_and_direction(*word).y) <= 5)) return false;
  const std::optional<char32_t> last = last_code_point(trim_white_space(word->text));
  if (!last || !is_word_letter(*last)) return false;
  // The marker may overlap the word slightly or stand just after it: for a word of size 10, the
  // gap must lie between -3 and 2.
  const float gap = marker.x - (word->x + word->width);
  if (!(gap > -0.3f * word->font_size && gap < 0.2f * word->font_size)) return false;
  const float overlap = std::fmin(segment.x1, marker.x + marker.width) - std::fmax(segment.x0, marker.x);
  return overlap >= 0.6f * marker.width;
}

// Strokes come first and rectangles after them, and later indexes refer to this order. Both kinds
// must be at most 2 thick and more than 1 long, and take the middle height as their y. The negated
// comparisons drop NaN sizes too.
std::vector<DecorationSegment> decoration_segments(std::span<const DrawnRect> rects,
                                                   std::span<const StrokedSegment> strokes, std::uint32_t page) {
  std::vector<DecorationSegment> out;
  auto finite = [](const DecorationSegment& s) {
    return std::isfinite(s.x0) && std::isfinite(s.x1) && std::isfinite(s.y);
  };
  for (const StrokedSegment& s : strokes) {
    if (s.page != page || !(s.width <= 2) || !(std::fabs(s.y0 - s.y1) <= 2)) continue;
    const float lo = std::fmin(s.x0, s.x1), hi = std::fmax(s.x0, s.x1);
    const DecorationSegment d{lo, hi, (s.y0 + s.y1) / 2};
    // The original ends are tested as well because fmin and fmax return the other operand when one
    // is NaN, which would hide it in lo and hi.
    if (hi - lo > 1 && finite(d) && std::isfinite(s.x0) && std::isfinite(s.x1)) out.push_back(d);
  }
  for (const DrawnRect& r : rects) {
    if (r.page != page || !(std::fabs(r.height) <= 2)) continue;
    const float lo = std::fmin(r.x, r.x + r.width), hi = std::fmax(r.x, r.x + r.width);
    const DecorationSegment d{lo, hi, r.y + r.height / 2};
    if (hi - lo > 1 && finite(d) && std::isfinite(r.x) && std::isfinite(r.width)) out.push_back(d);
  }
  return out;
}

}  // namespace underline

namespace {

using namespace underline;

// Corners in ascending order, which the containment and edge tests below rely on.
struct NormalRect {
  float x0, y0, x1, y1;
};

// Negative sizes are turned round: x 50 with width -20 becomes 30 to 50.
NormalRect normalized(const DrawnRect& r) {
  const float x0 = std::fmin(r.x, r.x + r.width), y0 = std::fmin(r.y, r.y + r.height);
  return {x0, y0, x0 + std::fabs(r.width), y0 + std::fabs(r.height)};
}

template <class Key>
std::vector<std::size_t> sorted_indices(std::size_t n, Key key) {
  // Returns positions rather than moving the data; the stable sort keeps equal keys in their
  // original order.
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  std::stable_sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) { return total_less(key(a), key(b)); });
  return v;
}

// The indices of `sorted` (ascending by key) whose key lies in [low, high].
template <class Key>
std::span<const std::size_t> key_range(const std::vector<std::size_t>& sorted, Key key, float low, float high) {
  // Two binary searches, the second starting where the first ended; both bounds are inclusive. The
  // key must be the one used for sorting. The result is a view into the sorted vector, so it lasts
  // only as long as that vector is unchanged.
  auto first =
      std::partition_point(sorted.begin(), sorted.end(), [&](std::size_t i) { return total_less(key(i), low); });
  auto last = std::partition_point(first, sorted.end(), [&](std::size_t i) { return !total_less(high, key(i)); });
  return {sorted.data() + (first - sorted.begin()), static_cast<std::size_t>(last - first)};
}

// One page's items, segments and drawings with the indexes that keep the pairwise rules
// near linear: candidates by decoration baseline, segments by y and by left end,
// vertical strokes by x.
class PageDecoration {
 public:
  PageDecoration(const std::vector<TextItem>& items, std::span<const DecorationSegment> segments,
                 std::span<const DrawnRect> rects, std::span<const StrokedSegment> strokes, std::uint32_t page)
      : items_(items), segments_(segments) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_underline_candidate(items[i])) continue;
      candidates_.push_back(i);
      near_.push_back({baseline_and_direction(items[i]), i});
      tops_.push_back(items[i].y + items[i].height);
      // The search window must suit the largest candidate, since the lookup does not know the font
      // sizes beforehand. The extra 5 admits digit markers, whose baseline may differ that much
      // from their word's. A largest size of 10 gives 7.2 + 5 = 12.2.
      reach_ = std::fmax(reach_, std::fmax(0.72f * items[i].font_size, 3.0f) + 5.0f);
      // Matches the 0.3 font size gap of the fraction bar test; raising one without the other
      // would lose denominators.
      top_reach_ = std::fmax(top_reach_, 0.3f * items[i].font_size);
    }
    std::stable_sort(near_.begin(), near_.end(),
                     [](const Near& a, const Near& b) { return total_less(a.at.y, b.at.y); });
    // These are positions in candidates_ and tops_, which run in parallel, not item indexes;
    // lookups must go through candidates_ to reach an item.
    by_top_ = sorted_indices(candidates_.size(), [&](std::size_t k) { return tops_[k]; });
    by_y_ = sorted_indices(segments.size(), [&](std::size_t s) { return segments[s].y; });
    by_x0_ = sorted_indices(segments.size(), [&](std::size_t s) { return segments[s].x0; });
    longest_ = 0;
    for (const DecorationSegment& s : segments) longest_ = std::fmax(longest_, s.x1 - s.x0);
    for (const DrawnRect& r : rects)
      if (r.page == page) rects_.push_back(normalized(r));
    for (const StrokedSegment& s : strokes) {
      if (s.page != page) continue;
      // A stroke can enter both lists. The first holds near-vertical strokes for the test at a
      // segment's ends, the second whatever changes height by more than 2, slanted strokes
      // included.
      if (std::fabs(s.x0 - s.x1) <= 2) upright_rules_.push_back(s);
      if (std::fabs(s.y0 - s.y1) > 2) crossing_.push_back(s);
    }
    rules_by_x_ = sorted_indices(upright_rules_.size(),
                                 [&](std::size_t k) { return (upright_rules_[k].x0 + upright_rules_[k].x1) / 2; });
  }

  // Candidate items whose decoration baseline lies near the segment and whose x span meets
  // it (every decoration rule needs an overlap), as item index and baseline.
  template <class F>
  void for_candidates_near(const DecorationSegment& s, F f) const {
    // Jumps to the first baseline in the window and stops after the last. The window is only a
    // coarse filter, so callers still apply their own band test.
    auto first = std::partition_point(near_.begin(), near_.end(),
                                      [&](const Near& n) { return total_less(n.at.y, s.y - reach_); });
    for (auto it = first; it != near_.end() && !total_less(s.y + reach_, it->at.y); ++it) {
      const TextItem& t = items_[it->index];
      if (t.x < s.x1 && t.x + t.width > s.x0) f(it->index, it->at);
    }
  }

  // Candidate items whose top edge lies just below y.
  template <class F>
  void for_candidates_below(float y, F f) const {
    for (std::size_t k : key_range(by_top_, [&](std::size_t c) { return tops_[c]; }, y - top_reach_, y)) f(candidates_[k]);
  }

  std::vector<std::size_t> underlined_by(const DecorationSegment& s) const {
    std::vector<std::size_t> out;
    for_candidates_near(s, [&](std::size_t i, const Baseline& at) {
      if (underlines_at(at, items_[i], s)) out.push_back(i);
    });
    // The candidates arrive in baseline order; sorting restores item order.
    std::sort(out.begin(), out.end());
    return out;
  }

  bool touches_items(const DecorationSegment& s) const {
    bool touched = false;
    for_candidates_near(s, [&](std::size_t i, const Baseline& at) {
      touched = touched || underlines_at(at, items_[i], s) || strikes_at(at, items_[i], s);
    });
    return touched;
  }

  // Accepts a segment in two ways: the text over it explains it and no table structure surrounds
  // it, or it is not part of a stack of similar rules. A segment with no text therefore still
  // passes when it stands alone, and a well-fitting underline passes even inside a stack.
  bool fits_text(std::size_t index) const {
    const DecorationSegment& seg = segments_[index];
    // A row of collinear pieces with wide breaks is a dashed or form rule.
    if (broken_row(seg)) return false;
    std::vector<std::size_t> under = underlined_by(seg);
    bool fits = false;
    if (!under.empty()) {
      float m = 0, left = std::numeric_limits<float>::infinity(), right = -left, widths = 0;
      for (std::size_t i : under) {
        const TextItem& t = items_[i];
        m = std::fmax(m, t.font_size);
        left = std::fmin(left, t.x);
        right = std::fmax(right, t.x + t.width);
        widths += t.width;
      }
      const float slack = std::fmax(0.75f * m, 4.0f);
      // With a largest font of 10 over text from 100 to 200, the segment may run from 92.5 to
      // 207.5, the item widths must fill 60% of it, and neighbouring items may be at most 20
      // apart.
      fits = seg.x0 >= left - slack && seg.x1 <= right + slack && widths >= 0.6f * (seg.x1 - seg.x0) &&
             gaps_within(under, std::fmax(2 * m, 12.0f));
    }
    if (fits && !in_table_cell(seg) && !against_vertical_rule(seg)) return true;
    return !in_stack(seg);
  }

  // Tells whether an upright or slanted line meets the segment, which rules it out as a strike.
  bool crossed_by_vertical(const DecorationSegment& seg) const {
    for (const StrokedSegment& s : crossing_) {
      if (!(std::fmin(s.y0, s.y1) - 2 <= seg.y && seg.y <= std::fmax(s.y0, s.y1) + 2)) continue;
      // The divisor cannot be zero, since crossing_ holds strokes whose ends differ by more than 2
      // in height. A stroke from (10, 0) to (20, 100) meets height 50 at t 0.5, so at x 15.
      const float t = (seg.y - s.y0) / (s.y1 - s.y0);
      if (!(t >= -0.05f && t <= 1.05f)) continue;
      const float x = s.x0 + t * (s.x1 - s.x0);
      if (x >= seg.x0 - 2 && x <= seg.x1 + 2) return true;
    }
    for (const NormalRect& r : rects_) {
      const float w = r.x1 - r.x0, h = r.y1 - r.y0;
      // A filled rectangle counts as a vertical line when it is at most 4 wide and more than twice
      // as high as wide.
      if (w > 0 && w <= 4 && h > 2 * w && r.y0 - 2 <= seg.y && seg.y <= r.y1 + 2 && r.x1 >= seg.x0 - 2 &&
          r.x0 <= seg.x1 + 2)
        return true;
    }
    return false;
  }

  const std::vector<std::size_t>& candidates() const { return candidates_; }

 private:
  // Takes a copy because it reorders the list by x. Overlapping neighbours give a negative gap and
  // pass.
  bool gaps_within(std::vector<std::size_t> under, float limit) const {
    std::stable_sort(under.begin(), under.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(items_[a].x, items_[b].x); });
    for (std::size_t k = 1; k < under.size(); ++k) {
      const TextItem& p = items_[under[k - 1]];
      if (items_[under[k]].x - (p.x + p.width) > limit) return false;
    }
    return true;
  }

  // The pieces of one row share their window of the y index, so each row is sorted once.
  bool broken_row(const DecorationSegment& seg) const {
    auto row = key_range(by_y_, [&](std::size_t s) { return segments_[s].y; }, seg.y - 2, seg.y + 2);
    // Two pieces have one break at most, and the rule needs two.
    if (row.size() <= 2) return false;
    // The window's start and size in by_y_ identify the row, which holds because by_y_ does not
    // change after construction.
    const auto key = std::make_pair(static_cast<std::size_t>(row.data() - by_y_.data()), row.size());
    if (auto it = broken_rows_.find(key); it != broken_rows_.end()) return it->second;
    std::vector<std::size_t> ordered(row.begin(), row.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(segments_[a].x0, segments_[b].x0); });
    int wide = 0;
    for (std::size_t k = 1; k < ordered.size(); ++k)
      if (segments_[ordered[k]].x0 - segments_[ordered[k - 1]].x1 > 12) ++wide;
    return broken_rows_[key] = wide >= 2;
  }

  // Looks for a rectangle more than 6 high around the segment, with another touching its top or
  // bottom edge within 3 and sharing more than 10 of its width. The cell cannot count as its own
  // neighbour, as its edges lie more than 6 apart.
  bool in_table_cell(const DecorationSegment& seg) const {
    for (const NormalRect& cell : rects_) {
      if (!(cell.y1 - cell.y0 > 6)) continue;
      if (!(cell.x0 - 2 <= seg.x0 && seg.x1 <= cell.x1 + 2 && cell.y0 - 2 <= seg.y && seg.y <= cell.y1 + 2)) continue;
      for (const NormalRect& r : rects_) {
        const float overlap = std::fmin(r.x1, cell.x1) - std::fmax(r.x0, cell.x0);
        if (overlap > 10 && (std::fabs(r.y0 - cell.y1) <= 3 || std::fabs(r.y1 - cell.y0) <= 3)) return true;
      }
    }
    return false;
  }

  // A vertical rule within 6 of either end, and reaching the segment's height, suggests a table or
  // box border.
  bool against_vertical_rule(const DecorationSegment& seg) const {
    auto mid = [&](std::size_t k) { return (upright_rules_[k].x0 + upright_rules_[k].x1) / 2; };
    for (float end : {seg.x0, seg.x1})
      for (std::size_t k : key_range(rules_by_x_, mid, end - 6, end + 6)) {
        const StrokedSegment& s = upright_rules_[k];
        if (std::fmin(s.y0, s.y1) - 2 <= seg.y && seg.y <= std::fmax(s.y0, s.y1) + 2) return true;
      }
    return false;
  }

  // Three or more distinct heights of rules over the same span: a grid, not decoration.
  bool in_stack(const DecorationSegment& seg) const {
    // The test reads only the span, which rules drawn one above the other share.
    const auto key = std::make_pair(total_order_key(seg.x0), total_order_key(seg.x1));
    if (auto it = stacks_.find(key); it != stacks_.end()) return it->second;
    return stacks_[key] = stacked(seg);
  }

  bool stacked(const DecorationSegment& seg) const {
    std::vector<float> ys;
    const float len = seg.x1 - seg.x0;
    auto x0 = [&](std::size_t s) { return segments_[s].x0; };
    // A match is at most 1.5 times as long as this segment, so it cannot start further left than
    // that. The longest segment on the page narrows the window further.
    for (std::size_t s : key_range(by_x0_, x0, seg.x0 - std::fmin(1.5f * len, longest_), seg.x1)) {
      const DecorationSegment& o = segments_[s];
      if (spans_mostly_overlap(seg.x0, seg.x1, o.x0, o.x1)) ys.push_back(o.y);
    }
    std::sort(ys.begin(), ys.end(), [](float a, float b) { return total_less(a, b); });
    std::size_t distinct = 0;
    float previous = 0;
    // Heights are compared with the last one counted, and the segment's own height is among them.
    // Heights 100, 101, 110 and 120 count as three, as 101 merges with 100.
    for (float y : ys) {
      if (distinct > 0 && std::fabs(y - previous) <= 2) continue;
      previous = y;
      if (++distinct >= 3) return true;
    }
    return false;
  }

  const std::vector<TextItem>& items_;
  std::span<const DecorationSegment> segments_;
  std::vector<std::size_t> candidates_;
  struct Near {
    Baseline at;
    std::size_t index;
  };
  std::vector<Near> near_;  // by baseline
  std::vector<float> tops_;
  std::vector<std::size_t> by_top_, by_y_, by_x0_, rules_by_x_;
  float reach_ = 0, top_reach_ = 0, longest_ = 0;
  std::vector<NormalRect> rects_;
  std::vector<StrokedSegment> upright_rules_, crossing_;
  // Filled by const calls, so one instance must not be used from two threads at once.
  mutable std::map<std::pair<std::size_t, std::size_t>, bool> broken_rows_;
  mutable std::map<std::pair<std::int32_t, std::int32_t>, bool> stacks_;
};

bool upside_down(const TextItem& item) { return baseline_and_direction(item).direction < 0; }

// The items a strike segment marks: its struck items cut into baseline rows, each row
// (with the digit markers after its words) struck when the segment spans it closely.
void mark_struck_rows(const PageDecoration& page, const std::vector<TextItem>& items, const DecorationSegment& seg,
                      std::vector<bool>& struck) {
  // Works on item indexes throughout, and marks are only added, so several segments can contribute
  // to the same item.
  std::vector<std::size_t> hit;
  page.for_candidates_near(seg, [&](std::size_t i, const Baseline& at) {
    if (strikes_at(at, items[i], seg) && !is_bullet_text(items[i])) hit.push_back(i);
  });
  if (hit.empty() || page.crossed_by_vertical(seg)) return;
  std::sort(hit.begin(), hit.end());
  std::stable_sort(hit.begin(), hit.end(), [&](std::size_t a, std::size_t b) {
    return total_less(baseline_and_direction(items[a]).y, baseline_and_direction(items[b]).y);
  });
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i : hit) {
    if (!rows.empty()) {
      const TextItem& first = items[rows.back().front()];
      // Each item is compared with the first of its row, so small steps cannot drift a row onto
      // the next line. The limit is 5 until the font size passes about 33, where 15% of it takes
      // over.
      const float limit = std::fmax(0.15f * std::fmax(first.font_size, items[i].font_size), 5.0f);
      if (upside_down(first) == upside_down(items[i]) &&
          std::fabs(baseline_and_direction(items[i]).y - baseline_and_direction(first).y) <= limit) {
        rows.back().push_back(i);
        continue;
      }
    }
    rows.push_back({i});
  }
  auto by_x = [&](std::vector<std::size_t>& row) {
    std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return total_less(items[a].x, items[b].x); });
  };
  for (auto& row : rows) {
    by_x(row);
    std::vector<const TextItem*> refs;
    for (std::size_t i : row) refs.push_back(&items[i]);
    std::vector<std::size_t> markers;
    // The row is complete before markers are sought, so a marker attaches to a struck word and not
    // to another marker.
    page.for_candidates_near(seg, [&](std::size_t i, const Baseline&) {
      if (marker_follows_struck_word(items[i], refs, seg)) markers.push_back(i);
    });
    std::sort(markers.begin(), markers.end());
    row.insert(row.end(), markers.begin(), markers.end());
    by_x(row);
    // An item must appear once, or the gaps between neighbours would be measured against itself.
    std::vector<std::size_t> unique;
    for (std::size_t i : row)
      if (std::find(unique.begin(), unique.end(), i) == unique.end()) unique.push_back(i);
    float m = 0, left = std::numeric_limits<float>::infinity(), right = -left;
    for (std::size_t i : unique) {
      m = std::fmax(m, items[i].font_size);
      left = std::fmin(left, items[i].x);
      right = std::fmax(right, items[i].x + items[i].width);
    }
    const float slack = std::fmax(0.75f * m, 4.0f), gap_limit = std::fmax(2 * m, 12.0f);
    // The segment may not run past the row by more than the slack, 7.5 at size 10. This keeps a
    // long rule that merely passes through a few words from striking them.
    bool spanned = left - slack <= seg.x0 && seg.x1 <= right + slack;
    for (std::size_t k = 1; spanned && k < unique.size(); ++k) {
      const TextItem& p = items[unique[k - 1]];
      if (items[unique[k]].x - (p.x + p.width) > gap_limit) spanned = false;
    }
    if (spanned)
      for (std::size_t i : unique) struck[i] = true;
  }
}

}  // namespace

// Builds the full index for one answer, so it suits single queries rather than a loop over all
// segments. An index past the end gives false.
bool segment_fits_text(std::size_t index, std::span<const DecorationSegment> segments,
                       const std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                       std::span<const StrokedSegment> strokes, std::uint32_t page) {
  if (index >= segments.size()) return false;
  return PageDecoration(items, segments, rects, strokes, page).fits_text(index);
}

void detect_underlines(std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                       std::span<const StrokedSegment> strokes, std::uint32_t page) {
  const std::vector<DecorationSegment> all = decoration_segments(rects, strokes, page);
  if (all.empty()) return;
  std::vector<DecorationSegment> segments;
  {
    const PageDecoration whole(items, all, rects, strokes, page);
    if (whole.candidates().empty()) return;
    // Broken rows and stacks both need at least three segments, so the fit test would accept one
    // or two anyway. Any that touch no text mark nothing later.
    if (all.size() <= 2) {
      segments = all;
    } else {
      for (std::size_t s = 0; s < all.size(); ++s)
        if (whole.touches_items(all[s]) && whole.fits_text(s)) segments.push_back(all[s]);
    }
  }
  if (segments.empty()) return;
  // The row and stack indexes hold segment positions, so the filtered list needs an index of its
  // own.
  const PageDecoration kept(items, segments, rects, strokes, page);

  std::vector<std::vector<std::size_t>> under(segments.size());
  // A form line is excluded from both marks, but a fraction bar only from underlining, because it
  // may still strike another item.
  std::vector<bool> set_aside(segments.size(), false), wide_gaps(segments.size(), false);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const DecorationSegment& seg = segments[s];
    under[s] = kept.underlined_by(seg);
    // A blank under several words with wide breaks is a form line.
    if (under[s].size() > 2) {
      std::vector<std::size_t> row = under[s];
      std::stable_sort(row.begin(), row.end(),
                       [&](std::size_t a, std::size_t b) { return total_less(items[a].x, items[b].x); });
      int wide = 0;
      for (std::size_t k = 1; k < row.size(); ++k) {
        const TextItem &p = items[row[k - 1]], &n = items[row[k]];
        // The floor of 1 keeps a zero font size from making every small gap wide. At size 10 a
        // break must exceed 20, and two such breaks are needed.
        if (n.x - (p.x + p.width) > 2 * std::fmax(std::fmax(p.font_size, n.font_size), 1.0f)) ++wide;
      }
      if (wide >= 2) wide_gaps[s] = set_aside[s] = true;
    }
    // A short bar with text just below it is a fraction bar over its denominator.
    const float len = seg.x1 - seg.x0;
    if (len <= 60 && !set_aside[s]) {
      kept.for_candidates_below(seg.y, [&](std::size_t i) {
        const TextItem& t = items[i];
        // Distance from the bar down to the text's top edge. For a bar at 100 and size 10, the top
        // must lie from 97 up to but not including 100.
        const float g = seg.y - (t.y + t.height);
        const float overlap = std::fmin(seg.x1, t.x + t.width) - std::fmax(seg.x0, t.x);
        if (upright(t) && g > 0 && g <= 0.3f * t.font_size && t.width <= 1.5f * len && overlap > 0.5f * len)
          set_aside[s] = true;
      });
    }
  }

  // Marks are collected apart and applied at the end, so the result does not depend on which
  // segment came first.
  std::vector<bool> struck(items.size(), false), underlined(items.size(), false);
  for (std::size_t s = 0; s < segments.size(); ++s)
    if (!wide_gaps[s]) mark_struck_rows(kept, items, segments[s], struck);
  for (std::size_t s = 0; s < segments.size(); ++s)
    if (!set_aside[s])
      for (std::size_t i : under[s]) underlined[i] = true;

  // Digit markers pass the candidate test too, so this loop reaches every marked item. Flags are
  // set but not cleared, and an item can receive both.
  for (std::size_t i : kept.candidates()) {
    if (struck[i]) items[i].strikethrough = true;
    if (underlined[i]) items[i].underline = true;
  }
}

}  // namespace pdf_kestrel
