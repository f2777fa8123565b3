// The AI request proxy against the stand-in server on 127.0.0.1, beside curl
// on the same server: the time from the server's first byte to the first
// "chunk" record (median), and a 50 MiB answer streamed into a recording
// sink, every byte written into the record's JSON number array and read back.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../pdf/peer_run.h"
#include "commands/ai/proxy.h"
#include "http_stub.h"

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the one key the proxy asks for.
class OneKeyStore final : public commands::secrets::SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string&, const std::string& u) override {
    return u == "anthropic_api_key" ? std::optional<std::string>("K-bench") : std::nullopt;
  }
  std::expected<void, std::string> set(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::expected<void, std::string> remove(const std::string&, const std::string&) override { return {}; }
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// curl -N with its output on a pipe: when the first body byte reaches us.
// The whole output is read so that curl ends on its own.
Clock::time_point curl_first_byte(const std::string& url) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv = {"curl", "-s", "-N", url};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Clock::time_point first{};
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    if (first == Clock::time_point{}) first = Clock::now();
  ::close(fds[0]);
  if (spawned == 0) wait_for_child(pid, Clock::now());
  return first;
}

}  // namespace

int main() {
  constexpr int kFirstRuns = 101;
  constexpr std::size_t kBig = 50u << 20;
  const std::vector<std::string> small = {"data: {\"type\":\"ping\"}\n\n"};
  std::vector<std::string> big;
  for (std::size_t sent = 0; sent < kBig; sent += 64 << 10) big.emplace_back(64 << 10, 'y');

  // When the server starts answering: just before it writes the head.
  std::atomic<Clock::rep> answered{0};
  // Each run makes one request; the server ends with the program.
  test::HttpStub stub([&](const test::StubRequest& r) {
    test::StubAnswer a{200, {{"Content-Type", "text/event-stream"}}, r.target == "/big" ? big : small};
    answered = Clock::now().time_since_epoch().count();
    return a;
  });
  auto answered_at = [&] { return Clock::time_point(Clock::duration(answered.load())); };

  commands::ai::AiState ai;
  commands::secrets::SecretsState secrets{"com.zentrova.desktop", std::make_shared<OneKeyStore>()};
  commands::ai::ProxyTargets targets;
  targets.default_bases["anthropic"] = stub.base();
  auto call = [](std::string path) {
    commands::ai::ProxyCall c;
    c.provider = "anthropic";
    c.path = std::move(path);
    c.method = "POST";
    c.request_headers = {{"content-type", "application/json"}};
    c.body = R"({"model":"m","stream":true})";
    return c;
  };

  // The records as the channel gets them. A chunk record is read back as it
  // arrives and only its byte count kept, as the page consumes it: keeping
  // every record would measure the page faults of 200 MB of kept text, which
  // the channel never holds. Counted bytes are the "y" (121) the server
  // sends; a chunk record of anything else makes the run fail.
  static constexpr std::string_view kChunk = R"({"type":"chunk","bytes":[)";
  std::vector<std::string> records;
  std::size_t chunk_bytes = 0;
  bool chunks_ok = true;
  Clock::time_point first_chunk{};
  auto sink = [&](std::string r) {
    if (!r.starts_with(kChunk)) {
      records.push_back(std::move(r));
      return true;
    }
    if (first_chunk == Clock::time_point{}) first_chunk = Clock::now();
    std::string_view list(r);
    list.remove_prefix(kChunk.size());
    chunks_ok = chunks_ok && list.ends_with("]}");
    list.remove_suffix(std::min<std::size_t>(2, list.size()));
    // "121," per byte, the last without its comma.
    const std::size_t n = (list.size() + 1) / 4;
    chunks_ok = chunks_ok && list.size() + 1 == n * 4 && (n == 0 || list.substr(list.size() - 3) == "121");
    for (std::size_t i = 0; chunks_ok && i + 1 < n; ++i) chunks_ok = std::memcmp(list.data() + i * 4, "121,", 4) == 0;
    chunk_bytes += n;
    return true;
  };
  auto proxy_once = [&](const std::string& path) {
    records.clear();
    chunk_bytes = 0;
    chunks_ok = true;
    first_chunk = {};
    commands::ai::run_proxy(call(path), ai, secrets, targets, sink);
    bool ok = !records.empty() && records.back() == R"({"type":"done"})";
    if (!ok) fmt::print("proxy: the request failed: {}\n", records.empty() ? "no records" : records.back());
    return ok;
  };

  std::vector<double> ours, theirs;
  for (int i = 0; i < kFirstRuns; ++i) {
    if (!proxy_once("/first")) return 1;
    ours.push_back(std::chrono::duration<double, std::micro>(first_chunk - answered_at()).count());
    auto got = curl_first_byte(stub.base() + "/first");
    if (got == Clock::time_point{}) {
      fmt::print("curl: no answer\n");
      return 1;
    }
    theirs.push_back(std::chrono::duration<double, std::micro>(got - answered_at()).count());
  }
  const double a = median(ours), b = median(theirs);
  fmt::print("first chunk after the server's first byte, median of {}: proxy {:.1f} us, curl -N {:.1f} us, "
             "ratio {:.2f} (target <= 1.5)\n",
             kFirstRuns, a, b, a / b);

  // Best of three each way, from the server's first byte to the end.
  double ours_s = 1e9, theirs_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    if (!proxy_once("/big")) return 1;
    const auto done = Clock::now();
    ours_s = std::min(ours_s, std::chrono::duration<double>(done - answered_at()).count());
    if (!chunks_ok || chunk_bytes != kBig) {
      fmt::print("proxy: {} bytes arrived of {}{}\n", chunk_bytes, kBig, chunks_ok ? "" : ", some not as sent");
      return 1;
    }
    records.clear();
    const auto run = run_peer({"curl", "-s", "-o", "/dev/null", stub.base() + "/big"});
    const auto ended = Clock::now();
    if (!run.ok) {
      fmt::print("curl: the transfer failed\n");
      return 1;
    }
    theirs_s = std::min(theirs_s, std::chrono::duration<double>(ended - answered_at()).count());
  }
  fmt::print("50 MiB answer into a recording sink: proxy {:.1f} ms ({:.0f} MB/s), curl -o /dev/null {:.1f} ms "
             "({:.0f} MB/s), ratio {:.2f} (target <= 3)\n",
             ours_s * 1e3, kBig / 1e6 / ours_s, theirs_s * 1e3, kBig / 1e6 / theirs_s, ours_s / theirs_s);
  return 0;
}
