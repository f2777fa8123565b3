// browser_fetch_bytes of a 50 MiB body from the stand-in server on 127.0.0.1,
// the answer's JSON array of numbers included, beside curl -o /dev/null of
// the same address. Best of three each way.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../pdf/peer_run.h"
#include "commands/browser/browser_commands.h"
#include "http_stub.h"

using namespace zentrova;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr std::size_t kBig = 50u << 20;
  std::vector<std::string> body;
  // 800 pieces of 64 KiB make exactly 52,428,800 bytes, so the size check against kBig can be
  // exact.
  for (std::size_t sent = 0; sent < kBig; sent += 64 << 10) body.emplace_back(64 << 10, 'y');
  // The handler refers to body, which is declared first and so outlives the stub. Both clients get
  // the same pieces.
  test::HttpStub stub([&](const test::StubRequest&) { return test::StubAnswer{200, {}, body}; });
  const std::string url = stub.base() + "/big";

  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto got = commands::browser::browser_fetch_bytes(url);
    if (!got || got->size() != kBig) {
      fmt::print("fetch failed: {}\n", got ? fmt::format("{} bytes", got->size()) : got.error());
      return 1;
    }
    // Inside the timed span, so our figure covers building the array as well as the transfer.
    auto text = commands::browser::byte_array_json(*got);
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    // Each 'y' is written as 121 and a comma, the last without one, plus two brackets: 4n + 1
    // characters. Two bytes give [121,121], which is 9.
    if (text.size() != kBig * 4 + 1) return 1;
    auto run = run_peer({"curl", "-s", "-o", "/dev/null", url});
    if (!run.ok) {
      fmt::print("curl: the transfer failed\n");
      return 1;
    }
    theirs = std::min(theirs, run.seconds);
  }
  fmt::print("50 MiB fetch with its JSON array: browser_fetch_bytes {:.1f} ms, curl -o /dev/null {:.1f} ms, "
             "ratio {:.2f} (target <= 3)\n",
             ours * 1e3, theirs * 1e3, ours / theirs);
  return 0;
}
