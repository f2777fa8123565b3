#pragma once
// A realistic full document of about `bytes` bytes, written by the document
// generator script; for tests and benchmarks, whose targets define
// PDM_PYTHON and PDM_DOCUMENT_GENERATOR. Empty when the script cannot run.
#include <cstddef>
#include <cstdio>
#include <string>

namespace pdm::testing {

inline std::string generated_document(std::size_t bytes) {
  const std::string command = std::string(PDM_PYTHON) + " " + PDM_DOCUMENT_GENERATOR + " --bytes " + std::to_string(bytes);
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[1 << 16];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

}  // namespace pdm::testing
