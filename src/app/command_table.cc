// The application's commands: the one place a command is registered. Each
// row names the command, how it runs, and its arguments in reading order.
#include "app/dispatch.h"
#include "app/errors.h"
#include "commands/window/window_commands.h"
#include "store/commands/command_rows.h"

namespace zentrova::app {

std::vector<CommandRow> shipped_command_rows() {
  std::vector<CommandRow> rows{
      row("get_config", Mode::inline_,
          wrap([](Application* a) { return get_config(a->context, a->env); }, app_arg())),
      row("show_main_window", Mode::sync,
          wrap(
              [](Application* a) -> std::expected<void, AppError> {
                if (auto r = commands::window::show_main_window(a->main_window.get()); !r)
                  return std::unexpected(AppError::shell(r.error().message));
                return {};
              },
              app_arg())),
      row("vibrancy", Mode::null_at_once, {}),
      // Nothing to sample on this platform: the rectangles are read and dropped.
      row("sample_screen", Mode::async, wrap([](Rects) {}, key<Rects>("rects"))),
  };
  for (auto& r : store::store_command_rows()) rows.push_back(std::move(r));
  return rows;
}

const CommandTable& shipped_command_table() {
  static const CommandTable table(shipped_command_rows());
  return table;
}

}  // namespace zentrova::app
