// The conversion driver on one generated page of 100,000 words, 20,000 thin rectangles
// (underlines) and 5,000 drawn lines (rules between rows), written as a PDF. The driver's
// own steps run over the page's extracted items with every detector, the layout and the
// merger faked, so only its sorting, band cutting and block bookkeeping are timed; the
// whole driver with the library's services is timed beside it. Then the PDF through
// `pdfk convert`, `pdftotext -layout` and `mutool draw -F txt`, whole processes, with the
// peak memory of each (the driver's in a child process).
// Targets: the driver's own steps under a quarter of pdftotext -layout's time, pdfk
// convert no slower than it, and pdfk convert's peak memory within 4 × pdftotext's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/pdf_objects.h"
#include "../pdf/peer_run.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/stages.h"

namespace {

using namespace pdf_kestrel;

constexpr int kRows = 1000, kColumns = 100;  // 100,000 words
constexpr float kLeft = 36, kTop = 8040, kPitchX = 24, kPitchY = 8;

// 1,000 rows of 100 words in 6 pt Helvetica; every fifth word underlined by a thin
// rectangle; five rules of twenty words' width under each row.
std::string page_pdf() {
  std::string content = "0.3 w\n";
  for (int r = 0; r < kRows; ++r) {
    const float y = kTop - kPitchY * static_cast<float>(r);
    for (int c = 0; c < kColumns; c += 5)
      content += fmt::format("{} {} 12 0.4 re f\n", kLeft + kPitchX * static_cast<float>(c), y - 1.2f);
    for (int k = 0; k < 5; ++k) {
      const float x = kLeft + kPitchX * 20 * static_cast<float>(k);
      content += fmt::format("{} {} m {} {} l S\n", x, y - 2.5f, x + kPitchX * 20 - 4, y - 2.5f);
    }
  }
  content += "BT /F1 6 Tf\n";
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      content += fmt::format("1 0 0 1 {} {} Tm (w{}) Tj\n", kLeft + kPitchX * static_cast<float>(c),
                             kTop - kPitchY * static_cast<float>(r), (r * kColumns + c) % 97);
  content += "ET\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 5 0 R >> >> "
                  "/Contents 4 0 R >>",
                  kLeft * 2 + kPitchX * kColumns, kTop + 40),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return zentrova::bench::pdf_from_objects(objects);
}

// Every detector finds nothing, layout makes one line per item, the merger only counts.
DriverServices faked() {
  DriverServices s = DriverServices::standard();
  s.struct_tables = [](const ItemList&, std::span<const StructTable>, std::uint32_t) {
    return std::vector<DetectedTable>{};
  };
  s.rect_tables = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) { return RectTableResult{}; };
  s.line_tables = [](const ItemList&, const std::vector<DrawnLine>&, std::uint32_t, bool, bool) {
    return std::vector<DetectedTable>{};
  };
  s.refine_columns = [](const ItemList&, const std::vector<Rect>&) { return std::optional<DetectedTable>{}; };
  s.column_table = [](const ItemList&, std::uint32_t) { return std::optional<DetectedTable>{}; };
  s.heuristic_tables = [](const ItemList&, bool, float, float) { return std::vector<DetectedTable>{}; };
  s.columns = [](std::span<const TextItem>, std::uint32_t, bool) { return std::vector<ColumnBounds>{}; };
  s.column_split = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) { return ColumnSplit{}; };
  s.chart_gutter = [](const ItemList&) { return std::optional<float>{}; };
  const auto one_line_each = testing::one_line_per_item;
  s.layout = [=](ItemList items, const PageRatios&, const PageSet&, const PageRects&, const PageRects&) {
    return one_line_each(std::move(items));
  };
  s.layout_fresh = [=](ItemList items, const PageRatios&, const PageSet&, const PageRects&) {
    return one_line_each(std::move(items));
  };
  s.merge = [](std::vector<TextLine> lines, const MarkdownOptions&, const MergeInputs&) {
    return std::to_string(lines.size());
  };
  return s;
}

// The page's 100,000 words as the extractor would give them, without its cap on a page's
// items, shaped after the first extracted item.
std::vector<TextItem> page_items(const TextItem& shape) {
  std::vector<TextItem> out;
  out.reserve(kRows * kColumns);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      TextItem t = shape;
      t.text = fmt::format("w{}", (r * kColumns + c) % 97);
      t.x = kLeft + kPitchX * static_cast<float>(c);
      t.y = kTop - kPitchY * static_cast<float>(r);
      t.width = 6 * (0.722f + 0.556f * static_cast<float>(t.text.size() - 1));  // Helvetica w and digits
      out.push_back(std::move(t));
    }
  return out;
}

}  // namespace

