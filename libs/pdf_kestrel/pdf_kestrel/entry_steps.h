#pragma once
// Small steps of the document entry: the required-page set, sums of products, the page
// items not seen before, copies of referenced items and page lists parsed all or nothing.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pdf_kestrel/item_group.h"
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

}  // namespace pdf_kestrel
