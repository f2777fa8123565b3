// The content scan's state as operators change it: geometry and coverage, the text clip,
// saved graphics states, text shows and the bytes of shown strings.

#include "pdf_kestrel/detector/content_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/detector/content_scan_internal.h"
#include "pdf_kestrel/loading/form_bbox_repair.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

using namespace content_scan_internal;

namespace {

// M × N: M applied first.
ScanMatrix multiply(const ScanMatrix& m, const ScanMatrix& n) {
  // A point is a row vector, x' = x*m[0] + y*m[2] + m[4], so M's translation passes through N: a
  // shift of 10 followed by a scale of 2 gives m[4] = 20.
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3],        m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Unknown absorbs everything and Empty changes nothing; only two boxes are united.
void merge_extent(RegionExtent& into, const RegionExtent& x) {
  using K = RegionExtent::Kind;
  if (into.kind == K::Unknown || x.kind == K::Empty) return;
  if (x.kind == K::Unknown || into.kind == K::Empty) {
    into = x;
    return;
  }
  into.box = unite(into.box, x.box);
}

// An Unknown record yields to any paint, an Empty one to none; Unknown paint reaches every record
// that is not Empty.
bool region_filter_admits(const ClipTextRecord& record, const RegionExtent& paint) {
  using K = RegionExtent::Kind;
  if (record.extent.kind == K::Unknown) return true;
  if (record.extent.kind == K::Empty) return false;
  return paint.kind == K::Unknown || (paint.kind == K::Box && touches(paint.box, record.extent.box));
}

// Painting inside a text clip shows through the text: those shows are no longer invisible.
void paint_region(ContentScanState& s, const RegionExtent& paint) {
  if (s.active_clip_text == 0) return;
  std::uint32_t removed = 0;
  auto sweep = [&](std::vector<ClipTextRecord>& list) {
    std::erase_if(list, [&](const ClipTextRecord& r) {
      if (!region_filter_admits(r, paint)) return false;
      removed += r.count;
      return true;
    });
  };
  sweep(s.clip_text);
  // Records moved into saved states still count in active_clip_text, so they are swept too. The
  // clamps below keep the unsigned counters from wrapping.
  for (SavedScanState& saved : s.saved) sweep(saved.clip_text);
  s.invisible_text_shows -= std::min(s.invisible_text_shows, removed);
  s.active_clip_text -= std::min(s.active_clip_text, removed);
}

// An estimate without glyph widths: half the font size per byte, from a quarter below the baseline
// to one size above. Four bytes at size 12 give {0, -3, 24, 12} before the matrices.
std::optional<ScanBox> text_show_box(const ContentScanState& s, std::size_t n) {
  if (!s.font_size || !s.text_matrix_defined) return std::nullopt;
  const double size = std::abs(*s.font_size);
  return transform_box(multiply(s.text_matrix, s.ctm), {0, -0.25 * size, static_cast<double>(n) * 0.5 * size, size});
}

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a literal between `open` and `close` as written (white space left out).
void collect_literal(ByteView content, std::size_t open, std::size_t close, ScanByteSet& out) {
  auto kept = [](std::uint8_t b) { return b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x20; };
  // A long literal marks the bytes it holds in a table, a store a byte without a test, and the
  // table is read once after.
  constexpr std::size_t kTableFrom = 1024;
  if (close - open <= kTableFrom) {
    for (std::size_t k = open + 1; k < close; ++k)
      if (kept(content[k])) out.set(content[k]);
    return;
  }
  std::array<bool, 256> held{};
  for (std::size_t k = open + 1; k < close; ++k) held[content[k]] = true;
  for (std::size_t b = 0; b < held.size(); ++b)
    if (held[b] && kept(static_cast<std::uint8_t>(b))) out.set(b);
}

// Digits are taken in pairs across white space, and a bad digit discards its whole pair: "41 4G
// 42" yields 0x41 and 0x42. A lone last digit adds nothing.
void collect_hex(ByteView content, std::size_t open, std::size_t close, ScanByteSet& out) {
  int pending = -1;
  bool pending_bad = false;
  for (std::size_t k = open + 1; k < close; ++k) {
    if (is_content_space(content[k])) continue;
    const int d = hex_digit(content[k]);
    if (pending < 0 && !pending_bad) {
      pending = d;
      pending_bad = d < 0;
      continue;
    }
    if (!pending_bad && d >= 0) {
      const std::uint8_t v = static_cast<std::uint8_t>(pending * 16 + d);
      if (v != 0x00 && v != 0x09 && v != 0x0A && v != 0x20) out.set(v);
    }
    pending = -1;
    pending_bad = false;
  }
}

}  // namespace

