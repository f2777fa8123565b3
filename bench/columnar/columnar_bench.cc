// The columnar cache's two heavy steps beside the programs a user would reach
// for: the zlib check of a 200 MB column beside `zlib-flate -uncompress`
// (qpdf) into /dev/null, and a 256 MiB column download from the stand-in
// server with progress reports on beside `curl -o /dev/null`.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../pdf/peer_run.h"
#include "columnar/fetch.h"
#include "columnar/sync_records.h"
#include "http_stub.h"

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

// A column's text: one JSON value per line, words and numbers as a corpus
// column holds them, so that it compresses as real columns do.
std::string column_text(std::size_t size) {
  static const char* words[] = {"method", "device", "layer", "signal", "wireless", "composition", "polymer",
                                "battery", "electrode", "vehicle", "sensor", "control", "image", "network"};
  std::mt19937 rng(42);
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    out += fmt::format("\"EP{}A1 {} {} {} {}\"\n", 1000000 + rng() % 9000000, words[rng() % 14], words[rng() % 14],
                       words[rng() % 14], rng() % 100000);
  }
  out.resize(size);
  return out;
}

std::string deflate(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
            level);
  out.resize(size);
  return out;
}

int zlib_check() {
  constexpr std::size_t kColumn = 200'000'000;
  const std::string bytes = deflate(column_text(kColumn));
  const auto file = std::filesystem::temp_directory_path() / fmt::format("zentrova-bench-column-{}", ::getpid());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const bool valid = columnar::zlib_stream_is_valid(bytes);
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    if (!valid) {
      fmt::print("zlib check: the column was refused\n");
      std::filesystem::remove(file);
      return 1;
    }
    const auto run = run_peer({"zlib-flate", "-uncompress"}, file.string());
    if (!run.ok) {
      fmt::print("zlib-flate: failed (is qpdf installed?)\n");
      std::filesystem::remove(file);
      return 1;
    }
    theirs = std::min(theirs, run.seconds);
  }
  std::filesystem::remove(file);
  fmt::print("zlib check of a {} MB column ({} MB compressed), best of 3: ours {:.1f} ms, zlib-flate -uncompress "
             "{:.1f} ms, ratio {:.2f} (target <= 1.2)\n",
             kColumn / 1'000'000, bytes.size() / 1'000'000, ours * 1e3, theirs * 1e3, ours / theirs);
  return 0;
}

int download() {
  // The download checks the stream as it comes: a column stored without
  // compression keeps the body at 256 MiB.
  const std::string body = deflate(column_text(256u << 20), Z_NO_COMPRESSION);
  const std::size_t kBody = body.size();
  std::vector<std::string> chunks;
  for (std::size_t sent = 0; sent < kBody; sent += 1 << 20) chunks.push_back(body.substr(sent, 1 << 20));
  // Timed from when the server starts answering, after it has copied its chunks.
  std::atomic<Clock::rep> answered{0};
  test::HttpStub stub([&](const test::StubRequest&) {
    test::StubAnswer a{200, {{"ETag", "\"bench\""}}, chunks};
    answered = Clock::now().time_since_epoch().count();
    return a;
  });
  auto answered_at = [&] { return Clock::time_point(Clock::duration(answered.load())); };
  base::HttpOptions client;
  client.max_redirects = 10;
  client.connect_timeout = std::chrono::seconds(30);
  client.stall_limit = std::chrono::seconds(60);

  double ours = 1e9, theirs = 1e9, discarded = 1e9, first = 0;
  for (int i = 0; i < 3; ++i) {
    // The same transfer with every chunk dropped: what holding the body costs.
    base::HttpRequest request;
    request.url = stub.base() + "/column";
    base::HttpHandlers drop;
    drop.on_chunk = [](std::string_view) { return true; };
    if (!base::http_perform(request, client, drop)) {
      fmt::print("download: the discarding transfer failed\n");
      return 1;
    }
    discarded = std::min(discarded, std::chrono::duration<double>(Clock::now() - answered_at()).count());
    std::uint64_t records = 0;
    columnar::ProgressReporter progress("title", [&](const columnar::Json&) {
      ++records;
      return true;
    });
    auto r = columnar::fetch_column(client, stub.base() + "/column", "title", std::nullopt,
                                    [&](std::uint64_t f, std::optional<std::uint64_t> t) { progress(f, t); });
    const auto done = Clock::now();
    if (!r || r->bytes.size() != kBody) {
      fmt::print("download: {}\n", r ? fmt::format("{} bytes of {}", r->bytes.size(), kBody) : r.error().display());
      return 1;
    }
    const double took = std::chrono::duration<double>(done - answered_at()).count();
    if (i == 0) first = took;
    ours = std::min(ours, took);
    // Each record may come a chunk past its step, so there can be fewer than the steps.
    if (records == 0 || records > kBody / columnar::ProgressReporter::kStep) {
      fmt::print("download: {} progress records\n", records);
      return 1;
    }
    const auto run = run_peer({"curl", "-s", "-o", "/dev/null", stub.base() + "/column"});
    const auto ended = Clock::now();
    if (!run.ok) {
      fmt::print("curl: the transfer failed\n");
      return 1;
    }
    theirs = std::min(theirs, std::chrono::duration<double>(ended - answered_at()).count());
  }
  fmt::print("256 MiB column download with progress, best of 3: ours {:.1f} ms ({:.0f} MB/s), curl -o /dev/null "
             "{:.1f} ms ({:.0f} MB/s), ratio {:.2f} (target <= 1.3)\n",
             ours * 1e3, kBody / 1e6 / ours, theirs * 1e3, kBody / 1e6 / theirs, ours / theirs);
  fmt::print("  the first download of the process (fresh memory, which curl -o /dev/null never touches): {:.1f} ms, "
             "ratio {:.2f}; the same transfer with the body dropped: {:.1f} ms, ratio {:.2f}\n",
             first * 1e3, first / theirs, discarded * 1e3, discarded / theirs);
  return 0;
}

}  // namespace

int main() {
  if (int rc = zlib_check(); rc != 0) return rc;
  return download();
}
