#pragma once
// The stages the document entry runs after loading: extraction, page
// classification, layout and tables, markdown. Each is declared here with the
// contract the entry relies on and defined in its own module; there is no
// fallback body, so a stage without its module fails the link.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/error.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/page_box.h"
#include "pdf_kestrel/extractor/text_decoder.h"
#include "pdf_kestrel/markdown/records.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/tables/detect_struct.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct PageClass {
  bool scanned = false;
  bool vector_text = false;
  bool invisible_text_layer = false;
  // The base names of the fonts the page shows text in whose codes map to no characters.
  std::vector<std::string> unmapped_fonts;
};

struct DrawnRect {
  float x = 0, y = 0, width = 0, height = 0;
  std::uint32_t page = 0;
};
struct DrawnLine {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::uint32_t page = 0;
};

struct PageExtraction {
  std::vector<TextItem> items;
  std::vector<DrawnRect> rects;
  std::vector<DrawnLine> lines;
  std::set<std::uint32_t> gid_font_pages;
  std::map<std::uint32_t, float> spaced_text_pages;
  // Pages whose content could not be interpreted: they give no items, the others go on.
  std::set<std::uint32_t> failed_pages;
  // Pages read only in part or not at all for a bound they reached, with the reasons of
  // page_reasons.h that name the bounds.
  std::map<std::uint32_t, std::vector<const char*>> truncated_pages;
  // The classes of the pages `ExtractOptions::classify_pages` named.
  std::map<std::uint32_t, PageClass> page_classes;
};

struct ExtractOptions {
  std::uint32_t options_word = 600;
  bool normalize_origin = false;
  // Nothing: every page is required. Otherwise one-based page numbers whose failure is
  // reported; a failure of another page is only logged at debug level.
  std::optional<std::set<std::uint32_t>> required_pages;
  // The font layer's decoding of shown strings; absent, fonts decode with their reader encoding.
  ShownTextDecoderFactory text_decoders;
  // Pages interpreted at once. The first thread reads the document and `text_decoders`; each
  // other one a reading of its own (`Document::reopened`) and the decoding `text_decoders_for`
  // makes for it. Without that factory, or when the document cannot be read again, pages are
  // read one at a time. The extraction is the same whatever the count.
  unsigned threads = 1;
  std::function<ShownTextDecoderFactory(const Document&)> text_decoders_for;
  // Pages (one-based) classified by `classify` as they are read, through the same reading.
  std::set<std::uint32_t> classify_pages;
  std::function<PageClass(const Document&, ObjectId page)> classify;
  // Asked of each page's items as read, on the thread that read them, for a verdict that reads
  // one page's items alone: a whole-document pass of that kind then runs with the pages.
  std::function<bool(std::span<const TextItem>)> judge_page;
};

struct FurnitureSplit {
  std::vector<TextItem> kept;
  std::set<std::uint32_t> pages;  // pages from which furniture was removed
  std::vector<bool> furniture;    // one per item of the full list
};

// One conversion's options; each switch is a byte, non-zero meaning on.
struct MarkdownOptions {
  std::optional<float> base_font_size;
  std::uint8_t collapse_dot_leaders = 0;
  std::uint8_t detect_headings = 1;
  std::uint8_t detect_lists = 1;
  std::uint8_t detect_code_blocks = 1;
  std::uint8_t strip_page_numbers = 1;
  std::uint8_t linkify_urls = 1;
  std::uint8_t repair_hyphenation = 1;
  std::uint8_t mark_bold = 1;
  std::uint8_t mark_italic = 1;
  std::uint8_t mark_underline = 1;
  std::uint8_t image_placeholders = 0;
  std::uint8_t unread_switch = 1;  // carried for callers; the conversion never reads it
  std::uint8_t page_markers = 0;
  std::uint8_t remove_repeated_lines = 0;
};

using FigureRegions = std::map<std::uint32_t, std::vector<Rect>>;

struct WholePageTables;

