#pragma once
// Small steps of the document entry: the required-page set, sums of products, the page
// items not seen before, copies of referenced items, page lists parsed all or nothing,
// the conversion's options and the garbled test of a converted page.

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

// start + Σ a[offset_a + k] × b[offset_b + k] over the shorter remainder.
double sum_of_products(std::span<const double> a, std::size_t offset_a, std::span<const double> b,
                       std::size_t offset_b, double start);

// The identity of an item across passes: text, page, and x and y by their bit patterns.
using SeenItemKey = std::tuple<std::string, std::uint32_t, std::int32_t, std::int32_t>;
SeenItemKey seen_item_key(const TextItem& item);
// Adds to `out` copies, with their keys, of the page's items whose identity `seen` does not hold.
void collect_unseen_page_items(std::span<const TextItem> items, std::span<const std::uint64_t> keys,
                               std::uint32_t page, const std::set<SeenItemKey>& seen, ItemGroup& out);

std::vector<TextItem> clone_item_refs(std::span<const TextItem* const> items);

// A token as an unsigned 32-bit decimal (optional "+", digits only, no overflow). The next
// token parsed; an invalid one sets `failed` and ends the sequence.
std::optional<std::uint32_t> next_token_as_u32(std::span<const std::string_view> tokens, std::size_t& cursor,
                                               bool& failed);
std::optional<std::vector<std::uint32_t>> collect_u32_tokens(std::span<const std::string_view> tokens);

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
