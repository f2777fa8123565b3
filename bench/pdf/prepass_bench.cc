// The document pre-pass of font code maps on a generated document of 500
// pages, each with its own Identity-H composite font of the GB1 collection and
// its own ToUnicode map, beside `pdftotext` on the same file. Prints the time
// (process start to exit) and peak memory of each and their ratios (ours / pdftotext).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fonts/document_code_maps.h"
#include "pdf_kestrel/loading/load_document.h"

#include "cjk_document.h"
#include "peer_run.h"

namespace {

constexpr int kFonts = 500;

// The pre-pass alone in this process, on the file at `path`, as pdftotext reads one.
int run_prepass(const char* path) {
  std::optional<pdf_kestrel::Document> doc;
  {
    auto loaded = pdf_kestrel::load_pdf_document(read_whole_file(path));
    if (!loaded) return 1;
    doc = std::move(*loaded);
  }
  return pdf_kestrel::prebuild_tounicode_maps(*doc).size() == kFonts ? 0 : 1;
}

}  // namespace

// Each side runs as its own process started the same way, so that both pay
// their start-up and neither carries the other's memory.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--prepass") return run_prepass(argv[2]);
  const auto path = std::filesystem::temp_directory_path() / fmt::format("pdfk_prepass_bench_{}.pdf", getpid());
  std::ofstream(path, std::ios::binary) << cjk_document({.pages = kFonts, .fonts = kFonts, .lines = 1});
  constexpr int kRuns = 5;
  const PeerRun ours = best_peer_run(kRuns, {"/proc/self/exe", "--prepass", path.string()});
  const PeerRun peer = best_peer_run(kRuns, {"pdftotext", path.string(), "/dev/null"});
  std::filesystem::remove(path);
  if (!ours.ok) std::printf("pre-pass run failed\n");
  std::printf("pre-pass of %d GB1 fonts: %.3f s (%.3f s CPU), %ld KiB peak; pdftotext %.3f s (%.3f s CPU), %ld KiB peak"
              " (best of %d)\n",
              kFonts, ours.seconds, ours.cpu_seconds, ours.max_rss_kib, peer.seconds, peer.cpu_seconds, peer.max_rss_kib,
              kRuns);
  print_ratios(ours, peer);
  return ours.ok ? 0 : 1;
}