// What a caller hands the markdown conversion besides items and drawings.
struct ConvertContext {
  // Per page, the word-gap ratio page layout uses; handed on unchanged.
  const std::map<std::uint32_t, float>* layout_set = nullptr;
  // Tables of the document's structure tree from a caller that read them; both entry
  // points leave the list empty.
  std::span<const StructTable> struct_tables;
  const StructMarks* struct_marks = nullptr;
  // Pages from which the caller's furniture split removed page-number furniture.
  const std::set<std::uint32_t>* page_furniture = nullptr;
  // One byte per input item: 1 drops the item as furniture. Absent: the driver splits.
  std::optional<std::span<const std::uint8_t>> furniture_flags;
  const FigureRegions* chart_regions = nullptr;
  std::uint32_t page_count = 0;
  // What the library's own detectors found over one page's whole item list, from a caller
  // that ran them on that list already (markdown/markdown_driver.h). The conversion takes
  // the tables over where its band is that same list; elsewhere it runs the detectors.
  WholePageTables* page_tables = nullptr;
};

// ---- loading and repairs (structure_tree.h) ----
Bytes fix_bare_struct_names(Bytes bytes);

// ---- classification and extraction ----
// Without the font layer's services (detector/page_class.h): no ToUnicode map decodes.
PageClass classify_page(const Document& document, ObjectId page);
// The document's font code maps reach the pages through `options.text_decoders`.
std::expected<PageExtraction, PdfError> extract_pages(const Document& document, const ExtractOptions& options);

// The extraction with the items of each page in a list of their own, in page order, the form
// fields' items last. Joined once the document read is let go, the items are never held twice
// beside the file, and the joined list is made at its exact size instead of grown by doubling.
struct PageExtractionParts {
  PageExtraction extraction;  // items it holds already come before those of the parts
  std::vector<std::vector<TextItem>> item_parts;
  // The pages `judge_page` held true, ascending. Nothing without a judge, or when some page's
  // items were not all in its own list as read (form fields' items come after every page, an
  // item may name another page): the judge did not see each page whole.
  std::optional<std::vector<std::uint32_t>> judged_pages;
};
std::expected<PageExtractionParts, PdfError> extract_page_parts(const Document& document,
                                                              const ExtractOptions& options);
// What extract_pages gives: the parts' items moved into one list, each part freed as it is moved.
PageExtraction join_page_parts(PageExtractionParts parts);

// ---- layout and tables ----
// Page-numbering furniture of the whole document removed (extractor/layout/furniture.h).
FurnitureSplit split_page_furniture(std::vector<TextItem> items, std::uint32_t page_count);
// Ruled tables: detect_line_tables in tables/detect_lines.h.
// Tables of text set in aligned columns, without rules (tables/detect_heuristic.cc).
std::vector<DetectedTable> detect_heuristic_tables(const std::vector<TextItem>& items, bool skip_body_font_pass,
                                                   float base_size, float content_width);

// ---- markdown ----
FigureRegions group_text_items_by_page(const std::vector<TextItem>& items, const std::vector<DrawnRect>& rects,
                                       const std::vector<DrawnLine>& lines);
bool item_in_figure_region(const TextItem& item, const std::vector<Rect>& regions);
std::vector<std::pair<float, float>> detect_side_by_side_split(const std::vector<TextItem>& items);
float items_horizontal_extent(const std::vector<TextItem>& items);
// The markdown of the items of one or more pages (markdown/markdown_driver.cc); "" for no items.
std::string markdown_convert_document(std::vector<TextItem> items, const MarkdownOptions& options,
                                      std::span<const DrawnRect> rects, std::span<const DrawnLine> lines,
                                      const ConvertContext& context);
// Items made outside the interpreter (text spans the front end measured), with
// no document behind them: the page count is the largest item page, and no
// drawn lines, furniture or figure regions come from a document.
std::string markdown_from_items(std::vector<TextItem> items, const MarkdownOptions& options,
                                const std::vector<DrawnRect>& rects);
std::string markdown_from_items_with_empty_context(std::vector<TextItem> items, const MarkdownOptions& options,
                                                   const std::vector<DrawnRect>& rects, std::uint32_t page_count);

}  // namespace pdf_kestrel
