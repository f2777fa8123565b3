// Whole-document text extraction of generated CJK documents (Identity-H GB1
// fonts with ToUnicode maps) beside `pdftotext` on the same files: load, the
// document pre-pass of font code maps, and every page's text items, each side
// as its own process. Prints the best time and peak memory of a few runs and
// their ratios (ours / pdftotext).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fonts/document_code_maps.h"
#include "fonts/page_text_decoder.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/stages.h"

#include "cjk_document.h"
#include "peer_run.h"

namespace {

int run_extraction(const char* path) {
  auto doc = pdf_kestrel::load_pdf_document(read_whole_file(path));
  if (!doc) return 1;
  auto maps = std::make_shared<const pdf_kestrel::DocumentCodeMaps>(pdf_kestrel::prebuild_tounicode_maps(*doc));
  pdf_kestrel::ExtractOptions options;
  options.text_decoders = pdf_kestrel::font_library_text_decoders(*doc, std::move(maps));
  auto extraction = pdf_kestrel::extract_pages(*doc, options);
  return extraction && !extraction->items.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--extract") return run_extraction(argv[2]);
  // A long book in a few fonts, and a shorter document whose every page has its own subset font.
  const CjkDocumentShape shapes[] = {{.pages = 300, .fonts = 6, .lines = 45}, {.pages = 200, .fonts = 200, .lines = 20}};
  constexpr int kRuns = 3;
  bool ok = true;
  for (const CjkDocumentShape& shape : shapes) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("pdfk_cjk_extract_bench_{}.pdf", getpid());
    std::ofstream(path, std::ios::binary) << cjk_document(shape);
    const PeerRun ours = best_peer_run(kRuns, {"/proc/self/exe", "--extract", path.string()});
    const PeerRun peer = best_peer_run(kRuns, {"pdftotext", path.string(), "/dev/null"});
    std::filesystem::remove(path);
    ok = ok && ours.ok;
    std::printf("%d pages, %d fonts, %d lines a page: %.3f s (%.3f s CPU), %ld KiB peak%s; pdftotext %.3f s (%.3f s CPU), "
                "%ld KiB peak\n",
                shape.pages, shape.fonts, shape.lines, ours.seconds, ours.cpu_seconds, ours.max_rss_kib,
                ours.ok ? "" : " (failed)", peer.seconds, peer.cpu_seconds, peer.max_rss_kib);
    print_ratios(ours, peer);
  }
  return ok ? 0 : 1;
}
