#include "pdf_kestrel/extractor/page_interpreter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/run_building.h"
#include "pdf_kestrel/extractor/scripts.h"
#include "pdf_kestrel/extractor/underline.h"
#include "pdf_kestrel/extractor/word_gaps.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/object_utils.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {

// A form as read once for the page: its operations and what they draw with.
struct FormProgram {
  std::vector<Operation> operations;
  PageSetup setup;
  Matrix matrix = kIdentityMatrix;
};

// Each form is decoded, parsed and set up at most once per page, however often it is drawn; a
// refused one is remembered as null. Cached operations stay within the page's operation budget.
struct FormContext {
  const Document& document;
  FormBudget& budget;
  const ShownTextDecoderFactory& text_decoders;
  std::map<ObjectId, std::shared_ptr<const FormProgram>> programs;
  std::uint64_t cached_operations = 0;
};

namespace {

constexpr const char* kXObjectLog = "pdf_kestrel::extractor::xobjects";
// The page's forms are level 1; six levels of forms are read below the page.
constexpr int kMaxFormLevel = 6;

std::shared_ptr<const FormProgram> read_form_program(FormContext& forms, ObjectId id) {
  auto object = forms.document.object(id);
  if (!object || !is_stream(*object)) return nullptr;
  auto content = decode_stream(*object, kMaxPageContentBytes);
  if (!content) return nullptr;
  if (content->truncated) {
    logger(kXObjectLog)->warn("form xobject ({}, {}): skipping — {}content stream exceeds {} {}bytes", id.number,
                              id.generation, content->decoded ? "" : "raw ", kMaxPageContentBytes,
                              content->decoded ? "decompressed " : "");
    return nullptr;
  }
  ContentDecodeOutcome decoded = decode_content_stream(content->bytes, kMaxContentOperations);
  if (decoded.kind != ContentDecodeOutcome::Kind::Operations) return nullptr;
  auto program = std::make_shared<FormProgram>();
  program->operations = std::move(decoded.operations);
  program->matrix = form_matrix(*object);
  std::map<std::string, Object> fonts;
  for (auto& [name, dict] : form_font_dicts(forms.document, *object)) fonts.emplace(lossy_utf8(as_text(name)), dict);
  program->setup.fonts = stand_in_fonts(fonts);
  if (forms.text_decoders) program->setup.text_decoder = forms.text_decoders(fonts);
  if (program->setup.text_decoder) take_decoder_widths(program->setup.fonts, *program->setup.text_decoder);
  program->setup.xobjects = form_xobject_kinds(forms.document, *object);
  if (auto r = dict_lookup(*object, "/Resources"))
    if (auto resources = deref_dict(forms.document, r->value))
      read_paint_resources(forms.document, *resources, program->setup.paint_resources);
  program->setup.forms = &forms;
  return program;
}

std::shared_ptr<const FormProgram> form_program(FormContext& forms, ObjectId id) {
  if (auto it = forms.programs.find(id); it != forms.programs.end()) return it->second;
  auto program = read_form_program(forms, id);
  const std::uint64_t size = program ? program->operations.size() : 0;
  if (forms.cached_operations + size <= forms.budget.max_operations) {
    forms.cached_operations += size;
    forms.programs.emplace(id, program);
  }
  return program;
}

constexpr const char* kContentLog = "pdf_kestrel::extractor::content_stream";

float num(const Operation& op, std::size_t i, float fallback) { return op.operands[i].number().value_or(fallback); }

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

Matrix translate(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }

// Operands as PDF syntax, for trace lines.
std::string operand_text(const std::vector<ContentObject>& operands);

std::string object_text(const ContentObject& o) {
  if (o.is_null()) return "null";
  if (auto b = std::get_if<bool>(&o.value)) return *b ? "true" : "false";
  if (auto i = std::get_if<std::int64_t>(&o.value)) return std::to_string(*i);
  if (auto f = std::get_if<float>(&o.value)) return fmt::format("{}", *f);
  if (const Bytes* n = o.name()) return "/" + std::string(as_text(*n));
  if (const Bytes* s = o.string()) return "(" + std::string(as_text(*s)) + ")";
  if (const ContentArray* a = o.array()) return "[" + operand_text(*a) + "]";
  if (const ContentDict* d = o.dict()) {
    std::string out = "<<";
    for (const auto& [k, v] : *d) out += " /" + std::string(as_text(k)) + " " + object_text(v);
    return out + " >>";
  }
  if (auto r = std::get_if<ContentRef>(&o.value)) return fmt::format("{} {} R", r->number, r->generation);
  return "?";
}

std::string operand_text(const std::vector<ContentObject>& operands) {
  std::string out;
  for (const ContentObject& o : operands) {
    if (!out.empty()) out += ' ';
    out += object_text(o);
  }
  return out;
}

// Text state of the interpreter.
struct TextState {
  bool in_text = false;
  std::string font_resource;
  float font_size = 12.0f;
  float tc = 0, tw = 0, th = 1.0f, leading = 0, rise = 0;
  Matrix tm = kIdentityMatrix, tlm = kIdentityMatrix;
};

// One open marked-content sequence.
struct MarkedContentEntry {
  std::optional<std::int64_t> mcid;
  std::optional<std::string> actual_text;
};

// What the strings shown inside an ActualText sequence would have been, for the one run that
// replaces them.
struct ActualTextSpan {
  bool active = false;
  bool bdc_position_valid = false;
  Matrix bdc_tm = kIdentityMatrix;
  float bdc_rise = 0, bdc_scaling = 1;
  bool first_show = false;
  Matrix first_tm = kIdentityMatrix;
  float first_rise = 0, first_scaling = 1, first_font_size = 0;
  std::string first_font_resource;
  TextPaintState first_paint;
  std::size_t code_count = 0;
  bool all_measured = true;
  float approx_advance = 0;
};

struct SavedText {
  std::string font_resource;
  float font_size, tc, tw, th, leading, rise;
  TextPaintState paint;
};

class Interpreter {
 public:
  Interpreter(const PageSetup& setup, std::uint32_t page, const PageInterpretOptions& options)
      : setup_(setup), page_(page), options_(options), graphics_(page), trace_(logger(kContentLog)) {}

