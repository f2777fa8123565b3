// Whole-process conversion, one process per file and tool: `pdfk convert FILE` beside
// `pdftotext -layout FILE /dev/null` and `mutool draw -F txt` on the same files in the same
// run. Every round runs the three tools on a file back to back, in an order that turns from
// round to round, so that load on the shared machine falls on all of them alike. A file's
// figure is the median of its rounds; the summary is the median and spread of the per-file
// ratios to pdftotext, and each tool's own peak resident memory (wait4 of that process; this
// process holds nothing large, so a child's peak is not ours). Runs over the shared real PDFs
// (or the files named) and then over the generated documents of bench_documents.h.
// Targets: median time ratio <= 0.8, no file above 1.5; memory within 1.5x.
// Usage: pdf_process_bench [--rounds N] [--real | --generated[=NAME-PART]] [--pdfk PATH] [--pdfk-arg ARG]...
//                          [FILE...]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "bench_files.h"
#include "peer_run.h"

namespace {

// The pdfk that runs: the one built beside this benchmark unless --pdfk names another (an
// earlier build kept for comparison).
std::string pdfk_bin = PDFK_BIN;

struct Tool {
  const char* label;
  std::vector<std::string> (*argv)(const std::string& path, const std::vector<std::string>& extra);
};

const Tool kTools[] = {
    {"pdfk convert",
     [](const std::string& path, const std::vector<std::string>& extra) {
       std::vector<std::string> a{pdfk_bin, "convert", path};
       a.insert(a.end(), extra.begin(), extra.end());
       return a;
     }},
    {"pdftotext -layout",
     [](const std::string& path, const std::vector<std::string>&) {
       return std::vector<std::string>{"pdftotext", "-layout", path, "/dev/null"};
     }},
    {"mutool draw txt",
     [](const std::string& path, const std::vector<std::string>&) {
       return std::vector<std::string>{"mutool", "draw", "-F", "txt", "-o", "/dev/null", path};
     }},
};
constexpr std::size_t kOurs = 0, kPoppler = 1, kMupdf = 2, kToolCount = std::size(kTools);

// One file's figures of each tool: medians over the rounds.
struct FileFigures {
  std::string path;
  double seconds[kToolCount] = {};
  double cpu_seconds[kToolCount] = {};
  long peak_kib[kToolCount] = {};
  bool failed[kToolCount] = {};
};

FileFigures measure(const std::string& path, int rounds, const std::vector<std::string>& extra,
                    bool with_mutool = true) {
  std::vector<PeerRun> runs[kToolCount];
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < kToolCount; ++k) {
      const std::size_t tool = (k + static_cast<std::size_t>(round)) % kToolCount;
      if (tool == kMupdf && !with_mutool) continue;
      runs[tool].push_back(run_peer(kTools[tool].argv(path, extra)));
    }
  FileFigures f{path};
  for (std::size_t t = 0; t < kToolCount; ++t) {
    std::vector<double> s, cpu, peak;
    for (const PeerRun& r : runs[t]) {
      s.push_back(r.seconds);
      cpu.push_back(r.cpu_seconds);
      peak.push_back(static_cast<double>(r.max_rss_kib));
      f.failed[t] = f.failed[t] || !r.ok;
    }
    f.seconds[t] = median_of(s);
    f.cpu_seconds[t] = median_of(cpu);
    f.peak_kib[t] = static_cast<long>(median_of(peak));
  }
  return f;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void print_file(const FileFigures& f) {
  std::printf("  %-40s", std::filesystem::path(f.path).filename().string().c_str());
  for (std::size_t t = 0; t < kToolCount; ++t) {
    if (f.seconds[t] == 0) std::printf(" %22s", "(not run)");
    else std::printf(" %8.3f s %7ld KiB%s", f.seconds[t], f.peak_kib[t], f.failed[t] ? " (failed)" : "");
  }
  std::printf("  time x%.2f memory x%.2f\n", ratio(f.seconds[kOurs], f.seconds[kPoppler]),
              ratio(static_cast<double>(f.peak_kib[kOurs]), static_cast<double>(f.peak_kib[kPoppler])));
}

void print_spread(const char* what, std::vector<double> v, const char* target) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  std::printf("  %s: median %.2f (quartiles %.2f-%.2f, range %.2f-%.2f)%s\n", what, median_of(v), quantile_of(v, 0.25),
              quantile_of(v, 0.75), v.front(), v.back(), target);
}

