// The whole import beside the two text peers, file by file: `pdfk convert FILE`,
// `pdftotext -layout FILE` and `mutool draw -F txt FILE` as whole processes (each
// single-threaded, best of three), then an in-process run of the same file timed by
// stage. Runs over the shared real PDFs and, when installed, the R manuals of
// r-doc-pdf and the two-column papers of texlive-publishers-doc (or the files named
// on the command line).
//
// Stages of the in-process run:
//   extraction  loading with its repairs, page preparation and the content-stream pass
//   fonts       the document's code maps and the text decoders built from them
//   layout      the garbled-page pass, the furniture split, figure regions, columns
//   tables      the table-page detection over every page
//   markdown    the rest of the entry: per-page conversion (with its own table and
//               layout passes), page classification and the text-quality tests
// Each file is timed in a fresh child process. The stage figures are the fastest of three
// runs after a first one; "1st run" is what that first run took beyond them (cold font
// caches and allocator), and a file's costliest stage is judged on the first run. markdown
// is the whole entry's fastest time less the other four, so it takes the noise of the
// subtraction.
// Usage: pdf_import_speed_bench [FILE...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fonts/document_code_maps.h"
#include "fonts/page_text_decoder.h"
#include "pdf_kestrel/detector/text_quality.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/furniture.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/input_checks.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/loading/overlong_numerals.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"

#include "../pdf/bench_files.h"
#include "../pdf/peer_run.h"

namespace {

using namespace pdf_kestrel;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr const char* kStages[] = {"extraction", "fonts", "layout", "tables", "markdown"};
constexpr int kStageCount = 5;

struct Stages {
  double seconds[kStageCount] = {};
  // The first run of extraction, fonts, layout and tables in a fresh process: what a whole
  // process pays, caches of the font layer and the allocator still cold.
  double cold[kStageCount] = {};
  std::uint32_t pages = 0;
  bool ok = false;
  double cold_extra() const {
    double extra = 0;
    for (int s = 0; s < kStageCount; ++s) extra += cold[s] - seconds[s];
    return extra;
  }
  // Judged on the first run, as the whole process runs each stage once.
  int costliest() const { return static_cast<int>(std::max_element(cold, cold + kStageCount) - cold); }
};

template <typename T>
std::map<std::uint32_t, std::vector<T>> by_page(const std::vector<T>& list) {
  std::map<std::uint32_t, std::vector<T>> out;
  for (const T& x : list) out[x.page].push_back(x);
  return out;
}

// One pass over the entry's stages with a clock around each; false when the document
// does not load (the whole-process run then reports its failure).
bool time_stages_once(const Bytes& input, Stages& out) {
  auto start = Clock::now();
  if (sniff_non_pdf_input(input)) return false;
  Bytes bytes = input;
  if (const std::size_t header = has_pdf_header(bytes).value_or(0); header != 0)
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
  auto loaded = load_with_repairs(fix_bare_struct_names(std::move(bytes)));
  if (!loaded) return false;
  const ByteView loaded_bytes = loaded->bytes();  // taken before the document moves
  auto recovered = recover_overlong_bboxes(std::move(loaded->document), loaded_bytes);
  auto prepared = prepare_document_pages(std::move(recovered.document), recovered.saturated);
  if (!prepared) return false;
  double load = since(start);

  start = Clock::now();
  const Document& doc = prepared->document;
  auto maps = std::make_shared<const DocumentCodeMaps>(prebuild_tounicode_maps(doc));
  ExtractOptions options;
  options.text_decoders = font_library_text_decoders(doc, std::move(maps));
  const double fonts = since(start);

  start = Clock::now();
  auto extraction = extract_pages(doc, options);
  if (!extraction) return false;
  const double extract = load + since(start);

  const std::vector<TextItem>& items = extraction->items;
  start = Clock::now();
  (void)flag_garbled_pages(items);
  const std::vector<bool> furniture = furniture_item_flags(items, prepared->page_count);
  (void)group_text_items_by_page(items, extraction->rects, extraction->lines);
  std::map<std::uint32_t, std::vector<TextItem>> body;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (!(k < furniture.size() && furniture[k])) body[items[k].page].push_back(items[k]);
  for (const auto& [page, list] : body) (void)detect_columns(list, page, false);
  const double layout = since(start);

  start = Clock::now();
  const float s1 = item_size_histogram(items).body_size;
  const auto items_at = by_page(items);
  const auto rects_at = by_page(extraction->rects);
  const auto lines_at = by_page(extraction->lines);
  for (const auto& [page, list] : items_at) {
    static const std::vector<DrawnRect> no_rects;
    static const std::vector<DrawnLine> no_lines;
    auto r = rects_at.find(page);
    auto l = lines_at.find(page);
    (void)detect_rect_tables(list, r == rects_at.end() ? no_rects : r->second, page);
    (void)detect_line_tables(list, l == lines_at.end() ? no_lines : l->second, page, true, true);
    (void)detect_heuristic_tables(list, false, s1, items_horizontal_extent(list));
  }
  const double tables = since(start);

  const double parts[] = {extract, fonts, layout, tables};
  for (int s = 0; s < 4; ++s) out.seconds[s] = std::min(out.seconds[s], parts[s]);
  out.pages = prepared->page_count;
  return true;
}

Stages time_stages_here(const std::string& path) {
  const Bytes input = read_whole_file(path);
  Stages out;
  std::fill(out.seconds, out.seconds + kStageCount, 1e9);
  if (!time_stages_once(input, out)) return Stages{};
  std::copy(out.seconds, out.seconds + kStageCount, out.cold);
  std::fill(out.seconds, out.seconds + kStageCount, 1e9);
  double whole = 1e9;
  for (int run = 0; run < 3; ++run) {
    if (!time_stages_once(input, out)) return Stages{};
    const auto start = Clock::now();
    const bool converted = pdf_document_to_markdown(ByteView(input), std::nullopt).has_value();
    whole = std::min(whole, since(start));
    if (!converted) return Stages{};
  }
  double parts = 0;
  for (int s = 0; s < 4; ++s) parts += out.seconds[s];
  out.seconds[4] = std::max(0.0, whole - parts);
  out.cold[4] = out.seconds[4];
  out.ok = true;
  return out;
}

// In a child of its own, so that every file starts cold and a crash costs only its row.
Stages time_stages(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return Stages{};
  Stages out;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Stages in_child = time_stages_here(path);
    const ssize_t written = write(fds[1], &in_child, sizeof in_child);
    _exit(written == static_cast<ssize_t>(sizeof in_child) ? 0 : 1);
  }
  close(fds[1]);
  const bool got = pid > 0 && read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return got ? out : Stages{};
}

