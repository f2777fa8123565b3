// group_single_column and detect_columns on a 5,000-item two-column page and on a hostile
// page (100,000 items over 10,000,000 points, each about a third of that wide: 65,536
// bins, some 22,000 covered by each item). Then both pages as PDFs through `pdfk convert`,
// `pdftotext -layout` and `mutool draw -F txt`, whole processes; and over the shared
// test PDFs, the layout's share of pdftotext -layout's time per page.
// split_page_furniture on a generated 500-page document with running headers and footers
// (500,000 items), and that document as a PDF through the same three programs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/bench_files.h"
#include "../pdf/peer_run.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/stages.h"
#include "../pdf/pdf_objects.h"

namespace {

using pdf_kestrel::TextItem;

// One placement feeds both items_of and pdf_of, so the in-process timings and the whole-process
// runs work on the same geometry. A change to the width rule has to be made in both.
struct Placed {
  float x, y, scale;  // scale: horizontal text size, so that a one-letter run is `scale` × 0.5 wide
};

// Two columns of 500 lines with 5 words each. Words are 40 wide and start 48 apart, so the left
// column covers x 72 to 304 and the right one 342 to 574, which leaves a 38-point gutter.
// Baselines run from 780 down to 31.5, only 1.5 apart.
std::vector<Placed> two_column_page() {
  std::vector<Placed> out;
  for (int k = 0; k < 5000; ++k) {
    const int column = k / 2500, line = (k % 2500) / 5, word = k % 5;
    out.push_back({72.0f + 270.0f * static_cast<float>(column) + 48.0f * static_cast<float>(word),
                   780.0f - 1.5f * static_cast<float>(line), 80.0f});
  }
  return out;
}
// Each item is 3,350,000 wide and starts below 6,600,000, so the right edges stay under the
// 10,000,000 page width that main passes. The 700 baselines carry about 143 items each.
std::vector<Placed> hostile_page() {
  std::vector<Placed> out;
  // 7919 shares no factor with 6,600,000, so the starts are scattered and all distinct. The
  // product peaks near 792 million; int would overflow from k = 271,182 on, which limits how far
  // the count can grow.
  for (int k = 0; k < 100000; ++k)
    out.push_back({static_cast<float>((k * 7919) % 6'600'000), 50.0f + static_cast<float>(k % 700), 6'700'000.0f});
  return out;
}

std::vector<TextItem> items_of(const std::vector<Placed>& placed) {
  std::vector<TextItem> out;
  for (const Placed& p : placed) {
    TextItem t;
    t.text = "a";
    t.x = p.x;
    t.y = p.y;
    // Same width as pdf_of draws: a scale of 80 gives 40 points.
    t.width = p.scale * 0.5f;
    t.font_size = 10;
    t.height = 10;
    out.push_back(std::move(t));
  }
  return out;
}

// Builds a one-page PDF that shows each placement as the letter a. The objects refer to each other
// by position in the list, the first being object 1, so reordering them means renumbering the
// references.
std::string pdf_of(const std::vector<Placed>& placed, float page_width) {
  std::string content = "BT /F1 1 Tf\n";
  // The font size is 1, so the text matrix carries the real size: 10 vertically, and horizontally
  // whatever makes the Helvetica a, 0.556 em wide, come out at scale × 0.5. For scale 80 that is
  // 40 / 0.556, about 71.9. Tm sets an absolute position, so the advance of one letter does not
  // shift the next.
  for (const Placed& p : placed) content += fmt::format("{} 0 0 10 {} {} Tm (a) Tj\n", p.scale * 0.5f / 0.556f, p.x, p.y);
  content += "ET\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} 800] /Resources << /Font << /F1 5 0 R >> >> "
                  "/Contents 4 0 R >>",
                  page_width),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return zentrova::bench::pdf_from_objects(objects);
}

// The page generator arrives as a function pointer, and its items are built before the loop, so
// only the grouping is timed. DoNotOptimize keeps the compiler from dropping a result nobody
// reads.
void BM_GroupSingleColumn(benchmark::State& state, std::vector<Placed> (*page)()) {
  const auto items = items_of(page());
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::group_single_column(items, false, 0.1f));
}
void BM_DetectColumns(benchmark::State& state, std::vector<Placed> (*page)()) {
  const auto items = items_of(page());
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::detect_columns(items, 1, false));
}
BENCHMARK_CAPTURE(BM_GroupSingleColumn, two_columns_5000, two_column_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetectColumns, two_columns_5000, two_column_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupSingleColumn, hostile_100000, hostile_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetectColumns, hostile_100000, hostile_page)->Unit(benchmark::kMillisecond);

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The layout steps over the items of a document's pages, page by page.
double layout_seconds(const std::vector<TextItem>& items) {
  // Splitting the items by page happens before the clock starts, so the copies made here are not
  // counted as layout time.
  std::map<std::uint32_t, std::vector<TextItem>> pages;
  for (const TextItem& t : items) pages[t.page].push_back(t);
  return seconds_of([&] {
    for (auto& [page, list] : pages) {
      benchmark::DoNotOptimize(pdf_kestrel::detect_columns(list, page, false));
      benchmark::DoNotOptimize(pdf_kestrel::group_single_column(list, false, 0.1f));
    }
  });
}

