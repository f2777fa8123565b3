// Marked content in the content interpreter: MCIDs, and ActualText spans whose
// replacement text stands for the strings shown inside them.

#include "pdf_kestrel/extractor/interpreter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/run_building.h"
#include "pdf_kestrel/extractor/scripts.h"
#include "pdf_kestrel/extractor/underline.h"
#include "pdf_kestrel/extractor/word_gaps.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/reader/pdf_strings.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace interpreter_internal;

// Keeps a stack of open marked-content sequences and turns an ActualText sequence into one text
// run. BDC and BMC push an entry; while an ActualText entry is open, the show operators pass each
// string to note_span_show instead of decoding it. EMC pops the entry and emits the replacement
// run from the positions and widths gathered in span_ and extent_. Ordinary runs take their id
// from the innermost open sequence that has one, so pushes and pops must stay paired.
std::optional<std::int64_t> Interpreter::current_mcid() const {
  for (auto it = marked_.rbegin(); it != marked_.rend(); ++it)
    if (it->mcid) return it->mcid;
  return std::nullopt;
}

// A property list given inline; a name (a /Properties resource) gives an empty entry.
MarkedContentEntry Interpreter::read_marked_entry(const ContentObject& properties) const {
  MarkedContentEntry entry;
  const ContentDict* dict = properties.dict();
  if (!dict) return entry;
  for (const auto& [key, value] : *dict) {
    if (as_text(key) == "MCID") {
      if (auto i = std::get_if<std::int64_t>(&value.value)) entry.mcid = *i;
    } else if (as_text(key) == "ActualText") {
      if (const std::optional<ByteView> b = value.string()) {
        std::string text = decode_pdf_text_string(*b);
        // Without actual_text the entry starts no span, so the strings inside are decoded as
        // usual.
        if (text.find("\xEF\xBF\xBD") != std::string::npos) {
          logger(kContentLog)->debug("ActualText contains U+FFFD; decoding the glyphs instead");
        } else {
          entry.actual_text = std::move(text);
        }
      }
    }
  }
  return entry;
}

void Interpreter::push_marked(MarkedContentEntry entry) {
  // Pushes beyond the cap are only counted. An ActualText dropped here starts no span, and its
  // strings are decoded normally.
  if (marked_.size() >= kMaxSavedStates) {
    ++overflow_marks_;
    return;
  }
  // There is one span, so a nested ActualText restarts it. emit_run extends extent_ for ordinary
  // runs too; clearing it keeps earlier boxes out of this span.
  if (entry.actual_text) {
    span_ = ActualTextSpan{};
    extent_ = RunExtent{};
    span_.active = span_.bdc_position_valid = true;
    span_.bdc_tm = text_.tm;
    span_.bdc_rise = text_.rise;
    span_.bdc_scaling = text_.th;
  }
  marked_.push_back(std::move(entry));
}

void Interpreter::pop_marked() {
  // Uncounted entries are the innermost ones, so they close before anything on the stack.
  if (overflow_marks_ > 0) {
    --overflow_marks_;
    return;
  }
  if (marked_.empty()) return;
  MarkedContentEntry entry = std::move(marked_.back());
  // Popped before emitting, so that current_mcid() then sees only the enclosing sequences.
  marked_.pop_back();
  if (!entry.actual_text) return;
  if (span_.bdc_position_valid || span_.first_show) emit_actual_text(*entry.actual_text, entry.mcid);
  // With both flags cleared, an enclosing ActualText emits its run only if another string is shown
  // before it closes.
  span_.first_show = span_.bdc_position_valid = false;
  span_.active = std::ranges::any_of(marked_, [](const MarkedContentEntry& e) { return e.actual_text.has_value(); });
}