void print_summary(const char* label, const std::vector<FileFigures>& files) {
  std::printf("%s: %zu files\n", label, files.size());
  std::vector<double> to_poppler, to_mupdf, cpu_to_poppler, memory_to_poppler;
  std::size_t above = 0;
  for (const FileFigures& f : files) {
    to_poppler.push_back(ratio(f.seconds[kOurs], f.seconds[kPoppler]));
    to_mupdf.push_back(ratio(f.seconds[kOurs], f.seconds[kMupdf]));
    cpu_to_poppler.push_back(ratio(f.cpu_seconds[kOurs], f.cpu_seconds[kPoppler]));
    memory_to_poppler.push_back(ratio(static_cast<double>(f.peak_kib[kOurs]), static_cast<double>(f.peak_kib[kPoppler])));
    if (to_poppler.back() > 1.5) ++above;
  }
  for (std::size_t t = 0; t < kToolCount; ++t) {
    double total = 0;
    long peak = 0;
    std::size_t failed = 0;
    for (const FileFigures& f : files) {
      total += f.seconds[t];
      peak = std::max(peak, f.peak_kib[t]);
      failed += f.failed[t] ? 1 : 0;
    }
    std::printf("  %-18s total %8.2f s  own peak at most %8ld KiB  failed %zu\n", kTools[t].label, total, peak, failed);
  }
  print_spread("time ratio to pdftotext", to_poppler, " (target: median <= 0.8, none above 1.5)");
  std::printf("  files above 1.5x pdftotext: %zu\n", above);
  print_spread("time ratio to mutool", to_mupdf, "");
  print_spread("CPU time ratio to pdftotext", cpu_to_poppler, "");
  print_spread("peak memory ratio to pdftotext", memory_to_poppler, " (target <= 1.5)");
}

void print_load(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  // A line as soon as a file is measured, also into a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 3;
  bool real = true, generated = true;
  std::string only;
  std::vector<std::string> extra, named;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--real") generated = false;
    else if (a.starts_with("--generated")) {
      real = false;
      if (a.starts_with("--generated=")) only = a.substr(12);
    } else if (a == "--pdfk-arg" && i + 1 < argc) extra.push_back(argv[++i]);
    else if (a == "--pdfk" && i + 1 < argc) pdfk_bin = argv[++i];
    else named.push_back(a);
  }
  std::printf("pdfk: %s", pdfk_bin.c_str());
  for (const std::string& e : extra) std::printf(" %s", e.c_str());
  std::printf("; %d rounds a file, each tool's median\n", rounds);
  print_load("at start");
  if (real) {
    std::vector<char*> args{argv[0]};
    for (std::string& n : named) args.push_back(n.data());
    const std::vector<std::string> files = bench_pdf_files(static_cast<int>(args.size()), args.data());
    if (files.empty()) std::printf("no PDFs under %s/pdfs (ZENTROVA_SHARED_DATA)\n", ZENTROVA_SHARED_DATA);
    std::vector<FileFigures> figures;
    for (const std::string& path : files) {
      figures.push_back(measure(path, rounds, extra));
      print_file(figures.back());
    }
    if (!figures.empty()) print_summary(named.empty() ? "shared PDFs" : "named PDFs", figures);
    print_load("after the real PDFs");
  }
  if (!generated || !named.empty()) return 0;

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pdf_process_bench_" + std::to_string(::getpid()));
  // Written by a child process, so that this process never holds the large inputs.
  if (const pid_t writer = fork(); writer == 0) {
    bench_documents::write_bench_documents(dir, only);
    _exit(0);
  } else {
    int status = 0;
    waitpid(writer, &status, 0);
  }
  for (const auto& g : bench_documents::generated_documents()) {
    const std::filesystem::path path = dir / g.name;
    if (!std::filesystem::exists(path)) continue;
    // The large documents take long enough that one round a tool says as much.
    print_file(measure(path.string(), std::filesystem::file_size(path) > (8u << 20) ? 1 : rounds, extra, g.with_mutool));
  }
  print_load("at the end");
  std::filesystem::remove_all(dir);
  return 0;
}
