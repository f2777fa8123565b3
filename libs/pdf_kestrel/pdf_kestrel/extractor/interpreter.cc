// The content interpreter's operations: the graphics and text state saved and restored,
// forms drawn, the rotation votes, and the page's runs finished (right-to-left order, clips,
// a quarter turn, underlines, run building).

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
#include "pdf_kestrel/page_reasons.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/rtl_letters.h"

namespace pdf_kestrel {

using namespace interpreter_internal;

Interpreter::Interpreter(const PageSetup& setup, std::uint32_t page, const PageInterpretOptions& options)
    : setup_(setup), page_(page), options_(options), graphics_(page), trace_(logger(kContentLog)) {}

// The interpreter of a form drawn by `caller`: it starts from the caller's CTM times the
// form's matrix, with the caller's rise, scaling, text paint and fill (white or not).
Interpreter::Interpreter(const FormProgram& form, const Interpreter& caller)
    : setup_(form.setup),
      page_(caller.page_),
      options_(caller.options_),
      graphics_(caller.page_, concat_matrix(form.matrix, caller.graphics_.ctm()), caller.graphics_.fill_is_white()),
      trace_(caller.trace_),
      level_(caller.level_ + 1) {
  text_.rise = caller.text_.rise;
  text_.th = caller.text_.th;
  paint_ = caller.paint_;
}

void Interpreter::apply(const Operation& op) {
  if (level_ > 0 && op.is("cm") && op.operands.size() >= 6) {
    // In a form, a non-number among the six operands counts as 0.
    Operation zeroed = op;
    for (std::size_t i = 0; i < 6; ++i)
      if (!zeroed.operands[i].number()) zeroed.operands[i].value = std::int64_t{0};
    apply_operation(zeroed);
  } else {
    apply_operation(op);
  }
}

void Interpreter::apply_operation(const Operation& op) {
  while (clips_.size() < runs_.size()) clips_.push_back(last_clip_);
  clip_.track(op, graphics_.ctm());
  const bool shows = op.is("Tj") || op.is("TJ") || op.is("'") || op.is("\"");
  last_clip_ = shows ? clip_.box() : ClipBox{};
  if (trace_->should_log(spdlog::level::trace)) trace_->trace("{} {}", op.op, operand_text(op.operands));
  update_text_paint(paint_, op, &setup_.paint_resources);
  if (op.is("q")) {
    if (saved_text_.size() < kMaxSavedStates) {
      saved_text_.push_back({text_.font_resource, text_.font_size, text_.tc, text_.tw, text_.th, text_.leading,
                             text_.rise, paint_});
    } else {
      ++overflow_saves_;
    }
  } else if (op.is("Q")) {
    if (overflow_saves_ > 0) {
      --overflow_saves_;
    } else if (!saved_text_.empty()) {
      const SavedText& s = saved_text_.back();
      set_font(s.font_resource);
      text_.font_size = s.font_size;
      text_.tc = s.tc, text_.tw = s.tw, text_.th = s.th, text_.leading = s.leading, text_.rise = s.rise;
      paint_ = s.paint;
      saved_text_.pop_back();
    }
  }
  if (graphics_.apply(op)) return;
  text_operator(op);
}

PageContentResult Interpreter::finish() {
  while (clips_.size() < runs_.size()) clips_.push_back(last_clip_);
  const bool drawn_forward = reorder_rtl_runs();
  std::vector<bool> excluded(runs_.size(), false);
  // Replacement texts are already in reading order.
  for (std::size_t i : actual_text_runs_)
    if (i < excluded.size()) excluded[i] = true;
  if (const std::size_t dropped = drop_clipped_runs(runs_, clips_, excluded); dropped > 0) {
    logger("pdf_kestrel::extractor")->debug("page {}: {} text run(s) painted outside their clip left out", page_, dropped);
  }
  if (items_left_out_ > 0) {
    logger("pdf_kestrel::extractor")
        ->warn("page {}: keeping the first {} text items; {} more left out", page_, kMaxPageItems, items_left_out_);
  }
  PageGeometry g = graphics_.finish();
  PageContentResult r;
  if (items_left_out_ > 0) r.truncations.push_back(kReasonItemCap);
  r.rotation_class = turn_if_rotated(g);
  // Marked on the raw runs, so that the flags travel into merged items.
  detect_underlines(runs_, g.underline_rects, g.stroked_segments, page_);
  // A turned page's clips no longer match its runs.
  const std::vector<ClipBox> no_clips;
  r.items = options_.build_runs ? detect_scripts(build_text_items(
                                      std::move(runs_), r.rotation_class == 0 ? clips_ : no_clips, drawn_forward, excluded))
                                : std::move(runs_);
  r.rects = std::move(g.page_rects);
  r.lines = std::move(g.lines);
  r.has_invisible_text = invisible_;
  return r;
}

// Right-to-left runs by how their text matrix draws them, noted as each run is made:
// forward along x (and among those, the visibly painted ones with two or more
// right-to-left letters), or mirrored.
void Interpreter::note_rtl_run(const Matrix& trm, const std::string& text) {
  if (!(std::fabs(trm[1]) < std::fabs(trm[0])) || !contains_rtl(text)) return;
  const std::size_t index = runs_.size();
  if (text_.th * trm[0] > 0) {
    rtl_forward_.push_back(index);
    const int mode = paint_.render_mode;
    const bool hidden = (graphics_.fill_is_white() && (mode == 0 || mode == 4 || mode == 7)) || mode == 3 || mode == 7;
    if (!hidden && has_two_rtl_letters(text)) rtl_forward_visible_.push_back(index);
  } else {
    rtl_backward_.push_back(index);
  }
}

// Decides from the drawing order of the right-to-left runs that stay inside their clip
// whether the page drew them as logical text or already in visual order, and lets the
// reorderer rewrite the run texts that need it.
bool Interpreter::reorder_rtl_runs() {
  auto inside = [&](std::size_t i) { return i < runs_.size() && !is_outside_clip(runs_[i], clips_[i]); };
  auto count_inside = [&](const std::vector<std::size_t>& list) {
    return static_cast<std::uint32_t>(std::ranges::count_if(list, inside));
  };
  std::vector<std::size_t> order;
  for (std::size_t i : rtl_forward_)
    if (inside(i)) order.push_back(i);
  // ActualText replacements are logical text; on a page drawn left to right
  // they are the runs whose texts may be reordered.
  return reorder_rtl_item_texts(runs_, order, count_inside(rtl_backward_), count_inside(rtl_forward_visible_),
                                actual_text_runs_);
}

// Turns the page a quarter when most text runs up or down the page.
std::uint8_t Interpreter::turn_if_rotated(PageGeometry& g) {
  const std::size_t rotated = votes_up_ + votes_down_;
  const std::size_t total = rotated + votes_upright_;
  if (total < 2 || 3 * rotated < 2 * total || votes_up_ == votes_down_) return 0;
  const std::uint8_t cls = votes_up_ > votes_down_ ? 1 : 2;
  const float angle = cls == 1 ? -90.0f : 90.0f;
  logger("pdf_kestrel::extractor")
      ->debug("detected rotated page text: {}/{} text ops are rotated ({}) — turning coordinates", rotated, total,
              cls == 1 ? "-90" : "+90");
  for (TextItem& t : runs_) {
    rotate_box_quarter_turns(cls, t.x, t.y, t.width, t.height);
    if (t.kind.is_text()) t.rotation = normalize_rotation(t.rotation + angle);
  }
  for (auto* rects : {&g.page_rects, &g.underline_rects})
    for (DrawnRect& r : *rects) rotate_box_quarter_turns(cls, r.x, r.y, r.width, r.height);
  auto turn_segment = [cls](float& x0, float& y0, float& x1, float& y1) {
    const float a = x0, b = y0, c = x1, d = y1;
    if (cls == 1) {
      x0 = b, y0 = -a, x1 = d, y1 = -c;
    } else {
      x0 = -b, y0 = a, x1 = -d, y1 = c;
    }
  };
  for (DrawnLine& l : g.lines) turn_segment(l.x1, l.y1, l.x2, l.y2);
  for (StrokedSegment& s : g.stroked_segments) turn_segment(s.x0, s.y0, s.x1, s.y1);
  return cls;
}

// A form's text and images join this content's items at the position of its Do.
void Interpreter::draw_form(ObjectId id) {
  FormContext* forms = setup_.forms;
  if (!forms || level_ >= kMaxFormLevel) return;
  FormBudget& budget = forms->budget;
  if (budget.invocations >= budget.max_invocations || budget.operations >= budget.max_operations) {
    budget.truncated = true;
    return;
  }
  ++budget.invocations;
  auto program = form_program(*forms, id);
  if (!program) return;
  Interpreter form(*program, *this);
  for (const Operation& op : program->operations) {
    if (budget.operations >= budget.max_operations) {
      budget.truncated = true;
      break;
    }
    ++budget.operations;
    form.apply(op);
  }
  while (clips_.size() < runs_.size()) clips_.push_back(last_clip_);
  const ClipBox clip = clip_.box();
  for (TextItem& t : form.runs_) {
    if (page_full()) continue;
    runs_.push_back(std::move(t));
    clips_.push_back(clip);
  }
  items_left_out_ += form.items_left_out_;
  invisible_ = invisible_ || form.invisible_;
  votes_upright_ += form.votes_upright_, votes_up_ += form.votes_up_, votes_down_ += form.votes_down_;
}

void Interpreter::draw_annotation(ObjectId form, const Matrix& placement) {
  if (text_.in_text) apply_operation(Operation{"ET", {}});
  for (std::size_t k = graphics_.saved_depth(); k > 0; --k) apply_operation(Operation{"Q", {}});
  apply_operation(Operation{"q", {}});
  Operation cm{"cm", {}};
  for (float v : placement) cm.operands.push_back(ContentObject{v});
  apply_operation(cm);
  draw_form(form);
  apply_operation(Operation{"Q", {}});
}

// True (and counted) once the page holds its cap of items.
bool Interpreter::page_full() {
  if (runs_.size() < kMaxPageItems) return false;
  ++items_left_out_;
  return true;
}

void Interpreter::vote(const Matrix& trm) {
  const float a = std::fabs(trm[0]), b = std::fabs(trm[1]);
  if (a * 0.364f >= b) {
    ++votes_upright_;
  } else if (b * 0.364f >= a) {
    float dir = trm[1];
    if (text_.font_size * text_.th < 0) dir = -dir;
    (dir > 0 ? votes_up_ : votes_down_)++;
  }
}

}  // namespace pdf_kestrel
