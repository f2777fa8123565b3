/*
 * Builds the table rows that connect command names to the window functions. For the plugin rows, a
 * wrapped lambda receives the host and any decoded arguments, with_controls finds the main window
 * or fails, and the control's result goes back with a plain text error. The show command stands
 * apart: it accepts a missing window and reports failures as an AppError. The window is looked up
 * on each call, so rows can be built before one exists.
 */
#include "commands/window/window_rows.h"

#include "commands/kit/app_error.h"
#include "commands/window/window_commands.h"

namespace zentrova::commands::window {

using namespace kit;

namespace {

// The window plugin's controls run over the main window; before it exists
// they fail as the shell's other window commands do.
template <class F>
auto with_controls(CommandHost* h, F body) -> decltype(body(*h->main_window_ptr())) {
  // The dereference in the return type is never evaluated, so this check is the first real use of
  // the pointer. The body must return an expected whose error can be built from a string, or the
  // early return will not compile.
  auto* main = h->main_window_ptr();
  if (!main) return std::unexpected(std::string("window not found: main"));
  return body(*main);
}

// Answers a control's result in the shell's shape: its error message as text.
template <class T>
std::expected<T, std::string> text_error(std::expected<T, shell::ShellError> r) {
  if (!r) return std::unexpected(r.error().message);
  // A void result has no value to move out, so that branch must be discarded at compile time; the
  // other moves the value out of the by-value parameter.
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// Makes a row body from a control that needs no arguments beyond the window. The control is copied
// into the stored lambda because it runs long after this call returns; the inner lambda may
// capture by reference since it finishes within the request.
template <class Control>
Wrapped window_control(Control control) {
  return wrap([control](CommandHost* h) { return with_controls(h, [&](auto& w) { return text_error(control(w)); }); },
              app_arg());
}

}  // namespace

std::vector<CommandRow> window_plugin_rows() {
  return {
      row("plugin:window|minimize", Mode::sync, window_control([](shell::WindowOps& w) { return w.minimize(); })),
      row("plugin:window|unmaximize", Mode::sync, window_control([](shell::WindowOps& w) { return w.unmaximize(); })),
      row("plugin:window|close", Mode::sync, window_control([](shell::WindowOps& w) { return w.close(); })),
      row("plugin:window|center", Mode::sync, window_control([](shell::WindowOps& w) { return w.center(); })),
      row("plugin:window|start_dragging", Mode::sync,
          window_control([](shell::WindowOps& w) { return w.start_dragging(); })),
      row("plugin:window|is_fullscreen", Mode::sync,
          window_control([](shell::WindowOps& w) { return w.is_fullscreen(); })),
      row("plugin:window|scale_factor", Mode::sync, window_control([](shell::WindowOps& w) { return w.scale_factor(); })),
      row("plugin:window|set_fullscreen", Mode::sync,
          wrap(
              [](CommandHost* h, bool on) {
                return with_controls(h, [&](shell::WindowOps& w) { return text_error(w.set_fullscreen(on)); });
              },
              app_arg(), key<bool>("value"))),
      row("plugin:window|set_size", Mode::sync,
          wrap([](CommandHost* h, Json value) {
                 // The value is passed on as raw JSON so that set_size judges its shape and words
                 // the error. That happens after the window lookup, so with no window a bad value
                 // still reports the missing window.
                 return with_controls(h, [&](shell::WindowOps& w) { return set_size(w, value); });
               },
               app_arg(), key<Json>("value"))),
      row("plugin:window|current_monitor", Mode::sync,
          wrap([](CommandHost* h) { return with_controls(h, [](shell::WindowOps& w) { return current_monitor(w); }); },
               app_arg())),
      row("plugin:window|set_theme", Mode::sync,
          wrap([](CommandHost* h, Json value) {
                 // Taking JSON rather than a string lets null through, which set_theme reads as no
                 // fixed theme.
                 return with_controls(h, [&](shell::WindowOps& w) { return set_theme(w, value); });
               },
               app_arg(), key<Json>("value"))),
  };
}

std::vector<CommandRow> window_rows() {
  return {
      row("show_main_window", Mode::sync,
          wrap(
              [](CommandHost* h) -> std::expected<void, AppError> {
                // The pointer is handed over unchecked because show_main_window accepts null and
                // must still raise its flag then; with_controls would turn that case into an
                // error.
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
