// Starting and waiting for /bin/true through the child-process module (three
// pipes, the pidfd exit watch, the shared runtime's io_context) beside
// posix_spawn and waitpid of the same program with the same pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/child_process.h"
#include "shell/runtime.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kRounds = 2000;

// Works on a copy and returns element size/2, so 2000 rounds give the 1001st smallest. An empty
// list is not allowed.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One timed round of the peer: true only if /bin/true started, was reaped and exited with 0.
bool peer_once() {
  int pipes[3][2];
  // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes on 0,
  // 1 and 2 do not carry the flag, so those stay open.
  for (auto& p : pipes)
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads from the first pipe and writes to the other two, hence index 0 here and index
  // 1 below.
  posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/true", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closed before the result is checked, so a failed start leaves no descriptors behind over the
  // 2000 rounds.
  for (auto& p : pipes) {
    ::close(p[0]);
    ::close(p[1]);
  }
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  namespace base = zentrova::base;
  auto& io = zentrova::shell::Runtime::get().io();
  base::ChildOptions options;
  options.program = "/bin/true";
  // The same environment the peer passes as environ, so both sides start the program alike.
  options.env = base::Environment::inherited();

  std::vector<double> ours, peer;
  // The two ways alternate within a round, so a slow spell on the machine tends to fall on both.
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = clock_type::now();
    // The child object lives to the end of the round, so its destructor runs outside both timed
    // spans.
    auto child = base::Child::spawn(io, options);
    if (!child || child->wait().code != 0) {
      std::fprintf(stderr, "module start failed\n");
      return 1;
    }
    ours.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());

    auto t1 = clock_type::now();
    if (!peer_once()) {
      std::fprintf(stderr, "posix_spawn failed\n");
      return 1;
    }
    peer.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t1).count());
  }
  double m_ours = median(ours), m_peer = median(peer);
  fmt::print("start and wait of /bin/true, {} rounds each, median\n", kRounds);
  fmt::print("  child-process module (pipes, pidfd, runtime): {:.1f} us\n", m_ours);
  fmt::print("  posix_spawn + waitpid:                         {:.1f} us\n", m_peer);
  fmt::print("ratio to posix_spawn: {:.2f} (target 1.5 or below)\n", m_ours / m_peer);
  zentrova::shell::Runtime::get().stop();
  return 0;
}
