// Time from process start to the main window on screen, under Xvfb: the
// median of repeated cold starts of the shipped program. The front end asks
// for the window as the last step of its start, so this covers the whole
// bootstrap; a window that took the 3-second fallback instead means the
// bootstrap never got there, and the run fails. The peer is the shell's own
// start before the front end's bootstrap existed: 0.68 s.
#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "test_support.h"

namespace {
constexpr double kShellOnlySeconds = 0.68;
constexpr double kFallbackSeconds = 3.0;
}  // namespace

int main() {
  zentrova::test::XvfbServer x;
  if (!x.ok()) {
    fmt::print("startup: Xvfb not available\n");
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < 7; ++i) {
    zentrova::test::TempDataDir home;
    auto t0 = std::chrono::steady_clock::now();
    zentrova::test::ChildProcess app({ZENTROVA_DESKTOP_BIN},
                                     {{"XDG_DATA_HOME", home.path().string()},
                                      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                      {"DISPLAY", x.display()},
                                      {"NO_AT_BRIDGE", "1"}},
                                     {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    bool shown = zentrova::test::wait_until([&] { return zentrova::test::x_window_mapped(x.display(), "Zentrova"); },
                                            std::chrono::seconds(20));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!shown) {
      fmt::print("startup: window never appeared\n{}\n", app.output());
      return 1;
    }
    times.push_back(s);
  }
  std::ranges::sort(times);
  double median = times[times.size() / 2];
  fmt::print("startup to window shown: median {:.3f} s over {} runs (min {:.3f}, max {:.3f})\n", median, times.size(),
             times.front(), times.back());
  fmt::print("  ratio to the shell-only start ({:.2f} s): {:.2f} (target: under 1 s)\n", kShellOnlySeconds,
             median / kShellOnlySeconds);
  if (times.back() >= kFallbackSeconds) {
    fmt::print("startup: a run took {:.0f} s or more, when the fallback shows a window the front end has not asked "
               "for: that run may not have finished its bootstrap\n",
               kFallbackSeconds);
    return 1;
  }
  return 0;
}
