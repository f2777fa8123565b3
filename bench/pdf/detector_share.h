#pragma once
// For the table detectors' benchmarks: one step against whole-process runs of pdftotext,
// mutool and `pdfk convert` on the same PDF, and a detector's time per page over the
// shared test PDFs as a share of pdftotext -layout's. Needs bench_files.h and peer_run.h.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/stages.h"

inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `pdf` written to a temporary file under `prefix`; `step` timed once beside the peers.
inline void compare_processes(const char* prefix, const char* name, const std::string& pdf,
                              const std::function<void()>& step) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("{}_{}.pdf", prefix, static_cast<long>(getpid()));
  std::ofstream(path, std::ios::binary) << pdf;
  const double ours = seconds_of(step);
  const PeerRun layout = run_peer({"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = run_peer({"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
#ifdef PDFK_BIN
  const PeerRun convert = run_peer({PDFK_BIN, "convert", path.string()});
  std::printf("%s: pdfk convert %.3f s%s (target <= pdftotext -layout %.3f s)\n", name, convert.seconds,
              convert.ok ? "" : " (failed)", layout.seconds);
#endif
  std::filesystem::remove(path);
  std::printf("%s: step %.4f s = %.1f %% of pdftotext -layout %.3f s%s (target < 25 %%); mutool draw -F txt %.3f s%s\n",
              name, ours, layout.seconds > 0 ? 100 * ours / layout.seconds : 0.0, layout.seconds,
              layout.ok ? "" : " (failed)", mutool.seconds, mutool.ok ? "" : " (failed)");
}

// The extraction's items and drawings (rectangles or lines) split by page, and `detect`
// (items, drawings, page) timed on each page alone; `page_count` is set to the pages seen.
template <class Drawn, class Detect>
double per_page_seconds(const std::vector<pdf_kestrel::TextItem>& all_items, const std::vector<Drawn>& all_drawn,
                        std::size_t& page_count, Detect detect) {
  std::map<std::uint32_t, std::vector<pdf_kestrel::TextItem>> items;
  std::map<std::uint32_t, std::vector<Drawn>> drawn;
  std::set<std::uint32_t> numbers;
  for (const auto& t : all_items) items[t.page].push_back(t), numbers.insert(t.page);
  for (const auto& d : all_drawn) drawn[d.page].push_back(d), numbers.insert(d.page);
  page_count = numbers.size();
  double total = 0;
  for (std::uint32_t page : numbers) {
    const auto& i = items[page];
    const auto& d = drawn[page];
    total += seconds_of([&] { detect(i, d, page); });
  }
  return total;
}

// `detector_seconds` times the detector on each page of one document's extraction and
// sets the page count.
inline void shared_documents_share(
    const std::function<double(const pdf_kestrel::PageExtraction&, std::size_t&)>& detector_seconds) {
  const std::vector<std::string> files = shared_test_pdfs("pdfplumber-tests");
  if (files.empty()) {
    std::printf("shared test PDFs not found under %s/pdfs/pdfplumber-tests: skipped\n", ZENTROVA_SHARED_DATA);
    return;
  }
  double detector = 0, peer = 0, worst = 0;
  std::size_t documents = 0, pages = 0;
  std::string worst_name;
  for (const std::string& file : files) {
    const std::vector<std::uint8_t> bytes = read_whole_file(file);
    auto extraction = pdf_kestrel::extract_document_pages(bytes);
    if (!extraction) continue;
    std::size_t n = 0;
    const double ours = detector_seconds(*extraction, n);
    const PeerRun layout = run_peer({"pdftotext", "-layout", file, "/dev/null"});
    if (!layout.ok || n == 0) continue;
    detector += ours;
    peer += layout.seconds;
    ++documents;
    pages += n;
    if (layout.seconds > 0 && ours / layout.seconds > worst)
      worst = ours / layout.seconds, worst_name = std::filesystem::path(file).filename();
  }
  const double per_page = pages ? 1000 * detector / static_cast<double>(pages) : 0.0;
  const double peer_per_page = pages ? 1000 * peer / static_cast<double>(pages) : 0.0;
  std::printf("shared test PDFs: %zu documents, %zu pages; detector %.4f ms a page = %.2f %% of pdftotext -layout's "
              "%.3f ms a page (target < 25 %%); worst file %s at %.2f %%\n",
              documents, pages, per_page, peer_per_page > 0 ? 100 * per_page / peer_per_page : 0.0, peer_per_page,
              worst_name.empty() ? "-" : worst_name.c_str(), 100 * worst);
}
