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

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace zentrova::commands::window {
namespace {

using shell::ShellError;

std::unexpected<ShellError> no_window() { return std::unexpected(ShellError{"window not found: main"}); }

class GtkControls final : public WindowControls {
 public:
  explicit GtkControls(GtkWindow* window) : window_(window) {}

  std::expected<void, ShellError> minimize() override {
    if (!window_) return no_window();
    gtk_window_iconify(window_);
    return {};
  }
  std::expected<void, ShellError> unmaximize() override {
    if (!window_) return no_window();
    gtk_window_unmaximize(window_);
    return {};
  }
  std::expected<void, ShellError> close() override {
    if (!window_) return no_window();
    gtk_window_close(window_);
    return {};
  }
  std::expected<void, ShellError> center() override {
    if (!window_) return no_window();
    auto* monitor = monitor_of_window();
    if (!monitor) return std::unexpected(ShellError{"no monitor"});
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_move(window_, area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2));
    return {};
  }
  std::expected<void, ShellError> start_dragging() override {
    if (!window_) return no_window();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(ShellError{"no pointer to drag with"});
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return {};
  }
  std::expected<bool, ShellError> is_fullscreen() const override {
    if (!window_) return no_window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  std::expected<void, ShellError> set_fullscreen(bool on) override {
    if (!window_) return no_window();
    if (on)
      gtk_window_fullscreen(window_);
    else
      gtk_window_unfullscreen(window_);
    return {};
  }
  std::expected<void, ShellError> set_size(int width, int height) override {
    if (!window_) return no_window();
    // GTK sizes are logical already.
    gtk_window_resize(window_, width, height);
    return {};
  }
  std::expected<std::optional<MonitorInfo>, ShellError> current_monitor() const override {
    if (!window_) return no_window();
    auto* monitor = monitor_of_window();
    if (!monitor) return std::optional<MonitorInfo>{};
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return MonitorInfo{r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s)};
  }
  std::expected<double, ShellError> scale_factor() const override {
    if (!window_) return no_window();
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))));
  }
  std::expected<void, ShellError> set_theme(std::optional<Theme> theme) override {
    if (!window_) return no_window();
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
    if (!settings) return std::unexpected(ShellError{"no settings"});
    if (!theme)
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    else
      g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::dark ? TRUE : FALSE, nullptr);
    return {};
  }

 private:
  GdkMonitor* monitor_of_window() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!display) return nullptr;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  }

  GtkWindow* window_;
};

}  // namespace

std::unique_ptr<WindowControls> gtk_window_controls(GtkWindow* window) { return std::make_unique<GtkControls>(window); }

std::expected<nlohmann::ordered_json, std::string> current_monitor(const WindowControls& w) {
  auto m = w.current_monitor();
  if (!m) return std::unexpected(m.error().message);
  if (!*m) return nlohmann::ordered_json();
  const auto& info = **m;
  return nlohmann::ordered_json{{"position", {{"x", info.x}, {"y", info.y}}},
                                {"size", {{"width", info.width}, {"height", info.height}}},
                                {"scaleFactor", info.scale_factor}};
}

std::expected<void, std::string> set_size(WindowControls& w, const nlohmann::ordered_json& value) {
  auto dimension = [&](const char* key) -> std::optional<int> {
    if (!value.is_object() || !value.contains(key) || !value[key].is_number()) return std::nullopt;
    double v = value[key].get<double>();
    if (!std::isfinite(v) || v < 1 || v > 100000) return std::nullopt;
    return static_cast<int>(std::lround(v));
  };
  auto width = dimension("width");
  auto height = dimension("height");
  if (!width || !height) return std::unexpected(std::string("set_size expects `value` {width, height} of positive numbers"));
  if (auto r = w.set_size(*width, *height); !r) return std::unexpected(r.error().message);
  return {};
}

std::expected<void, std::string> set_theme(WindowControls& w, const nlohmann::ordered_json& value) {
  std::optional<Theme> theme;
  if (value.is_string() && value.get<std::string>() == "light")
    theme = Theme::light;
  else if (value.is_string() && value.get<std::string>() == "dark")
    theme = Theme::dark;
  else if (!value.is_null())
    return std::unexpected(std::string("set_theme expects `value` \"light\", \"dark\" or null"));
  if (auto r = w.set_theme(theme); !r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace zentrova::commands::window
