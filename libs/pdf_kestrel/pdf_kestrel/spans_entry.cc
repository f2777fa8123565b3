#include "pdf_kestrel/spans_entry.h"

#include <algorithm>
#include <cmath>

#include "pdf_kestrel/entry_steps.h"

namespace pdf_kestrel {

TextItem text_item_from_span(const MeasuredSpan& span, double page_height) {
  TextItem item;
  item.text = span.text;
  item.x = static_cast<float>(span.x);
  const double bottom = span.baseline ? *span.baseline : span.y + span.height;
  item.y = static_cast<float>(page_height - bottom);
  item.width = static_cast<float>(span.width);
  item.height = static_cast<float>(span.font_height ? *span.font_height : span.height);
  item.font_size = item.height;
  item.rotation = 0;
  item.page = 1;
  item.script_shift = 0;
  return item;
}

std::optional<float> median_font_size(const std::vector<TextItem>& items) {
  if (items.empty()) return std::nullopt;
  std::vector<float> sizes;
  sizes.reserve(items.size());
  for (const auto& item : items) sizes.push_back(item.font_size);
  // A value goes before another only when it is smaller; NaN, which no measured span should
  // give, is put last so that the order stays a strict one.
  std::ranges::stable_sort(sizes, [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  const std::size_t mid = sizes.size() / 2;
  if (sizes.size() % 2 == 1) return sizes[mid];
  return (sizes[mid - 1] + sizes[mid]) * 0.5f;
}

MarkdownOptions spans_markdown_options(const std::vector<TextItem>& items) {
  // A document's switches, but spans carry no font to tell code by, and a renderer's text
  // layer repeats running heads that a document's furniture pass would have taken.
  MarkdownOptions options = document_markdown_options(median_font_size(items).value_or(SizeHistogram{}.body_size));
  options.detect_code_blocks = 0;
  options.remove_repeated_lines = 1;
  return options;
}

std::string markdown_from_spans(std::span<const MeasuredSpan> spans, double page_height) {
  std::vector<TextItem> items;
  items.reserve(spans.size());
  for (const MeasuredSpan& span : spans) items.push_back(text_item_from_span(span, page_height));
  const MarkdownOptions options = spans_markdown_options(items);
  return markdown_from_items(std::move(items), options, {});
}

}  // namespace pdf_kestrel
