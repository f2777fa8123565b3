#pragma once
// The window commands the front end calls.
#include <atomic>
#include <expected>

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

}  // namespace zentrova::commands::window
