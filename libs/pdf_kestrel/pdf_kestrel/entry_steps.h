#pragma once
// Small steps of the document entry: the required-page set, the conversion's options and the
// garbled test of a converted page.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pdf_kestrel/item_group.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Zero-based page indices into one-based page numbers; the missing-page marker (all bits set) is passed over.
void collect_page_numbers(std::span<const std::uint32_t> indices, std::set<std::uint32_t>& pages);

// The options every page of a document converts with: code is fenced, and repeated lines
// are left to the document's own furniture split; no page markers, no image placeholders.
MarkdownOptions document_markdown_options(float base_font_size);

// A converted page whose text reads as garbled: non-empty, and garbled text or garbled patterns.
bool converted_text_garbled(std::string_view text);

// The document entry with its page conversion given (`markdown_convert_document` in the
// entry itself), so that what each page is handed can be watched. Defined with the entry.
// With `threads` above one, pages are read and converted on that many threads: `convert_page`
// is then called from several threads at once.
using PageConverter = std::function<std::string(std::vector<TextItem>, const MarkdownOptions&,
                                                std::span<const DrawnRect>, std::span<const DrawnLine>,
                                                const ConvertContext&)>;
std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown_with(
    Bytes&& bytes, const std::optional<std::vector<std::uint32_t>>& wanted_pages, const PageConverter& convert_page,
    unsigned threads = 1);

}  // namespace pdf_kestrel
