// Text showing in the content interpreter: the text operators, shown strings and arrays,
// and the glyph runs they make.

#include "pdf_kestrel/extractor/interpreter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/run_building.h"
#include "pdf_kestrel/extractor/scripts.h"
#include "pdf_kestrel/extractor/underline.h"
#include "pdf_kestrel/extractor/word_gaps.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace interpreter_internal;

void Interpreter::next_line() {
  const float l = text_.leading != 0 ? text_.leading : 1.2f * text_.font_size;
  text_.tlm[4] -= l * text_.tlm[2];
  text_.tlm[5] -= l * text_.tlm[3];
  text_.tm = text_.tlm;
}

bool Interpreter::visible() const { return paint_.render_mode != 3 || options_.keep_invisible_text(); }

// A form's text painted white by filling (modes 0, 4 and 7) is left out: forms white out
// what lies under a stamp or a redaction that way. A page's white text stays for the
// classifier, which tells a hidden text layer from it.
bool Interpreter::shown() const {
  if (!visible()) return false;
  const int mode = paint_.render_mode;
  return level_ == 0 || !graphics_.fill_is_white() || !(mode == 0 || mode == 4 || mode == 7);
}

// A run starting at pen offset `start` (text space, before Th) of width `width`.
void Interpreter::emit_run(std::string text, float start, float width, bool measured, ByteView source) {
  const bool from_flagged_decode = std::exchange(run_decoder_flag_, false);
  Matrix m = text_.tm;
  if (text_.rise != 0) m[4] += m[2] * text_.rise, m[5] += m[3] * text_.rise;
  m = concat_matrix(translate(start * text_.th, 0), m);
  const Matrix trm = concat_matrix(m, graphics_.ctm());
  const float scale_x = std::hypot(trm[0], trm[1]);
  const float eff = effective_size(trm, text_.font_size, text_.font_resource);
  const std::optional<RunBox> box =
      run_box(trm, width, measured, text_.th, text_.font_size, eff, text_.font_resource);
  if (box) geometry()->extend(extent_, *box, static_cast<std::uint8_t>(std::clamp(paint_.render_mode, 0, 7)),
                              text_.th, text_.font_size);
  if (is_blank(text)) {
    // A narrow white-space run may stand for the space after the last word.
    if (box) continuation_ = geometry()->continues(continuation_, runs_, *box, page_);
    return;
  }
  if (page_full()) return;
  if (box && continuation_) geometry()->append_space(*continuation_, runs_, *box, text, eff);
  continuation_.reset();
  TextItem t = glyph_item(std::move(text), trm, eff, paint_, width * text_.th * scale_x, measured, text_.th, box);
  t.mcid = current_mcid();
  t.decoder_flag = from_flagged_decode;
  // The font's own word on bold comes first; the stroke test only adds bold, and names itself
  // as the source where the font named none.
  if (const StandInFont* f = font();
      !t.bold && f && f->strokes_embolden && is_stroke_emboldened(paint_, t.text, t.font, graphics_.ctm(), eff)) {
    t.bold = true;
    if (t.bold_source == kBoldSourceNone) t.bold_source = kBoldSourceStroke;
  }
  (void)source;
  note_rtl_run(trm, t.text);
  runs_.push_back(std::move(t));
  if (vote_each_run_) vote(trm);
}

// A text run at Trm in the current font; `width` in page units.
TextItem Interpreter::glyph_item(std::string text, const Matrix& trm, float eff, const TextPaintState& paint, float width,
                    bool measured, float th, const std::optional<RunBox>& box) const {
  TextItem t;
  t.text = std::move(text);
  const StandInFont* f = font();
  t.font = (is_c0_c2_font_name(text_.font_resource) || !f || f->base_font.empty()) ? text_.font_resource
                                                                                  : f->base_font;
  t.fill_color = unpack_color(paint.fill_rgb);
  t.stroke_color = unpack_color(paint.stroke_rgb);
  t.render_mode = paint.render_mode_byte;
  t.x = trm[4];
  t.y = trm[5];
  t.width = width;
  t.height = eff;
  // The font layer's box carries the run's direction already.
  if (!box) t.rotation = rotation_from_direction(trm[0] * th, trm[1] * th);
  if (box) {
    t.x = box->x, t.y = box->y, t.width = box->width, t.height = box->height;
    t.rotation = box->rotation;
    // A run drawn backwards keeps its origin on the right and a negative width: run
    // building and the right-to-left ordering read the drawing direction from it.
    if (width < 0) t.x += t.width, t.width = -t.width;
  }
  t.font_size = eff;
  t.page = page_;
  t.measured_width = measured;
  if (const std::optional<ShownFontStyle>& style = font_style()) {
    t.font_weight = style->weight;
    t.bold = style->bold;
    t.italic = style->italic;
    t.monospace = style->monospace;
    t.bold_source = style->bold_source;
  }
  return t;
}

