// Bytes per second of the typed document read, beside nlohmann-json's and
// simdjson's DOM parse of the same text in the same run; then the heap a long
// list of records holds against its text (alone with --memory).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#ifdef PDM_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "bench_run.h"
#include "patent_document_model/bench_records.h"
#include "patent_document_model/document.h"
#include "patent_document_model/document_root.h"
#include "patent_document_model/testing/generated_document.h"

namespace {

// Times typed reads of generated JSON against general DOM parsers, then measures the heap that a
// long record list occupies. main builds each text, hands it to report with a callback that does
// the typed read, and stops with exit code 1 at the first text that does not read. report turns
// runs per second into bytes per second for each parser, so rows of different sizes can be
// compared. The memory part runs last, or alone when asked for on the command line.
std::string make_document(std::size_t target_bytes) {
  std::string members, figures, states, claims;
  std::size_t n = 0;
  auto size = [&] { return members.size() + figures.size() + states.size() + claims.size(); };
  // The size is tested before each round and leaves out the outer object, so the finished text
  // ends somewhat above the target.
  while (size() < target_bytes) {
    // Commas go before every element but the first, which leaves no trailing comma in the arrays.
    if (n) {
      members += ',';
      figures += ',';
      states += ',';
      claims += ',';
    }
    members += fmt::format(
        R"({{"publication_number":"EP{0}A1","country":"EP","kind":"A1","status":"In-force",)"
        R"("is_representative":false,"application_number":"EP{0}"}})",
        3000000 + n);
    figures += fmt::format(
        R"({{"id":"f{0:04}","file":"imgf{0:04}.tif","num":"{0}","width":{1},"height":{2}.0,"kind":"drawing",)"
        R"("format":"tif","orientation":"portrait","page":{0},"is_representative":{3}}})",
        n, 1200 + n % 97, 1700 + n % 13, n % 7 == 0 ? "true" : "false");
    // The two letters count like digits in base 26: n = 0 gives AA, n = 1 gives BA and n = 27
    // gives BB. Months stay within 01 to 09 and days within 10 to 19, so every date is valid.
    states += fmt::format(R"({{"country":"{}{}","status":"Designated","date":"2021-0{}-1{}"}})",
                          static_cast<char>('A' + n % 26), static_cast<char>('A' + n / 26 % 26), 1 + n % 9, n % 10);
    claims += fmt::format(
        R"("{}. A method for processing a signal, comprising receiving a frame, \"filtering\" it with a )"
        R"(kernel of size {} and storing the result in a memory.")",
        n + 1, n % 11);
    ++n;
  }
  return fmt::format(
      R"({{"publication_number":"EP3000000A1","country":"EP","kind":"A1","status":"In-force",)"
      R"("publication_date":"2021-06-02","language":"en","title":"Signal processing",)"
      R"("abstract":"A method of filtering frames.","claims":[{}],"family":[{}],"figures":[{}],"designated_states":[{}]}})",
      claims, members, figures, states);
}

template <class F>
double bytes_per_second(const std::string& text, F&& parse) {
  return static_cast<double>(text.size()) * zentrova::bench::runs_per_second(parse);
}

// One row: our typed read of `text` beside the two DOM parses.
template <class Read>
bool report(const char* label, const std::string& text, Read&& read) {
  // One untimed read first: the callbacks return 0 on failure and a list size plus one on success,
  // so a document with an empty list still counts as read.
  if (!read()) {
    std::fprintf(stderr, "%s document does not read\n", label);
    return false;
  }
  std::size_t sink = 0;
  const double ours = bytes_per_second(text, [&] { sink += read(); });
  const double nl = bytes_per_second(text, [&] {
    auto j = nlohmann::json::parse(text);
    sink += j.size();
  });
  // Stays 0 when simdjson is not compiled in, and the row then prints 0 for its speed and ratio.
  double sj = 0;
#ifdef PDM_BENCH_SIMDJSON
  simdjson::dom::parser parser;
  // simdjson reads past the end of its input and needs padding there. The padded copy is made
  // once, outside the timed loop, and the parser is reused so that its buffers carry over between
  // runs.
  simdjson::padded_string padded(text);
  sj = bytes_per_second(text, [&] {
    auto doc = parser.parse(padded);
    sink += doc.error() == simdjson::SUCCESS;
  });
#endif
  std::printf("%-8s %-9zu %12.1f %12.1f %7.2fx %12.1f %7.2fx\n", label, text.size(), ours / 1e6, nl / 1e6,
              ours / nl, sj / 1e6, sj > 0 ? ours / sj : 0.0);
  if (sink == 42) std::puts("");
  return true;
}

std::string full_document(std::size_t bytes) { return pdm::testing::generated_document(bytes); }

// Heap bytes held by a million legal events with only their required members,
// against the text they were read from: what a long list costs per record.
bool report_legal_event_memory() {
  constexpr std::size_t kEvents = 1'000'000;
  std::string text = "[";
  for (std::size_t n = 0; n < kEvents; ++n) {
    if (n) text += ',';
    text += fmt::format(R"({{"sequence_number":{},"providing_office":"EP","date":"2021-0{}-1{}","code":"EPIDOS{}"}})",
                        n + 1, 1 + n % 9, n % 10, n % 1000);
  }
  text += ']';
  // Large blocks are mapped, small ones come from the arena: count both.
  auto in_use = [] {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  // The text is complete by now, so its buffer is in both readings and cancels out of the
  // difference. The events must still be alive at the second reading, or their memory would
  // already have been given back.
  const std::size_t before = in_use();
  auto events = pdm::read_document<std::vector<pdm::LegalEvent>>(text);
  const std::size_t after = in_use();
  if (!events || events->size() != kEvents) {
    std::fprintf(stderr, "legal events do not read\n");
    return false;
  }
  // A list holding 160 MB read from 80 MB of text would print as 2.0x.
  const double held = static_cast<double>(after - before);
  std::printf("legal events: %zu, text %.1f MB, held %.1f MB (%.1fx the text), sizeof(LegalEvent) %zu\n", kEvents,
              static_cast<double>(text.size()) / 1e6, held / 1e6, held / static_cast<double>(text.size()),
              sizeof(pdm::LegalEvent));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--memory") return report_legal_event_memory() ? 0 : 1;
  std::printf("%-8s %-9s %12s %12s %8s %12s %8s\n", "document", "size", "pdm MB/s", "nlohmann", "ratio", "simdjson",
              "ratio");
  for (std::size_t target : {10'000u, 500'000u, 5'000'000u}) {
    const std::string text = make_document(target);
    const bool ok = report("shaped", text, [&]() -> std::size_t {
      auto d = pdm::read_document<pdm::bench::BenchDocument>(text);
      // The added one keeps a successful read apart from the 0 that reports failure.
      return d ? d->figures.size() + 1 : 0;
    });
    if (!ok) return 1;
  }
  for (std::size_t target : {500'000u, 5'000'000u}) {
    const std::string text = full_document(target);
    const bool ok = report("full", text, [&]() -> std::size_t {
      auto d = pdm::parse_patent_document(text);
      return d ? d->claims.size() + 1 : 0;
    });
    if (!ok) return 1;
  }
  return report_legal_event_memory() ? 0 : 1;
}
