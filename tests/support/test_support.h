#pragma once
// Helpers every test suite reuses: a private data directory, a private X
// server, a private D-Bus session, a stand-in window, and child processes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hang_limit.h"
#include "shell/window.h"

namespace zentrova::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A session bus stand-in at `dir`/silent-bus that accepts connections and
// never answers, as a hung bus would.
class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& dir);
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;
  bool ok() const { return fd_ >= 0; }
  // "unix:path=…"
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// An Xvfb server on a free display, started for this process and stopped at
// the end. `display()` is ":N"; `activate()` sets DISPLAY for this process.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }
  void activate() const;

 private:
  int pid_ = -1;
  std::string display_;
};

// One Xvfb for the whole test program, set as DISPLAY; GTK can be started
// once it returns true. Tests call this first and skip when it fails.
bool use_shared_xvfb();

// A private session bus (dbus-daemon --session), stopped at the end.
class DbusSession {
 public:
  DbusSession();
  ~DbusSession();
  bool ok() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
};

// A child process with its own environment, output captured to a file.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
               const std::vector<std::string>& env_removals = {});
  ~ChildProcess();
  int pid() const { return pid_; }
  // Waits for the exit status; nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill_now();
  std::string output() const;  // standard output and error, merged

 private:
  int pid_ = -1;
  std::filesystem::path log_;
  std::optional<int> status_;
};

// The end of a process that need not be this one's child, watched from the
// moment this is made (through a pidfd), so that a later process under the
// same id is never taken for it.
class ProcessWatch {
 public:
  explicit ProcessWatch(int pid);
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&& o) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  // Whether it has ended (a zombie has) within `limit`; 0 asks without waiting.
  bool ended(std::chrono::milliseconds limit = kHangLimit) const;

 private:
  int fd_ = -1;
  bool gone_ = false;  // it had ended before the watch began
};

// Runs the main loop until `done` holds or the time runs out.
bool pump_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangLimit);

// Waits for a predicate (polling the filesystem or a process, where no event
// is available to wait on).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangLimit);

// Whether a mapped top-level X window with this title exists on `display`.
bool x_window_mapped(const std::string& display, const std::string& title);

struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// Root-relative position and size of the first mapped window with this title.
std::optional<XGeometry> x_window_geometry(const std::string& display, const std::string& title);

std::string read_text_file(const std::filesystem::path& p);

// The processes of this user, still running (not zombies), whose environment
// holds `entry` ("NAME=value") exactly: how a test finds the programs it
// started through code that does not say their ids.
std::vector<int> processes_with_env(const std::string& entry);

// How many descriptors of this process are memory files made under `name` (memfd_create).
int open_memory_files(std::string_view name);

// A beat of the main loop every 2 ms while it lives. Between two beats the
// loop either waited for the processor (a loaded machine preempts it) or
// worked: the main thread's own processor time between beats is what work
// held it for, the wall time what the window's user would have seen.
class MainLoopHeartbeat {
 public:
  MainLoopHeartbeat();
  ~MainLoopHeartbeat();
  MainLoopHeartbeat(const MainLoopHeartbeat&) = delete;
  MainLoopHeartbeat& operator=(const MainLoopHeartbeat&) = delete;
  struct Gap {
    std::chrono::microseconds wall{0}, held{0};
    // Of the longest held gap: its processor time in the kernel and the page
    // faults taken, which tell copying into fresh memory from other work.
    std::chrono::microseconds held_in_kernel{0};
    long faults = 0;
  };
  // The longest gaps so far, the one still open included.
  Gap longest() const;

 private:
  struct Clocks {
    std::chrono::microseconds wall, cpu, kernel;
    long faults;
  };
  static Clocks now();
  static Gap longer(Gap so_far, const Clocks& from, const Clocks& to);
  static int beat(void* self);
  Clocks last_;
  Gap longest_;
  unsigned source_;
};

// Runs `expression` in the page as the body of an async function (promises
// are awaited) and returns the result as JSON text ("\"timeout\"" or an
// "error: ..." JSON string on failure). Pumps the main loop meanwhile.
std::string evaluate_in_page(WebKitWebView* view, const std::string& expression,
                             std::chrono::milliseconds timeout = kHangLimit);

// The path of a built program, from the environment CMake gives tests.
std::filesystem::path built_program(const char* env_name);

// A WindowOps stand-in whose answers a test sets and whose requests it reads.
class FakeWindow : public shell::WindowOps {
 public:
  std::string name = "main";
  bool visible = true, minimized = false, maximized = false;
  bool fail_queries = false, fail_requests = false;
  shell::Point position{100, 50};
  shell::Size size{1440, 900};
  std::vector<shell::MonitorArea> monitors{{0, 0, 1920, 1080}};
  bool fullscreen = false;
  double scale = 1;
  std::optional<shell::MonitorInfo> monitor;
  std::vector<std::string> requests;

  std::string_view label() const override { return name; }
  std::expected<bool, shell::ShellError> is_visible() const override { return q(visible); }
  std::expected<bool, shell::ShellError> is_minimized() const override { return q(minimized); }
  std::expected<bool, shell::ShellError> is_maximized() const override { return q(maximized); }
  std::expected<shell::Point, shell::ShellError> outer_position() const override { return q(position); }
  std::expected<shell::Size, shell::ShellError> inner_size() const override { return q(size); }
  std::expected<std::vector<shell::MonitorArea>, shell::ShellError> available_monitors() const override {
    return q(monitors);
  }
  std::expected<void, shell::ShellError> set_inner_size(shell::Size s) override;
  std::expected<void, shell::ShellError> set_outer_position(shell::Point p) override;
  std::expected<void, shell::ShellError> maximize() override;
  std::expected<void, shell::ShellError> unminimize() override;
  std::expected<void, shell::ShellError> show() override;
  std::expected<void, shell::ShellError> set_focus() override;
  // Recorded as "minimize", "unmaximize", "close", "center", "drag",
  // "fullscreen true", "size 1088x680", "theme dark" / "theme system".
  std::expected<void, shell::ShellError> minimize() override;
  std::expected<void, shell::ShellError> unmaximize() override;
  std::expected<void, shell::ShellError> close() override;
  std::expected<void, shell::ShellError> center() override;
  std::expected<void, shell::ShellError> start_dragging() override;
  std::expected<bool, shell::ShellError> is_fullscreen() const override { return q(fullscreen); }
  std::expected<void, shell::ShellError> set_fullscreen(bool on) override;
  std::expected<void, shell::ShellError> set_logical_size(int width, int height) override;
  std::expected<std::optional<shell::MonitorInfo>, shell::ShellError> current_monitor() const override {
    return q(monitor);
  }
  std::expected<double, shell::ShellError> scale_factor() const override { return q(scale); }
  std::expected<void, shell::ShellError> set_theme(std::optional<shell::Theme> theme) override;

 private:
  template <class T>
  std::expected<T, shell::ShellError> q(T v) const {
    if (fail_queries) return std::unexpected(shell::ShellError{"query failed"});
    return v;
  }
  std::expected<void, shell::ShellError> req(std::string what);
};

}  // namespace zentrova::test
