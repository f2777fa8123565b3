// Writes the whole-process benchmark's generated documents to a folder, for profiling one of
// them by hand. Usage: pdf_make_bench_documents DIR [NAME-PART]
#include <cstdio>
#include <string>

#include "bench_documents.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pdf_make_bench_documents DIR [NAME-PART]\n");
    return 2;
  }
  for (const std::string& path : bench_documents::write_bench_documents(argv[1], argc == 3 ? argv[2] : ""))
    std::printf("%s\n", path.c_str());
  return 0;
}
