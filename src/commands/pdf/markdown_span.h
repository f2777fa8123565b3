#pragma once
// Text spans that the front end measured on a page itself (from its own PDF
// renderer or from OCR), and the positioned text items the package's markdown
// conversion works on. Spans measure downward from the top of the page; an
// item holds its baseline measured upward from the bottom.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/types.h"

#include "commands/kit/dispatch.h"

namespace zentrova::commands::pdf {

using kit::Json;

struct MarkdownSpanIn {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;  // y: the top of the span's box
  std::optional<double> baseline;
  std::optional<double> font_height;
  bool operator==(const MarkdownSpanIn&) const = default;
};

// An object {text, x, y, width, height, baseline?, fontHeight?} (other keys
// ignored), or an array of the same values in that order whose last two may
// be left out. Fails with "missing field `height`", a length or a type text.
std::expected<MarkdownSpanIn, std::string> read_markdown_span(const Json& value);
// The same over JSON text, where a key can also be repeated: "duplicate field `x`".
std::expected<MarkdownSpanIn, std::string> read_markdown_span_text(std::string_view text);

// One item on page 1 of a page `page_height` high; positions are computed in
// f64 and narrowed once. Every field a span does not give keeps the default of
// an item made outside the interpreter (measured width, no bold source).
pdf_kestrel::TextItem text_item_from_span(const MarkdownSpanIn& span, double page_height);

}  // namespace zentrova::commands::pdf

namespace zentrova::commands::kit {

// The `spans` argument: an array of spans.
template <>
struct JsonReader<std::vector<pdf::MarkdownSpanIn>> {
  static constexpr std::string_view ts_type = "unknown[]";
  static std::expected<std::vector<pdf::MarkdownSpanIn>, std::string> read(const Json& j);
};

}  // namespace zentrova::commands::kit
