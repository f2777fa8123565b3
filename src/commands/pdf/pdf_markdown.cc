#include "commands/pdf/pdf_markdown.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "commands/pdf/pooled.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/markdown/analysis.h"

namespace zentrova::commands::pdf {

namespace {

std::unexpected<store::StoreError> panicked(const std::string& what) {
  return store::io_error("pdf-kestrel panic: " + what);
}

}  // namespace

Pages wanted_page_indices(const Pages& pages) {
  if (!pages) return std::nullopt;
  std::vector<std::uint32_t> indices;
  indices.reserve(pages->size());
  for (std::uint32_t p : *pages) indices.push_back(p == 0 ? 0 : p - 1);
  return indices;
}

store::StoreResult<Json> pdf_pages_markdown_job(std::span<const std::uint8_t> bytes, const Pages& pages) {
  store::StoreResult<Json> answer = [&]() -> store::StoreResult<Json> {
    const Pages wanted = wanted_page_indices(pages);
    auto converted = guard_panics([&] { return pdf_kestrel::pdf_document_to_markdown(bytes, wanted); });
    if (!converted) return panicked(converted.error());
    if (!*converted) return store::io_error("pdf-kestrel: " + converted->error().display());
    Json out = Json::array();
    for (const pdf_kestrel::PageMarkdown& page : (*converted)->pages)
      out.push_back(Json{{"page", page.page_index + 1}, {"markdown", page.markdown}, {"needsOcr", page.needs_ocr}});
    return Json{{"pages", std::move(out)}};
  }();
#if defined(__GLIBC__)
  // A conversion leaves its pool thread's heap holding tens of megabytes it freed; a batch of files read one
  // after another would keep the largest of them resident for as long as the program runs.
  malloc_trim(0);
#endif
  return answer;
}

std::optional<float> median_font_size(const std::vector<pdf_kestrel::TextItem>& items) {
  if (items.empty()) return std::nullopt;
  std::vector<float> sizes;
  sizes.reserve(items.size());
  for (const auto& item : items) sizes.push_back(item.font_size);
  // A value goes before another only when it is smaller; NaN, which no JSON
  // number gives, is put last so that the order stays a strict one.
  std::ranges::stable_sort(sizes, [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  const std::size_t mid = sizes.size() / 2;
  if (sizes.size() % 2 == 1) return sizes[mid];
  return (sizes[mid - 1] + sizes[mid]) * 0.5f;
}

pdf_kestrel::MarkdownOptions spans_markdown_options(const std::vector<pdf_kestrel::TextItem>& items) {
  pdf_kestrel::MarkdownOptions options;
  options.base_font_size = median_font_size(items).value_or(pdf_kestrel::SizeHistogram{}.body_size);
  options.collapse_dot_leaders = 0;
  options.detect_code_blocks = 0;
  options.image_placeholders = 0;
  options.page_markers = 0;
  options.remove_repeated_lines = 1;
  return options;
}

store::StoreResult<std::string> markdown_from_spans_job(const std::vector<MarkdownSpanIn>& spans, double page_height) {
  auto markdown = guard_panics([&] {
    std::vector<pdf_kestrel::TextItem> items;
    items.reserve(spans.size());
    for (const MarkdownSpanIn& span : spans) items.push_back(text_item_from_span(span, page_height));
    const pdf_kestrel::MarkdownOptions options = spans_markdown_options(items);
    return pdf_kestrel::markdown_from_items(std::move(items), options, {});
  });
  if (!markdown) return panicked(markdown.error());
  return std::move(*markdown);
}

}  // namespace zentrova::commands::pdf
