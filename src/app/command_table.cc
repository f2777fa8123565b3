// The application's commands: the one place a command is registered. Each
// row names the command, how it runs, and its arguments in reading order.
#include <gtk/gtk.h>

#include "app/dispatch.h"
#include "app/errors.h"
#include "commands/files/save_file.h"
#include "commands/updater/updater_commands.h"
#include "commands/window/window_commands.h"
#include "shell/runtime.h"
#include "shell/updater/restart.h"
#include "store/commands/command_rows.h"

namespace zentrova::app {

namespace {

namespace files = commands::files;
namespace updater = commands::updater;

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

// A check downloads for up to half an hour and an installation blocks: both
// run on the blocking pool rather than on a task thread.
Handler on_blocking_pool(Handler handler) {
  return [handler = std::move(handler)](Call& c) {
    auto call = std::make_shared<Call>(std::move(c));
    shell::Runtime::get().spawn_blocking([handler, call] { handler(*call); });
  };
}

// The updater's settings are read from the configuration on every call; the
// restart runs the exit path on the calling thread, then starts afresh.
updater::UpdaterDeps updater_deps(Application* a) {
  updater::UpdaterDeps d;
  d.settings = updater::settings_from_config(app_plugin_config(a->context, "updater"), a->context.version);
  d.restart = [a, appimage = d.settings.appimage] {
    return shell::updater::restart_application(
        [a] {
          on_exit_event(*a);
          on_exit_event(*a);
        },
        appimage);
  };
  return d;
}

std::vector<CommandRow> updater_rows() {
  return {
      row("check_for_update", Mode::async,
          on_blocking_pool(wrap(
              [](Application* a, std::shared_ptr<UpdaterState> s) -> std::expected<Json, AppError> {
                auto version = updater::check_for_update(*s, updater_deps(a));
                if (!version) return std::unexpected(version.error());
                return *version ? Json(**version) : Json();
              },
              app_arg(), state<UpdaterState>("state")))),
      row("restart_to_update", Mode::async,
          on_blocking_pool(wrap(
              [](Application* a, std::shared_ptr<UpdaterState> s) {
                return updater::restart_to_update(*s, updater_deps(a));
              },
              app_arg(), state<UpdaterState>("state")))),
  };
}

// The window plugin's controls run over the main window's GTK window.
template <class F>
auto with_controls(Application* a, F body) {
  auto controls = commands::window::gtk_window_controls(
      a->main_window ? GTK_WINDOW(a->main_window->gtk_window()) : nullptr);
  return body(*controls);
}

// Answers a control's result in the shell's shape: its error message as text.
template <class T>
std::expected<T, std::string> text_error(std::expected<T, shell::ShellError> r) {
  if (!r) return std::unexpected(r.error().message);
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

template <class Control>
Handler window_control(Control control) {
  return wrap([control](Application* a) { return with_controls(a, [&](auto& w) { return text_error(control(w)); }); },
              app_arg());
}

}  // namespace

std::vector<CommandRow> window_plugin_rows() {
  using commands::window::WindowControls;
  return {
      row("plugin:window|minimize", Mode::sync, window_control([](WindowControls& w) { return w.minimize(); })),
      row("plugin:window|unmaximize", Mode::sync, window_control([](WindowControls& w) { return w.unmaximize(); })),
      row("plugin:window|close", Mode::sync, window_control([](WindowControls& w) { return w.close(); })),
      row("plugin:window|center", Mode::sync, window_control([](WindowControls& w) { return w.center(); })),
      row("plugin:window|start_dragging", Mode::sync,
          window_control([](WindowControls& w) { return w.start_dragging(); })),
      row("plugin:window|is_fullscreen", Mode::sync,
          window_control([](WindowControls& w) { return w.is_fullscreen(); })),
      row("plugin:window|scale_factor", Mode::sync, window_control([](WindowControls& w) { return w.scale_factor(); })),
      row("plugin:window|set_fullscreen", Mode::sync,
          wrap(
              [](Application* a, bool on) {
                return with_controls(a, [&](WindowControls& w) { return text_error(w.set_fullscreen(on)); });
              },
              app_arg(), key<bool>("value"))),
      row("plugin:window|set_size", Mode::sync,
          wrap(
              [](Application* a, Json value) {
                return with_controls(a, [&](WindowControls& w) { return commands::window::set_size(w, value); });
              },
              app_arg(), key<Json>("value"))),
      row("plugin:window|current_monitor", Mode::sync,
          wrap([](Application* a) { return with_controls(a, [](WindowControls& w) { return commands::window::current_monitor(w); }); },
               app_arg())),
      row("plugin:window|set_theme", Mode::sync,
          wrap(
              [](Application* a, Json value) {
                return with_controls(a, [&](WindowControls& w) { return commands::window::set_theme(w, value); });
              },
              app_arg(), key<Json>("value"))),
  };
}

const CommandTable& window_plugin_command_table() {
  static const CommandTable table(window_plugin_rows());
  return table;
}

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
  for (auto& r : updater_rows()) rows.push_back(std::move(r));
  for (auto& r : store::store_command_rows()) rows.push_back(std::move(r));
  return rows;
}

const CommandTable& shipped_command_table() {
  static const CommandTable table(shipped_command_rows());
  return table;
}

}  // namespace zentrova::app
