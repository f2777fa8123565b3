#pragma once
// The window commands the front end calls.
#include <atomic>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/window.h"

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
// The controls themselves are the shell window's; these read the arguments as
// the front end sends them and answer as it reads them.

// `current_monitor` answers {position {x, y}, size {width, height}, scaleFactor} or null.
std::expected<nlohmann::ordered_json, std::string> current_monitor(const shell::WindowOps& w);
// `value` is {width, height} in logical pixels, each a positive number.
std::expected<void, std::string> set_size(shell::WindowOps& w, const nlohmann::ordered_json& value);
// `value` is "light", "dark" or null.
std::expected<void, std::string> set_theme(shell::WindowOps& w, const nlohmann::ordered_json& value);

}  // namespace zentrova::commands::window
