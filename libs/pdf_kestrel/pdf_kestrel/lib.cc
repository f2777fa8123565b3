#include "pdf_kestrel/lib.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "fonts/document_code_maps.h"
#include "fonts/page_text_decoder.h"
#include "pdf_kestrel/detector/font_services.h"
#include "pdf_kestrel/detector/page_class.h"
#include "pdf_kestrel/detector/text_quality.h"
#include "pdf_kestrel/entry_steps.h"
#include "pdf_kestrel/extractor/layout/furniture.h"
#include "pdf_kestrel/extractor/layout/running_heads.h"
#include "pdf_kestrel/loading/input_checks.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/loading/overlong_numerals.h"
#include "pdf_kestrel/loading/xref_repair.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/markdown/line_steps.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/page_pool.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"

namespace pdf_kestrel {

namespace {

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Positions of the elements of each page, in list order: per-page steps read their page
// without scanning the whole document's lists again.
template <typename T>
std::map<std::uint32_t, std::vector<std::size_t>> positions_by_page(const std::vector<T>& list) {
  std::map<std::uint32_t, std::vector<std::size_t>> out;
  for (std::size_t k = 0; k < list.size(); ++k) out[list[k].page].push_back(k);
  return out;
}

const std::vector<std::size_t>& positions_of(const std::map<std::uint32_t, std::vector<std::size_t>>& index,
                                             std::uint32_t page) {
  static const std::vector<std::size_t> none;
  auto it = index.find(page);
  return it == index.end() ? none : it->second;
}

}  // namespace

namespace {

struct LoadedPages {
  std::uint32_t page_count = 0;
  PageExtraction extraction;
  // The pages whose raw text looks garbled, when they were judged as they were read.
  std::optional<std::vector<std::uint32_t>> garbled_pages;
};

unsigned thread_count(unsigned asked) { return asked == 0 ? available_cores() : asked; }

// Bytes a cross-reference slot a file holds at least to be read from disk: pages of long text
// run to some kilobytes each, the objects of a file of many small ones to a few hundred bytes.
constexpr std::size_t kFileBytesPerObjectAtLeast = 4096;
// A file smaller than this is read from memory: reading it again object by object costs more
// time than its copy is worth. A document this small is also one a process about to end may
// leave unfreed.
constexpr std::size_t kFileBytesAtLeast = std::size_t{4} << 20;

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// The open file a conversion's bytes were read from, when it was given one.
using SourceFile = std::unique_ptr<std::FILE, CloseFile>;

// Readings kept until the process ends, reachable so that leak checkers do not count them.
void leave_to_process_end(Document&& reading) {
  static auto* const guard = new std::mutex;
  static auto* const kept = new std::vector<Document>;
  const std::lock_guard lock(*guard);
  kept->push_back(std::move(reading));
}

// Steps 1 to 8 of the entry: the document loaded with its repairs and its pages extracted.
// With `classify`, the pages `wanted` names (all without a list) are classified as they are read.
// With `source`, the open file `input` was read from whole.
std::expected<LoadedPages, PdfError> load_and_extract(Bytes input,
                                                      const std::optional<std::vector<std::uint32_t>>& wanted,
                                                      unsigned threads, bool classify, SourceFile source = nullptr,
                                                      bool process_ends_after = false) {
  // Where the bytes as read lie: a repair or a fix works on a buffer of its own.
  const std::uint8_t* const read_at = input.data();
  const std::size_t read_size = input.size();
  // 1. What is it?
  if (auto not_pdf = sniff_non_pdf_input(input)) return std::unexpected(PdfError::not_a_pdf(*not_pdf));
  // 2. Leading junk.
  const std::optional<std::size_t> found = has_pdf_header(input);
  const std::size_t header = found.value_or(0);
  if (header != 0) {
    logger()->debug("dropping {} leading bytes before the %PDF- header", header);
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(header));
  } else if (!found) {
    // The sniff let it through, so the body opens with an object: its "%PDF-" line was lost.
    // The reader takes no object at offset 0, so a header goes back in; the offsets of the
    // table are then repaired like any others.
    static constexpr std::string_view kHeader = "%PDF-1.4\n";
    logger()->debug("no %PDF- header; reading the file as PDF 1.4");
    input.insert(input.begin(), kHeader.begin(), kHeader.end());
  }
  // 3. Bare structure names.
  Bytes bytes = fix_bare_struct_names(std::move(input));
  // Told here, while the buffer read is still alive: its address says nothing once it is freed.
  const bool bytes_as_read = header == 0 && found && bytes.data() == read_at && bytes.size() == read_size;
  // 4. Load, with the byte-level repairs.
  // The file's scan for numerals no parser holds (step 5) reads its bytes alone: with threads
  // it runs beside the load, over the buffer the load keeps unless it had to repair the file.
  auto shared = std::make_shared<Bytes>(std::move(bytes));
  std::optional<WorkApart<bool>> overlong_scan;
  if (threads > 1) overlong_scan.emplace(true, [shared] { return may_hold_overlong_numeral(*shared); });
  auto loaded = load_with_repairs(shared);
  if (!loaded) return std::unexpected(loaded.error());
  // 5. Numerals no parser holds.
  // The bytes are the document's own, taken before it moves: the file is held once from here on.
  const ByteView loaded_bytes = loaded->bytes();
  const bool as_read = loaded_bytes.data() == shared->data() && loaded_bytes.size() == shared->size();
  const bool file_may_overflow =
      overlong_scan && as_read ? overlong_scan->get() : may_hold_overlong_numeral(loaded_bytes);
  // A repaired file's own buffer goes now, not with the extraction.
  overlong_scan.reset();
  shared.reset();
  auto recovered = recover_overlong_bboxes(std::move(loaded->document), loaded_bytes, file_may_overflow);
  // 6. Pages.
  auto prepared = prepare_document_pages(std::move(recovered.document), recovered.saturated);
  if (!prepared) return std::unexpected(prepared.error());
  // The shared fonts' code maps, built once and read by every page's decoder: data alone, the same
  // from any reading of the bytes. They are built from this one, which holds the page tree's
  // objects already; a reading over the file would parse them again, a block of the file each.
  // It decodes some embedded programs whole and keeps their style facts for the font layer.
  ProgramStyles program_styles;
  auto maps = std::make_shared<const DocumentCodeMaps>(prebuild_tounicode_maps(prepared->document, &program_styles));
  // When the readings the pages are read through would be of the bytes as read, the file is read
  // instead (a thread's own reading too, by positioned reads of the same file), and the bytes go
  // before any page is read. The new reading parses again every object the first one did, so it
  // is made for a file mostly of stream data only: on a file of many small objects it would cost
  // more time than the bytes are worth.
  const ByteView held = prepared->document.bytes();
  const bool mostly_streams =
      held.size() / std::max<std::size_t>(1, prepared->document.xref_slot_count()) >= kFileBytesPerObjectAtLeast;
  bool over_file = false;
  // Nothing repaired the bytes the document was loaded from, nor saturated a numeral in its objects.
  const bool document_as_read = bytes_as_read && as_read && recovered.saturated == 0;
  if (source && document_as_read && read_size >= kFileBytesAtLeast && mostly_streams) {
    if (auto reading = prepared->document.reopened_over(source.release())) {
      prepared->document = std::move(*reading);
      over_file = true;
    }
  }
  const std::uint32_t page_count = prepared->page_count;
  // Every page is classified as it is read, and nothing after the extraction reads the document:
  // the reading and what it holds (the copy of the file, the reader's objects, the font
  // decoders over them) go before the pages' items are joined into the document's list.
  auto parts = [&]() -> std::expected<PageExtractionParts, PdfError> {
    const Document& doc = prepared->document;
    // 7-8. Extraction over the whole document.
    ExtractOptions extract_options;
    extract_options.threads = threads;
    // A thread reading its own reading of the document gets decoders of its own, over the same
    // code maps: a font program cache serves one reading. The font set-ups are data alone, so every
    // reading shares them: a font is set up once or twice, not again on every thread.
    auto setups = std::make_shared<FontSetupCache>();
    if (threads > 1)
      extract_options.text_decoders_for = [maps, program_styles, setups](const Document& reading) {
        return font_library_text_decoders(reading, maps, program_styles, setups);
      };
    extract_options.text_decoders =
        font_library_text_decoders(doc, std::move(maps), std::move(program_styles), std::move(setups));
    if (wanted) {
      std::set<std::uint32_t> required;
      collect_page_numbers(*wanted, required);
      extract_options.required_pages = std::move(required);
    }
    if (classify) {
      if (wanted) {
        for (std::uint32_t i : *wanted)
          if (i < prepared->page_count) extract_options.classify_pages.insert(i + 1);
      } else {
        for (std::uint32_t n = 1; n <= prepared->page_count; ++n) extract_options.classify_pages.insert(n);
      }
      extract_options.classify = [fonts = detector_font_services()](const Document& reading, ObjectId page) {
        return classify_page(reading, page, fonts);
      };
      // A page's verdict reads its own items alone: judged on the page's thread, the pass is
      // not left for after the pages.
      extract_options.judge_page = [](std::span<const TextItem> page_items) {
        return !flag_garbled_pages(page_items).pages.empty();
      };
    }
    return extract_page_parts(doc, extract_options);
  }();
  if (process_ends_after && read_size < kFileBytesAtLeast) {
    leave_to_process_end(std::move(prepared->document));
  } else {
    const Document released = std::move(prepared->document);
  }
  if (!parts) return std::unexpected(parts.error());
  std::optional<std::vector<std::uint32_t>> garbled_pages = std::move(parts->judged_pages);
  LoadedPages out{page_count, join_page_parts(std::move(*parts)), std::move(garbled_pages)};
#if defined(__GLIBC__)
  // Once the file's copy is freed the allocator serves even the joined list from its main heap,
  // so the pages' lists leave megabytes of free but resident memory below it: handed back here,
  // before the whole-document passes and the conversion, they no longer add to the peak.
  if (over_file) malloc_trim(0);
#endif
  return out;
}

}  // namespace

