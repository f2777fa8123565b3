// A small mutation driver for the fuzz target, for compilers without libFuzzer
// (g++, or clang releases whose standard library lacks <expected>). It mutates
// the seed files at random (flips, inserts, deletes, splices, truncations) for
// the given number of seconds and runs LLVMFuzzerTestOneInput on each input.
// Built with AddressSanitizer and UBSan, a crash stops it with the sanitizer
// report; the input is written first to crash-input.pdf.
//   pdf_kestrel_fuzz_driver SECONDS SEED_DIR

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS SEED_DIR\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& e : std::filesystem::directory_iterator(argv[2])) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) seeds.push_back({'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
  std::mt19937_64 rng(12345);
  const auto start = std::chrono::steady_clock::now();
  std::size_t runs = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    std::vector<std::uint8_t> input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits && !input.empty(); ++k) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 6) {
        case 0: input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: input[at] = static_cast<std::uint8_t>(rng()); break;
        case 2: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>("0123456789()<>[]/%RobjendstreamTjBI"[rng() % 35])); break;
        case 3: input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 1 + rng() % 64))); break;
        case 4: input.resize(at + 1); break;
        case 5: {
          const auto& other = seeds[rng() % seeds.size()];
          if (!other.empty()) {
            const std::size_t from = rng() % other.size();
            const std::size_t len = std::min<std::size_t>(other.size() - from, 1 + rng() % 256);
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + len));
          }
          break;
        }
      }
    }
    {
      std::ofstream out("crash-input.pdf", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::filesystem::remove("crash-input.pdf");
  std::printf("pdf_kestrel fuzz driver: %zu inputs, no crash\n", runs);
  return 0;
}
