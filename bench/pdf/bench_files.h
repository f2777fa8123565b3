#pragma once
// The PDFs a benchmark runs over: the ones named on the command line, or else
// every .pdf under the shared test data, in name order.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> bench_pdf_files(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    const std::filesystem::path dir = std::filesystem::path(ZENTROVA_SHARED_DATA) / "pdfs";
    if (std::filesystem::exists(dir))
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}
