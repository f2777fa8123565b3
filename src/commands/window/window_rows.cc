#include "commands/window/window_rows.h"

#include "commands/kit/app_error.h"
#include "commands/window/window_commands.h"

namespace zentrova::commands::window {

using namespace kit;

std::vector<CommandRow> window_rows() {
  return {
      row("show_main_window", Mode::sync,
          wrap(
              [](CommandHost* h) -> std::expected<void, AppError> {
                if (auto r = show_main_window(h->main_window_ptr()); !r)
                  return std::unexpected(AppError::shell(r.error().message));
                return {};
              },
              app_arg())),
      row("vibrancy", Mode::null_at_once, {}),
      // Nothing to sample on this platform: the rectangles are read and dropped.
      row("sample_screen", Mode::async, wrap([](Rects) {}, key<Rects>("rects"))),
  };
}

}  // namespace zentrova::commands::window