std::expected<PageExtraction, PdfError> extract_document_pages(
    ByteView input, const std::optional<std::vector<std::uint32_t>>& wanted) {
  auto loaded = load_and_extract(Bytes(input.begin(), input.end()), wanted, 1, false);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->extraction);
}

std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown(
    ByteView input, const std::optional<std::vector<std::uint32_t>>& wanted) {
  return pdf_document_to_markdown(Bytes(input.begin(), input.end()), wanted);
}

std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown(
    Bytes&& input, const std::optional<std::vector<std::uint32_t>>& wanted) {
  return pdf_document_to_markdown(std::move(input), wanted, ConvertOptions{});
}

std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown(
    Bytes&& input, const std::optional<std::vector<std::uint32_t>>& wanted, const ConvertOptions& options) {
  return pdf_document_to_markdown_with(std::move(input), wanted, &markdown_convert_document,
                                       thread_count(options.threads));
}

namespace {

std::expected<DocumentMarkdown, PdfError> convert_document(Bytes&& input, SourceFile source,
                                                           const std::optional<std::vector<std::uint32_t>>& wanted,
                                                           const PageConverter& convert_page, unsigned threads,
                                                           bool process_ends_after = false);

}  // namespace

std::expected<DocumentMarkdown, PdfError> pdf_file_to_markdown(const std::string& path,
                                                             const std::optional<std::vector<std::uint32_t>>& wanted,
                                                             const ConvertOptions& options) {
  SourceFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(PdfError::io("cannot open " + path));
  // Sized from the file, read in blocks: a buffer grown by doubling would keep its spare room
  // in the process's peak memory beside the document's own copy.
  Bytes bytes;
  struct stat info {};
  const bool sized = fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  std::size_t block = sized ? static_cast<std::size_t>(info.st_size) : std::size_t{1} << 20;
  for (;;) {
    const std::size_t at = bytes.size();
    bytes.resize(at + block);
    const std::size_t got = std::fread(bytes.data() + at, 1, block, file.get());
    bytes.resize(at + got);
    if (got < block) break;
    // Asked before the buffer grows again: a file of the size it gave ends here.
    const int next = std::fgetc(file.get());
    if (next == EOF) break;
    std::ungetc(next, file.get());
    block = std::size_t{1} << 20;
  }
  if (std::ferror(file.get())) return std::unexpected(PdfError::io("cannot read " + path));
  // The file is read again only while it holds what was read.
  struct stat after {};
  if (!sized || fstat(fileno(file.get()), &after) != 0 || static_cast<std::size_t>(after.st_size) != bytes.size() ||
      after.st_mtim.tv_sec != info.st_mtim.tv_sec || after.st_mtim.tv_nsec != info.st_mtim.tv_nsec)
    file.reset();
  return convert_document(std::move(bytes), std::move(file), wanted, &markdown_convert_document,
                          thread_count(options.threads), options.process_ends_after);
}