ShownBytesDecoder Interpreter::decoder() {
  return [this](ByteView bytes) { return decode(bytes); };
}

// The next shown string tells whether a pending spaced text belongs to the last run.
void Interpreter::apply_pending_spaced(const Matrix& tm) {
  if (!pending_spaced_) return;
  word_gaps_extend_if_adjacent(std::move(*pending_spaced_), runs_, tm, graphics_.ctm());
  pending_spaced_.reset();
}

Matrix Interpreter::tm_moved_by(float pen) const {
  Matrix m = text_.tm;
  m[4] += pen * text_.th * m[0];
  m[5] += pen * text_.th * m[1];
  return m;
}

void Interpreter::show_string(const ContentObject& operand) {
  const std::optional<ByteView> s = operand.string();
  if (!s) return;
  if (!s->empty()) apply_pending_spaced(text_.tm);
  bool measured = false;
  const float adv = advance_of(*s, measured);
  const std::size_t before = runs_.size();
  std::optional<std::string> text;
  if (span_.active) note_span_show(*s, text_.tm, measured, adv);
  if (!visible()) {
    if (!s->empty()) invisible_ = true;
  } else if (shown() && !span_.active && (text = decode(*s))) {
    run_decoder_flag_ = decoder_flag();
    // The spaced-glyph reading of the string is taken first (it holds for the run about to
    // be made), so that the run can then take the decoded text over instead of a copy.
    std::optional<SpacedRunText> spaced =
        split_spaced_glyphs(*s, *text, text_.font_size, text_.tc, text_.tw, text_.th, tm_moved_by(adv),
                            graphics_.ctm(), widths(), before, decoder());
    emit_run(normalize_text(std::move(*text)), 0, adv, measured, *s);
    if (runs_.size() > before) pending_spaced_ = std::move(spaced);
  }
  text_.tm = tm_moved_by(adv);
}

