// The local column builds beside their own inner steps and a peer:
//  - the patent build of 5,000 generated documents beside reading and
//    parsing the same files alone (target: the build adds at most 30%);
//  - the compression of the same column texts beside `gzip -6` (target
//    within 1.3x);
//  - the record build of 100,000 paper records beside compressing the same
//    column texts alone (target: the build adds at most 30%).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../pdf/peer_run.h"
#include "base/read_file.h"
#include "columnar/columnar_state.h"
#include "columnar/local_build.h"
#include "commands/store/rebuild_commands.h"
#include "patent_document_model/document_root.h"
#include "patent_document_model/testing/generated_document.h"
#include "store/exporter/exporter.h"
#include "store/localdb/columns.h"

using namespace zentrova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// This counts only the calling thread, so work that a measured step hands to other threads does
// not show in it.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Wall time, or with ZENTROVA_BENCH_CPU set the thread's processor time
// (steadier on a busy machine; it leaves out waiting on the disk).
double best_of(int runs, const std::function<void()>& work) {
  // The variable is read once, on the first call, so every measurement in the process uses the
  // same clock. Only its presence counts: an empty value switches to processor time too.
  static const bool cpu = std::getenv("ZENTROVA_BENCH_CPU") != nullptr;
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const double cpu_start = thread_seconds();
    work();
    // The fastest run is kept because other load on the machine can only add time. The start value
    // of 1e9 seconds loses to any real run, and comes back unchanged if `runs` is 0.
    best = std::min(best, cpu ? thread_seconds() - cpu_start
                              : std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Documents of a few sizes, each stored under many numbers.
std::vector<std::string> write_documents(const fs::path& folder, std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t bytes : {8'000, 20'000, 40'000, 80'000, 160'000}) {
    auto text = pdm::testing::generated_document(bytes);
    // A text that is empty or does not parse is left out here, since the timed parse in main
    // aborts on the first document that fails. Fewer than five sizes may therefore remain.
    if (!text.empty() && pdm::parse_patent_document(text)) texts.push_back(std::move(text));
  }
  std::vector<std::string> pubs;
  // Returning early keeps the modulo below from dividing by zero. The caller takes the empty list
  // as a failed generator.
  if (texts.empty()) return pubs;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    pubs.push_back(fmt::format("EP{}A1", 1000000 + i));
    // The texts are dealt out in turn: with all five present, document 7 gets text 7 % 5 = 2, the
    // one asked for at 40,000 bytes. The stream is a temporary, so each file is flushed and closed
    // before the next is opened.
    std::ofstream(folder / (pubs.back() + ".json"), std::ios::binary) << texts[i % texts.size()];
  }
  return pubs;
}

std::vector<columnar::LocalRecord> paper_records(std::size_t count) {
  static const char* words[] = {"graphene", "battery", "electrode", "polymer", "catalyst", "membrane",
                                "sensor", "lattice", "spectra", "quantum", "thermal", "coating"};
  // With a fixed seed the generator gives the same sequence of numbers in every run of the
  // program.
  std::mt19937 rng(7);
  auto phrase = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[rng() % 12];
    return s;
  };
  std::vector<columnar::LocalRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The date pattern yields years 2000 to 2024, months 01 to 09 and days 10 to 19, so it is a
    // real calendar date whatever is drawn: 7, 1 + 3 and 4 give 2007-04-14. The publication year
    // is a separate draw and need not agree with it.
    columnar::Json doc = {
        {"title", phrase(8)},
        {"abstract", phrase(60)},
        {"authors", {phrase(2), phrase(2), phrase(2)}},
        {"venue", phrase(3)},
        {"publication_date", fmt::format("20{:02}-0{}-1{}", rng() % 25, 1 + rng() % 9, rng() % 10)},
        {"publication_year", 2000 + rng() % 25},
        {"cited_by_count", rng() % 500},
        {"is_oa", rng() % 2 == 0},
        {"doi", fmt::format("10.{}/{}", 1000 + rng() % 9000, rng())},
        {"topics", {{{"id", rng() % 100}, {"name", phrase(2)}}}},
        {"keywords", {phrase(1), phrase(1)}},
        {"fwci", (rng() % 1000) / 100.0},
    };
    records.emplace_back(fmt::format("W{}", 100000000 + i), std::move(doc));
  }
  return records;
}

// The column texts of a record build, made the way the build makes them.
std::vector<std::string> record_column_texts(const std::vector<columnar::LocalRecord>& records) {
  std::vector<std::string> texts;
  for (const auto& spec : pdm::PAPER_COLUMNS) {
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // The newline goes before each record but the first, whether or not the field was found, so
      // n records give n - 1 separators and line i belongs to record i in every column.
      if (i) out += '\n';
      const auto& doc = *records[i].second;
      auto it = doc.find(spec.name);
      pdm::append_column_json_text(spec.kind, it == doc.end() ? nullptr : &*it, out);
    }
    texts.push_back(std::move(out));
  }
  return texts;
}

}  // namespace

