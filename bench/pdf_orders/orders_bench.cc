// The package's shared stable sort with the total float key against std::stable_sort with
// the plain `<` of floats, on 1,000,000 random f32 keys (a few repeats, no NaN so that the
// peer's order is defined), and on many short lists of 12 keys, the size most lines and
// cells have. Prints the time ratio (ours / peer); target: within 1.2.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "pdf_kestrel/float_order.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> random_keys(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> position(-1000.0f, 1000.0f);
  std::vector<float> out(n);
  for (float& f : out) f = std::round(position(random) * 100.0f) / 100.0f;
  return out;
}

template <class Sort>
double best_seconds(const std::vector<float>& keys, std::size_t chunk, Sort sort) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::vector<float>> lists;
    for (std::size_t at = 0; at < keys.size(); at += chunk)
      lists.emplace_back(keys.begin() + static_cast<std::ptrdiff_t>(at),
                         keys.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, keys.size())));
    const auto t0 = Clock::now();
    for (auto& list : lists) sort(list);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    if (!std::is_sorted(lists.front().begin(), lists.front().end())) std::abort();
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<float> keys = random_keys(1'000'000, 7);
  for (const std::size_t chunk : {std::size_t{1'000'000}, std::size_t{12}}) {
    const double ours = best_seconds(keys, chunk, [](std::vector<float>& v) {
      pdf_kestrel::stable_sort_by(v, [](float f) { return pdf_kestrel::total_order_key(f); });
    });
    const double peer = best_seconds(keys, chunk, [](std::vector<float>& v) { std::stable_sort(v.begin(), v.end()); });
    std::printf("stable sort, lists of %zu: ours %.1f ms, std::stable_sort %.1f ms, ratio %.2f\n", chunk, ours * 1e3,
                peer * 1e3, ours / peer);
  }
  return 0;
}