void Interpreter::show_array(const ContentArray& a) {
  const float threshold = word_gap_threshold(widths());
  const bool building = shown() && !span_.active;
  // Inside an array of one-glyph strings the letter spacing widens both thresholds.
  float space_at = threshold, split_at = 4 * threshold;
  if (building) {
    if (auto letter_gap = tj_word_breaks(a, widths(), decoder(), threshold)) {
      const Matrix trm = text_rendering_matrix();
      space_at = threshold + *letter_gap;
      split_at = (std::fabs(trm[0]) >= std::fabs(trm[1]) ? threshold : 4 * threshold) + *letter_gap;
    }
  }
  // Character spacing wider than a split, taken back by the array's numbers between the
  // glyphs of a word: the gap a number leaves is the spacing less the number, so figures
  // set in narrow columns that way stay apart and their glyphs together.
  const float spacing = text_.font_size > 0 ? text_.tc / text_.font_size * 1000.0f : 0.0f;
  const float taken_back = spacing > split_at ? spacing : 0.0f;
  vote_each_run_ = false;
  if (!visible()) {
    for (const ContentObject& e : a)
      if (e.string() && !e.string()->empty()) invisible_ = true;
  }
  const std::size_t runs_before = runs_.size();
  float pen = 0, seg_start = 0;
  // The furthest pen offset reached, and marks for pens moved back over earlier
  // text: `overlay` when a zero-width glyph was then drawn, `broken` for anything else.
  float furthest = 0;
  bool back = false, overlay = false, broken = false;
  auto clear_marks = [&] { back = overlay = broken = false; };
  std::string buffer;
  bool seg_measured = true;
  bool seg_flagged = false;
  bool made_segment = false;
  // The pen offsets the segment's glyphs cover. A segment whose numbers place each glyph left
  // of the one before (right-to-left text set glyph by glyph, as pango does) covers more than
  // the distance its pen moved, which may even end right of where it started: the run spans
  // all its glyphs, its origin on the right.
  float seg_lo = 0, seg_hi = 0, last_glyph_pen = 0;
  std::size_t steps_back = 0, steps_on = 0;
  auto close_segment = [&](float end) {
    made_segment = made_segment || !is_blank(buffer);
    run_decoder_flag_ = seg_flagged;
    if (!buffer.empty()) {
      const bool placed_back = steps_back > steps_on && seg_hi > seg_lo;
      if (placed_back)
        emit_run(normalize_text(std::move(buffer)), seg_hi, seg_lo - seg_hi, seg_measured, {});
      else
        emit_run(normalize_text(std::move(buffer)), seg_start, end - seg_start, seg_measured, {});
    }
    run_decoder_flag_ = seg_flagged = false;
    buffer.clear();
  };
  // The last string's spaced text, kept with the segment text before it until the next string shows.
  std::optional<std::pair<std::string, SpacedText>> kept;
  std::size_t last_string = a.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].string() && !a[i].string()->empty()) last_string = i;
  bool first_string = true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ContentObject& e = a[i];
    if (auto n = e.number()) {
      const float moved = pen - *n / 1000.0f * text_.font_size;
      float tested = *n - taken_back;
      if (text_.font_size > 0 && moved > pen && back && overlay && !broken) {
        // A forward move after a zero-width glyph over earlier text counts only beyond the furthest point.
        tested = -std::max(moved - furthest, 0.0f) / text_.font_size * 1000.0f;
        if (moved >= furthest) furthest = moved, clear_marks();
      } else if (moved < furthest) {
        if (!back) overlay = broken = false;
        back = true;
      } else {
        furthest = moved;
        clear_marks();
      }
      if (building) {
        // A large forward move splits the run; a word-sized one becomes a blank.
        if (tested < -split_at && !buffer.empty()) {
          close_segment(pen);
          seg_start = moved;
        } else if (tested < -space_at && !buffer.empty() && buffer.back() != ' ') {
          buffer.push_back(' ');
        }
      }
      pen = moved;
    } else if (const std::optional<ByteView> s = e.string()) {
      if (first_string && !s->empty()) {
        apply_pending_spaced(tm_moved_by(pen));
        first_string = false;
      }
      bool measured = false;
      const float adv = advance_of(*s, measured);
      seg_measured = seg_measured && measured;
      if (span_.active) note_span_show(*s, tm_moved_by(pen), measured, adv);
      if (!s->empty()) {
        const float next = pen + adv;
        if (back) {
          (glyph_string_is_zero_width(*s, widths()) ? overlay : broken) = true;
          if (next >= furthest) clear_marks(), furthest = next;
        } else if (next < furthest) {
          back = true;
          overlay = broken = false;
        } else {
          furthest = next;
          clear_marks();
        }
      }
      if (building) {
        if (buffer.empty()) {
          seg_start = seg_lo = seg_hi = last_glyph_pen = pen;
          steps_back = steps_on = 0;
        } else if (!s->empty()) {
          if (pen < last_glyph_pen) ++steps_back;
          else if (pen > last_glyph_pen) ++steps_on;
        }
        if (!s->empty()) {
          seg_lo = std::min({seg_lo, pen, pen + adv});
          seg_hi = std::max({seg_hi, pen, pen + adv});
          last_glyph_pen = pen;
        }
        if (auto text = decode(*s)) {
          seg_flagged = seg_flagged || decoder_flag();
          auto spaced = split_spaced_glyphs(*s, *text, text_.font_size, text_.tc, text_.tw, threshold, widths(),
                                            decoder());
          if (spaced && i + 1 < a.size() && space_width_matches_gap(a[i + 1], spaced->trailing, text_.font_size)) {
            buffer += spaced->text;
          } else {
            if (spaced && i == last_string) kept.emplace(buffer, std::move(*spaced));
            buffer += *text;
          }
        }
      }
      pen += adv;
    }
  }
  if (building) close_segment(pen);
  vote_each_run_ = true;
  if (made_segment) vote(text_rendering_matrix());
  text_.tm = tm_moved_by(pen);
  if (kept && runs_.size() > runs_before) {
    const Matrix m = concat_matrix(text_.tm, graphics_.ctm());
    pending_spaced_ = SpacedRunText{normalize_text(kept->first + kept->second.text), runs_.size() - 1, m[4], m[5],
                                    m[0] * text_.th, m[1] * text_.th, kept->second.trailing, text_.font_size};
  }
}

