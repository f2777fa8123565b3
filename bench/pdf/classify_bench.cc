// classify_page over every page of the PDFs in the folders (or files) named on the command line,
// default the shared test PDFs: pages per second and peak memory, beside `pdfimages -list` (poppler-utils)
// listing the images of the same files. Both sides run one process per file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench_files.h"
#include "pdf_kestrel/detector/font_services.h"
#include "pdf_kestrel/detector/page_class.h"
#include "pdf_kestrel/loading/input_checks.h"
#include "pdf_kestrel/loading/load_document.h"
#include "peer_run.h"

namespace {

std::vector<std::string> expand(const std::vector<std::string>& named) {
  std::vector<std::string> out;
  for (const std::string& n : named) {
    if (std::filesystem::is_directory(n)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(n))
        if (e.path().extension() == ".pdf") out.push_back(e.path().string());
    } else {
      out.push_back(n);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t classify_file(const std::string& path, std::size_t& flagged) {
  std::ifstream in(path, std::ios::binary);
  pdf_kestrel::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t header = pdf_kestrel::has_pdf_header(bytes).value_or(0);
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(header, bytes.size())));
  auto loaded = pdf_kestrel::load_with_repairs(std::move(bytes));
  if (!loaded) return 0;
  const auto services = pdf_kestrel::detector_font_services();
  std::size_t pages = 0;
  for (const auto& [number, id] : loaded->document.page_map()) {
    const auto c = pdf_kestrel::classify_page(loaded->document, id, services);
    flagged += c.scanned || c.vector_text || c.invisible_text_layer;
    ++pages;
  }
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> files = expand(bench_pdf_files(argc, argv));
  if (files.empty()) {
    std::printf("no PDFs found (pass folders or files)\n");
    return 0;
  }
  std::size_t pages = 0, flagged = 0;
  for (const std::string& f : files) pages += classify_file(f, flagged);  // warm-up and the page count
  // One child per file on both sides, as pdfimages runs once per file.
  PeerRun ours{0, 0, true};
  for (const std::string& f : files) {
    const PeerRun r = run_forked([&] {
      std::size_t unused = 0;
      classify_file(f, unused);
    });
    ours.seconds += r.seconds;
    ours.max_rss_kib = std::max(ours.max_rss_kib, r.max_rss_kib);
  }
  PeerRun peer{0, 0, true};
  for (const std::string& f : files) {
    const PeerRun r = run_peer({"pdfimages", "-list", f});
    if (r.seconds == 0 && r.max_rss_kib == 0) {
      std::printf("pdfimages (poppler-utils) is not installed\n");
      return 0;
    }
    peer.seconds += r.seconds;
    peer.max_rss_kib = std::max(peer.max_rss_kib, r.max_rss_kib);
  }
  std::printf("%zu files, %zu pages, %zu flagged\n", files.size(), pages, flagged);
  std::printf("classify_page: %.3f s, %.0f pages/s, peak %ld KiB\n", ours.seconds, pages / ours.seconds,
              ours.max_rss_kib);
  std::printf("pdfimages -list: %.3f s, %.0f pages/s, peak %ld KiB\n", peer.seconds, pages / peer.seconds,
              peer.max_rss_kib);
  std::printf("ratio (classify_page time / pdfimages time): %.2f (target: at most 1)\n", ours.seconds / peer.seconds);
  return 0;
}