// The page layout driver over a whole document, as the markdown conversion calls it.
double page_layout_seconds(const std::vector<TextItem>& items) {
  // The copy is made outside the clock and moved in by the timed call. It is used up by that call,
  // so the work can run only once per copy.
  std::vector<TextItem> copy = items;
  return seconds_of([&] { benchmark::DoNotOptimize(pdf_kestrel::layout_page(std::move(copy), {}, {}, {}, {}, true)); });
}

// 500 pages of 1,000 items: a running header with the journal's page number, a page number
// at the foot, and 994 words of body text in 40 lines.
constexpr std::uint32_t kFurniturePages = 500;
// The text goes unescaped into a PDF literal string in furniture_pdf, so it must hold no
// parentheses or backslashes.
struct Word {
  std::string text;
  float x, y;
};
// Page 7, for example, has 107 in its header and 7 at its foot, while the other header words
// repeat unchanged. The body lies between y = 700 and y = 115, clear of the header at 760 and the
// foot at 30.
std::vector<Word> furniture_page(std::uint32_t page) {
  std::vector<Word> out{{"Journal", 200, 760}, {"of", 240, 760}, {"Generated", 255, 760}, {"Tests", 305, 760},
                        {std::to_string(page + 100), 335, 760}, {std::to_string(page), 300, 30}};
  // 25 words to a line: k = 30 becomes w30 at x = 167, y = 685. The 40th line holds the remaining
  // 19 words.
  for (int k = 0; k < 994; ++k)
    out.push_back({fmt::format("w{}", k % 97), 72.0f + 19.0f * static_cast<float>(k % 25),
                   700.0f - 15.0f * static_cast<float>(k / 25)});
  return out;
}
std::vector<TextItem> furniture_document() {
  std::vector<TextItem> out;
  out.reserve(kFurniturePages * 1000);
  for (std::uint32_t p = 1; p <= kFurniturePages; ++p)
    for (const Word& w : furniture_page(p)) {
      TextItem t;
      t.text = w.text;
      t.x = w.x;
      t.y = w.y;
      // 5 points a character leaves even gaps of 5 in the header: Journal spans 200 to 235 and the
      // next word starts at 240.
      t.width = 5.0f * static_cast<float>(w.text.size());
      t.font_size = 10;
      t.height = 10;
      t.page = p;
      out.push_back(std::move(t));
    }
  return out;
}
std::string furniture_pdf() {
  // The second entry is a placeholder for the page tree, which needs the list of kids and is
  // filled in after the loop. Its slot must exist from the start so that the later object numbers
  // hold.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (std::uint32_t p = 1; p <= kFurniturePages; ++p) {
    std::string content = "BT /F1 10 Tf\n";
    for (const Word& w : furniture_page(p)) content += fmt::format("1 0 0 1 {} {} Tm ({}) Tj\n", w.x, w.y, w.text);
    content += "ET\n";
    // An object's number is its index plus one, so this is the page object about to be pushed. The
    // first page is object 4 with its content in 5, and page p is 2p + 2 with its content in 2p +
    // 3.
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    // The content number is worked out before the page is pushed, hence size + 2. The content
    // stream must be the very next object added.
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                  "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                  objects.size() + 2));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kFurniturePages);
  return zentrova::bench::pdf_from_objects(objects);
}

