#include "commands/harness/cli_version.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "commands/coding_agents/cli_env.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;
using kit::HarnessKind;
using namespace std::chrono_literals;

class CliVersion : public ::testing::Test {
 protected:
  // Without the work guard `run()` would return at once for lack of work, and every later probe
  // would wait forever. The members are declared so that the context and guard exist before the
  // thread starts.
  CliVersion() : guard_(boost::asio::make_work_guard(io_)), runner_([this] { io_.run(); }) {}
  ~CliVersion() override {
    // The guard goes first: while it holds, `run()` does not return and the join would never end.
    guard_.reset();
    runner_.join();
  }

  fs::path script(const std::string& name, const std::string& body) {
    auto p = dir_.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }

  test::TempDataDir dir_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread runner_;
};

TEST_F(CliVersion, AnswersTheTrimmedLossyOutputOfASuccessfulRun) {
  auto work = coding_agents::harness_work_dir(dir_.path() / "harness");
  auto fake = test::install_fake_agent(dir_.path() / "harness" / "codex" / "codex");
  EXPECT_EQ(probe_cli_version(io_, fake, HarnessKind::codex, work), "codex-cli 0.167.2");

  // The byte \377 is never valid in UTF-8, so it comes back as the replacement character EF BF BD.
  // Blank lines inside the text stay; only the ends are trimmed. The last two cases print a
  // version but end with status 3 or by a signal, which discards the output.
  struct Case {
    const char* body;
    std::optional<std::string> want;
  } cases[] = {
      {R"(printf ' \n\t2.1.321 (claude)  \r\n')", "2.1.321 (claude)"},
      {R"(printf 'v\377 1\n')", "v\xEF\xBF\xBD 1"},
      {R"(printf '1.0\n\n2.0\n')", "1.0\n\n2.0"},
      // Only standard output counts.
      {R"(printf '1.0\n'; printf 'warning\n' >&2)", "1.0"},
      {R"(printf 'oops\n' >&2)", std::nullopt},
      {R"(printf ' \n\t\n')", std::nullopt},
      {R"(printf '1.0\n'; exit 3)", std::nullopt},
      {R"(printf '1.0\n'; kill -TERM $$)", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto p = script("v" + std::to_string(n++), c.body);
    EXPECT_EQ(probe_cli_version(io_, p, HarnessKind::claude, work), c.want) << c.body;
  }
  EXPECT_EQ(probe_cli_version(io_, dir_.path() / "missing", HarnessKind::claude, work), std::nullopt);
}

// The probe runs in the given folder, with the single argument, and never
// in an account: the configuration folder of this process is not passed on.
TEST_F(CliVersion, RunsWithOneArgumentInTheFolderWithoutAnAccount) {
  auto work = coding_agents::harness_work_dir(dir_.path() / "harness");
  // `${CLAUDE_CONFIG_DIR-unset}` gives "unset" only when the variable is absent, so one passed on
  // as empty would show up as a difference.
  auto p = script("show", R"sh(printf '%s|%s|%s|%s\n' "$*" "$(pwd)" "${CLAUDE_CONFIG_DIR-unset}" "$DISABLE_AUTOUPDATER")sh");
  ::setenv("CLAUDE_CONFIG_DIR", "/somewhere/else", 1);
  auto got = probe_cli_version(io_, p, HarnessKind::claude, work);
  ::unsetenv("CLAUDE_CONFIG_DIR");
  EXPECT_EQ(got, "--version|" + fs::canonical(work).string() + "|unset|1");
}

TEST_F(CliVersion, AProgramThatOutlivesTheLimitIsKilledAndAnswersNone) {
  auto pid_file = dir_.path() / "pid";
  // `exec` turns the shell into `sleep`, so the pid written before it is that of the process that
  // must die.
  auto p = script("hang", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_cli_version(io_, p, HarnessKind::claude, dir_.path(), 300ms), std::nullopt);
  // Far below the 60 s sleep, so passing means the probe did not wait for the program to end by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Gone already (reaped), or about to: its pidfd turns readable when it ends.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Without a descriptor there is no process to wait for; otherwise up to 10 s are allowed for its
  // end.
  if (fd >= 0) {
    pollfd pfd{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 10000), 1) << "the program was left running";
    ::close(fd);
  }
}

}  // namespace
}  // namespace zentrova::commands::harness
