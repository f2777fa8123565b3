// Time from process start to the main window on screen, under Xvfb; the
// median of repeated cold starts, beside the 3-second fallback.
#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "test_support.h"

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
                                     {{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", x.display()}},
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
  fmt::print("  ratio to the 3 s fallback: {:.2f} (target: under 1 s)\n", median / 3.0);
  return 0;
}