// A string shown inside an ActualText sequence: measured for the replacement run, not decoded.
void Interpreter::note_span_show(ByteView bytes, const Matrix& tm, bool measured, float advance) {
  if (geometry()) {
    Matrix m = tm;
    if (text_.rise != 0) m[4] += m[2] * text_.rise, m[5] += m[3] * text_.rise;
    const Matrix trm = concat_matrix(m, graphics_.ctm());
    const float eff = effective_size(trm, text_.font_size, text_.font_resource);
    if (auto box = run_box(trm, advance, measured, text_.th, text_.font_size, eff, text_.font_resource))
      geometry()->extend(extent_, *box, static_cast<std::uint8_t>(std::clamp(paint_.render_mode, 0, 7)), text_.th,
                         text_.font_size);
  }
  // The matrix is kept without the rise, which is stored beside it, so that the pen's travel can
  // later be measured from the unrisen origin.
  if (!span_.first_show) {
    span_.first_show = true;
    span_.first_tm = tm;
    span_.first_rise = text_.rise;
    span_.first_scaling = text_.th;
    span_.first_font_size = text_.font_size;
    span_.first_font_resource = text_.font_resource;
    span_.first_paint = paint_;
  }
  const StandInFont* f = font();
  const bool two_byte = f && f->two_byte;
  // An odd last byte counts as a code: five bytes in a two-byte font make three.
  span_.code_count += two_byte ? (bytes.size() + 1) / 2 : bytes.size();
  span_.all_measured = span_.all_measured && measured;
  span_.approx_advance +=
      approx_string_advance(bytes, two_byte, text_.font_size, text_.tc, text_.tw) * text_.th;
}

// The replacement run at the first string shown (or at the sequence's start), as wide as the pen moved.
void Interpreter::emit_actual_text(const std::string& actual_text, std::optional<std::int64_t> mcid) {
  Matrix m = span_.first_show ? span_.first_tm : span_.bdc_tm;
  const Matrix unrisen = m;
  const float rise = span_.first_show ? span_.first_rise : span_.bdc_rise;
  if (rise != 0) m[4] += m[2] * rise, m[5] += m[3] * rise;
  const Matrix trm = concat_matrix(m, graphics_.ctm());
  const float size = span_.first_show ? span_.first_font_size : text_.font_size;
  const TextPaintState paint = span_.first_show ? span_.first_paint : paint_;
  const std::string& font_resource = span_.first_show ? span_.first_font_resource : text_.font_resource;
  const float eff = effective_size(trm, size, font_resource);
  const float unit = unrisen[0] * unrisen[0] + unrisen[1] * unrisen[1];
  // A near-zero baseline vector cannot be divided by, so the estimate is used. With no string
  // shown, the pen's own movement still counts as measured.
  const bool measured = (span_.code_count == 0 || span_.all_measured) && unit > 1.1920929e-7f;
  // Projects the pen's travel onto the starting baseline. From a matrix of scale 2 at x 10 to a
  // pen at x 30, this gives 20 * 2 / 4 = 10 text units, which an identity CTM turns back into a
  // width of 20.
  const float advance = measured ? ((text_.tm[4] - unrisen[4]) * unrisen[0] + (text_.tm[5] - unrisen[5]) * unrisen[1]) / unit
                                 : span_.approx_advance;
  const std::string text = normalize_text(actual_text);
  if (is_blank(text) || page_full()) return;
  const float scaling = span_.first_show ? span_.first_scaling : span_.bdc_scaling;
  std::optional<RunBox> box = run_box(trm, advance, measured, scaling, size, eff, font_resource);
  if (box && extent_.mixed_direction && extent_.has_box) {
    // Runs drawn in opposite directions: the span covers all of them.
    box->x = extent_.min_x, box->y = extent_.min_y;
    box->width = extent_.max_x - extent_.min_x, box->height = extent_.max_y - extent_.min_y;
  }
  // The advance already includes horizontal scaling, so only its sign is passed on, for the
  // direction.
  TextItem t = glyph_item(text, trm, eff, paint, advance * std::hypot(trm[0], trm[1]), measured,
                          scaling < 0 ? -1.0f : 1.0f, box);
  t.mcid = mcid ? mcid : current_mcid();
  if (span_.code_count > 0 && is_stroke_emboldened(paint, text, t.font, graphics_.ctm(), eff)) {
    t.bold = true;
    t.bold_source = kBoldSourceStroke;
  }
  while (clips_.size() < runs_.size()) clips_.push_back(last_clip_);
  // Recorded before the push, so the index is that of the new run.
  actual_text_runs_.push_back(runs_.size());
  runs_.push_back(std::move(t));
  vote(trm);
}

}  // namespace pdf_kestrel
