// The page extraction driver: every page through the interpreter, in page order.

#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

std::expected<PageExtraction, PdfError> extract_pages(const Document& document, const FontCodeMapsByDocument&,
                                                      const ExtractOptions& options) {
  PageExtraction out;
  auto log = logger("pdf_kestrel::extractor");
  PageInterpretOptions interpret_options{options.options_word};
  for (const auto& [number, id] : document.page_map()) {
    // Each page gets a new budget, so forms expanded on one page leave the next page's allowance
    // whole.
    FormBudget budget;
    auto page = interpret_page_content(document, id, number, interpret_options, budget);
    if (!page) {
      // Without a set of required pages every page is required, and the first error drops all that
      // was gathered. With a set, a failing page outside it is logged and adds nothing to the
      // output.
      if (!options.required_pages || options.required_pages->contains(number)) return std::unexpected(page.error());
      log->debug("page {}: skipping context-only extraction error", number);
      continue;
    }
    log->debug("page {}: {} text items, {} rects, {} lines{}", number, page->items.size(), page->rects.size(),
               page->lines.size(), page->glyph_id_fonts ? " [gid-encoded fonts]" : "");
    if (page->glyph_id_fonts) out.gid_font_pages.insert(number);
    // The page result is local to this pass, so its texts can be moved out; items keep the order
    // of the page map.
    for (TextItem& item : page->items) out.items.push_back(std::move(item));
    out.rects.insert(out.rects.end(), page->rects.begin(), page->rects.end());
    out.lines.insert(out.lines.end(), page->lines.begin(), page->lines.end());
  }
  return out;
}

}  // namespace pdf_kestrel
