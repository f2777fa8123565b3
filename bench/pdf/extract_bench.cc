// Whole-document text extraction through pdf_kestrel, single-threaded, with the
// font layer (code maps, width tables, run geometry) as the document entry uses it,
// beside `pdftotext -bbox` and `mutool draw -F stext` on the same files in the same run.
// Each is a process of its own (ours is this program again, with --one FILE), so every
// time counts a process start and every peak is that process's own.
// Prints pages per second of each and peak memory. Usage: pdf_extract_bench [FILE...]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The child's work: one file extracted; prints its page count.
int extract_one(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = pdf_kestrel::load_pdf_document(bytes);
  if (!doc) return 1;
  pdf_kestrel::ExtractOptions options;
  options.text_decoders = pdf_kestrel::font_library_text_decoders(
      *doc, std::make_shared<const pdf_kestrel::DocumentCodeMaps>(pdf_kestrel::prebuild_tounicode_maps(*doc)));
  (void)pdf_kestrel::extract_pages(*doc, options);
  std::printf("%zu\n", doc->page_map().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return extract_one(argv[2]);
  const std::vector<std::string> files = bench_pdf_files(argc, argv);
  const std::string pages_file =
      (std::filesystem::temp_directory_path() / ("pdf_extract_bench_" + std::to_string(::getpid()))).string();
  double ours = 0, poppler = 0, mupdf = 0;
  long ours_rss = 0, poppler_rss = 0, mupdf_rss = 0;
  std::size_t pages = 0;
  for (const std::string& path : files) {
    const PeerRun o = run_peer({"/proc/self/exe", "--one", path}, {}, pages_file);
    ours += o.seconds;
    ours_rss = std::max(ours_rss, o.max_rss_kib);
    std::ifstream counted(pages_file);
    std::size_t n = 0;
    if (o.ok && counted >> n) pages += n;
    const PeerRun p = run_peer({"pdftotext", "-bbox", path, "/dev/null"});
    poppler += p.seconds;
    poppler_rss = std::max(poppler_rss, p.max_rss_kib);
    const PeerRun m = run_peer({"mutool", "draw", "-F", "stext", "-o", "/dev/null", path});
    mupdf += m.seconds;
    mupdf_rss = std::max(mupdf_rss, m.max_rss_kib);
  }
  std::filesystem::remove(pages_file);
  auto pps = [&](double s) { return s > 0 ? static_cast<double>(pages) / s : 0.0; };
  std::printf("%zu files, %zu pages\n", files.size(), pages);
  std::printf("pdf_kestrel:     %8.1f pages/s  peak %ld KiB\n", pps(ours), ours_rss);
  std::printf("pdftotext -bbox: %8.1f pages/s  peak %ld KiB\n", pps(poppler), poppler_rss);
  std::printf("mutool stext:    %8.1f pages/s  peak %ld KiB\n", pps(mupdf), mupdf_rss);
  std::printf("ratio to pdftotext: %.2f (target >= 1.0 in speed)\n", ours > 0 ? poppler / ours : 0.0);
  return 0;
}
