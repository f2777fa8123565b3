// A manifest sync beside what it competes with: 40 columns of 8 MiB from a
// stand-in server that waits 20 ms before each answer, beside
// `xargs -P 4 curl` over the same addresses; and a sync of 200 columns the
// generation records already, beside the status read of that generation.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../pdf/peer_run.h"
#include "columnar/cache_files.h"
#include "commands/columnar/column_commands.h"
#include "http_stub.h"

using namespace zentrova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace col = zentrova::columnar;

namespace {

// 8 MiB of random bytes stored without compression: a valid zlib stream of
// the full size, as a column of that size would arrive.
std::string column_body(std::size_t size) {
  std::mt19937 rng(7);
  // The 1,024 bytes held back make room for the framing. A stored block carries at most 65,535
  // bytes behind a header of about five, so 8 MiB needs some 128 blocks and 640 extra bytes, and
  // the stream ends just under the size asked for. A size below 1,024 would wrap around.
  std::string raw(size - 1024, '\0');
  for (auto& c : raw) c = static_cast<char>(rng());
  // `out_size` goes in as the room in the buffer and comes back as the length written, which the
  // resize then trims to.
  uLongf out_size = compressBound(raw.size());
  std::string out(out_size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &out_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 0);
  out.resize(out_size);
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int parallel_download(const fs::path& root) {
  constexpr int kColumns = 40;
  const std::string body = column_body(8u << 20);
  // The handler refers to these chunks, so they are declared before the server and outlive it.
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < body.size(); at += 1 << 20) chunks.push_back(body.substr(at, 1 << 20));
  test::HttpStub stub([&](const test::StubRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the store's latency
    return test::StubAnswer{200, {{"ETag", "\"bench\""}}, chunks};
  });
  std::vector<col::ManifestEntry> entries;
  const auto urls = root / "urls.txt";
  {
    // The inner block closes the list, and so flushes it, before xargs reads it.
    std::ofstream list(urls);
    for (int i = 0; i < kColumns; ++i) {
      std::string attribute = i == 0 ? "index" : fmt::format("c{}", i);
      entries.push_back({attribute, "k/" + attribute, stub.base() + "/" + attribute});
      list << stub.base() << "/" << attribute << "\n";
    }
  }
  col::ColumnarState state(root / "cache");
  double ours = 1e9, theirs = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    // The run number serves as the version, so each run syncs a new generation and has all 40
    // columns to download. The count checked below confirms it.
    auto r = commands::columnar::sync_manifest(state, "db", run, entries, {}, {});
    ours = std::min(ours, seconds_since(start));
    if (!r || r->fetched != kColumns) {
      fmt::print("sync: {}\n", r ? fmt::format("{} of {} fetched", r->fetched, kColumns) : r.error().display());
      return 1;
    }
    // Each generation holds about 320 MiB, so it is dropped before the next run, outside the time
    // measured.
    fs::remove_all(col::generation_dir(state.root(), "db", run));
    // One curl is started per address, at most four at once. The 40 addresses take about ten
    // rounds, so the peer spends at least 200 ms waiting for answers.
    const auto peer = run_peer({"xargs", "-P", "4", "-n", "1", "curl", "-s", "-o", "/dev/null"}, urls.string());
    if (!peer.ok) {
      fmt::print("xargs -P 4 curl: failed (is curl installed?)\n");
      return 1;
    }
    theirs = std::min(theirs, peer.seconds);
  }
  fmt::print("sync of {} columns of 8 MiB, 20 ms before each answer, best of 3: ours {:.1f} ms, xargs -P 4 curl "
             "{:.1f} ms, ratio {:.2f} (target <= 1.2)\n",
             kColumns, ours * 1e3, theirs * 1e3, ours / theirs);
  return 0;
}

int recorded_sync(const fs::path& root) {
  constexpr int kColumns = 200;
  col::ColumnarState state(root / "recorded");
  col::GenerationMeta meta;
  // The same version 1 must appear in the directory and in the sync call below, or the sync would
  // look at a generation without this record.
  meta.export_version = 1;
  std::vector<col::ManifestEntry> entries;
  for (int i = 0; i < kColumns; ++i) {
    std::string attribute = i == 0 ? "index" : fmt::format("column_{}", i);
    meta.attributes[attribute] = {"k/" + attribute, "\"tag\"", 1, 1000, false};
    // Never asked for: every column is recorded.
    entries.push_back({attribute, "k/" + attribute, "http://127.0.0.1:1/" + attribute});
  }
  const auto dir = col::generation_dir(state.root(), "db", 1);
  // The record has to be in place before the first sync. No column files are written beside it
  // here.
  if (!col::write_generation_meta(dir, meta)) return 1;
  double ours = 1e9, status = 1e9;
  for (int run = 0; run < 30; ++run) {
    auto start = Clock::now();
    auto r = commands::columnar::sync_manifest(state, "db", 1, entries, {}, {});
    ours = std::min(ours, seconds_since(start));
    // Unlike the download runs, all 30 use the same generation. A column the sync did not take
    // from the record would leave the count below 200 and fail the run.
    if (!r || r->from_cache != kColumns) {
      fmt::print("recorded sync: {}\n", r ? "columns were not all from the cache" : r.error().display());
      return 1;
    }
    // The clock starts again, so the sync and its check are not charged to the status read.
    start = Clock::now();
    auto s = col::columnar_status(state.root(), "db");
    status = std::min(status, seconds_since(start));
    if (!s) return 1;
  }
  fmt::print("sync of {} recorded columns, best of 30: ours {:.2f} ms, columnar_status {:.2f} ms, ratio {:.2f} "
             "(target <= 3)\n",
             kColumns, ours * 1e3, status * 1e3, ours / status);
  return 0;
}

}  // namespace

int main() {
  const auto root = fs::temp_directory_path() / fmt::format("zentrova-bench-sync-{}", ::getpid());
  // The root must exist first, because the address list is opened directly inside it.
  fs::create_directories(root);
  int rc = parallel_download(root);
  if (rc == 0) rc = recorded_sync(root);
  // Both parts have returned by now, so their servers and cache states are gone before the files
  // are removed.
  fs::remove_all(root);
  return rc;
}
