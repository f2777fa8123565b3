// A mutation driver for the fuzz target where libFuzzer is not at hand (g++,
// or a clang whose C++ library lacks <expected>): it edits the seed texts at
// random (bit flips, JSON punctuation, deletions, cut-offs, splices of other
// seeds) and runs each input through LLVMFuzzerTestOneInput. Built with the
// sanitizers, a fault stops it with their report; with CRASH_FILE set, each
// input is written there first so the last one can be replayed.
//   pdm_read_fuzz_driver RUNS|SECONDSs SEED_DIR...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

void mutate(Bytes& input, const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
  static constexpr char kTokens[] = "{}[]:,\"\\u0123456789.eE-+ntfa\x7f\xc3\xa9\xff\xed";
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = input.empty() ? 0 : rng() % input.size();
    const auto pos = input.begin() + static_cast<std::ptrdiff_t>(at);
    switch (rng() % 5) {
      case 0:
        if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1: input.insert(pos, static_cast<std::uint8_t>(kTokens[rng() % (sizeof kTokens - 1)])); break;
      case 2: input.erase(pos, pos + static_cast<std::ptrdiff_t>(std::min<std::size_t>(input.size() - at, 1 + rng() % 32))); break;
      case 3: input.resize(at); break;
      default: {
        const Bytes& other = seeds[rng() % seeds.size()];
        if (other.empty()) break;
        const std::size_t from = rng() % other.size();
        const std::size_t len = std::min<std::size_t>(other.size() - from, 1 + rng() % 512);
        input.insert(pos, other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + len));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS|SECONDSs SEED_DIR...\n", argv[0]);
    return 2;
  }
  const std::string budget = argv[1];
  const bool timed = !budget.empty() && budget.back() == 's';
  const double limit = std::atof(budget.c_str());
  std::vector<Bytes> seeds;
  for (int a = 2; a < argc; ++a) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[a])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.push_back({'{', '}'});
  const char* crash_file = std::getenv("CRASH_FILE");
  std::mt19937_64 rng(20261215);
  const auto start = std::chrono::steady_clock::now();
  std::size_t runs = 0;
  auto more = [&] {
    if (!timed) return static_cast<double>(runs) < limit;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < limit;
  };
  for (const Bytes& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  while (more()) {
    Bytes input = seeds[rng() % seeds.size()];
    mutate(input, seeds, rng);
    if (crash_file) {
      std::ofstream out(crash_file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("pdm fuzz driver: %zu seeds, %zu mutated inputs, no fault\n", seeds.size(), runs);
  return 0;
}