// Times the furniture split in-process, then writes the same pages as a PDF and runs the three
// programs on it. The split is thus compared with the time of a whole pdftotext process, start-up
// and parsing included.
void furniture_document_run() {
  const auto items = furniture_document();
  std::size_t removed = 0;
  double split = 1e9;
  for (int run = 0; run < 3; ++run) {  // the fastest of three: other work only ever slows a run
    // split_page_furniture is handed its input by move, so each run needs a fresh copy, made
    // before the clock starts.
    std::vector<TextItem> copy = items;
    split = std::min(split, seconds_of([&] {
      const auto result = pdf_kestrel::split_page_furniture(std::move(copy), kFurniturePages);
      removed = items.size() - result.kept.size();
    }));
  }
  // The process id keeps two benchmark runs at the same time from overwriting each other's file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     fmt::format("pdf_layout_bench_furniture_{}.pdf", static_cast<long>(getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any program opens it.
  std::ofstream(path, std::ios::binary) << furniture_pdf();
  const PeerRun ours = best_peer_run(3, {PDFK_BIN, "convert", path.string()});
  const PeerRun layout = best_peer_run(3, {"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
  std::filesystem::remove(path);
  std::printf("500-page document, %zu items: split_page_furniture %.3f s, %zu furniture items (%.0f %% of "
              "pdftotext -layout; target < 25 %%)\n",
              items.size(), split, removed, layout.seconds > 0 ? 100 * split / layout.seconds : 0.0);
  std::printf("  pdfk convert %.3f s%s, pdftotext -layout %.3f s%s, mutool draw -F txt %.3f s%s; "
              "pdfk / pdftotext = %.2f (target <= 1)\n",
              ours.seconds, ours.ok ? "" : " (failed)", layout.seconds, layout.ok ? "" : " (failed)", mutool.seconds,
              mutool.ok ? "" : " (failed)", layout.seconds > 0 ? ours.seconds / layout.seconds : 0.0);
}

// The name serves as both the report label and part of the temporary file name, so it must not
// contain a slash. Unlike the furniture run, the layout steps and each program are measured once.
void compare_processes(const char* name, const std::vector<Placed>& placed, float page_width) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("pdf_layout_bench_{}_{}.pdf", name, static_cast<long>(getpid()));
  const std::string pdf = pdf_of(placed, page_width);
  std::ofstream(path, std::ios::binary) << pdf;
  const double steps = layout_seconds(items_of(placed));
  const PeerRun ours = run_peer({PDFK_BIN, "convert", path.string()});
  const PeerRun layout = run_peer({"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = run_peer({"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
  std::filesystem::remove(path);
  std::printf("%s: layout steps %.4f s (%.0f %% of pdftotext -layout; target < 25 %%)\n", name, steps,
              layout.seconds > 0 ? 100 * steps / layout.seconds : 0.0);
  std::printf("  pdfk convert %.3f s%s, pdftotext -layout %.3f s%s, mutool draw -F txt %.3f s%s; "
              "pdfk / pdftotext = %.2f (target <= 1)\n",
              ours.seconds, ours.ok ? "" : " (failed)", layout.seconds, layout.ok ? "" : " (failed)", mutool.seconds,
              mutool.ok ? "" : " (failed)", layout.seconds > 0 ? ours.seconds / layout.seconds : 0.0);
}

// Sums times over the whole set and divides at the end, so long documents weigh more than short
// ones in the percentages.
void shared_documents() {
  const std::vector<std::string> files = shared_test_pdfs("pdfplumber-tests");
  if (files.empty()) {
    std::printf("shared test PDFs not found under %s/pdfs/pdfplumber-tests: skipped\n", ZENTROVA_SHARED_DATA);
    return;
  }
  double steps = 0, driver = 0, peer = 0;
  std::size_t documents = 0, pages = 0;
  for (const std::string& file : files) {
    const std::vector<std::uint8_t> bytes = read_whole_file(file);
    auto extraction = pdf_kestrel::extract_document_pages(bytes);
    // Skipped before anything is timed, so the layout sums and the pdftotext sum cover the same
    // documents.
    if (!extraction) continue;
    // Used as a set of page numbers: pages without text items have no entry and do not count in
    // the per-page figures.
    std::map<std::uint32_t, int> seen;
    for (const TextItem& t : extraction->items) seen[t.page] = 1;
    steps += layout_seconds(extraction->items);
    driver += page_layout_seconds(extraction->items);
    peer += run_peer({"pdftotext", "-layout", file, "/dev/null"}).seconds;
    ++documents;
    pages += seen.size();
  }
  std::printf("shared test PDFs: %zu documents, %zu pages with text; layout steps %.4f s = %.1f %% of "
              "pdftotext -layout (%.3f s), %.3f ms a page\n",
              documents, pages, steps, peer > 0 ? 100 * steps / peer : 0.0, peer,
              pages ? 1000 * steps / static_cast<double>(pages) : 0.0);
  std::printf("  layout_page %.4f s = %.1f %% of pdftotext -layout, %.3f ms a page\n", driver,
              peer > 0 ? 100 * driver / peer : 0.0, pages ? 1000 * driver / static_cast<double>(pages) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv. A benchmark filter affects only the registered
  // benchmarks; the comparisons below run in any case, and a missed target is only visible in the
  // printed ratios, not in the exit code.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_processes("two-column page", two_column_page(), 612);
  compare_processes("hostile page", hostile_page(), 10'000'000);
  shared_documents();
  furniture_document_run();
  return 0;
}
