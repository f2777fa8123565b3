#include "store/localdb/ids.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>
#include <unistd.h>

namespace zentrova::store {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of 36 below 256: bytes at or above it are redrawn, so
// every character is equally likely.
constexpr unsigned kUnbiasedLimit = 252;

struct RandomBytes {
  std::array<unsigned char, 512> buf{};
  std::size_t pos = buf.size();
  pid_t owner = 0;

  unsigned char next() {
    // A forked child inherits the buffer: drawing from it would repeat the
    // parent's ids (and a sibling's), so a new process draws afresh.
    if (pos == buf.size() || owner != ::getpid()) {
      owner = ::getpid();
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
