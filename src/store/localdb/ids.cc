#include "store/localdb/ids.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>
#include <pthread.h>

namespace zentrova::store {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of 36 below 256: bytes at or above it are redrawn, so
// every character is equally likely.
constexpr unsigned kUnbiasedLimit = 252;

// A forked child inherits the buffer: drawing from it would repeat the
// parent's ids (and a sibling's), so each fork starts a new generation that
// makes every buffer draw afresh.
std::atomic<unsigned> fork_generation{0};
[[maybe_unused]] const int kAtForkRegistered = ::pthread_atfork(nullptr, nullptr, [] { ++fork_generation; });

struct RandomBytes {
  std::array<unsigned char, 512> buf{};
  std::size_t pos = buf.size();
  unsigned generation = 0;

  unsigned char next() {
    unsigned now = fork_generation.load(std::memory_order_relaxed);
    if (pos == buf.size() || generation != now) {
      generation = now;
      if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
        std::fputs("local id: the random source failed\n", stderr);
        std::abort();
      }
      pos = 0;
    }
    return buf[pos++];
  }
};

}  // namespace

std::string new_local_id() {
  thread_local RandomBytes random;
  std::string id(kLocalIdPrefix);
  id.reserve(kLocalIdLength);
  while (id.size() < kLocalIdLength) {
    unsigned char b = random.next();
    if (b >= kUnbiasedLimit) continue;
    id += kAlphabet[b % kAlphabet.size()];
  }
  return id;
}

}  // namespace zentrova::store