struct FileRow {
  std::string name;
  PeerRun ours, layout, mutool;
  Stages stages;
};

std::vector<std::string> large_documents() {
  std::vector<std::string> files;
  const std::filesystem::path r_manuals = "/usr/share/R/doc/manual";
  // The full reference manual alone takes minutes in every tool; the others are 50 to 300 pages.
  for (const char* name : {"R-FAQ.pdf", "R-intro.pdf", "R-data.pdf", "R-lang.pdf", "R-admin.pdf"})
    if (std::filesystem::exists(r_manuals / name)) files.push_back((r_manuals / name).string());
  if (files.empty()) std::printf("r-doc-pdf is not installed: the R manuals are left out\n");
  const std::filesystem::path papers = "/usr/share/texlive/texmf-dist/doc/latex";
  std::size_t found = 0;
  if (std::filesystem::is_directory(papers))
    for (const char* name : {"IEEEtran/IEEEtran_HOWTO.pdf", "acmart/acmart.pdf", "revtex/aps/apsguide4-2.pdf"})
      if (std::filesystem::exists(papers / name)) {
        files.push_back((papers / name).string());
        ++found;
      }
  if (found == 0) std::printf("texlive-publishers-doc is not installed: the two-column papers are left out\n");
  return files;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void print_row(const FileRow& r) {
  auto rate = [&](const PeerRun& run) { return r.stages.pages && run.ok ? r.stages.pages / run.seconds : 0.0; };
  std::printf("%-44.44s %5u  %7.3f%s %6.0f %7ld  %7.3f %6.0f %7ld  %7.3f %6.0f %7ld  %5.2f %5.2f",
              r.name.c_str(), r.stages.pages, r.ours.seconds, r.ours.ok ? " " : "!", rate(r.ours), r.ours.max_rss_kib / 1024,
              r.layout.seconds, rate(r.layout), r.layout.max_rss_kib / 1024, r.mutool.seconds, rate(r.mutool),
              r.mutool.max_rss_kib / 1024, ratio(r.ours.seconds, r.layout.seconds), ratio(r.ours.seconds, r.mutool.seconds));
  if (r.stages.ok)
  {
    for (double s : r.stages.seconds) std::printf(" %7.1f", s * 1e3);
    std::printf(" %7.1f", r.stages.cold_extra() * 1e3);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files = bench_pdf_files(argc, argv);
  if (argc == 1)
    for (const std::string& f : large_documents()) files.push_back(f);
  std::printf("%-44s %5s  %-23s  %-22s  %-22s  %-11s %s\n", "", "", "pdfk convert", "pdftotext -layout",
              "mutool draw -F txt", "ratio to", "our stages in-process (ms)");
  std::printf("%-44s %5s  %7s  %6s %7s  %7s %6s %7s  %7s %6s %7s  %5s %5s", "file", "pages", "s", "pg/s", "MiB", "s",
              "pg/s", "MiB", "s", "pg/s", "MiB", "poppl", "mutl");
  for (const char* s : kStages) std::printf(" %7.7s", s);
  std::printf(" %7s\n", "1st run");

  // Every whole-process run comes before the first in-process one: a spawned child's peak
  // memory starts from this process's, which the in-process runs grow.
  std::vector<FileRow> rows;
  for (const std::string& path : files) {
    FileRow row;
    row.name = std::filesystem::path(path).filename().string();
    row.ours = best_peer_run(3, {PDFK_BIN, "convert", path});
    row.layout = best_peer_run(3, {"pdftotext", "-layout", path, "/dev/null"});
    row.mutool = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path});
    rows.push_back(std::move(row));
  }
  FileRow total;
  total.name = "total";
  total.ours.ok = total.layout.ok = total.mutool.ok = true;
  total.stages.ok = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileRow& row = rows[i];
    row.stages = time_stages(files[i]);
    print_row(row);
    std::fflush(stdout);
    for (auto [sum, run] : {std::pair{&total.ours, &row.ours}, {&total.layout, &row.layout}, {&total.mutool, &row.mutool}}) {
      sum->seconds += run->seconds;
      sum->cpu_seconds += run->cpu_seconds;
      sum->max_rss_kib = std::max(sum->max_rss_kib, run->max_rss_kib);
    }
    total.stages.pages += row.stages.pages;
    for (int s = 0; s < kStageCount; ++s) {
      total.stages.seconds[s] += row.stages.seconds[s];
      total.stages.cold[s] += row.stages.cold[s];
    }
  }
  print_row(total);

  std::printf("\npdfk / pdftotext -layout: time %.2f (target <= 1.0), CPU %.2f, peak memory %.2f (target <= 4.0)\n",
              ratio(total.ours.seconds, total.layout.seconds), ratio(total.ours.cpu_seconds, total.layout.cpu_seconds),
              ratio(static_cast<double>(total.ours.max_rss_kib), static_cast<double>(total.layout.max_rss_kib)));
  std::printf("pdfk / mutool draw -F txt: time %.2f, CPU %.2f, peak memory %.2f\n",
              ratio(total.ours.seconds, total.mutool.seconds), ratio(total.ours.cpu_seconds, total.mutool.cpu_seconds),
              ratio(static_cast<double>(total.ours.max_rss_kib), static_cast<double>(total.mutool.max_rss_kib)));
  std::printf("\nslower than pdftotext -layout:\n");
  for (const FileRow& r : rows)
    if (r.ours.ok && r.ours.seconds > r.layout.seconds)
      std::printf("  %-44s %5.2f x  costliest stage: %s\n", r.name.c_str(), ratio(r.ours.seconds, r.layout.seconds),
                  r.stages.ok ? kStages[r.stages.costliest()] : "(does not convert in-process)");
  std::printf("pdfk convert failed on:");
  for (const FileRow& r : rows)
    if (!r.ours.ok) std::printf(" %s", r.name.c_str());
  std::printf("\n");
  return 0;
}
