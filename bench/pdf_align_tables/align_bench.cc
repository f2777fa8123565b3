// detect_heuristic_tables on a dense page of 10,000 small-font items in 50 aligned columns
// and on the pages of the WARN report (a 16-page listing in aligned columns). Then both as
// PDFs through `pdfk convert`, `pdftotext -layout` and `mutool draw -F txt`, whole
// processes, with the detector's own time as a share of pdftotext -layout's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/pdf_objects.h"
#include "../pdf/peer_run.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/stages.h"

namespace {

using pdf_kestrel::TextItem;

// 200 rows of 50 columns give the 10,000 items. Rows step down from 1850 by 9, so the last
// baseline is 1850 - 9 * 199 = 59, still above the page's bottom edge.
constexpr int kColumns = 50, kRows = 200;
constexpr float kPitchX = 40, kPitchY = 9, kSize = 8, kTop = 1850;

// Digits and a dot only, so the text can stand between the parentheses of a PDF string without
// escaping. Columns ten apart repeat: row 7 has "7.3" in columns 3 and 13.
std::string cell_text(int r, int k) { return fmt::format("{}.{}", r, k % 10); }

std::vector<TextItem> dense_items() {
  std::vector<TextItem> out;
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kColumns; ++k) {
      TextItem t;
      t.text = cell_text(r, k);
      t.x = 36 + kPitchX * static_cast<float>(k);
      t.y = kTop - kPitchY * static_cast<float>(r);
      // Half the font size per character stands in for real glyph widths. The longest text,
      // "199.9", is 5 * 4 = 20 wide, which leaves a gap of 20 before the next column at pitch 40.
      t.width = 0.5f * kSize * static_cast<float>(t.text.size());
      t.font_size = kSize;
      t.height = kSize;
      out.push_back(std::move(t));
    }
  return out;
}

// The same grid as dense_items, drawn as a PDF, so that the in-process benchmark and the
// whole-process runs work on one layout.
std::string dense_pdf() {
  std::string content = fmt::format("BT /F1 {} Tf\n", kSize);
  // Tm sets the text matrix outright, so each position is absolute and doesn't build on the item
  // before.
  for (const TextItem& t : dense_items()) content += fmt::format("1 0 0 1 {} {} Tm ({}) Tj\n", t.x, t.y, t.text);
  content += "ET\n";
  // The references inside the objects go by place in this list, counted from 1: the page names 4
  // for its content and 5 for its font. Reordering the list means renumbering them.
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 5 0 R >> >> "
                  "/Contents 4 0 R >>",
                  72 + kPitchX * kColumns, kTop + 50),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return zentrova::bench::pdf_from_objects(objects);
}

// The detector as the document entry calls it: per page, with the document's body size.
void detect_pages(const std::vector<TextItem>& items) {
  // Taken over all items before they are split, so every page is judged against the same size.
  const float base = pdf_kestrel::body_font_size(items);
  std::map<std::uint32_t, std::vector<TextItem>> pages;
  // The split copies each item, and that copying counts in the measured time.
  for (const TextItem& t : items) pages[t.page].push_back(t);
  for (const auto& [page, list] : pages)
    benchmark::DoNotOptimize(
        pdf_kestrel::detect_heuristic_tables(list, false, base, pdf_kestrel::items_horizontal_extent(list)));
}

void BM_DetectDensePage(benchmark::State& state) {
  const auto items = dense_items();
  for (auto _ : state) detect_pages(items);
}
BENCHMARK(BM_DetectDensePage)->Unit(benchmark::kMillisecond);

// A file that can't be extracted gives an empty list, which compare reports as 0 items.
std::vector<TextItem> extracted(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto extraction = pdf_kestrel::extract_document_pages(bytes);
  return extraction ? extraction->items : std::vector<TextItem>{};
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Extraction happens before the clock starts. The detector is timed once in this process, while
// each tool gets the best of three whole-process runs; 0.02 s against 0.1 s prints as 20 %.
void compare(const char* name, const std::string& path) {
  const auto items = extracted(path);
  const double detector = seconds_of([&] { detect_pages(items); });
  const PeerRun ours = best_peer_run(3, {PDFK_BIN, "convert", path});
  const PeerRun layout = best_peer_run(3, {"pdftotext", "-layout", path, "/dev/null"});
  const PeerRun mutool = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path});
  std::printf("%s: %zu items; detector %.4f s (%.0f %% of pdftotext -layout; target < 25 %%)\n", name, items.size(),
              detector, layout.seconds > 0 ? 100 * detector / layout.seconds : 0.0);
  std::printf("  pdfk convert %.3f s%s, pdftotext -layout %.3f s%s, mutool draw -F txt %.3f s%s; "
              "pdfk / pdftotext = %.2f (target <= 1)\n",
              ours.seconds, ours.ok ? "" : " (failed)", layout.seconds, layout.ok ? "" : " (failed)", mutool.seconds,
              mutool.ok ? "" : " (failed)", layout.seconds > 0 ? ours.seconds / layout.seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::filesystem::path dense =
      std::filesystem::temp_directory_path() / fmt::format("pdf_align_bench_{}.pdf", static_cast<long>(getpid()));
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before compare opens it.
  std::ofstream(dense, std::ios::binary) << dense_pdf();
  compare("dense page", dense.string());
  std::filesystem::remove(dense);
  const std::filesystem::path warn = std::filesystem::path(ZENTROVA_SHARED_DATA) / "pdfs" / "pdfplumber-tests" /
                                     "WARN-Report-for-7-1-2015-to-03-25-2016.pdf";
  if (std::filesystem::exists(warn)) compare("WARN report", warn.string());
  else std::printf("WARN report not found under %s: skipped\n", warn.c_str());
  return 0;
}
