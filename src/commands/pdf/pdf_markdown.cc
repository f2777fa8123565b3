#include "commands/pdf/pdf_markdown.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands/pdf/pooled.h"
#include "pdf_kestrel/pdf_to_markdown.h"
#include "pdf_kestrel/spans_markdown.h"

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

namespace {

store::StoreResult<Json> pages_markdown(std::span<const std::uint8_t> bytes, const Pages& pages) {
  const Pages wanted = wanted_page_indices(pages);
  auto converted = guard_panics([&] { return pdf_kestrel::pdf_document_to_markdown(bytes, wanted); });
  if (!converted) return panicked(converted.error());
  if (!*converted) return store::io_error("pdf-kestrel: " + converted->error().display());
  Json out = Json::array();
  for (const pdf_kestrel::PageMarkdown& page : (*converted)->pages)
    out.push_back(Json{{"page", page.page_index + 1}, {"markdown", page.markdown}, {"needsOcr", page.needs_ocr}});
  return Json{{"pages", std::move(out)}};
}

}  // namespace

store::StoreResult<Json> pdf_pages_markdown_job(std::span<const std::uint8_t> bytes, const Pages& pages) {
  auto out = pages_markdown(bytes, pages);
  // A reading allocates on this pool thread and on the package's own, and the
  // allocator keeps what they free in each thread's arena, resident: a file
  // whose objects parse to a gigabyte (one array of millions of numbers) would
  // keep that much after every reading. Once its objects are gone, the free
  // pages of every arena go back to the system.
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return out;
}

store::StoreResult<std::string> markdown_from_spans_job(const std::vector<MarkdownSpanIn>& spans, double page_height) {
  auto markdown = guard_panics([&] { return pdf_kestrel::markdown_from_spans(spans, page_height); });
  if (!markdown) return panicked(markdown.error());
  return std::move(*markdown);
}

}  // namespace zentrova::commands::pdf
