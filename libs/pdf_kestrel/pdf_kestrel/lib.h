#pragma once
// The document entry: PDF bytes in, one markdown text per page out.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/error.h"
#include "pdf_kestrel/pdf_to_markdown.h"
#include "pdf_kestrel/page_reasons.h"

namespace pdf_kestrel {

struct PageExtraction;
// The entry's loading and extraction alone: the pages' items, rectangles and lines, for
// tools that look at what the layout stages receive.
std::expected<PageExtraction, PdfError> extract_document_pages(
    ByteView bytes, const std::optional<std::vector<std::uint32_t>>& wanted_pages = std::nullopt);

}  // namespace pdf_kestrel
