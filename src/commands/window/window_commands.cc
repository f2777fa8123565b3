/*
 * Brings up the main window and carries JSON-valued controls to the shell window. Both show paths
 * share two atomics: the shown flag makes the fallback step back, and the pending maximize goes to
 * whichever path swaps it first. The controls take a window reference, so the caller settles a
 * missing window beforehand, and they reduce a shell error to its message text.
 */
#include "commands/window/window_commands.h"

#include <cmath>

namespace zentrova::commands::window {

std::expected<void, shell::ShellError> show_main_window(shell::WindowOps* main) {
  MAIN_WINDOW_SHOWN.exchange(true);
  if (!main) return {};
  if (auto r = main->show(); !r) return r;
  // Swapped only after a successful show, so a failed show leaves the maximize for a later
  // attempt. A failed maximize has already used it up, and the focus is skipped.
  if (MAXIMIZE_PENDING.exchange(false)) {
    if (auto r = main->maximize(); !r) return r;
  }
  return main->set_focus();
}

void show_window_fallback(shell::WindowOps* main) {
  if (MAIN_WINDOW_SHOWN.load()) return;
  if (!main) return;
  auto visible = main->is_visible();
  // A failed visibility query counts as visible: the window is left alone and a pending maximize
  // stays raised.
  if (!visible || *visible) return;
  (void)main->show();
  if (MAXIMIZE_PENDING.exchange(false)) (void)main->maximize();
}

std::expected<nlohmann::ordered_json, std::string> current_monitor(const shell::WindowOps& w) {
  auto m = w.current_monitor();
  if (!m) return std::unexpected(m.error().message);
  if (!*m) return nlohmann::ordered_json();
  const auto& info = **m;
  return nlohmann::ordered_json{{"position", {{"x", info.x}, {"y", info.y}}},
                                {"size", {{"width", info.width}, {"height", info.height}}},
                                {"scaleFactor", info.scale_factor}};
}

std::expected<void, std::string> set_size(shell::WindowOps& w, const nlohmann::ordered_json& value) {
  auto dimension = [&](const char* key) -> std::optional<int> {
    if (!value.is_object() || !value.contains(key) || !value[key].is_number()) return std::nullopt;
    double v = value[key].get<double>();
    // Tested before rounding, so 0.6 is refused although it would round to 1. The upper bound
    // keeps the cast within int.
    if (!std::isfinite(v) || v < 1 || v > 100000) return std::nullopt;
    return static_cast<int>(std::lround(v));
  };
  auto width = dimension("width");
  auto height = dimension("height");
  if (!width || !height) return std::unexpected(std::string("set_size expects `value` {width, height} of positive numbers"));
  if (auto r = w.set_logical_size(*width, *height); !r) return std::unexpected(r.error().message);
  return {};
}

std::expected<void, std::string> set_theme(shell::WindowOps& w, const nlohmann::ordered_json& value) {
  std::optional<shell::Theme> theme;
  if (value.is_string() && value.get<std::string>() == "light")
    theme = shell::Theme::light;
  else if (value.is_string() && value.get<std::string>() == "dark")
    theme = shell::Theme::dark;
  else if (!value.is_null())
    return std::unexpected(std::string("set_theme expects `value` \"light\", \"dark\" or null"));
  if (auto r = w.set_theme(theme); !r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace zentrova::commands::window