std::expected<DocumentMarkdown, PdfError> pdf_document_to_markdown_with(
    Bytes&& input, const std::optional<std::vector<std::uint32_t>>& wanted, const PageConverter& convert_page,
    unsigned threads) {
  return convert_document(std::move(input), nullptr, wanted, convert_page, threads);
}

namespace {

std::expected<DocumentMarkdown, PdfError> convert_document(Bytes&& input, SourceFile source,
                                                           const std::optional<std::vector<std::uint32_t>>& wanted,
                                                           const PageConverter& convert_page, unsigned threads,
                                                           bool process_ends_after) {
  threads = std::max(1u, threads);
  auto loaded = load_and_extract(std::move(input), wanted, threads, true, std::move(source), process_ends_after);
  if (!loaded) return std::unexpected(loaded.error());
  const std::uint32_t page_count = loaded->page_count;
  const PageExtraction* extraction = &loaded->extraction;
  const std::vector<TextItem>& items = extraction->items;
  // 9-11.
  // The whole-document passes read the lists and nothing else: on a document long enough for
  // threads, the garbled-text and figure passes run beside the furniture pass.
  const bool apart = threads > 1 && page_count >= 2 * kPagesPerThreadAtLeast;
  // The garbled-text pass, the longest of them, is cut in two at a page boundary, and the
  // running heads leave the furniture pass for a thread of their own: the pool waits for the
  // longest of these.
  const std::span<const TextItem> all_items(items);
  // Pages judged as they were read need no pass of their own.
  const std::optional<std::vector<std::uint32_t>>& judged_garbled = loaded->garbled_pages;
  const bool garbled_apart = apart && !judged_garbled;
  const std::optional<std::size_t> garbled_cut = garbled_apart ? whole_pages_split(all_items) : std::nullopt;
  const std::span<const TextItem> garbled_first = garbled_cut ? all_items.first(*garbled_cut) : all_items;
  // Only the page list counts here; the pass's own reasons are dropped.
  WorkApart<std::vector<std::uint32_t>> garbled_pass(garbled_apart, [&] {
    return judged_garbled ? *judged_garbled : flag_garbled_pages(garbled_first).pages;
  });
  WorkApart<std::vector<std::uint32_t>> garbled_rest(garbled_cut.has_value(), [&] {
    return garbled_cut ? flag_garbled_pages(all_items.subspan(*garbled_cut)).pages : std::vector<std::uint32_t>{};
  });
  WorkApart<FigureRegions> figure_pass(
      apart, [&] { return group_text_items_by_page(items, extraction->rects, extraction->lines); });
  WorkApart<std::vector<bool>> running_pass(apart, [&] { return running_head_flags(items); });
  // The furniture split as flags over the document's own list: the kept items are read in
  // place, by position, never copied.
  const std::vector<bool> furniture = furniture_item_flags(items, page_count, [&] { return running_pass.get(); });
  // All taken before any step below borrows items from the list. The second part's pages all
  // follow the first part's, so the list stays ascending.
  std::vector<std::uint32_t> raw_garbled = garbled_pass.get();
  for (std::uint32_t page : garbled_rest.get()) raw_garbled.push_back(page);
  const FigureRegions figures = figure_pass.get();
  auto is_furniture = [&](std::size_t k) { return k < furniture.size() && furniture[k]; };
  std::set<std::uint32_t> furniture_pages;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (is_furniture(k)) furniture_pages.insert(items[k].page);
  auto in_figure = [&](const TextItem& item) {
    auto it = figures.find(item.page);
    return it != figures.end() && item_in_figure_region(item, it->second);
  };
  const auto items_at = positions_by_page(items);
  const auto rects_at = positions_by_page(extraction->rects);
  const auto lines_at = positions_by_page(extraction->lines);
  // 12.
  std::vector<std::uint32_t> text_pages;
  for (const TextItem& item : items) text_pages.push_back(item.page);
  std::sort(text_pages.begin(), text_pages.end());
  text_pages.erase(std::unique(text_pages.begin(), text_pages.end()), text_pages.end());
  // 13-15. Table pages and column pages, a page at a time on the pool.
  DocumentMarkdown result;
  const float s1 = item_size_histogram(items).body_size;
  // The table and column tests borrow each page's items from the document's list and give them
  // back in order: a long page's text is not copied for them. Pages in flight on the pool hold
  // items of their own page only, so no two borrow the same ones.
  std::vector<TextItem>& owned_items = loaded->extraction.items;
  auto borrow = [&](const std::vector<std::size_t>& positions) {
    std::vector<TextItem> out;
    out.reserve(positions.size());
    for (std::size_t k : positions) out.push_back(std::move(owned_items[k]));
    return out;
  };
  auto give_back = [&](const std::vector<std::size_t>& positions, std::vector<TextItem>& borrowed) {
    for (std::size_t j = 0; j < positions.size(); ++j) owned_items[positions[j]] = std::move(borrowed[j]);
  };
  struct PageLayoutFacts {
    bool table = false;
    bool columns = false;
    // The page's borrowed items, handed back once the page's turn comes.
    std::vector<TextItem> items;
    // The tables found over the page's whole list, when the page's conversion may read that
    // same list (every item text, none in a figure, the page not cut into bands).
    std::optional<WholePageTables> found;
  };
  auto table_and_columns = [&](std::uint32_t page, std::vector<TextItem> page_items, std::vector<DrawnRect> page_rects,
                               std::vector<DrawnLine> page_lines, const std::vector<bool>& column_mask) {
    PageLayoutFacts facts;
    const float extent = items_horizontal_extent(page_items);
    // The conversion reads the page's text items alone: a list holding anything else is not its list.
    const bool all_text =
        std::all_of(page_items.begin(), page_items.end(), [](const TextItem& t) { return t.kind.is_plain_text(); });
    // The same bands as the conversion's table detection.
    std::vector<markdown::RegionContents> regions;
    const bool split = [&] {
      auto bands = detect_side_by_side_split(page_items);
      if (bands.empty()) return false;
      std::vector<markdown::Strip> strips;
      for (const auto& [lo, hi] : bands) strips.push_back({lo, hi});
      regions = markdown::collect_region_contents(strips, page_items, page_rects, page_lines, page);
      return true;
    }();
    if (!split) regions.push_back({{std::move(page_items), {}}, std::move(page_rects), std::move(page_lines)});
    for (markdown::RegionContents& region : regions) {
      // Most bands hold no figure text: the detectors then read the band's own list.
      std::vector<TextItem> outside_figures;
      const bool any_in_figure = std::any_of(region.items.items.begin(), region.items.items.end(), in_figure);
      if (any_in_figure)
        for (const TextItem& item : region.items.items)
          if (!in_figure(item)) outside_figures.push_back(item);
      const std::vector<TextItem>& band_items = any_in_figure ? outside_figures : region.items.items;
      const std::vector<DrawnRect>& band_rects = region.rects;
      const std::vector<DrawnLine>& band_lines = region.lines;
      auto real_table = [](const std::vector<DetectedTable>& tables) {
        return std::any_of(tables.begin(), tables.end(), [](const DetectedTable& t) { return !t.is_contents_list; });
      };
      if (!split && !any_in_figure && all_text)
        facts.found =
            WholePageTables{page, band_items.size(), band_rects.size(), band_lines.size(), s1, extent, {}, {}, {}, {}};
      std::optional<WholePageTables>& found = facts.found;
      RectDetection rect = detect_rect_tables(band_items, band_rects, page);
      bool table = real_table(rect.tables);
      if (found) found->rect = std::move(rect);
      if (!table) {
        std::vector<DetectedTable> ruled = detect_line_tables(band_items, band_lines, page, true, true);
        table = real_table(ruled);
        if (found) found->ruled = std::move(ruled);
      }
      if (!table) {
        std::vector<DetectedTable> aligned = detect_heuristic_tables(band_items, false, s1, extent);
        table = real_table(aligned);
        if (found) found->heuristic = std::move(aligned);
      }
      if (table) {
        facts.table = true;
        break;
      }
    }
    facts.items = split ? std::move(page_items) : std::move(regions.front().items.items);
    std::vector<std::size_t> taken;
    std::vector<TextItem> column_items;
    for (std::size_t j = 0; j < column_mask.size() && j < facts.items.size(); ++j)
      if (column_mask[j]) {
        taken.push_back(j);
        column_items.push_back(std::move(facts.items[j]));
      }
    const std::size_t columns = detect_columns(column_items, page, facts.table).size();
    facts.columns = columns >= 2;
    // The conversion counts the columns of the page's items outside figures, as holding no
    // table: the same count when the page has no table and its body is the whole page.
    if (facts.found && !facts.table && column_items.size() == facts.items.size()) facts.found->columns = columns;
    for (std::size_t t = 0; t < taken.size(); ++t) facts.items[taken[t]] = std::move(column_items[t]);
    return facts;
  };
  // The column test reads the page's body: its items outside the furniture and the figures.
  auto body_mask = [&](const std::vector<std::size_t>& positions) {
    std::vector<bool> column_mask;
    column_mask.reserve(positions.size());
    for (std::size_t k : positions) column_mask.push_back(!is_furniture(k) && !in_figure(items[k]));
    return column_mask;
  };
  // When every page is converted once, in order, a page's table and column tests run with its
  // conversion, on the items it is given: the pool is not set up twice, nor the items lent out
  // and handed back on this thread between the two. Pages the tests read and no turn converts
  // (some pages asked for, pages past the count) get a pass of their own.
  const bool facts_with_conversion = !wanted && (text_pages.empty() || text_pages.back() <= page_count);
  if (!facts_with_conversion) {
    run_in_page_order(
        text_pages.size(), threads,
        [&](std::size_t turn) {
          const std::uint32_t page = text_pages[turn];
          const std::vector<std::size_t>& positions = positions_of(items_at, page);
          std::vector<bool> column_mask = body_mask(positions);
          std::vector<TextItem> page_items = borrow(positions);
          std::vector<DrawnRect> page_rects;
          for (std::size_t k : positions_of(rects_at, page)) page_rects.push_back(extraction->rects[k]);
          std::vector<DrawnLine> page_lines;
          for (std::size_t k : positions_of(lines_at, page)) page_lines.push_back(extraction->lines[k]);
          return [&, page, page_items = std::move(page_items), page_rects = std::move(page_rects),
                  page_lines = std::move(page_lines), column_mask = std::move(column_mask)](unsigned) mutable {
            return table_and_columns(page, std::move(page_items), std::move(page_rects), std::move(page_lines),
                                     column_mask);
          };
        },
        [&](std::size_t turn, PageLayoutFacts facts) {
          give_back(positions_of(items_at, text_pages[turn]), facts.items);
          if (facts.table) result.table_pages.push_back(text_pages[turn]);
          if (facts.columns) result.multi_column_pages.push_back(text_pages[turn]);
        });
  }
  // 16.
  const MarkdownOptions md_options = document_markdown_options(item_size_histogram(items, furniture).body_size);
  // 17. Output pages.
  std::vector<std::uint32_t> indices;
  if (wanted) {
    indices = *wanted;
  } else {
    for (std::uint32_t i = 0; i < page_count; ++i) indices.push_back(i);
  }
  const std::map<std::uint32_t, PageClass>& page_classes = extraction->page_classes;
  // A page's items go to its conversion by move when no later entry of the list asks for the
  // page again: the extraction's copy of a long page is not held beside the conversion's.
  std::map<std::uint32_t, std::size_t> last_turn;
  for (std::size_t turn = 0; turn < indices.size(); ++turn) last_turn[indices[turn]] = turn;
  ReasonMap reasons;
  struct ConvertedPage {
    std::string text;
    bool garbled = false;
    bool table = false;
    bool columns = false;
  };
  // A page's input is gathered in turn on this thread (so that an earlier turn of the same page
  // still copies what its last turn takes over), converted on the pool, and read back in turn.
  run_in_page_order(
      indices.size(), threads,
      [&](std::size_t turn) {
        const std::uint32_t i = indices[turn];
        std::vector<TextItem> page_items;
        std::vector<std::uint8_t> furniture_flags;
        std::vector<DrawnRect> rects;
        std::vector<DrawnLine> lines;
        std::vector<bool> column_mask;
        if (i < page_count) {
          const std::uint32_t n = i + 1;
          // Looked up once a page: this runs on the calling thread while the pool waits for it.
          const bool takes_over = last_turn[i] == turn;
          const std::vector<std::size_t>& positions = positions_of(items_at, n);
          if (facts_with_conversion) column_mask = body_mask(positions);
          page_items.reserve(positions.size());
          furniture_flags.reserve(positions.size());
          for (std::size_t k : positions) {
            if (k >= furniture.size()) continue;
            if (takes_over) page_items.push_back(std::move(owned_items[k]));
            else page_items.push_back(items[k]);
            furniture_flags.push_back(furniture[k] ? 1 : 0);
          }
          for (std::size_t k : positions_of(rects_at, n)) rects.push_back(extraction->rects[k]);
          for (std::size_t k : positions_of(lines_at, n)) lines.push_back(extraction->lines[k]);
        }
        return [&, i, page_items = std::move(page_items), furniture_flags = std::move(furniture_flags),
                rects = std::move(rects), lines = std::move(lines),
                column_mask = std::move(column_mask)](unsigned) mutable -> std::optional<ConvertedPage> {
          if (i >= page_count) return std::nullopt;
          ConvertedPage converted;
          PageLayoutFacts facts;
          // The tests hand the items back as they were given.
          if (facts_with_conversion && !page_items.empty()) {
            facts = table_and_columns(i + 1, std::move(page_items), rects, lines, column_mask);
            page_items = std::move(facts.items);
            converted.table = facts.table;
            converted.columns = facts.columns;
          }
          // One page a call: a table running on over pages is not joined across pages here.
          // A page already judged garbled from its raw text is converted all the same: it asks
          // for recognition, and until that has run its text is the best there is.
          ConvertContext context;
          context.layout_set = &extraction->spaced_text_pages;
          context.page_furniture = &furniture_pages;
          context.furniture_flags = std::span<const std::uint8_t>(furniture_flags);
          context.chart_regions = &figures;
          context.page_count = page_count;
          // The conversion's detectors over the page's whole list would repeat the tests' own.
          if (facts.found) context.page_tables = &*facts.found;
          converted.text = convert_page(std::move(page_items), md_options, rects, lines, context);
          converted.garbled = converted_text_garbled(converted.text);
          return converted;
        };
      },
      [&](std::size_t turn, std::optional<ConvertedPage> converted) {
        const std::uint32_t i = indices[turn];
        const std::uint64_t n64 = static_cast<std::uint64_t>(i) + 1;
        if (!converted) {
          const auto n = static_cast<std::uint32_t>(n64);
          add_page_reason(reasons, n, kReasonUnreadablePage);
          result.ocr_pages.push_back(n);
          result.pages.push_back(PageMarkdown{{}, std::string(kReasonUnreadablePage), i, true});
          return;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(n64);
        if (converted->table) result.table_pages.push_back(n);
        if (converted->columns) result.multi_column_pages.push_back(n);
        std::string& text = converted->text;
        const bool gid_page = extraction->gid_font_pages.contains(n);
        PageClass page_class;
        if (auto it = page_classes.find(n); it != page_classes.end()) page_class = it->second;
        const bool garbled = contains(raw_garbled, n) || converted->garbled;
        if (page_class.invisible_text_layer) add_page_reason(reasons, n, kReasonInvisibleTextLayer);
        if (garbled) add_page_reason(reasons, n, kReasonSuspectedGarbledText);
        if (page_class.scanned) add_page_reason(reasons, n, kReasonScanned);
        if (page_class.vector_text) add_page_reason(reasons, n, kReasonVectorText);
        for (const std::string& font : page_class.unmapped_fonts) {
          logger()->warn("page {}: text in font {} maps to no characters; the page asks for recognition", n, font);
          add_page_reason(reasons, n, kReasonUnmappedFont);
        }
        // A simple font that names its glyphs by number, with nothing to read the numbers, lost its text.
        if (gid_page) add_page_reason(reasons, n, kReasonUnmappedFont);
        if (extraction->failed_pages.contains(n)) add_page_reason(reasons, n, kReasonUnreadablePage);
        if (auto it = extraction->truncated_pages.find(n); it != extraction->truncated_pages.end())
          for (const char* reason : it->second) add_page_reason(reasons, n, reason);
        // A page in glyph-id fonts reads its codes as no characters.
        if (gid_page) add_page_reason(reasons, n, kReasonUnmappedFont);
        const bool blank = text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
        // Every page that asks for recognition says why: one with no text at all and no other
        // reason too.
        if (blank && reasons[n].empty()) add_page_reason(reasons, n, kReasonNoText);
        std::optional<std::string> first_reason;
        if (auto it = reasons.find(n); it != reasons.end() && !it->second.empty()) first_reason = it->second.front();
        // Text of low quality needs no test of its own here: is_garbled_text holds it as garbled,
        // so such a page already has its first reason. A page that asks for recognition keeps
        // whatever text it has: recognition may never run, or fail, and a page emptied here
        // would lose words the user needs.
        const bool needs_ocr = first_reason.has_value() || blank || gid_page;
        if (needs_ocr) result.ocr_pages.push_back(n);
        result.pages.push_back(PageMarkdown{blank ? std::string() : std::move(text), first_reason, i, needs_ocr});
      });
  // 18.
  for (auto& [page, list] : reasons) result.page_reasons.emplace_back(page, std::move(list));
  result.has_table_or_column_pages = !result.table_pages.empty() || !result.multi_column_pages.empty();
  return result;
}

}  // namespace

}  // namespace pdf_kestrel