namespace content_scan_internal {

// Returns the upright box around the four moved corners, so a rotated box grows to its bounds. One
// corner that is not finite voids the result.
std::optional<ScanBox> transform_box(const ScanMatrix& m, const ScanBox& b) {
  const double xs[4] = {b.x0, b.x1, b.x0, b.x1}, ys[4] = {b.y0, b.y0, b.y1, b.y1};
  ScanBox out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int k = 0; k < 4; ++k) {
    const double x = m[0] * xs[k] + m[2] * ys[k] + m[4];
    const double y = m[1] * xs[k] + m[3] * ys[k] + m[5];
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    out.x0 = std::min(out.x0, x);
    out.x1 = std::max(out.x1, x);
    out.y0 = std::min(out.y0, y);
    out.y1 = std::max(out.y1, y);
  }
  return out;
}

// Boxes that don't meet give an inverted result, so callers test has_area() before using it.
ScanBox intersect(const ScanBox& a, const ScanBox& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

ScanBox unite(const ScanBox& a, const ScanBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool touches(const ScanBox& a, const ScanBox& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// The new matrix goes on the left: it applies to coordinates before the current one does.
void concat_matrix(ContentScanState& s, const ScanMatrix& m) { s.ctm = multiply(m, s.ctm); }

void add_path_point(ContentScanState& s, double x, double y) {
  auto p = transform_box(s.ctm, {x, y, x, y});
  if (!p) return;
  s.path_box = s.path_box ? unite(*s.path_box, *p) : *p;
}

// The offset is scaled by the line matrix: from {2, 0, 0, 2, 100, 700}, a move of (0, -12) sets
// m[5] to 676. It starts from line_matrix because record_text_show advances text_matrix along the
// line.
void move_text_line(ContentScanState& s, double tx, double ty) {
  const ScanMatrix base = s.text_matrix_defined ? s.line_matrix : ScanMatrix{1, 0, 0, 1, 0, 0};
  ScanMatrix m = base;
  m[4] = tx * base[0] + ty * base[2] + base[4];
  m[5] = tx * base[1] + ty * base[3] + base[5];
  s.text_matrix = s.line_matrix = m;
  s.text_matrix_defined = true;
}

// The page is a grid of 64 by 64 cells, one word per row, and a cell is marked when its centre
// lies in the box. With cells 10 wide, a box from 12 to 38 marks columns 1 to 3, whose centres are
// 15, 25 and 35.
void mark_coverage(ContentScanState& s, const ScanBox& b) {
  const ScanBox& p = s.page_box;
  const double w = p.width() / 64.0, h = p.height() / 64.0;
  // Written as negations so that a NaN size is rejected along with zero and negative ones.
  if (!(w > 0) || !(h > 0)) return;
  const double c0 = std::max(0.0, std::ceil((b.x0 - p.x0) / w - 0.5));
  const double c1 = std::min(63.0, std::floor((b.x1 - p.x0) / w - 0.5));
  const double r0 = std::max(0.0, std::ceil((b.y0 - p.y0) / h - 0.5));
  const double r1 = std::min(63.0, std::floor((b.y1 - p.y0) / h - 0.5));
  // A box off the page or between two centres leaves an empty range; returning here keeps negative
  // bounds out of the shifts below.
  if (!(c0 <= c1) || !(r0 <= r1)) return;
  const int first = static_cast<int>(c0), last = static_cast<int>(c1);
  // All 64 columns need their own case, since shifting a 64-bit value by 64 is undefined.
  const std::uint64_t bits = (last - first == 63 ? ~0ULL : ((1ULL << (last - first + 1)) - 1)) << first;
  for (int r = static_cast<int>(r0); r <= static_cast<int>(r1); ++r) s.coverage[static_cast<std::size_t>(r)] |= bits;
}

void paint_box(ContentScanState& s, const ScanBox& b) { paint_region(s, {RegionExtent::Kind::Box, b}); }

// Turns the pending mode 7 shows into one record, which painting can then reveal. When the list is
// full the last record takes them in, so the count stays exact while its extent grows coarser.
void flush_text_clip(ContentScanState& s) {
  if (s.text_clip_count == 0) return;
  if (s.clip_text.size() < kMaxClipTextRecords) {
    s.clip_text.push_back({s.text_clip_extent, s.text_clip_count});
  } else {
    s.clip_text.back().count += s.text_clip_count;
    merge_extent(s.clip_text.back().extent, s.text_clip_extent);
  }
  s.active_clip_text += s.text_clip_count;
  s.text_clip_count = 0;
  s.text_clip_extent = {};
}

void push_graphics_state(ContentScanState& s) {
  if (s.saved.size() >= kMaxSavedStates) {
    // Counts saves that were not stored, so that the matching restores are skipped and don't pop
    // an outer state.
    ++s.overflow;
    s.incomplete = true;
    return;
  }
  s.saved.push_back({s.ctm, s.clip, s.fill_paints_image, s.stroke_paints_image, s.render_mode, s.font_size, s.leading,
                     std::move(s.clip_text)});
  // A moved-from vector has unspecified contents, so it is emptied explicitly. active_clip_text
  // stays as it is, because the saved records still count.
  s.clip_text.clear();
}

void pop_graphics_state(ContentScanState& s) {
  if (s.overflow > 0) {
    --s.overflow;
    return;
  }
  // States at or below stack_floor are not popped, so surplus restores have no effect.
  if (s.saved.size() <= s.stack_floor) return;
  // The clip of the level being left ends here: its shows stop being active but remain counted as
  // invisible. This must come before clip_text is overwritten.
  for (const ClipTextRecord& r : s.clip_text) s.active_clip_text -= std::min(s.active_clip_text, r.count);
  SavedScanState& top = s.saved.back();
  s.clip_text = std::move(top.clip_text);
  s.ctm = top.ctm;
  s.clip = top.clip;
  s.fill_paints_image = top.fill_paints_image;
  s.stroke_paints_image = top.stroke_paints_image;
  s.render_mode = top.render_mode;
  s.font_size = top.font_size;
  s.leading = top.leading;
  s.saved.pop_back();
}

void record_text_show(ContentScanState& s, std::size_t n) {
  ++s.text_shows_seen;
  if (s.render_mode == 3) ++s.invisible_text_shows;
  // Mode 7 only adds to the clip, so the show counts as invisible until paint_region finds paint
  // reaching it.
  if (s.render_mode == 7) {
    ++s.invisible_text_shows;
    ++s.text_clip_count;
    RegionExtent extent{RegionExtent::Kind::Unknown, {}};
    if (auto b = text_show_box(s, n)) {
      const ScanBox inside = intersect(*b, s.clip);
      extent = inside.has_area() ? RegionExtent{RegionExtent::Kind::Box, inside} : RegionExtent{};
    }
    merge_extent(s.text_clip_extent, extent);
  } else if (s.render_mode != 3 && s.active_clip_text > 0) {
    if (auto b = text_show_box(s, n)) {
      const ScanBox inside = intersect(*b, s.clip);
      if (inside.has_area()) paint_box(s, inside);
    } else {
      paint_region(s, {RegionExtent::Kind::Unknown, {}});
    }
  }
  // Advances by the same half size per byte as text_show_box, after the box was taken from the old
  // position. line_matrix is left alone, so the next line move still starts from the line's
  // beginning.
  if (s.font_size && s.text_matrix_defined) {
    const double advance = static_cast<double>(n) * std::abs(*s.font_size) * 0.5;
    s.text_matrix[4] += s.text_matrix[0] * advance;
    s.text_matrix[5] += s.text_matrix[1] * advance;
  }
}

// Positions are the same in the masked copy, where strings are blanked between their delimiters.
std::size_t collect_operand_bytes(ByteView content, ByteView masked, std::size_t close, std::size_t floor,
                                  ScanByteSet& out) {
  // Delimiters are sought in the masked copy, where a bracket inside a string can't be mistaken
  // for one; the bytes themselves are read from `content`.
  auto back_to = [&](std::uint8_t want, std::size_t before) { return last_byte_before(masked, want, before, floor); };
  auto element = [&](std::size_t open, std::size_t end) {
    if (masked[open] == '(') {
      collect_literal(content, open, end, out);
    } else {
      collect_hex(content, open, end, out);
    }
  };
  const std::uint8_t c = masked[close];
  auto open = back_to(c == ')' ? '(' : c == '>' ? '<' : '[', close);
  // Returns the operand's opening position, or `floor` if none is found.
  if (!open) return floor;
  if (c == ')' || c == '>') {
    element(*open, close);
    return *open;
  }
  // In an array only the strings are collected; numbers between them are passed over.
  for (std::size_t k = *open + 1; k < close; ++k) {
    if (masked[k] != '(' && masked[k] != '<') continue;
    const std::uint8_t end_byte = masked[k] == '(' ? ')' : '>';
    std::size_t e = k + 1;
    while (e < close && masked[e] != end_byte) ++e;
    // A string not closed before the array's end stops the collection; strings already read stay
    // in `out`.
    if (e >= close) break;
    element(k, e);
    k = e;
  }
  return *open;
}

}  // namespace content_scan_internal

}  // namespace pdf_kestrel
