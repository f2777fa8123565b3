// Decompress-and-serve throughput of the embedded asset table, beside the
// brotli command-line tool decompressing the very same streams.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/assets.h"

namespace zentrova::shell {
// Times looking up and decompressing every embedded asset over a number of rounds, then has the
// brotli tool decompress the same streams from temporary files for as many rounds. Both times are
// set against the same uncompressed byte count, so the two speeds compare directly.
const AssetTable& frontend_assets();
}

int main() {
  using clock = std::chrono::steady_clock;
  const auto& table = zentrova::shell::frontend_assets();
  std::size_t total = 0;
  for (const auto& e : table.entries()) total += e.size;
  constexpr int rounds = 20;

  auto t0 = clock::now();
  std::size_t served = 0;
  for (int r = 0; r < rounds; ++r)
    for (const auto& e : table.entries()) {
      auto a = zentrova::shell::resolve_asset(table, e.key);
      auto bytes = zentrova::shell::decompress(*a->entry);
      served += bytes->size();
    }
  double ours = std::chrono::duration<double>(clock::now() - t0).count();

  // The peer: `brotli -d` over one file holding the same compressed streams.
  auto dir = std::filesystem::temp_directory_path() / "zentrova-assets-bench";
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  int i = 0;
  for (const auto& e : table.entries()) {
    auto path = dir / fmt::format("{}.br", i++);
    // The temporary stream closes at the end of this statement, so the file is completely written
    // before brotli opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(e.data), static_cast<long>(e.length));
    files.push_back(path.string());
  }
  std::string cmd = "for f in";
  for (const auto& f : files) cmd += " " + f;
  // The loop starts one brotli process per file, and the first failure ends the shell with status
  // 1, which std::system reports as non-zero.
  cmd += "; do brotli -d -c \"$f\" || exit 1; done > /dev/null";
  auto t1 = clock::now();
  for (int r = 0; r < rounds; ++r)
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "brotli -d failed\n");
      return 1;
    }
  double peer = std::chrono::duration<double>(clock::now() - t1).count();
  std::filesystem::remove_all(dir);

  double mb = static_cast<double>(total) * rounds / 1e6;
  fmt::print("asset serving: {} entries, {:.1f} MB uncompressed per round, {} rounds\n", table.entries().size(),
             total / 1e6, rounds);
  fmt::print("  ours      {:8.1f} MB/s\n  brotli -d {:8.1f} MB/s (includes process start)\n", mb / ours, mb / peer);
  // This divides seconds by seconds, so a lower value is better: 0.5 means that half of brotli's
  // time was needed.
  fmt::print("  ratio ours/brotli time: {:.2f} (target <= 2.0)\n", ours / peer);
  (void)served;
  return 0;
}
