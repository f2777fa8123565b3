// A harness install of a 256 MiB single-file package from the stand-in
// registry on 127.0.0.1 (TLS), from the call to "done", beside curl of the
// same address through sha512sum into a file that tar then unpacks; and the
// resident memory of the install while the body streams.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <fmt/format.h>

#include "../pdf/peer_run.h"
#include "commands/harness/install.h"
#include "commands/harness/registry_fixture.h"
#include "test_support.h"

using namespace zentrova;
using namespace zentrova::commands::harness;
using Clock = std::chrono::steady_clock;

namespace {

// The stand-in registry runs in a child process of its own, so that the
// install's memory is measured without the server's copy of the package.
// It answers until the parent closes `stop`; its address and authority come
// back through `report` as two lines.
void serve_registry(int report, int stop, const std::filesystem::path& dir) {
  constexpr std::size_t kSize = std::size_t{256} << 20;
  // A program that answers at once; the rest of the file is incompressible
  // bytes the shell never reads, as a real executable's would be.
  std::string program = "#!/bin/sh\necho '2.1.321 (claude)'\nexit 0\n";
  const std::size_t head = program.size();
  program.resize(kSize);
  std::mt19937_64 random(1);
  for (std::size_t i = head; i + 8 <= kSize; i += 8) {
    auto v = random();
    std::memcpy(program.data() + i, &v, 8);
  }
  const auto tarball = fixtures::make_tgz({{"package/claude", program, fixtures::TarEntry::Type::file, 0755}});
  std::string().swap(program);
  fixtures::StandInRegistry registry(dir);
  registry.publish(HarnessKind::claude, tarball);
  const auto settings = registry.settings();
  const auto lines = settings.registry + "\n" + settings.extra_ca_file->string() + "\n";
  (void)!::write(report, lines.data(), lines.size());
  ::close(report);
  char byte;
  while (::read(stop, &byte, 1) > 0) {
  }
}

}  // namespace

int main() {
  constexpr std::size_t kSize = std::size_t{256} << 20;
  test::TempDataDir dir;
  int report[2], stop[2];
  if (::pipe(report) != 0 || ::pipe(stop) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    serve_registry(report[1], stop[0], dir.path());
    _exit(0);
  }
  ::close(report[1]);
  ::close(stop[0]);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  const auto newline = answer.find('\n');
  if (newline == std::string::npos || answer.size() < newline + 2) return 1;
  HarnessInstallSettings settings;
  settings.registry = answer.substr(0, newline);
  settings.extra_ca_file = answer.substr(newline + 1, answer.size() - newline - 2);
  const auto url = settings.registry + "/tarballs/claude.tgz";

  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });

  double ours = 1e9, theirs = 1e9;
  long growth_kib = 0;
  for (int run = 0; run < 3; ++run) {
    auto harness = dir.path() / fmt::format("harness-{}", run);
    HarnessState state(harness);
    state.install_settings = settings;
    const long before = resident_kib();
    long peak = before;
    InstallSink sink = [&](const Json& e) {
      if (e["type"] == "downloading" || e["type"] == "verifying") peak = std::max(peak, resident_kib());
    };
    const auto start = Clock::now();
    auto installed = install_harness(state, HarnessKind::claude, sink, io);
    const auto end = Clock::now();
    if (!installed) {
      fmt::print("install failed: {}\n", installed.error());
      return 1;
    }
    ours = std::min(ours, std::chrono::duration<double>(end - start).count());
    growth_kib = std::max(growth_kib, peak - before);

    auto out = dir.path() / fmt::format("peer-{}", run);
    std::filesystem::create_directories(out);
    const auto file = (out / "package.tgz").string();
    const auto script = fmt::format("curl -s --cacert '{}' '{}' | tee '{}' | sha512sum >/dev/null && tar -xzf '{}' -C '{}'",
                                    settings.extra_ca_file->string(), url, file, file, out.string());
    const auto peer = run_peer({"sh", "-c", script});
    if (!peer.ok) {
      fmt::print("peer failed\n");
      return 1;
    }
    theirs = std::min(theirs, peer.seconds);
    std::filesystem::remove_all(harness);
    std::filesystem::remove_all(out);
  }
  guard.reset();
  runner.join();
  ::close(stop[1]);
  wait_for_child(server, Clock::now());
  fmt::print("install of a 256 MiB package, best of 3: {:.0f} ms; curl | tee | sha512sum, then tar -xzf: {:.0f} ms; "
             "ratio {:.2f} (target <= 1.5)\n",
             ours * 1e3, theirs * 1e3, ours / theirs);
  fmt::print("resident memory growth while downloading: {} KiB (flat: well under the package's {} MiB)\n", growth_kib,
             kSize >> 20);
  return 0;
}
