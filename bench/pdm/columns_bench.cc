// All patent columns of a generated full document per second, beside the
// typed read of the same document alone (the peer), and nlohmann-json's DOM
// parse of the text for scale.
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_run.h"
#include "patent_document_model/columns_values.h"
#include "patent_document_model/document_root.h"
#include "patent_document_model/testing/generated_document.h"

using zentrova::bench::runs_per_second;

namespace {

// Measures how many times per second the column values can be collected from a document that is
// already read, for two sizes of generated text. Each size is read once up front to prove that it
// parses, and then four timed loops run on the same text: the read, the collection, the two
// together, and the nlohmann parse.
std::string generated_document(std::size_t bytes) { return pdm::testing::generated_document(bytes); }

}  // namespace

int main() {
  std::printf("%-9s %10s %10s %12s %8s %12s %10s\n", "size", "read/s", "read MB/s", "columns/s", "ratio",
              "read+cols/s", "nlohmann");
  for (std::size_t target : {500'000u, 5'000'000u}) {
    const std::string text = generated_document(target);
    auto doc = pdm::parse_patent_document(text);
    if (!doc) {
      std::fprintf(stderr, "generated document does not read: %s\n", doc.error().display_with_causes().c_str());
      return 1;
    }
    std::size_t sink = 0;
    const double reads = runs_per_second([&] { sink += pdm::parse_patent_document(text)->claims.size(); });
    // Works on the document read above, so no parsing is counted. At 200 reads/s and 500
    // collections/s the ratio column shows 2.50x.
    const double columns = runs_per_second([&] { sink += pdm::collect_column_json(pdm::PATENT_COLUMNS, *doc).size(); });
    const double both = runs_per_second([&] {
      auto d = pdm::parse_patent_document(text);
      sink += pdm::collect_column_json(pdm::PATENT_COLUMNS, *d).size();
    });
    const double nl = runs_per_second([&] { sink += nlohmann::json::parse(text).size(); });
    std::printf("%-9zu %10.1f %10.1f %12.1f %7.2fx %12.1f %9.2fx\n", text.size(), reads,
                reads * static_cast<double>(text.size()) / 1e6, columns, columns / reads, both, reads / nl);
    // Using the sum here keeps the compiler from dropping the timed work as unused.
    if (sink == 42) std::puts("");
  }
  return 0;
}
