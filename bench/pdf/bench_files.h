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

// The PDFs of one folder of the shared test data, in name order; empty when it is absent.
inline std::vector<std::string> shared_test_pdfs(const std::string& folder) {
  std::vector<std::string> files;
  const std::filesystem::path dir = std::filesystem::path(ZENTROVA_SHARED_DATA) / "pdfs" / folder;
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".pdf") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}