void Interpreter::text_operator(const Operation& op) {
  const OpName o = op.name();
  const std::size_t n = op.operands.size();
  if (o == "BT") {
    text_.in_text = true;
    text_.tm = text_.tlm = kIdentityMatrix;
  } else if (o == "ET") {
    text_.in_text = false;
    pending_spaced_.reset();
  } else if (o == "Tf" && n >= 2) {
    if (const Bytes* name = op.operands[0].name()) set_font(lossy_utf8(as_text(*name)));
    if (auto size = op.operands[1].number()) text_.font_size = *size;
  } else if (o == "TL" && n >= 1) {
    if (auto v = op.operands[0].number()) text_.leading = *v;
  } else if ((o == "Tc" || o == "Tw") && n >= 1) {
    if (auto v = op.operands[0].number()) (o == "Tc" ? text_.tc : text_.tw) = *v;
  } else if (o == "Tz" && n >= 1) {
    if (auto v = op.operands[0].number(); v && std::isfinite(*v)) text_.th = *v / 100.0f;
  } else if (o == "Ts" && n >= 1) {
    if (auto v = op.operands[0].number()) text_.rise = *v;
  } else if ((o == "Td" || o == "TD") && n >= 2) {
    const float tx = num(op, 0, 0), ty = num(op, 1, 0);
    text_.tlm = concat_matrix(translate(tx, ty), text_.tlm);
    text_.tm = text_.tlm;
    if (o == "TD") text_.leading = -ty;
  } else if (o == "Tm" && n >= 6) {
    text_.tm = text_.tlm = Matrix{num(op, 0, 1), num(op, 1, 0), num(op, 2, 0), num(op, 3, 1), num(op, 4, 0), num(op, 5, 0)};
  } else if (o == "T*") {
    next_line();
  } else if (o == "Tj" && n >= 1) {
    if (text_.in_text) show_string(op.operands[0]);
  } else if (o == "TJ" && n >= 1) {
    if (text_.in_text)
      if (const ContentArray* a = op.operands[0].array()) show_array(*a);
  } else if (o == "'") {
    next_line();
    if (n >= 1) show_string(op.operands.back());
  } else if (o == "\"") {
    if (!text_.in_text) return;
    if (n >= 3) {
      text_.tw = op.operands[0].number().value_or(text_.tw);
      text_.tc = op.operands[1].number().value_or(text_.tc);
    }
    next_line();
    if (n >= 1) show_string(op.operands.back());
  } else if (level_ > 0 && (o == "BMC" || o == "BDC" || o == "EMC")) {
    // Marked content of forms is not followed: their items carry no id and no replacement text.
  } else if (o == "BMC") {
    push_marked({});
  } else if (o == "BDC") {
    push_marked(n >= 2 ? read_marked_entry(op.operands[1]) : MarkedContentEntry{});
  } else if (o == "EMC") {
    pop_marked();
  } else if (o == "Do" && n >= 1) {
    pending_spaced_.reset();
    const Bytes* name = op.operands[0].name();
    if (!name) return;
    const std::string key = lossy_utf8(as_text(*name));
    auto it = setup_.xobjects.find(key);
    if (it == setup_.xobjects.end()) return;
    if (!it->second.is_image()) {
      draw_form(*it->second.form);
      return;
    }
    if (page_full()) return;
    const Rect box = transformed_unit_box(graphics_.ctm());
    TextItem t;
    t.kind.value = TextItemKind::Image{};
    t.text = "[Image: " + key + "]";
    t.mcid = current_mcid();
    t.x = box.x, t.y = box.y, t.width = box.width, t.height = box.height;
    t.page = page_;
    while (clips_.size() < runs_.size()) clips_.push_back(last_clip_);
    runs_.push_back(std::move(t));
    clips_.push_back(ClipBox{});
  }
}

Matrix Interpreter::text_rendering_matrix() const {
  Matrix m = text_.tm;
  if (text_.rise != 0) m[4] += m[2] * text_.rise, m[5] += m[3] * text_.rise;
  return concat_matrix(m, graphics_.ctm());
}

}  // namespace pdf_kestrel