int main() {
  const std::string pdf = page_pdf();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("pdf_markdown_driver_bench_{}.pdf", static_cast<long>(getpid()));
  std::ofstream(path, std::ios::binary) << pdf;
  // The programs first, while this process is small: a spawned child's peak memory starts
  // from its parent's peak, as the child shares the parent's memory until it execs.
  const PeerRun ours = best_peer_run(3, {PDFK_BIN, "convert", path.string()});
  PeerRun layout = run_peer({"pdftotext", "-layout", path.string(), "/dev/null"});
  if (layout.seconds < 5) layout = best_peer_run(3, {"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
  const long bench_kib = resident_kib();
  std::filesystem::remove(path);
  const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
  auto extraction = extract_document_pages(bytes);
  if (!extraction) {
    std::printf("the generated page did not extract: %s\n", extraction.error().display().c_str());
    std::filesystem::remove(path);
    return 1;
  }
  const PageExtraction& page = *extraction;
  if (page.items.empty()) {
    std::printf("the generated page gave no items\n");
    std::filesystem::remove(path);
    return 1;
  }
  const std::vector<TextItem> items = page_items(page.items.front());
  ConvertContext context;
  context.page_count = 1;
  const MarkdownOptions options;
  const DriverServices fakes = faked(), standard = DriverServices::standard();
  auto driver = [&](const DriverServices& services) {
    return convert_document_with(items, options, page.rects, page.lines, context, services);
  };

  // A forked child starts from this process's size; the growth above it is the driver's.
  const long before_kib = resident_kib();
  const PeerRun own_child = run_forked([&] { (void)driver(fakes); });
  const PeerRun whole_child = run_forked([&] { (void)driver(standard); });
  const double own = best_seconds([&] { (void)driver(fakes); });
  std::size_t markdown_bytes = 0;
  const double whole = best_seconds([&] { markdown_bytes = driver(standard).size(); });


  const double peer = layout.seconds > 0 ? layout.seconds : 1e-9;
  const double peer_kib = layout.max_rss_kib > 0 ? static_cast<double>(layout.max_rss_kib) : 1.0;
  std::printf("generated page (%zu KiB PDF): %zu rects and %zu lines extracted, %zu of its %zu items (the extractor's "
              "cap on a page; pdfk convert sees these)\n",
              pdf.size() / 1024, page.rects.size(), page.lines.size(), page.items.size(), items.size());
  std::printf("  the driver below runs on all %zu items with the extracted rects and lines; %zu bytes of markdown\n",
              items.size(), markdown_bytes);
  std::printf("  driver's own steps (services faked) %.4f s = %.1f %% of pdftotext -layout (target < 25 %%); "
              "its process peak %ld KiB, %ld above its start\n",
              own, 100 * own / peer, own_child.max_rss_kib, own_child.max_rss_kib - before_kib);
  std::printf("  whole driver (library services) %.3f s = %.2f x pdftotext -layout; its process peak %ld KiB, %ld above its start\n",
              whole, whole / peer, whole_child.max_rss_kib, whole_child.max_rss_kib - before_kib);
  std::printf("  pdfk convert %.3f s%s (CPU %.3f s), peak %ld KiB\n", ours.seconds, failed(ours), ours.cpu_seconds,
              ours.max_rss_kib);
  std::printf("  pdftotext -layout %.3f s%s (CPU %.3f s), peak %ld KiB\n", layout.seconds, failed(layout),
              layout.cpu_seconds, layout.max_rss_kib);
  std::printf("  mutool draw -F txt %.3f s%s (CPU %.3f s), peak %ld KiB\n", mutool.seconds, failed(mutool),
              mutool.cpu_seconds, mutool.max_rss_kib);
  std::printf("  (this bench was %ld KiB when it started them, a floor under those peaks)\n", bench_kib);
  std::printf("  pdfk / pdftotext: time %.2f (target <= 1), memory %.2f (target <= 4)\n", ours.seconds / peer,
              static_cast<double>(ours.max_rss_kib) / peer_kib);
  return 0;
}
