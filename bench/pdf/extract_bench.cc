// Whole-document text extraction through pdf_kestrel, single-threaded, with the
// font layer (code maps, width tables, run geometry) as the document entry uses it,
// beside `pdftotext -bbox` and `mutool draw -F stext` on the same files in the same run.
// Prints pages per second of each and peak memory. Usage: pdf_extract_bench [FILE...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fonts/document_code_maps.h"
#include "fonts/page_text_decoder.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/stages.h"

#include "bench_files.h"
#include "peer_run.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> files = bench_pdf_files(argc, argv);
  double ours = 0, poppler = 0, mupdf = 0;
  long poppler_rss = 0, mupdf_rss = 0;
  std::size_t pages = 0;
  for (const std::string& path : files) {
    const auto start = Clock::now();
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = pdf_kestrel::load_pdf_document(bytes);
    if (doc) {
      pages += doc->page_map().size();
      pdf_kestrel::ExtractOptions options;
      options.text_decoders = pdf_kestrel::font_library_text_decoders(
          *doc, std::make_shared<const pdf_kestrel::DocumentCodeMaps>(pdf_kestrel::prebuild_tounicode_maps(*doc)));
      (void)pdf_kestrel::extract_pages(*doc, options);
    }
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    const PeerRun p = run_peer({"pdftotext", "-bbox", path, "/dev/null"});
    poppler += p.seconds;
    poppler_rss = std::max(poppler_rss, p.max_rss_kib);
    const PeerRun m = run_peer({"mutool", "draw", "-F", "stext", "-o", "/dev/null", path});
    mupdf += m.seconds;
    mupdf_rss = std::max(mupdf_rss, m.max_rss_kib);
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  auto pps = [&](double s) { return s > 0 ? static_cast<double>(pages) / s : 0.0; };
  std::printf("%zu files, %zu pages\n", files.size(), pages);
  std::printf("pdf_kestrel:     %8.1f pages/s  peak %ld KiB\n", pps(ours), self.ru_maxrss);
  std::printf("pdftotext -bbox: %8.1f pages/s  peak %ld KiB\n", pps(poppler), poppler_rss);
  std::printf("mutool stext:    %8.1f pages/s  peak %ld KiB\n", pps(mupdf), mupdf_rss);
  std::printf("ratio to pdftotext: %.2f (target >= 1.0 in speed)\n", ours > 0 ? poppler / ours : 0.0);
  return 0;
}