// The patent part and the record part both run even if the first one fails. The failure is kept in
// `status`, so that the folder holding all the files is still removed at the end.
int main() {
  const fs::path tmp = fs::temp_directory_path() / fmt::format("zentrova-bench-local-{}", ::getpid());
  const fs::path patents = tmp / "patents";
  columnar::ColumnarState state(tmp / "columnar");
  int status = 0;

  const auto pubs = write_documents(patents, 5000);
  if (pubs.empty()) {
    fmt::print("patent build: the document generator gave no documents\n");
    status = 1;
  } else {
    std::uint64_t bytes = 0;
    for (const auto& p : pubs) bytes += fs::file_size(patents / (p + ".json"));
    const double parse = best_of(3, [&] {
      for (const auto& p : pubs) {
        auto text = base::read_whole_file(patents / (p + ".json"));
        // A failed read or parse ends the program, because a run that stopped early would
        // otherwise be kept as the fastest.
        if (!text || !pdm::parse_patent_document(*text)) std::abort();
      }
    });
    // The version rises before each run, to 1, 2 and 3, so each build writes a version of its own
    // instead of one an earlier run already wrote.
    std::int64_t version = 0;
    const double build = best_of(3, [&] {
      if (!store::write_local_patent_columns(state, "db", pubs, patents, ++version)) std::abort();
    });
    fmt::print("patent build of {} documents ({} MB), best of 3: build {:.0f} ms, parse alone {:.0f} ms, "
               "ratio {:.2f} (target <= 1.3)\n",
               pubs.size(), bytes / 1'000'000, build * 1e3, parse * 1e3, build / parse);

    // The same column texts, compressed by us and by gzip -6.
    std::vector<store::ExportRow> rows;
    for (const auto& p : pubs) rows.push_back(store::export_patent_row(patents, store::kIndexColumnNames, p));
    std::string all;
    std::vector<std::string> texts;
    // The rows are turned into one text per column. `texts` keeps them apart for our compressor,
    // while `all` holds the same bytes end to end as the single input for gzip.
    for (std::size_t c = 0; c < store::kIndexColumnNames.size(); ++c) {
      texts.push_back(columnar::join_lines(store::column_of_rows(rows, c)));
      all += texts.back();
    }
    const fs::path file = tmp / "columns.txt";
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before gzip reads it.
    std::ofstream(file, std::ios::binary) << all;
    const double ours = best_of(3, [&] {
      for (const auto& t : texts)
        if (!columnar::deflate_bytes(t)) std::abort();
    });
    double theirs = 1e9;
    for (int i = 0; i < 3; ++i) {
      auto run = run_peer({"gzip", "-6", "-c"}, file.string());
      if (!run.ok) {
        fmt::print("gzip: failed\n");
        // This does not return, so the record build below still runs and the folder is still
        // removed.
        status = 1;
        break;
      }
      theirs = std::min(theirs, run.seconds);
    }
    fmt::print("compression of the patent column texts ({} MB), best of 3: ours {:.0f} ms, gzip -6 {:.0f} ms, "
               "ratio {:.2f} (target <= 1.3)\n",
               all.size() / 1'000'000, ours * 1e3, theirs * 1e3, ours / theirs);
  }

  const auto records = paper_records(100'000);
  std::vector<std::string> texts;
  // One run is enough, as its purpose is to fill `texts` for the compression below. Its time is
  // printed but does not enter the ratio.
  const double make = best_of(1, [&] { texts = record_column_texts(records); });
  std::size_t text_bytes = 0;
  for (const auto& t : texts) text_bytes += t.size();
  const double compress = best_of(3, [&] {
    for (const auto& t : texts)
      if (!columnar::deflate_bytes(t)) std::abort();
  });
  std::int64_t version = 0;
  const double build = best_of(3, [&] {
    // The braces are evaluated anew in each run, so here too every build gets the next version.
    if (!columnar::build_local_record_columns({state.root(), "db_paper", ++version, &state.generations()}, records,
                                              pdm::PAPER_COLUMNS))
      std::abort();
  });
  fmt::print("record build of {} paper records ({} MB of column text, made in {:.0f} ms), best of 3: build {:.0f} ms, "
             "compression alone {:.0f} ms, ratio {:.2f} (target <= 1.3)\n",
             records.size(), text_bytes / 1'000'000, make * 1e3, build * 1e3, compress * 1e3, build / compress);

  std::error_code ec;
  // The overload with an error code does not throw, so a failed removal leaves the exit status as
  // it is.
  fs::remove_all(tmp, ec);
  return status;
}
