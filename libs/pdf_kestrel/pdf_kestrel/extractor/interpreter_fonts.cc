// The font of the content interpreter's text state: decoding shown strings, their
// advances, and the font layer's boxes of runs.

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
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace interpreter_internal;

const StandInFont* Interpreter::font() const {
  if (font_memo_set_) return font_memo_;
  const auto& fonts = setup_.shared_fonts ? *setup_.shared_fonts : setup_.fonts;
  auto it = fonts.find(text_.font_resource);
  font_memo_ = it == fonts.end() ? nullptr : &it->second;
  font_memo_set_ = true;
  return font_memo_;
}

void Interpreter::set_font(const std::string& name) {
  if (name == text_.font_resource) return;
  text_.font_resource = name;
  font_memo_set_ = false;
  font_memo_covered_.reset();
  font_memo_style_.reset();
}

const std::optional<ShownFontStyle>& Interpreter::font_style() const {
  if (!font_memo_style_)
    font_memo_style_ = setup_.text_decoder ? setup_.text_decoder->style(text_.font_resource) : std::nullopt;
  return *font_memo_style_;
}

// The font layer's answer for the font in force, kept until another font is set.
bool Interpreter::decoder_covers_font() const {
  if (!font_memo_covered_) font_memo_covered_ = setup_.text_decoder->covers(text_.font_resource);
  return *font_memo_covered_;
}

bool Interpreter::decoder_flag() const {
  return setup_.text_decoder && decoder_covers_font() && setup_.text_decoder->last_symbols_remapped();
}

std::optional<std::string> Interpreter::decode(ByteView bytes) const {
  if (setup_.text_decoder && decoder_covers_font())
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
const StandInFont* Interpreter::widths() const {
  const StandInFont* f = font();
  return f && f->has_widths ? f : nullptr;
}

float Interpreter::advance_of(ByteView bytes, bool& measured) const {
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

const RunGeometry* Interpreter::geometry() const { return setup_.text_decoder ? setup_.text_decoder->geometry() : nullptr; }

float Interpreter::height_factor(const std::string& font_resource) const {
  return setup_.text_decoder ? setup_.text_decoder->height_factor(font_resource) : 1.0f;
}

// The font size in page units at `trm`, times the font's Type 3 height factor.
float Interpreter::effective_size(const Matrix& trm, float font_size, const std::string& font_resource) const {
  return std::max(std::hypot(trm[0], trm[1]), std::hypot(trm[2], trm[3])) * std::fabs(font_size) *
         height_factor(font_resource);
}

// The font layer's box of a run at `trm` advancing `advance` in text space (before Th).
std::optional<RunBox> Interpreter::run_box(const Matrix& trm, float advance, bool measured, float th, float font_size,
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

}  // namespace pdf_kestrel
