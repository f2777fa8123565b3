// The page extraction driver: every page through the interpreter, on one thread or a few, and
// into the document's lists in page order.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "pdf_kestrel/extractor/annotation_items.h"
#include "pdf_kestrel/extractor/content_decode.h"
#include "pdf_kestrel/extractor/layout/page_box.h"
#include "pdf_kestrel/extractor/letter_spacing.h"
#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/extractor/run_steps.h"
#include "pdf_kestrel/extractor/table_marks.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/page_pool.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

namespace {

std::size_t trimmed_chars(const std::string& text) {
  const std::size_t a = text.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return 0;
  const std::size_t b = text.find_last_not_of(" \t\r\n\f\v");
  return utf8_char_count(std::string_view(text).substr(a, b - a + 1));
}

// Removes items far outside the page box when they are many and mostly words.
std::size_t clip_to_page_box(std::vector<TextItem>& items, const Box& b) {
  std::vector<std::size_t> outside;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (item_outside_box(b, items[i])) outside.push_back(i);
  if (outside.size() < 10 || !(b.x1 - b.x0 >= 72) || !(b.y1 - b.y0 >= 72)) return 0;
  std::size_t total = 0, wordy = 0;
  for (std::size_t i : outside) {
    const std::size_t n = trimmed_chars(items[i].text);
    total += n;
    if (n >= 4) wordy += n;
  }
  if (2 * wordy < total + (total == 0 ? 1 : 0)) return 0;
  for (std::size_t o : outside) {
    const TextItem& out = items[o];
    for (const TextItem& in : items) {
      if (!item_outside_box(b, in) && std::fabs(in.y - out.y) <= 2 &&
          std::fabs(out.x - (in.x + in.width)) <= 10)
        return 0;  // the outside item continues a line that starts inside
    }
  }
  const std::size_t before = items.size();
  std::erase_if(items, [&](const TextItem& t) { return item_outside_box(b, t); });
  return before - items.size();
}

// What one page gives the document's lists, read on whichever thread read the page.
struct PageRead {
  std::expected<PageContentResult, PdfError> page;
  std::optional<std::pair<float, float>> origin;
  std::optional<float> spaced_ratio;
  std::optional<PageClass> page_class;
  // What the options' judge said of the page's items; nothing when one of them names another page.
  std::optional<bool> judged;
};

// Everything of a page that reads the document: its content, its box and its links.
PageRead read_page(const Document& document, std::uint32_t number, ObjectId id, const PageInterpretOptions& options,
                   const ShownTextDecoderFactory& text_decoders, StandInFontCache& fonts_cache) {
  auto log = logger("pdf_kestrel::extractor");
  FormBudget budget;
  PageRead read{interpret_page_content(document, id, number, options, budget, text_decoders, &fonts_cache), {}, {}, {}, {}};
  if (!read.page) return read;
  PageContentResult* page = &*read.page;
  // The turned page box, when items outside it were clipped: links there go too.
  std::optional<Box> clipped_to;
  if (auto box = page_box(document, id)) {
    read.origin = std::pair{box->x0, box->y0};
    Box b = *box;
    if (page->rotation_class == 1) b = Box{b.y0, -b.x1, b.y1, -b.x0};
    if (page->rotation_class == 2) b = Box{-b.y1, b.x0, -b.y0, b.x1};
    if (const std::size_t removed = clip_to_page_box(page->items, b); removed > 0) {
      log->debug("page {}: clipped {} items outside page box ({},{})-({},{})", number, removed, b.x0, b.y0, b.x1, b.y1);
      clipped_to = b;
      auto keep_rect = [&](float left, float bottom, float right, float top) {
        return b.x0 - 6 < right && left < b.x1 + 6 && b.y0 - 6 < top && bottom < b.y1 + 6;
      };
      std::erase_if(page->rects, [&](const DrawnRect& r) {
        return !keep_rect(std::min(r.x, r.x + r.width), std::min(r.y, r.y + r.height), std::max(r.x, r.x + r.width),
                          std::max(r.y, r.y + r.height));
      });
      std::erase_if(page->lines, [&](const DrawnLine& l) {
        return !keep_rect(std::min(l.x1, l.x2), std::min(l.y1, l.y2), std::max(l.x1, l.x2), std::max(l.y1, l.y2));
      });
    }
  }
  if (const std::size_t repeated = drop_overprinted_items(page->items); repeated > 0)
    log->debug("page {}: {} overprinted text items read once", number, repeated);
  if (const float ratio = repair_letter_spaced_page(page->items); ratio > kDefaultWordGapRatio)
    read.spaced_ratio = ratio;
  // Rules under table cells were read as underlines; inside a table they are borders.
  clear_table_border_marks(page->items, page->rects, page->lines, number);
  log->debug("page {}: {} text items, {} rects, {} lines{}", number, page->items.size(), page->rects.size(),
             page->lines.size(), page->glyph_id_fonts ? " [gid-encoded fonts]" : "");
  for (TextItem& link : collect_link_items(document, id, number)) {
    rotate_box_quarter_turns(page->rotation_class, link.x, link.y, link.width, link.height);
    if (clipped_to) {
      const float cx = link.x + link.width / 2, cy = link.y + link.height / 2;
      const Box& b = *clipped_to;
      if (!(cx >= b.x0 - 6 && cx <= b.x1 + 6 && cy >= b.y0 - 6 && cy <= b.y1 + 6)) continue;
    }
    page->items.push_back(std::move(link));
  }
  return read;
}

// What one thread reads pages through: a document with its font decoding and font records,
// which serve one thread at a time. The first thread reads through the caller's document; each
// other one through a reading of its own (`Document::reopened`), or, when the document gives
// none, through the caller's under its lock. Font records and set-ups stay with their reader:
// no cache is shared by threads reading different readings.
struct PageReader {
  std::optional<Document> own;
  const Document* document = nullptr;
  ShownTextDecoderFactory own_decoders;
  const ShownTextDecoderFactory* text_decoders = nullptr;
  StandInFontCache fonts_cache;
  bool shared = true;  // the caller's document, read under its lock
};

}  // namespace

