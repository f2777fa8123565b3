// The restart: the exit path runs, then the process becomes a fresh start of
// the same program with the same arguments. The test restarts a forked child
// of this test program, which reports how it was started and ends before any
// test runs.
#include "shell/updater/restart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shell/updater/updater.h"

namespace zentrova::shell::updater {
namespace {

constexpr const char* kProbe = "ZENTROVA_RESTART_PROBE";

void write_all(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += a + "\n";
  return out;
}

// In the restarted child: report the arguments on standard output and end
// before any test runs.
const bool kRestarted = [] {
  if (!std::getenv(kProbe)) return false;
  write_all(1, "restarted\n" + joined(process_arguments()));
  ::_exit(0);
}();

TEST(Restart, CommandLineIsTheProgramWithTheSameArguments) {
  std::vector<std::string> args{"zentrova-desktop", "--flag", "zentrova://open/x"};
  EXPECT_EQ(restart_command_line(std::nullopt, "/usr/bin/zentrova-desktop", args),
            (std::vector<std::string>{"/usr/bin/zentrova-desktop", "--flag", "zentrova://open/x"}));
  EXPECT_EQ(restart_command_line(std::filesystem::path("/home/u/Apps/Zentrova.AppImage"),
                                 "/tmp/.mount_ab/usr/bin/zentrova-desktop", args),
            (std::vector<std::string>{"/home/u/Apps/Zentrova.AppImage", "--flag", "zentrova://open/x"}));
  EXPECT_EQ(restart_command_line(std::nullopt, "/opt/z", {}), (std::vector<std::string>{"/opt/z"}));
}

TEST(Restart, RunsTheExitPathThenStartsTheProgramAfresh) {
  (void)kRestarted;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv(kProbe, "1", 1);
    std::string failure = restart_application([] { write_all(1, "exit path\n"); }, std::nullopt);
    write_all(1, "not restarted: " + failure + "\n");
    ::_exit(3);
  }
  ::close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  auto expected = restart_command_line(std::nullopt, current_executable(), process_arguments());
  EXPECT_EQ(got, "exit path\nrestarted\n" + joined(expected));
}

}  // namespace
}  // namespace zentrova::shell::updater
