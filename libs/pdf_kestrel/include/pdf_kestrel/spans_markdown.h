#pragma once
// The markdown of one page from text spans measured outside a PDF (a renderer's text layer,
// recognised text): no document behind them, so no drawn lines, furniture or figures.

#include <optional>
#include <span>
#include <string>

namespace pdf_kestrel {

// A span's box measures downward from the top of the page (`y` is its top); the baseline, when
// given, too.
struct MeasuredSpan {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<double> baseline;
  std::optional<double> font_height;
  bool operator==(const MeasuredSpan&) const = default;
};

// The spans as one page `page_height` high. The body size is the spans' median font size;
// code blocks, dot leaders, image placeholders and page markers are off, repeated lines are
// removed. Empty for no spans.
std::string markdown_from_spans(std::span<const MeasuredSpan> spans, double page_height);

}  // namespace pdf_kestrel
