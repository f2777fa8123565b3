/*
 * Helpers for converting a whole document: one merges page numbers into the caller's set, one
 * fills the options its pages share, and one joins the two garbled-text tests into a single
 * verdict.
 */
#include "pdf_kestrel/entry_steps.h"

#include <algorithm>
#include <limits>

#include "pdf_kestrel/detector/text_quality.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/char_runs.h"

namespace pdf_kestrel {

void collect_page_numbers(std::span<const std::uint32_t> indices, std::set<std::uint32_t>& pages) {
  // The marker has to be dropped before the addition, since adding 1 to it would wrap to page 0.
  // Index 4 becomes page 5, and numbers already in the set stay.
  for (std::uint32_t index : indices)
    if (index != std::numeric_limits<std::uint32_t>::max()) pages.insert(index + 1);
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
