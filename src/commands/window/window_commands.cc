#include "commands/window/window_commands.h"

namespace zentrova::commands::window {

std::expected<void, shell::ShellError> show_main_window(shell::WindowOps* main) {
  MAIN_WINDOW_SHOWN.exchange(true);
  if (!main) return {};
  if (auto r = main->show(); !r) return r;
  if (MAXIMIZE_PENDING.exchange(false)) {
    if (auto r = main->maximize(); !r) return r;
  }
  return main->set_focus();
}

void show_window_fallback(shell::WindowOps* main) {
  if (MAIN_WINDOW_SHOWN.load()) return;
  if (!main) return;
  auto visible = main->is_visible();
  if (!visible || *visible) return;
  (void)main->show();
  if (MAXIMIZE_PENDING.exchange(false)) (void)main->maximize();
}

}  // namespace zentrova::commands::window
