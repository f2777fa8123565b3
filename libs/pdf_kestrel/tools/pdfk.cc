// pdfk: developer tool over the pdf_kestrel library.
//   pdfk convert FILE [--pages 1,3] [--threads N] [--log debug|trace]
//                                     prints the document result as JSON; pages are read and
//                                     converted on N threads (default: the cores available);
//                                     the stages' log at the given level on standard error
//   pdfk probe STAGE FIXTURE.json [--log debug|trace] [--svg FILE]
//                                     runs one layout stage over a fixture (probe.cc):
//                                     lines, columns, layout or furniture
//   pdfk probe pagebox FILE.pdf       prints the effective box of each page
//   pdfk dump FILE [--pages 2,3]      writes a probe fixture from the extracted pages
// Page numbers are one-based, as the application sends them (0 stays 0).

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "json_output.h"
#include "pdf_kestrel/lib.h"
#include "probe.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: pdfk convert FILE [--pages 1,3] [--threads N] [--log debug|trace] | pdfk probe STAGE FIXTURE.json\n");
  return 2;
}

std::optional<std::vector<std::uint32_t>> parse_pages(const std::string& list) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string part = list.substr(start, end - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 10) return std::nullopt;
    const unsigned long long n = std::stoull(part);
    if (n > 0xFFFFFFFFull) return std::nullopt;
    out.push_back(n == 0 ? 0 : static_cast<std::uint32_t>(n - 1));
    start = end + 1;
  }
  return out;
}

// The most threads --threads takes: past the cores of any machine it would only cost memory.
constexpr unsigned kMaxThreads = 256;

// A thread count: a whole number from 1 to kMaxThreads, digits only.
std::optional<unsigned> parse_threads(const std::string& text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long n = std::stoul(text);
  if (n < 1 || n > kMaxThreads) return std::nullopt;
  return static_cast<unsigned>(n);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries only the JSON result; warnings and debug lines go to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("pdfk"));
  if (argc >= 2 && std::string(argv[1]) == "probe") return pdfk::run_probe(argc, argv);
  if (argc < 3 || (std::string(argv[1]) != "convert" && std::string(argv[1]) != "dump")) return usage();
  const bool dump = std::string(argv[1]) == "dump";
  const std::string path = argv[2];
  std::optional<std::vector<std::uint32_t>> pages;
  pdf_kestrel::ConvertOptions options;
  options.process_ends_after = true;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--pages" && i + 1 < argc) {
      pages = parse_pages(argv[++i]);
      if (!pages) {
        std::fprintf(stderr, "pdfk: --pages takes page numbers separated by commas\n");
        return 2;
      }
    } else if (std::string(argv[i]) == "--log" && i + 1 < argc) {
      // The stages' loggers take the default logger's level when they are first made.
      spdlog::set_level(spdlog::level::from_str(argv[++i]));
    } else if (std::string(argv[i]) == "--threads" && !dump) {
      const std::optional<unsigned> threads = i + 1 < argc ? parse_threads(argv[++i]) : std::nullopt;
      if (!threads) {
        std::fprintf(stderr, "pdfk: --threads takes a whole number of threads from 1 to %u\n", kMaxThreads);
        return 2;
      }
      options.threads = *threads;
    } else {
      return usage();
    }
  }
  if (dump) return pdfk::run_dump(path, pages);
  // Read from the file, not from a buffer of ours: a file that needs no repair is not held in
  // memory while its pages are read.
  auto result = pdf_kestrel::pdf_file_to_markdown(path, pages, options);
  if (!result && result.error().kind == pdf_kestrel::PdfErrorKind::Io) {
    std::fprintf(stderr, "pdfk: cannot read %s\n", path.c_str());
    return 1;
  }
  if (!result) {
    std::fprintf(stderr, "pdf-kestrel: %s\n", result.error().display().c_str());
    return 1;
  }
  // Written straight to standard output from the result: a long page's text is neither held a
  // second time nor read through a JSON value.
  pdfk::write_document_json(std::cout, *result);
  return 0;
}
