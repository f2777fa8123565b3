#pragma once
// The steps of the spans entry (include/pdf_kestrel/spans_markdown.h).

#include <optional>
#include <vector>

#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/spans_markdown.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// One item on page 1 of a page `page_height` high, its baseline measured up from the bottom;
// positions are computed in f64 and narrowed once. Every field a span does not give keeps the
// default of an item made outside the interpreter (measured width, no bold source).
TextItem text_item_from_span(const MeasuredSpan& span, double page_height);

// The median of the items' font sizes (the mean of the two middle ones for an even count, in
// f32); none for no items.
std::optional<float> median_font_size(const std::vector<TextItem>& items);

// Base size the median (the fallback body size without items), code blocks, dot leaders, image
// placeholders and page markers off, repeated-line removal on, the rest on.
MarkdownOptions spans_markdown_options(const std::vector<TextItem>& items);

}  // namespace pdf_kestrel
