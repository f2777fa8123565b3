// merge_lines_to_markdown over the laid-out lines of the shared test PDFs (each page
// grouped by group_single_column), repeated to 2,000 pages, with its peak memory in a
// child process; beside it pdftotext -layout and mutool draw -F txt on the source PDFs,
// whole processes, scaled to the same page count.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../pdf/peer_run.h"
#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/markdown/convert.h"

namespace {

// Collects the text lines of the PDFs in one folder, repeats them to a fixed page count and times
// the line merger on the result. load fills a Corpus, repeated_lines turns it into one long
// numbered list, and merge_seconds times a single merge of that list. main takes the best of three
// such runs, repeats the merge in a forked child to read its memory, then runs the two
// command-line peers over the source files that load recorded. The peers' times are scaled by the
// ratio of kPages to the corpus pages, so all the figures refer to the same amount of work.
constexpr std::size_t kPages = 2000;

struct Corpus {
  std::vector<std::vector<pdf_kestrel::TextLine>> pages;  // one entry per page with text
  std::vector<std::string> files;
};

Corpus load(const std::filesystem::path& dir) {
  Corpus corpus;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pdf") continue;
    const std::vector<std::uint8_t> bytes = read_whole_file(entry.path().string());
    auto extraction = pdf_kestrel::extract_document_pages(bytes);
    // A file whose extraction fails is left out of both lists, so the peers are not timed on it
    // either.
    if (!extraction) continue;
    corpus.files.push_back(entry.path().string());
    // The ordered map gathers the items by page number, so a document's pages join the corpus in
    // ascending order and a page without items gets no entry.
    std::map<std::uint32_t, std::vector<pdf_kestrel::TextItem>> by_page;
    for (pdf_kestrel::TextItem& t : extraction->items) by_page[t.page].push_back(std::move(t));
    for (auto& [page, items] : by_page) {
      const auto ratio = extraction->spaced_text_pages.find(page);
      corpus.pages.push_back(pdf_kestrel::group_single_column(
          std::move(items), false,
          ratio == extraction->spaced_text_pages.end() ? pdf_kestrel::kDefaultWordGapRatio : ratio->second));
    }
  }
  return corpus;
}

// The corpus pages repeated to `pages`, numbered 1, 2, ...
std::vector<pdf_kestrel::TextLine> repeated_lines(const Corpus& corpus, std::size_t pages) {
  std::vector<pdf_kestrel::TextLine> lines;
  // The modulo needs at least one corpus page, which main checks first. With 300 corpus pages, p =
  // 300 takes page 0 again and numbers it 301.
  for (std::size_t p = 0; p < pages; ++p)
    for (pdf_kestrel::TextLine line : corpus.pages[p % corpus.pages.size()]) {
      line.page = static_cast<std::uint32_t>(p + 1);
      // The items carry their own page number, so it has to follow the line's new one.
      for (pdf_kestrel::TextItem& t : line.items) t.page = line.page;
      lines.push_back(std::move(line));
    }
  return lines;
}

double merge_seconds(const std::vector<pdf_kestrel::TextLine>& lines, std::size_t& bytes) {
  pdf_kestrel::MarkdownOptions options;
  // The merger consumes its input, so each run gets a fresh copy, made before the clock starts.
  std::vector<pdf_kestrel::TextLine> copy = lines;
  const auto start = std::chrono::steady_clock::now();
  const std::string text = pdf_kestrel::merge_lines_to_markdown(std::move(copy), options, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bytes = text.size();
  return seconds;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::path(ZENTROVA_SHARED_DATA) / "pdfs" / "pdfplumber-tests";
  if (!std::filesystem::is_directory(dir)) {
    std::printf("shared test PDFs not found under %s: skipped\n", dir.c_str());
    return 0;
  }
  const Corpus corpus = load(dir);
  if (corpus.pages.empty()) {
    std::printf("no page with text in %s: skipped\n", dir.c_str());
    return 0;
  }
  const std::vector<pdf_kestrel::TextLine> lines = repeated_lines(corpus, kPages);
  std::size_t bytes = 0;
  double best = 1e9;
  for (int run = 0; run < 3; ++run) best = std::min(best, merge_seconds(lines, bytes));
  // The child begins with the parent's memory, the line list included; this reading is subtracted
  // from the child's peak to show what the merge adds.
  const long before_kib = resident_kib();
  const PeerRun child = run_forked([&] {
    std::size_t ignored = 0;
    merge_seconds(lines, ignored);
  });

  double layout = 0, mutool = 0;
  bool peers_ok = true;
  for (const std::string& file : corpus.files) {
    const PeerRun a = run_peer({"pdftotext", "-layout", file, "/dev/null"});
    const PeerRun b = run_peer({"mutool", "draw", "-F", "txt", "-o", "/dev/null", file});
    layout += a.seconds;
    mutool += b.seconds;
    peers_ok = peers_ok && a.ok && b.ok;
  }
  // With 250 corpus pages the factor is 2000 / 250 = 8, applied to the summed seconds of all the
  // files.
  const double scale = static_cast<double>(kPages) / static_cast<double>(corpus.pages.size());
  layout *= scale;
  mutool *= scale;
  std::printf("line merger: %zu documents, %zu pages with text repeated to %zu pages (%zu lines, %zu bytes out)\n",
              corpus.files.size(), corpus.pages.size(), kPages, lines.size(), bytes);
  std::printf("  merge_lines_to_markdown %.4f s; peak memory of the merging process %ld KiB, %ld KiB above its size "
              "before the run\n",
              best, child.max_rss_kib, child.max_rss_kib - before_kib);
  std::printf("  pdftotext -layout %.3f s, mutool draw -F txt %.3f s (scaled to %zu pages)%s\n", layout, mutool, kPages,
              peers_ok ? "" : " (a peer run failed)");
  std::printf("  merger / pdftotext -layout = %.1f %% (target < 25 %%)\n", layout > 0 ? 100 * best / layout : 0.0);
  return 0;
}
