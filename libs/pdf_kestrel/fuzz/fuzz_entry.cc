// libFuzzer target over the document entry and the byte-level repairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/furniture.h"
#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/xref_repair.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/table_checks.h"

namespace {

// The input read once more as drawn rectangles, 17 bytes each: x, y, width and height as
// raw float bits (negative sizes and NaN included), then the page; the rectangle detector
// and the chart regions over them and the items.
void fuzz_rect_tables(const std::vector<pdf_kestrel::TextItem>& items, const std::uint8_t* data, std::size_t size) {
  std::vector<pdf_kestrel::DrawnRect> rects;
  for (std::size_t at = 0; at + 17 <= size && rects.size() < 4096; at += 17) {
    float f[4];
    std::memcpy(f, data + at, sizeof f);
    rects.push_back({f[0], f[1], f[2], f[3], 1u + data[at + 16] % 3});
  }
  for (std::uint32_t page = 1; page <= 3; ++page) {
    const pdf_kestrel::RectDetection found = pdf_kestrel::detect_rect_tables(items, rects, page);
    if (!found.tables.empty() && !found.hints.empty()) std::abort();
    std::size_t kept = 0;
    for (const auto& t : items) kept += t.kind.is_image() ? 0 : 1;
    for (const auto& table : found.tables)
      if (!pdf_kestrel::testing::table_shape_fault(table, kept).empty()) std::abort();
    (void)pdf_kestrel::rect_table_hints(items, rects, page);
  }
}

// The input read once more as drawn lines, 9 bytes each: four signed 16-bit coordinates in
// quarter units, then a byte whose low bits pick the page and whose next bits snap the
// line level or plumb, so that rules, runs of rules and grids turn up often. The ruled-line
// detector's tables must be well formed and share no item; the dense-grid hints must end.
void fuzz_line_tables(const std::vector<pdf_kestrel::TextItem>& items, const std::uint8_t* data, std::size_t size) {
  std::vector<pdf_kestrel::DrawnLine> lines;
  for (std::size_t at = 0; at + 9 <= size && lines.size() < 1024; at += 9) {
    float c[4];
    for (int k = 0; k < 4; ++k) {
      std::int16_t v;
      std::memcpy(&v, data + at + 2 * k, sizeof v);
      c[k] = static_cast<float>(v) / 4.0f;
    }
    const std::uint8_t b = data[at + 8];
    if (b & 0x04) c[3] = c[1];
    if (b & 0x08) c[2] = c[0];
    lines.push_back({c[0], c[1], c[2], c[3], 1u + b % 3});
  }
  for (std::uint32_t page = 1; page <= 3; ++page) {
    const auto tables = pdf_kestrel::detect_line_tables(items, lines, page, true, true);
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (!pdf_kestrel::testing::table_shape_fault(tables[i], items.size()).empty()) std::abort();
      for (std::size_t j = i + 1; j < tables.size(); ++j)
        if (pdf_kestrel::tables_share_item(tables[i], tables[j])) std::abort();
    }
    (void)pdf_kestrel::line_table_hints(lines, {}, page);
  }
}

// The input as layout items, 20 bytes each: x, y, width and font size as raw float bits
// (NaN and infinities included), then page, rotation class, shift class and a text byte.
void fuzz_layout(const std::uint8_t* data, std::size_t size) {
  std::vector<pdf_kestrel::TextItem> items;
  for (std::size_t at = 0; at + 20 <= size && items.size() < 4096; at += 20) {
    pdf_kestrel::TextItem t;
    float f[4];
    std::memcpy(f, data + at, sizeof f);
    t.x = f[0];
    t.y = f[1];
    t.width = f[2];
    t.font_size = f[3];
    t.height = f[3];
    t.page = 1 + data[at + 16] % 3;
    t.rotation = static_cast<float>(data[at + 17] % 4) * 90.0f;
    t.script_shift = static_cast<float>(static_cast<std::int8_t>(data[at + 18])) / 8.0f;
    const char c = static_cast<char>(data[at + 19]);
    // Odd bytes: words; multiples of four: page-number digits; the rest: the byte itself.
    t.text = c & 1   ? std::string(1 + (c & 7), 'a' + (c >> 4 & 7)) + " word"
             : c % 4 == 0 ? std::to_string(static_cast<unsigned char>(c) / 4)
                          : std::string(1, c);
    if ((c & 0x0F) == 0x0F) t.kind.value = pdf_kestrel::TextItemKind::Image{};
    t.bold = c & 0x40;
    t.underline = data[at + 17] & 0x10;
    t.strikethrough = data[at + 17] & 0x20;
    items.push_back(std::move(t));
  }
  // The alignment detector: every table well formed, every covered index in range.
  for (const auto& table : pdf_kestrel::detect_heuristic_tables(items, size % 3 == 0, 10, 468))
    if (!pdf_kestrel::testing::table_shape_fault(table, items.size()).empty()) std::abort();
  for (std::uint32_t page = 1; page <= 3; ++page) (void)pdf_kestrel::detect_columns(items, page, page == 2);
  const std::size_t n = items.size();
  // Page 3 is a table page, page 2 chart-aware, page 1 has a picture.
  const pdf_kestrel::PageRects charts{{2, {pdf_kestrel::Box{0, 0, 300, 300}}}};
  const pdf_kestrel::PageRects images{{1, {pdf_kestrel::Box{100, 100, 400, 400}}}};
  for (const bool remove : {false, true}) {
    const auto furniture = pdf_kestrel::furniture_item_flags(items, 3);
    std::size_t want = n;
    if (remove) want -= static_cast<std::size_t>(std::count(furniture.begin(), furniture.end(), true));
    std::size_t laid = 0;
    for (const auto& line : pdf_kestrel::layout_page(items, {}, {3}, charts, images, remove)) {
      if (line.items.empty()) std::abort();
      laid += line.items.size();
    }
    if (laid != want) std::abort();  // every item once, less the furniture when it is removed
  }
  fuzz_rect_tables(items, data, size);
  fuzz_line_tables(items, data, size);
  const auto split = pdf_kestrel::split_page_furniture(items, 3);
  if (split.furniture.size() != n ||
      split.kept.size() + static_cast<std::size_t>(std::count(split.furniture.begin(), split.furniture.end(), true)) != n)
    std::abort();
  std::size_t placed = 0;
  for (const auto& line : pdf_kestrel::group_single_column(std::move(items), size % 2 == 1, 0.1f)) {
    if (line.items.empty()) std::abort();
    placed += line.items.size();
  }
  if (placed != n) std::abort();  // every item in exactly one line
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pdf_kestrel::ByteView bytes(data, size);
  (void)pdf_kestrel::pdf_document_to_markdown(bytes);
  (void)pdf_kestrel::rebuild_xref_table(bytes);
  (void)pdf_kestrel::mask_content_stream(bytes, nullptr);
  // The input as a content stream too: the tokenizer, parser and interpreter.
  static const pdf_kestrel::PageSetup setup;
  (void)pdf_kestrel::interpret_content_bytes(bytes, setup, 1, {});
  fuzz_layout(data, size);
  return 0;
}
