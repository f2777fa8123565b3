#pragma once
// Markdown for PDF content: a PDF stored as a media row of a local database,
// page by page with the package's document entry, and one page built from
// text spans the front end measured itself. Both report failures as the
// store's error object, kind "io", so the front end handles them like the
// other local-store commands.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/pdf/markdown_span.h"
#include "store/error.h"

namespace zentrova::commands::pdf {

using Pages = std::optional<std::vector<std::uint32_t>>;

// The front end's page numbers as the package's zero-based indices: p is
// p - 1, and 0 also means the first page; order and repeats are kept. None
// selects every page.
Pages wanted_page_indices(const Pages& pages);

// {"pages": [{"page", "markdown", "needsOcr"}, ...]} in the entry's order, or
// "pdf-kestrel: " and the package's error, or "pdf-kestrel panic: " and what
// it threw.
store::StoreResult<Json> pdf_pages_markdown_job(std::span<const std::uint8_t> bytes, const Pages& pages);

// The markdown of one page from spans (the package's spans entry), or
// "pdf-kestrel panic: " and what the conversion threw.
store::StoreResult<std::string> markdown_from_spans_job(const std::vector<MarkdownSpanIn>& spans, double page_height);

}  // namespace zentrova::commands::pdf
