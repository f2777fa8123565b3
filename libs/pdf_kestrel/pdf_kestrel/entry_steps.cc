#include "pdf_kestrel/entry_steps.h"

#include <algorithm>
#include <limits>

#include "pdf_kestrel/detector/text_quality.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/char_runs.h"

namespace pdf_kestrel {

void collect_page_numbers(std::span<const std::uint32_t> indices, std::set<std::uint32_t>& pages) {
  for (std::uint32_t index : indices)
    if (index != std::numeric_limits<std::uint32_t>::max()) pages.insert(index + 1);
}

double sum_of_products(std::span<const double> a, std::size_t offset_a, std::span<const double> b,
                       std::size_t offset_b, double start) {
  const std::size_t na = a.size() - std::min(offset_a, a.size()), nb = b.size() - std::min(offset_b, b.size());
  for (std::size_t k = 0; k < std::min(na, nb); ++k) start += a[offset_a + k] * b[offset_b + k];
  return start;
}

SeenItemKey seen_item_key(const TextItem& item) {
  return {item.text, item.page, total_order_key(item.x), total_order_key(item.y)};
}

void collect_unseen_page_items(std::span<const TextItem> items, std::span<const std::uint64_t> keys,
                               std::uint32_t page, const std::set<SeenItemKey>& seen, ItemGroup& out) {
  for (std::size_t i = 0; i < items.size() && i < keys.size(); ++i)
    if (items[i].page == page && !seen.contains(seen_item_key(items[i]))) out.add(items[i], keys[i]);
}

std::vector<TextItem> clone_item_refs(std::span<const TextItem* const> items) {
  std::vector<TextItem> out;
  out.reserve(items.size());
  for (const TextItem* t : items) out.push_back(t->clone());
  return out;
}

std::optional<std::uint32_t> next_token_as_u32(std::span<const std::string_view> tokens, std::size_t& cursor,
                                               bool& failed) {
  if (failed || cursor >= tokens.size()) return std::nullopt;
  const auto value = parse_u32(tokens[cursor++]);
  if (!value) failed = true;
  return value;
}

std::optional<std::vector<std::uint32_t>> collect_u32_tokens(std::span<const std::string_view> tokens) {
  std::vector<std::uint32_t> out;
  std::size_t cursor = 0;
  bool failed = false;
  while (auto v = next_token_as_u32(tokens, cursor, failed)) out.push_back(*v);
  if (failed) return std::nullopt;
  return out;
}

MarkdownOptions document_markdown_options(float base_font_size) {
  MarkdownOptions options;
  options.base_font_size = base_font_size;
  options.collapse_dot_leaders = 0;
  options.detect_headings = 1;
  options.detect_lists = 1;
  options.detect_code_blocks = 1;
  options.strip_page_numbers = 1;
  options.linkify_urls = 1;
  options.repair_hyphenation = 1;
  options.mark_bold = 1;
  options.mark_italic = 1;
  options.mark_underline = 1;
  options.image_placeholders = 0;
  options.unread_switch = 1;
  options.page_markers = 0;
  options.remove_repeated_lines = 0;
  return options;
}

bool converted_text_garbled(std::string_view text) {
  return !text.empty() && (is_garbled_text(text) || has_garbled_patterns(text));
}

}  // namespace pdf_kestrel