  // The interpreter of a form drawn by `caller`: it starts from the caller's CTM times the
  // form's matrix, with the caller's rise, scaling and text paint.
  Interpreter(const FormProgram& form, const Interpreter& caller)
      : setup_(form.setup),
        page_(caller.page_),
        options_(caller.options_),
        graphics_(caller.page_, concat_matrix(form.matrix, caller.graphics_.ctm())),
        trace_(caller.trace_),
        level_(caller.level_ + 1) {
    text_.rise = caller.text_.rise;
    text_.th = caller.text_.th;
    paint_ = caller.paint_;
  }

  void apply(const Operation& op) {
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

  void apply_operation(const Operation& op) {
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
        text_.font_resource = s.font_resource;
        text_.font_size = s.font_size;
        text_.tc = s.tc, text_.tw = s.tw, text_.th = s.th, text_.leading = s.leading, text_.rise = s.rise;
        paint_ = s.paint;
        saved_text_.pop_back();
      }
    }
    if (graphics_.apply(op)) return;
    text_operator(op);
  }

  PageContentResult finish() {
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

 private:
  // Right-to-left runs by how their text matrix draws them, noted as each run is made:
  // forward along x (and among those, the visibly painted ones with two or more
  // right-to-left letters), or mirrored.
  void note_rtl_run(const Matrix& trm, const std::string& text) {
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
  bool reorder_rtl_runs() {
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
  std::uint8_t turn_if_rotated(PageGeometry& g) {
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

  const StandInFont* font() const {
    auto it = setup_.fonts.find(text_.font_resource);
    return it == setup_.fonts.end() ? nullptr : &it->second;
  }

  void next_line() {
    const float l = text_.leading != 0 ? text_.leading : 1.2f * text_.font_size;
    text_.tlm[4] -= l * text_.tlm[2];
    text_.tlm[5] -= l * text_.tlm[3];
    text_.tm = text_.tlm;
  }

  bool visible() const { return paint_.render_mode != 3 || options_.keep_invisible_text(); }

  std::optional<std::string> decode(ByteView bytes) const {
    if (setup_.text_decoder && setup_.text_decoder->covers(text_.font_resource))
      return setup_.text_decoder->decode(text_.font_resource, bytes);
    const StandInFont* f = font();
    if (!f) {
      static const PdfFontEncoding kWinAnsi = [] {
        PdfFontEncoding e = *font_encoding(Object::parse("<< /Subtype /Type1 /Encoding /WinAnsiEncoding >>"));
        return e;
      }();
      return decode_with_encoding(kWinAnsi, bytes);
    }
    if (!f->encoding) return std::nullopt;
    return decode_with_encoding(*f->encoding, bytes);
  }

  // The current font's record when it has a width table.
  const StandInFont* widths() const {
    const StandInFont* f = font();
    return f && f->has_widths ? f : nullptr;
  }

  float advance_of(ByteView bytes, bool& measured) const {
    const StandInFont* f = font();
    if (setup_.text_decoder) {
      // The font layer's width tables are the font's widths; without one the advance is estimated.
      auto w = setup_.text_decoder->measure(text_.font_resource, bytes, text_.font_size, text_.tc, text_.tw);
      measured = w.has_value();
      return w ? *w : approx_string_advance(bytes, f && f->two_byte, text_.font_size, text_.tc, text_.tw);
    }
    measured = f && f->has_widths;
    if (measured) return measure_string_width(bytes, *f, text_.font_size, text_.tc, text_.tw);
    return approx_string_advance(bytes, f && f->two_byte, text_.font_size, text_.tc, text_.tw);
  }

  const RunGeometry* geometry() const { return setup_.text_decoder ? setup_.text_decoder->geometry() : nullptr; }

  float height_factor(const std::string& font_resource) const {
    return setup_.text_decoder ? setup_.text_decoder->height_factor(font_resource) : 1.0f;
  }

  // The font size in page units at `trm`, times the font's Type 3 height factor.
  float effective_size(const Matrix& trm, float font_size, const std::string& font_resource) const {
    return std::max(std::hypot(trm[0], trm[1]), std::hypot(trm[2], trm[3])) * std::fabs(font_size) *
           height_factor(font_resource);
  }

  // The font layer's box of a run at `trm` advancing `advance` in text space (before Th).
  std::optional<RunBox> run_box(const Matrix& trm, float advance, bool measured, float th, float font_size,
                                float eff, const std::string& font_resource) const {
    const RunGeometry* g = geometry();
    if (!g) return std::nullopt;
    RunBoxInput in;
    std::copy(trm.begin(), trm.end(), in.matrix);
    in.widths_measured = measured ? 1 : 0;
    in.flipped = setup_.text_decoder->flipped(font_resource);
    in.measured_advance = in.estimated_advance = advance;
    in.height = std::copysign(eff, font_size);
    in.horizontal_scale = th;
    return g->box(in);
  }

  // A run starting at pen offset `start` (text space, before Th) of width `width`.
  void emit_run(const std::string& text, float start, float width, bool measured, ByteView source) {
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
    TextItem t = glyph_item(text, trm, eff, paint_, width * text_.th * scale_x, measured, text_.th, box);
    t.mcid = current_mcid();
    if (is_stroke_emboldened(paint_, text, t.font, graphics_.ctm(), eff)) {
      t.bold = true;
      t.bold_source = kBoldSourceStroke;
    }
    (void)source;
    note_rtl_run(trm, text);
    runs_.push_back(std::move(t));
    if (vote_each_run_) vote(trm);
  }

  // A text run at Trm in the current font; `width` in page units.
  TextItem glyph_item(const std::string& text, const Matrix& trm, float eff, const TextPaintState& paint, float width,
                      bool measured, float th, const std::optional<RunBox>& box) const {
    TextItem t;
    t.text = text;
    const StandInFont* f = font();
    const bool c0c2 = text_.font_resource.size() >= 3 &&
                      (text_.font_resource.starts_with("C0_") || text_.font_resource.starts_with("C2_"));
    t.font = (c0c2 || !f || f->base_font.empty()) ? text_.font_resource : f->base_font;
    t.font_resource = text_.font_resource;
    t.fill_color = unpack_color(paint.fill_rgb);
    t.stroke_color = unpack_color(paint.stroke_rgb);
    t.render_mode = static_cast<std::uint8_t>(std::clamp(paint.render_mode, 0, 255));
    t.x = trm[4];
    t.y = trm[5];
    t.width = width;
    t.height = eff;
    t.rotation = rotation_from_direction(trm[0] * th, trm[1] * th);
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
    if (auto style = setup_.text_decoder ? setup_.text_decoder->style(text_.font_resource) : std::nullopt) {
      t.font_weight = style->weight;
      t.bold = style->bold;
      t.italic = style->italic;
      t.monospace = style->monospace;
      t.bold_source = style->bold_source;
    }
    return t;
  }

  ShownBytesDecoder decoder() {
    return [this](ByteView bytes) { return decode(bytes); };
  }

  // The next shown string tells whether a pending spaced text belongs to the last run.
  void apply_pending_spaced(const Matrix& tm) {
    if (!pending_spaced_) return;
    word_gaps_extend_if_adjacent(std::move(*pending_spaced_), runs_, tm, graphics_.ctm());
    pending_spaced_.reset();
  }

  Matrix tm_moved_by(float pen) const {
    Matrix m = text_.tm;
    m[4] += pen * text_.th * m[0];
    m[5] += pen * text_.th * m[1];
    return m;
  }

  void show_string(const ContentObject& operand) {
    const Bytes* s = operand.string();
    if (!s) return;
    if (!s->empty()) apply_pending_spaced(text_.tm);
    bool measured = false;
    const float adv = advance_of(*s, measured);
    const std::size_t before = runs_.size();
    std::optional<std::string> text;
    if (span_.active) note_span_show(*s, text_.tm, measured, adv);
    if (!visible()) {
      if (!s->empty()) invisible_ = true;
    } else if (!span_.active && (text = decode(*s))) {
      emit_run(normalize_text(*text), 0, adv, measured, *s);
    }
    text_.tm = tm_moved_by(adv);
    if (runs_.size() > before)
      pending_spaced_ = split_spaced_glyphs(*s, *text, text_.font_size, text_.tc, text_.tw, text_.th, text_.tm,
                                            graphics_.ctm(), widths(), runs_.size() - 1, decoder());
  }

  void show_array(const ContentArray& a) {
    const float threshold = word_gap_threshold(widths());
    const bool building = visible() && !span_.active;
    // Inside an array of one-glyph strings the letter spacing widens both thresholds.
    float space_at = threshold, split_at = 4 * threshold;
    if (building) {
      if (auto letter_gap = tj_word_breaks(a, widths(), decoder(), threshold)) {
        const Matrix trm = text_rendering_matrix();
        space_at = threshold + *letter_gap;
        split_at = (std::fabs(trm[0]) >= std::fabs(trm[1]) ? threshold : 4 * threshold) + *letter_gap;
      }
    }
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
    bool made_segment = false;
    auto close_segment = [&](float end) {
      made_segment = made_segment || !is_blank(buffer);
      if (!buffer.empty()) emit_run(normalize_text(buffer), seg_start, end - seg_start, seg_measured, {});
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
        float tested = *n;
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
      } else if (const Bytes* s = e.string()) {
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
          if (buffer.empty()) seg_start = pen;
          if (auto text = decode(*s)) {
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

  void text_operator(const Operation& op) {
    const OpName o = op.name();
    const std::size_t n = op.operands.size();
    if (o == "BT") {
      text_.in_text = true;
      text_.tm = text_.tlm = kIdentityMatrix;
    } else if (o == "ET") {
      text_.in_text = false;
      pending_spaced_.reset();
    } else if (o == "Tf" && n >= 2) {
      if (const Bytes* name = op.operands[0].name()) text_.font_resource = lossy_utf8(as_text(*name));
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

  const PageSetup& setup_;
  std::uint32_t page_;
  PageInterpretOptions options_;
  GraphicsState graphics_;
  std::shared_ptr<spdlog::logger> trace_;
  TextState text_;
  TextPaintState paint_;
  ClipTracker clip_;
  ClipBox last_clip_;
  std::vector<ClipBox> clips_;
  std::vector<SavedText> saved_text_;
  std::size_t overflow_saves_ = 0;
  std::vector<TextItem> runs_;
  std::vector<std::size_t> rtl_forward_, rtl_forward_visible_, rtl_backward_;
  std::optional<SpacedRunText> pending_spaced_;
  std::optional<SpaceContinuation> continuation_;
  RunExtent extent_;
  // Pushes beyond the cap are counted and popped first, as for q/Q.
  std::vector<MarkedContentEntry> marked_;
  std::size_t overflow_marks_ = 0;
  ActualTextSpan span_;
  std::vector<std::size_t> actual_text_runs_;
  int level_ = 0;  // 0 for the page, then one per form level
  std::size_t items_left_out_ = 0;
  bool invisible_ = false;
  bool vote_each_run_ = true;
  std::size_t votes_upright_ = 0, votes_up_ = 0, votes_down_ = 0;

  std::optional<std::int64_t> current_mcid() const {
    for (auto it = marked_.rbegin(); it != marked_.rend(); ++it)
      if (it->mcid) return it->mcid;
    return std::nullopt;
  }

  // A property list given inline; a name (a /Properties resource) gives an empty entry.
  MarkedContentEntry read_marked_entry(const ContentObject& properties) const {
    MarkedContentEntry entry;
    const ContentDict* dict = properties.dict();
    if (!dict) return entry;
    for (const auto& [key, value] : *dict) {
      if (as_text(key) == "MCID") {
        if (auto i = std::get_if<std::int64_t>(&value.value)) entry.mcid = *i;
      } else if (as_text(key) == "ActualText") {
        if (const Bytes* b = value.string()) {
          std::string text = decode_pdf_text_string(*b);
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

  void push_marked(MarkedContentEntry entry) {
    if (marked_.size() >= kMaxSavedStates) {
      ++overflow_marks_;
      return;
    }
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

  void pop_marked() {
    if (overflow_marks_ > 0) {
      --overflow_marks_;
      return;
    }
    if (marked_.empty()) return;
    MarkedContentEntry entry = std::move(marked_.back());
    marked_.pop_back();
    if (!entry.actual_text) return;
    if (span_.bdc_position_valid || span_.first_show) emit_actual_text(*entry.actual_text, entry.mcid);
    span_.first_show = span_.bdc_position_valid = false;
    span_.active = std::ranges::any_of(marked_, [](const MarkedContentEntry& e) { return e.actual_text.has_value(); });
  }

  // A string shown inside an ActualText sequence: measured for the replacement run, not decoded.
  void note_span_show(ByteView bytes, const Matrix& tm, bool measured, float advance) {
    if (geometry()) {
      Matrix m = tm;
      if (text_.rise != 0) m[4] += m[2] * text_.rise, m[5] += m[3] * text_.rise;
      const Matrix trm = concat_matrix(m, graphics_.ctm());
      const float eff = effective_size(trm, text_.font_size, text_.font_resource);
      if (auto box = run_box(trm, advance, measured, text_.th, text_.font_size, eff, text_.font_resource))
        geometry()->extend(extent_, *box, static_cast<std::uint8_t>(std::clamp(paint_.render_mode, 0, 7)), text_.th,
                           text_.font_size);
    }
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
    span_.code_count += two_byte ? (bytes.size() + 1) / 2 : bytes.size();
    span_.all_measured = span_.all_measured && measured;
    span_.approx_advance +=
        approx_string_advance(bytes, two_byte, text_.font_size, text_.tc, text_.tw) * text_.th;
  }

  // The replacement run at the first string shown (or at the sequence's start), as wide as the pen moved.
  void emit_actual_text(const std::string& actual_text, std::optional<std::int64_t> mcid) {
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
    const bool measured = (span_.code_count == 0 || span_.all_measured) && unit > 1.1920929e-7f;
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
    TextItem t = glyph_item(text, trm, eff, paint, advance * std::hypot(trm[0], trm[1]), measured,
                            scaling < 0 ? -1.0f : 1.0f, box);
    t.mcid = mcid ? mcid : current_mcid();
    if (span_.code_count > 0 && is_stroke_emboldened(paint, text, t.font, graphics_.ctm(), eff)) {
      t.bold = true;
      t.bold_source = kBoldSourceStroke;
    }
    while (clips_.size() < runs_.size()) clips_.push_back(last_clip_);
    actual_text_runs_.push_back(runs_.size());
    runs_.push_back(std::move(t));
    vote(trm);
  }

  // A form's text and images join this content's items at the position of its Do.
  void draw_form(ObjectId id) {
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

  // True (and counted) once the page holds its cap of items.
  bool page_full() {
    if (runs_.size() < kMaxPageItems) return false;
    ++items_left_out_;
    return true;
  }

  void vote(const Matrix& trm) {
    const float a = std::fabs(trm[0]), b = std::fabs(trm[1]);
    if (a * 0.364f >= b) {
      ++votes_upright_;
    } else if (b * 0.364f >= a) {
      float dir = trm[1];
      if (text_.font_size * text_.th < 0) dir = -dir;
      (dir > 0 ? votes_up_ : votes_down_)++;
    }
  }

  Matrix text_rendering_matrix() const {
    Matrix m = text_.tm;
    if (text_.rise != 0) m[4] += m[2] * text_.rise, m[5] += m[3] * text_.rise;
    return concat_matrix(m, graphics_.ctm());
  }
};

}  // namespace

std::map<std::string, StandInFont> stand_in_fonts(const std::map<std::string, Object>& page_fonts) {
  std::map<std::string, StandInFont> out;
  for (const auto& [name, dict] : page_fonts) {
    StandInFont f;
    f.encoding = font_encoding(dict);
    const auto subtype = dict_get(dict, "/Subtype").and_then(as_name);
    f.two_byte = subtype == "Type0";
    if (auto base = dict_get(dict, "/BaseFont").and_then(as_name)) f.base_font = lossy_utf8(*base);
    if (subtype == "Type3") {
      if (auto fm = dict_get(dict, "/FontMatrix").and_then(as_array); fm && !fm->empty())
        f.width_scale = as_f32((*fm)[0]).value_or(0.001f);
    }
    const auto first = dict_get(dict, "/FirstChar").and_then(as_int);
    const auto widths = dict_get(dict, "/Widths").and_then(as_array);
    if (first && widths && *first >= 0 && *first < 256) {
      for (std::size_t i = 0; i < widths->size() && *first + static_cast<std::int64_t>(i) < 256; ++i) {
        const float w = as_f32((*widths)[i]).value_or(0);
        f.widths[static_cast<std::uint16_t>(*first + static_cast<std::int64_t>(i))] =
            static_cast<std::uint16_t>(std::clamp(w, 0.0f, 65535.0f));
      }
      f.has_widths = !f.two_byte;
      if (auto sp = f.widths.find(0x20); sp != f.widths.end() && sp->second > 0) f.space_width = sp->second;
    }
    if (auto desc = dict_get(dict, "/FontDescriptor")) {
      if (auto mw = dict_get(*desc, "/MissingWidth").and_then(as_f32))
        f.default_width = static_cast<std::uint16_t>(std::clamp(*mw, 0.0f, 65535.0f));
    }
    out.emplace(name, std::move(f));
  }
  return out;
}

void take_decoder_widths(std::map<std::string, StandInFont>& fonts, const ShownTextDecoder& decoder) {
  for (auto& [name, font] : fonts) {
    std::optional<ShownFontWidths> w = decoder.widths(name);
    font.has_widths = w.has_value();
    font.widths.clear();
    font.default_width = 0;
    if (!w) continue;
    font.widths = std::move(w->widths);
    font.width_scale = w->scale;
    font.default_width = w->default_width;
    if (w->space_width > 0) font.space_width = w->space_width;
    font.two_byte = w->two_byte;
  }
}

float measure_string_width(ByteView bytes, const StandInFont& font, float font_size, float tc, float tw) {
  float sum = 0, extra = 0;
  for (std::uint8_t b : bytes) {
    auto it = font.widths.find(b);
    sum += static_cast<float>(it == font.widths.end() ? font.default_width : it->second);
    extra += tc + (b == 0x20 ? tw : 0);
  }
  return sum * font.width_scale * font_size + extra;
}

Matrix form_matrix(Object form) {
  Matrix m = kIdentityMatrix;
  auto entries = dict_get(form, "/Matrix").and_then(as_array);
  if (!entries || entries->size() < 6) return m;
  for (std::size_t i = 0; i < 6; ++i)
    if (auto v = as_f32((*entries)[i])) m[i] = *v;
  return m;
}

void xobject_kind_table(const Document& document, Object resources, XObjectKinds& table) {
  auto entry = dict_lookup(resources, "/XObject");
  if (!entry) return;
  auto xobjects = deref_dict(document, entry->value);
  if (!xobjects) return;
  try {
    for (const std::string& key : xobjects->getKeys()) {
      auto l = dict_lookup(*xobjects, key);
      if (!l || !l->reference || !l->target || !is_stream(l->value)) continue;
      const auto subtype = dict_get(l->value, "/Subtype").and_then(as_name);
      if (subtype == "Form") {
        table[lossy_utf8(key.substr(1))] = XObjectKind{*l->target};
      } else if (subtype == "Image") {
        table[lossy_utf8(key.substr(1))] = XObjectKind{};
      }
    }
  } catch (...) {
  }
}

XObjectKinds page_xobject_kinds(const Document& document, Object page) {
  XObjectKinds out;
  if (auto resources = page_resources(page)) xobject_kind_table(document, *resources, out);
  return out;
}

XObjectKinds form_xobject_kinds(const Document& document, Object form) {
  XObjectKinds out;
  if (auto r = dict_lookup(form, "/Resources"))
    if (auto resources = deref_dict(document, r->value)) xobject_kind_table(document, *resources, out);
  return out;
}

std::map<Bytes, Object> form_font_dicts(const Document& document, Object form) {
  std::map<Bytes, Object> out;
  auto r = dict_lookup(form, "/Resources");
  if (!r) return out;
  auto resources = deref_dict(document, r->value);
  if (!resources) return out;
  auto f = dict_lookup(*resources, "/Font");
  if (!f) return out;
  auto fonts = deref_dict(document, f->value);
  if (!fonts) return out;
  try {
    for (const std::string& key : fonts->getKeys()) {
      auto l = dict_lookup(*fonts, key);
      if (!l) continue;
      if (l->reference ? (l->target && is_dict(l->value)) : is_dict(l->value))
        out[to_bytes(std::string_view(key).substr(1))] = l->value;
    }
  } catch (...) {
  }
  return out;
}

std::expected<PageContentResult, PdfError> interpret_content_bytes(ByteView content, const PageSetup& setup,
                                                                   std::uint32_t page_number,
                                                                   const PageInterpretOptions& options) {
  // Operations go to the interpreter as they are parsed: a page never holds all of them at once.
  Interpreter interpreter(setup, page_number, options);
  ContentDecodeOutcome decoded =
      decode_content_stream(content, kMaxContentOperations, [&](Operation& op) { interpreter.apply(op); });
  if (decoded.kind == ContentDecodeOutcome::Kind::TooManyOperations) {
    logger("pdf_kestrel::extractor")
        ->warn("page {}: skipping extraction — content stream exceeds {} operations", page_number, kMaxContentOperations);
    return PageContentResult{};
  }
  if (decoded.kind == ContentDecodeOutcome::Kind::DecodeFailed) return std::unexpected(PdfError::parse(decoded.error));
  return interpreter.finish();
}

std::expected<PageContentResult, PdfError> interpret_page_content(const Document& document, ObjectId page_id,
                                                                  std::uint32_t page_number,
                                                                  const PageInterpretOptions& options,
                                                                  FormBudget& budget,
                                                                  const ShownTextDecoderFactory& text_decoders) {
  auto page = document.object(page_id);
  if (!page) return PageContentResult{};
  PageSetup setup;
  const auto fonts = page_fonts(*page);
  setup.fonts = stand_in_fonts(fonts);
  if (text_decoders) setup.text_decoder = text_decoders(fonts);
  if (setup.text_decoder) take_decoder_widths(setup.fonts, *setup.text_decoder);
  setup.xobjects = page_xobject_kinds(document, *page);
  setup.paint_resources = page_paint_resources(document, *page);
  FormContext forms{document, budget, text_decoders, {}, 0};
  setup.forms = &forms;
  auto content = fetch_page_content(document, page_id, kMaxPageContentBytes);
  if (!content) {
    logger("pdf_kestrel::extractor")
        ->warn("page {}: skipping extraction — content stream exceeds {} decompressed bytes: {}", page_number,
               kMaxPageContentBytes, content.error());
    return PageContentResult{};
  }
  auto result = interpret_content_bytes(*content, setup, page_number, options);
  if (result && budget.truncated) {
    logger("pdf_kestrel::extractor")
        ->warn("page {}: Form XObject expansion truncated (invocation or operation budget reached); nested form text "
               "may be incomplete",
               page_number);
  }
  return result;
}

}  // namespace pdf_kestrel
