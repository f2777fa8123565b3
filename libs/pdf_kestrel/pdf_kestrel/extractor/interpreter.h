#pragma once
// The content interpreter the page interpreter runs over a page and each form it draws:
// its text state, marked content and ActualText spans, and the forms read once per page.
// Its operations are defined by concern: the operations and finishing (interpreter.cc), the
// font of the text state (interpreter_fonts.cc), text showing (interpreter_text.cc) and
// marked content (interpreter_marked.cc).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/extractor/word_gaps.h"
#include "pdf_kestrel/matrix.h"

namespace pdf_kestrel {

// A form as read once for the page: its operations and what they draw with.
struct FormProgram {
  // The form's decoded content: its operations' string operands are views into it.
  Bytes content;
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
  StandInFontCache* fonts_cache = nullptr;
  // Some form read on the page has a font whose glyph numbers nothing reads.
  bool glyph_id_fonts = false;
};

namespace interpreter_internal {

inline constexpr const char* kXObjectLog = "pdf_kestrel::extractor::xobjects";
// The page's forms are level 1; six levels of forms are read below the page.
inline constexpr int kMaxFormLevel = 6;

std::shared_ptr<const FormProgram> form_program(FormContext& forms, ObjectId id);

// The font records and text decoder of a page or form from its fonts, through the cache when one is given.
void set_up_fonts(PageSetup& setup, const std::map<std::string, Object>& fonts,
                  const ShownTextDecoderFactory& text_decoders, StandInFontCache* cache);

inline constexpr const char* kContentLog = "pdf_kestrel::extractor::content_stream";

inline float num(const Operation& op, std::size_t i, float fallback) { return op.operands[i].number().value_or(fallback); }

inline bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

inline Matrix translate(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }

// Operands as PDF syntax, for trace lines.
std::string operand_text(const std::vector<ContentObject>& operands);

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
  Interpreter(const PageSetup& setup, std::uint32_t page, const PageInterpretOptions& options);

  Interpreter(const FormProgram& form, const Interpreter& caller);

  void apply(const Operation& op);

  void apply_operation(const Operation& op);

  // Draws a form as an annotation's appearance over the page, from the page's own graphics
  // state (saves the content left open closed first), placed by `placement`.
  void draw_annotation(ObjectId form, const Matrix& placement);

  PageContentResult finish();

 private:
  void note_rtl_run(const Matrix& trm, const std::string& text);

  bool reorder_rtl_runs();

  std::uint8_t turn_if_rotated(PageGeometry& g);

  const StandInFont* font() const;

  // Puts `name` in force: the font records kept for the one before are let go.
  void set_font(const std::string& name);

  bool decoder_covers_font() const;

  // The font layer's style of the font in force; nothing without a decoder or a style.
  const std::optional<ShownFontStyle>& font_style() const;

  void next_line();

  bool visible() const;
  bool shown() const;

  std::optional<std::string> decode(ByteView bytes) const;
  // The font layer's flag of the string decode() just read (symbol-area characters remapped).
  bool decoder_flag() const;

  const StandInFont* widths() const;

  float advance_of(ByteView bytes, bool& measured) const;

  const RunGeometry* geometry() const;

  float height_factor(const std::string& font_resource) const;

  float effective_size(const Matrix& trm, float font_size, const std::string& font_resource) const;

  std::optional<RunBox> run_box(const Matrix& trm, float advance, bool measured, float th, float font_size,
                                float eff, const std::string& font_resource) const;

  // The run takes the text over: a long shown string is not copied into its item.
  void emit_run(std::string text, float start, float width, bool measured, ByteView source);

  TextItem glyph_item(std::string text, const Matrix& trm, float eff, const TextPaintState& paint, float width,
                      bool measured, float th, const std::optional<RunBox>& box) const;

  ShownBytesDecoder decoder();

  void apply_pending_spaced(const Matrix& tm);

  Matrix tm_moved_by(float pen) const;

  void show_string(const ContentObject& operand);

  void show_array(const ContentArray& a);

  void text_operator(const Operation& op);

  const PageSetup& setup_;
  // The font in force, looked up once it is needed and kept until another one is set: a page
  // shows string after string in one font, and each asks for it several times.
  mutable const StandInFont* font_memo_ = nullptr;
  mutable bool font_memo_set_ = false;
  // Whether the font layer decodes that font, and its style, asked once they are needed.
  mutable std::optional<bool> font_memo_covered_;
  mutable std::optional<std::optional<ShownFontStyle>> font_memo_style_;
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
  // The decoder flag of the next run emit_run makes (a TJ segment's: the OR over its strings).
  bool run_decoder_flag_ = false;
  bool vote_each_run_ = true;
  std::size_t votes_upright_ = 0, votes_up_ = 0, votes_down_ = 0;

  std::optional<std::int64_t> current_mcid() const;

  MarkedContentEntry read_marked_entry(const ContentObject& properties) const;

  void push_marked(MarkedContentEntry entry);

  void pop_marked();

  void note_span_show(ByteView bytes, const Matrix& tm, bool measured, float advance);

  void emit_actual_text(const std::string& actual_text, std::optional<std::int64_t> mcid);

  void draw_form(ObjectId id);

  bool page_full();

  void vote(const Matrix& trm);

  Matrix text_rendering_matrix() const;
};

}  // namespace interpreter_internal
}  // namespace pdf_kestrel
