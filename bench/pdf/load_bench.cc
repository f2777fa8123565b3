// Load and page count of real PDFs through pdf_kestrel, beside `qpdf --show-npages`
// on the same files. Prints per-file times, the ratio to the peer and peak memory.
// Usage: pdf_load_bench [FILE...]   (default: the shared real PDFs)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_kestrel/loading/load_document.h"

#include "bench_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One run of `qpdf --show-npages FILE`, wall time including process start, as a user sees it.
double peer_run(const std::string& path) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execlp("qpdf", "qpdf", "--show-npages", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> files = bench_pdf_files(argc, argv);
  constexpr int kRuns = 5;
  double ours_total = 0, peer_total = 0;
  std::printf("%-50s %6s %12s %12s %7s\n", "file", "pages", "ours ms", "qpdf ms", "ratio");
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double ours = 1e30, peer = 1e30;
    std::size_t pages = 0;
    for (int r = 0; r < kRuns; ++r) {
      // Reading the file is part of both sides.
      const auto start = Clock::now();
      std::ifstream again(path, std::ios::binary);
      const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
      auto doc = pdf_kestrel::load_pdf_document(data);
      pages = doc ? doc->page_map().size() : 0;
      ours = std::min(ours, seconds_since(start));
      peer = std::min(peer, peer_run(path));
    }
    ours_total += ours;
    peer_total += peer;
    std::printf("%-50s %6zu %12.3f %12.3f %7.2f\n", std::filesystem::path(path).filename().string().substr(0, 50).c_str(),
                pages, ours * 1e3, peer * 1e3, peer > 0 ? ours / peer : 0.0);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("total: ours %.3f ms, qpdf --show-npages %.3f ms, ratio to qpdf %.2f (target <= 1.5)\n", ours_total * 1e3,
              peer_total * 1e3, peer_total > 0 ? ours_total / peer_total : 0.0);
  std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
