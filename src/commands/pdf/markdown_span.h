#pragma once
// Text spans that the front end measured on a page itself (from its own PDF
// renderer or from OCR), read from the command's JSON. Spans measure downward
// from the top of the page; the package turns them into markdown.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/spans_markdown.h"

#include "commands/kit/dispatch.h"

namespace zentrova::commands::pdf {

using kit::Json;

using MarkdownSpanIn = pdf_kestrel::MeasuredSpan;

// An object {text, x, y, width, height, baseline?, fontHeight?} (other keys
// ignored), or an array of the same values in that order whose last two may
// be left out. Fails with "missing field `height`", a length or a type text.
std::expected<MarkdownSpanIn, std::string> read_markdown_span(const Json& value);
// The same over JSON text, where a key can also be repeated: "duplicate field `x`".
std::expected<MarkdownSpanIn, std::string> read_markdown_span_text(std::string_view text);

}  // namespace zentrova::commands::pdf

namespace zentrova::commands::kit {

// The `spans` argument: an array of spans.
template <>
struct JsonReader<std::vector<pdf::MarkdownSpanIn>> {
  static constexpr std::string_view ts_type = "unknown[]";
  static std::expected<std::vector<pdf::MarkdownSpanIn>, std::string> read(const Json& j);
};

}  // namespace zentrova::commands::kit
