#pragma once
// The window commands the front end calls.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/window.h"

typedef struct _GtkWindow GtkWindow;

namespace zentrova::commands::window {

// Raised by `show_main_window` as its very first action; never lowered. The
// start-up fallback leaves the window alone once it is set.
inline std::atomic<bool> MAIN_WINDOW_SHOWN{false};
// Raised when a restored geometry leaves a maximize for the first show; taken
// (swapped to false) by whichever show path runs first.
inline std::atomic<bool> MAXIMIZE_PENDING{false};

// `main` may be null (no window yet): answers success.
std::expected<void, shell::ShellError> show_main_window(shell::WindowOps* main);

// The start-up fallback: shows the window without focusing it when the front
// end has not, and the window is not already visible.
void show_window_fallback(shell::WindowOps* main);

// ---- the title bar's and full screen's window controls ----

enum class Theme { light, dark };

// A monitor in physical pixels, with its scale factor.
struct MonitorInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1;
};

// What the window plugin's controls ask of a window; tests fake it.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual std::expected<void, shell::ShellError> minimize() = 0;
  virtual std::expected<void, shell::ShellError> unmaximize() = 0;
  virtual std::expected<void, shell::ShellError> close() = 0;
  virtual std::expected<void, shell::ShellError> center() = 0;
  virtual std::expected<void, shell::ShellError> start_dragging() = 0;
  virtual std::expected<bool, shell::ShellError> is_fullscreen() const = 0;
  virtual std::expected<void, shell::ShellError> set_fullscreen(bool on) = 0;
  // Logical pixels.
  virtual std::expected<void, shell::ShellError> set_size(int width, int height) = 0;
  virtual std::expected<std::optional<MonitorInfo>, shell::ShellError> current_monitor() const = 0;
  virtual std::expected<double, shell::ShellError> scale_factor() const = 0;
  // None follows the desktop's own preference.
  virtual std::expected<void, shell::ShellError> set_theme(std::optional<Theme> theme) = 0;
};

// The controls over a GTK window; null (no window yet) fails every call.
std::unique_ptr<WindowControls> gtk_window_controls(GtkWindow* window);

// The bodies: arguments as the front end sends them, answers as it reads them.
// `current_monitor` answers {position {x, y}, size {width, height}, scaleFactor} or null.
std::expected<nlohmann::ordered_json, std::string> current_monitor(const WindowControls& w);
// `value` is {width, height} in logical pixels, each a positive number.
std::expected<void, std::string> set_size(WindowControls& w, const nlohmann::ordered_json& value);
// `value` is "light", "dark" or null.
std::expected<void, std::string> set_theme(WindowControls& w, const nlohmann::ordered_json& value);

}  // namespace zentrova::commands::window
