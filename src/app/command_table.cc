// The application's commands: the one place a command is registered. Each
// row names the command, how it runs, and its arguments in reading order.
#include "app/dispatch.h"
#include "app/errors.h"
#include "commands/files/save_file.h"
#include "commands/window/window_commands.h"
#include "store/commands/command_rows.h"

namespace zentrova::app {

namespace {

namespace files = commands::files;

// Runs `body` with the application's dialogs; before start-up has placed
// them there is nothing to show a dialog with.
template <class F>
auto with_dialogs(Application* a, F body) -> decltype(body(*a->dialogs)) {
  if (!a->dialogs) return std::unexpected(AppError::shell("file dialogs are not available"));
  return body(*a->dialogs);
}

std::vector<CommandRow> file_saving_rows() {
  return {
      row("save_file", Mode::async,
          wrap(
              [](Application* a, std::string name, std::vector<std::uint8_t> data) {
                return with_dialogs(a, [&](shell::FileDialogs& d) { return files::save_file(d, name, data); });
              },
              app_arg(), key<std::string>("fileName"), key<std::vector<std::uint8_t>>("data"))),
      row("save_stream_open", Mode::async,
          wrap(
              [](Application* a, std::shared_ptr<SaveStreamState> s, std::string name) {
                return with_dialogs(
                    a, [&](shell::FileDialogs& d) { return files::save_stream_open_with_dialog(d, *s, name); });
              },
              app_arg(), state<SaveStreamState>("state"), key<std::string>("fileName"))),
      row("save_stream_write", Mode::sync,
          wrap(
              [](std::shared_ptr<SaveStreamState> s, RawArgs::type raw) {
                std::optional<std::span<const std::uint8_t>> body;
                if (auto* bytes = std::get_if<Bytes>(&raw.first))
                  body.emplace(reinterpret_cast<const std::uint8_t*>(bytes->data.data()), bytes->data.size());
                return files::save_stream_write(*s, body);
              },
              state<SaveStreamState>("state"), raw_args())),
      row("save_stream_close", Mode::sync,
          wrap([](std::shared_ptr<SaveStreamState> s) { return files::save_stream_close(*s); },
               state<SaveStreamState>("state"))),
      row("save_stream_abort", Mode::sync,
          wrap([](std::shared_ptr<SaveStreamState> s) { files::save_stream_abort(*s); }, state<SaveStreamState>("state"))),
  };
}

}  // namespace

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
  for (auto& r : file_saving_rows()) rows.push_back(std::move(r));
  for (auto& r : store::store_command_rows()) rows.push_back(std::move(r));
  return rows;
}

const CommandTable& shipped_command_table() {
  static const CommandTable table(shipped_command_rows());
  return table;
}

}  // namespace zentrova::app
