// Page furniture over a long document: 2,000 pages of 60 lines, each page with a running
// header, a running footer and a page number, written as a PDF. Repeated-line removal
// runs over the laid-out lines of all pages and the garbled-text pass over their items;
// then the PDF goes through `pdfk convert`, `pdftotext -layout` and `mutool draw -F txt`,
// whole processes, in the same run.
// Targets: both steps together under a tenth of pdftotext -layout's time, and pdfk
// convert no slower than it.

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "pdf_kestrel/detector/text_quality.h"
#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/markdown/furniture.h"
#include "pdf_kestrel/stages.h"

namespace {

using namespace pdf_kestrel;

constexpr int kPages = 2000, kBodyLines = 57;

std::string document_pdf() {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    std::string content = "BT /F1 8 Tf 72 760 Td (Widget Company annual report 2024) Tj ET\nBT /F1 10 Tf 14 TL 72 720 Td\n";
    for (int k = 0; k < kBodyLines; ++k)
      content += fmt::format("(Line {} of page {} tells the next part of the story of the widget) Tj T*\n", k, p + 1);
    content += fmt::format("ET\nBT /F1 8 Tf 300 30 Td ({}) Tj ET\n", p + 1);
    const std::size_t page_object = objects.size() + 1;
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                                  ">> >> /Contents {} 0 R >>",
                                  page_object + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    kids += fmt::format("{} 0 R ", page_object);
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages);
  return zentrova::bench::pdf_from_objects(objects);
}

// CPU seconds of this thread: other work on the shared machine moves them less than wall time.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The fastest of five runs, `setup` outside the clock.
double best_seconds(const std::function<void()>& setup, const std::function<void()>& work) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    setup();
    const double start = thread_seconds();
    work();
    best = std::min(best, thread_seconds() - start);
  }
  return best;
}

}  // namespace

int main() {
  const std::string pdf = document_pdf();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("pdf_furniture_bench_{}.pdf", static_cast<long>(getpid()));
  std::ofstream(path, std::ios::binary) << pdf;
  const PeerRun ours = best_peer_run(3, {PDFK_BIN, "convert", path.string()});
  const PeerRun layout = best_peer_run(3, {"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
  std::filesystem::remove(path);

  const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
  auto extraction = extract_document_pages(bytes);
  if (!extraction || extraction->items.empty()) {
    std::printf("the generated document did not extract\n");
    return 1;
  }
  const std::vector<TextItem>& items = extraction->items;
  const std::vector<TextLine> lines = layout_page_fresh(items, {}, {}, {});
  MarkdownOptions options;
  options.remove_repeated_lines = 1;
  std::size_t kept = 0, flagged = 0;
  // The driver hands its lines over; the copy for each run is made outside the clock.
  std::vector<TextLine> copy;
  const double removal = best_seconds([&] { copy = lines; },
                                      [&] { kept = remove_repeated_lines(std::move(copy), kPages, options).size(); });
  const double garbled = best_seconds([] {}, [&] { flagged = flag_garbled_pages(items).pages.size(); });

  const double peer = layout.seconds > 0 ? layout.seconds : 1e-9;
  const double peer_cpu = layout.cpu_seconds > 0 ? layout.cpu_seconds : 1e-9;
  std::printf("generated document (%zu KiB PDF): %d pages, %zu items, %zu laid-out lines\n", pdf.size() / 1024, kPages,
              items.size(), lines.size());
  std::printf("  repeated-line removal %.4f s CPU (%zu lines kept), garbled-text pass %.4f s CPU (%zu pages flagged)\n",
              removal, kept, garbled, flagged);
  std::printf("  both steps %.1f %% of pdftotext -layout's CPU time (target < 10 %%)\n",
              100 * (removal + garbled) / peer_cpu);
  std::printf("  pdfk convert %.3f s%s (CPU %.3f s), peak %ld KiB\n", ours.seconds, failed(ours), ours.cpu_seconds,
              ours.max_rss_kib);
  std::printf("  pdftotext -layout %.3f s%s (CPU %.3f s), peak %ld KiB\n", layout.seconds, failed(layout),
              layout.cpu_seconds, layout.max_rss_kib);
  std::printf("  mutool draw -F txt %.3f s%s (CPU %.3f s), peak %ld KiB\n", mutool.seconds, failed(mutool),
              mutool.cpu_seconds, mutool.max_rss_kib);
  std::printf("  pdfk / pdftotext: time %.2f (target <= 1)\n", ours.seconds / peer);
  return 0;
}