std::expected<PageExtractionParts, PdfError> extract_page_parts(const Document& document,
                                                              const ExtractOptions& options) {
  PageExtractionParts parts;
  PageExtraction& out = parts.extraction;
  auto log = logger("pdf_kestrel::extractor");
  PageInterpretOptions interpret_options{options.options_word};
  std::map<std::uint32_t, std::uint8_t> rotations;
  PageOrigins origins;
  const auto pages = document.page_map();
  std::size_t pages_read_well = 0;
  std::optional<PdfError> first_error;
  const std::vector<std::pair<std::uint32_t, ObjectId>> order(pages.begin(), pages.end());
  std::vector<std::uint32_t> judged;
  bool judged_whole = static_cast<bool>(options.judge_page);
  unsigned threads = std::max(1u, options.threads);
  if (!options.text_decoders_for || !document.reopenable()) threads = 1;
  // A page written inline got an object id of its own on this reading's walk of the page tree;
  // another reading, which reads pages by id and never walks the tree (on a long document each
  // walk would hold every page's dictionary again), would not know that id.
  if (threads > 1 && !std::ranges::all_of(order, [&](const auto& page) { return document.holds(page.second.number); }))
    threads = 1;
  PageReader first;
  first.document = &document;
  first.text_decoders = &options.text_decoders;
  std::mutex first_lock;
  // Made on first use by their own thread, and touched by that thread alone.
  std::vector<std::unique_ptr<PageReader>> readers(threads);
  auto reader_for = [&](unsigned worker) -> PageReader& {
    if (worker == 0) return first;
    std::unique_ptr<PageReader>& reader = readers[worker];
    if (!reader) {
      reader = std::make_unique<PageReader>();
      std::optional<Document> own = document.reopened();
      if (own) {
        reader->own = std::move(own);
        reader->document = &*reader->own;
        reader->own_decoders = options.text_decoders_for(*reader->own);
        reader->text_decoders = &reader->own_decoders;
        reader->shared = false;
      } else {
        log->debug("the document gives no second reading; its thread reads through the first one");
      }
    }
    return reader->shared ? first : *reader;
  };
  run_in_page_order(
      order.size(), threads,
      [&](std::size_t k) {
        return [&, number = order[k].first, id = order[k].second](unsigned worker) {
          PageReader& reader = reader_for(worker);
          std::unique_lock<std::mutex> lock;
          if (reader.shared && threads > 1) lock = std::unique_lock(first_lock);
          // Classified before it is read: the content streams the classifier inflates pass to the
          // interpreter, which takes them over before the page's items hold its text.
          std::optional<PageClass> page_class;
          PageStreamHandoff handoff;
          if (options.classify && options.classify_pages.contains(number))
            page_class = options.classify(*reader.document, id);
          PageRead read = read_page(*reader.document, number, id, interpret_options, *reader.text_decoders,
                                    reader.fonts_cache);
          read.page_class = std::move(page_class);
          if (options.judge_page && read.page &&
              std::ranges::all_of(read.page->items, [&](const TextItem& item) { return item.page == number; }))
            read.judged = options.judge_page(read.page->items);
          // The page's own list, held at its size: the reader's spare room would stay till the
          // join. Done here, on the page's thread, not where the pages are taken in order.
          if (read.page) read.page->items.shrink_to_fit();
          return read;
        };
      },
      [&](std::size_t k, PageRead read) {
        const std::uint32_t number = order[k].first;
        if (read.page_class) out.page_classes[number] = std::move(*read.page_class);
        if (read.page && !read.judged) judged_whole = false;
        if (read.judged.value_or(false)) judged.push_back(number);
        if (!read.page) {
          // One page that cannot be read costs that page, never the document's other pages.
          if (!options.required_pages || options.required_pages->contains(number)) {
            log->warn("page {}: {}; the page is left without text", number, read.page.error().display());
            out.failed_pages.insert(number);
            if (!first_error) first_error = read.page.error();
          } else {
            log->debug("page {}: skipping context-only extraction error", number);
          }
          return;
        }
        ++pages_read_well;
        PageContentResult& page = *read.page;
        rotations[number] = page.rotation_class;
        if (read.origin) origins[number] = *read.origin;
        if (read.spaced_ratio) out.spaced_text_pages[number] = *read.spaced_ratio;
        if (page.glyph_id_fonts) out.gid_font_pages.insert(number);
        if (!page.truncations.empty()) out.truncated_pages[number] = std::move(page.truncations);
        if (!page.items.empty()) parts.item_parts.push_back(std::move(page.items));
        out.rects.insert(out.rects.end(), page.rects.begin(), page.rects.end());
        out.lines.insert(out.lines.end(), page.lines.begin(), page.lines.end());
      });
  // Nothing read at all: the document is as unreadable as its first page.
  if (first_error && pages_read_well == 0) return std::unexpected(*first_error);
  PageNumbers page_numbers;
  for (const auto& [number, id] : pages) page_numbers[id] = number;
  std::vector<TextItem> fields = place_form_field_items(collect_form_field_items(document, page_numbers), std::nullopt,
                                                       rotations, options.normalize_origin, origins, document);
  if (judged_whole && fields.empty() && out.items.empty()) parts.judged_pages = std::move(judged);
  if (!fields.empty()) parts.item_parts.push_back(std::move(fields));
  return parts;
}

PageExtraction join_page_parts(PageExtractionParts parts) {
  PageExtraction out = std::move(parts.extraction);
  std::size_t total = out.items.size();
  for (const std::vector<TextItem>& part : parts.item_parts) total += part.size();
  std::vector<TextItem> joined;
  joined.reserve(total);
  for (TextItem& item : out.items) joined.push_back(std::move(item));
  for (std::vector<TextItem>& part : parts.item_parts) {
    for (TextItem& item : part) joined.push_back(std::move(item));
    // Let go as soon as it is moved: the joined list grows while the parts shrink.
    std::vector<TextItem>().swap(part);
  }
  out.items = std::move(joined);
  return out;
}

std::expected<PageExtraction, PdfError> extract_pages(const Document& document, const ExtractOptions& options) {
  auto parts = extract_page_parts(document, options);
  if (!parts) return std::unexpected(parts.error());
  return join_page_parts(std::move(*parts));
}

}  // namespace pdf_kestrel
