// Runs one end-to-end test file under the world the development program
// expects on a desktop, made for this run alone: a private X server with a
// window manager (maximizing is the manager's to grant), a private session
// bus with an unlocked keyring on it, and HOME and the XDG folders in a
// temporary folder. Everything it starts ends with it.
//
//   e2e_runner <e2e folder> <test file>
//
// Exits with the test run's status, or 77 (skipped) when a piece of that world
// is not installed or every test of the file skipped for a missing piece;
// under CI=true a missing piece is a failure instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ci.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSkipped = 77;
// Guards nothing but the temporary keyring of one run.
constexpr std::string_view kKeyringPassword = "zentrova-e2e";

// A piece of the world is missing: a skip, or under CI a failure.
int missing(const std::string& what) {
  std::printf("e2e: %s, %s\n", zentrova::test::in_ci() ? "failed (CI=true)" : "skipped", what.c_str());
  return zentrova::test::in_ci() ? 1 : kSkipped;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string rest = path;
  for (std::size_t start = 0; start <= rest.size();) {
    auto end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    fs::path candidate = fs::path(rest.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A helper daemon of the run: fed `input` on its standard input, killed when
// the runner ends however it ends.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, std::string_view input) {
    int in[2];
    if (pipe(in) != 0) return;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    ::close(in[0]);
    if (pid > 0) {
      if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
      pid_ = pid;
    }
    ::close(in[1]);
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ok() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

std::optional<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* out) {
  zentrova::test::ChildProcess child(argv, {});
  auto status = child.wait(timeout);
  if (out) *out = child.output();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_runner <e2e folder> <test file>\n");
    return 2;
  }
  // Absolute: the test run starts in the folder.
  const fs::path folder = fs::absolute(argv[1]);
  const fs::path file = fs::absolute(argv[2]);
  const fs::path vitest = folder / "node_modules" / "vitest" / "vitest.mjs";
  for (const char* program : {"Xvfb", "openbox", "dbus-daemon", "gnome-keyring-daemon", "setpriv", "node"}) {
    if (!on_path(program)) {
      return missing(std::string(program) + " is not installed (tools/setup.sh installs it)");
    }
  }
  const char* driver = std::getenv("ZENTROVA_WEBDRIVER");
  if (!on_path(driver && *driver ? driver : "WebKitWebDriver") && !(driver && ::access(driver, X_OK) == 0)) {
    return missing("WebKitWebDriver is not installed (tools/setup.sh installs webkit2gtk-driver)");
  }
  if (!fs::exists(vitest)) {
    return missing(vitest.string() + " is missing (tools/setup.sh installs the e2e packages)");
  }

  // The cloud addresses are each test's to give: the developer's own stay out.
  for (const char* name : {"ZENTROVA_DESKTOP_CONVEX_URL", "ZENTROVA_DESKTOP_CONVEX_SITE_URL",
                           "ZENTROVA_DESKTOP_WEB_ORIGIN", "ZENTROVA_DESKTOP_APPS_DOMAIN"})
    unsetenv(name);

  zentrova::test::TempDataDir home;
  for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(home.path() / sub);
  fs::permissions(home.path() / "runtime", fs::perms::owner_all);
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);

  zentrova::test::XvfbServer x;
  if (!x.ok()) {
    return missing("Xvfb did not start");
  }
  x.activate();
  Daemon window_manager({"openbox", "--sm-disable"}, "");

  zentrova::test::DbusSession bus;
  if (!bus.ok()) {
    return missing("the private session bus did not start");
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  Daemon keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, kKeyringPassword);
  std::string waited;
  auto on_bus = run({"/usr/bin/gdbus", "wait", "--session", "--timeout", "20", "org.freedesktop.secrets"}, 30s, &waited);
  if (!keyring.ok() || on_bus != 0) {
    std::printf("e2e: the keyring did not come up on the private bus: %s\n", waited.c_str());
    return 1;
  }

  if (::chdir(folder.c_str()) != 0) return 2;
  std::string output;
  const fs::path report = home.path() / "report.json";
  auto status = run({"/usr/bin/env", "node", vitest.string(), "run", file.string(), "--reporter=default",
                     "--reporter=json", "--outputFile.json=" + report.string()},
                    std::chrono::minutes(24), &output);
  std::fputs(output.c_str(), stdout);
  if (!status) {
    std::printf("e2e: the test run did not end in time\n");
    return 1;
  }
  // A file whose tests all skipped (each says what it misses) tested nothing.
  if (*status == 0) {
    auto counts = nlohmann::json::parse(zentrova::test::read_text_file(report), nullptr, false);
    if (counts.is_object() && counts.value("numPassedTests", 0) == 0 && counts.value("numPendingTests", 0) > 0) {
      std::printf("e2e: skipped, every test of the file skipped\n");
      return kSkipped;
    }
  }
  return *status;
}
