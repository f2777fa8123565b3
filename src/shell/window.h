#pragma once
// The main window: a GTK window holding one WebKit web view that shows the
// embedded front end. Geometry is reported in physical pixels: outer position,
// inner size, as the saved window state keeps them.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/navigation.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zentrova::shell {

struct ShellError {
  std::string message;
};

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  unsigned width = 0;
  unsigned height = 0;
};
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// A monitor in physical pixels, with its scale factor.
struct MonitorInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale_factor = 1;
};

enum class Theme { light, dark };

// The web context the main window's view runs in, made on the first call; its schemes, extension and automation
// are set on it before the first window starts its web process. Its web process gives back what its page has
// let go (collected objects, freed heap, caches) once it holds a few hundred megabytes, rather than only near
// gigabytes as WebKit's own thresholds have it.
WebKitWebContext* main_web_context();

// What the geometry code, the window commands and the title bar's controls ask
// of a window; a fake in tests stands in for the real one.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual std::string_view label() const = 0;
  virtual std::expected<bool, ShellError> is_visible() const = 0;
  virtual std::expected<bool, ShellError> is_minimized() const = 0;
  virtual std::expected<bool, ShellError> is_maximized() const = 0;
  virtual std::expected<Point, ShellError> outer_position() const = 0;
  virtual std::expected<Size, ShellError> inner_size() const = 0;
  virtual std::expected<std::vector<MonitorArea>, ShellError> available_monitors() const = 0;
  virtual std::expected<void, ShellError> set_inner_size(Size size) = 0;
  virtual std::expected<void, ShellError> set_outer_position(Point p) = 0;
  virtual std::expected<void, ShellError> maximize() = 0;
  virtual std::expected<void, ShellError> unminimize() = 0;
  virtual std::expected<void, ShellError> show() = 0;
  virtual std::expected<void, ShellError> set_focus() = 0;

  // The title bar's and full screen's controls.
  virtual std::expected<void, ShellError> minimize() = 0;
  virtual std::expected<void, ShellError> unmaximize() = 0;
  virtual std::expected<void, ShellError> close() = 0;
  // Centred on the work area of the window's monitor.
  virtual std::expected<void, ShellError> center() = 0;
  // A move drag from where the pointer is, as a press on the title bar starts.
  virtual std::expected<void, ShellError> start_dragging() = 0;
  virtual std::expected<bool, ShellError> is_fullscreen() const = 0;
  virtual std::expected<void, ShellError> set_fullscreen(bool on) = 0;
  // Logical pixels, where set_inner_size takes physical ones.
  virtual std::expected<void, ShellError> set_logical_size(int width, int height) = 0;
  // The monitor the window is on; none when the display names none.
  virtual std::expected<std::optional<MonitorInfo>, ShellError> current_monitor() const = 0;
  virtual std::expected<double, ShellError> scale_factor() const = 0;
  // None follows the desktop's own preference.
  virtual std::expected<void, ShellError> set_theme(std::optional<Theme> theme) = 0;
};

enum class WindowEvent { moved_or_resized, close_requested, destroyed };

struct WindowOptions {
  std::string label = "main";
  std::string title = "Zentrova";
  std::string url;  // the entry page
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
  bool decorated = false;
  // A web view a WebDriver session drives (the development program's --automation).
  bool controlled_by_automation = false;
  // 0..255 each
  unsigned char background[4] = {13, 13, 13, 255};
  std::shared_ptr<const NavigationGuard> guard;
  // Called after each navigation decision (tests watch refusals here).
  std::function<void(std::string_view url, bool allowed)> on_navigation_decided;
  // Called for each download the page tried, which is always refused: files
  // are saved through the save dialog only.
  std::function<void(std::string_view url)> on_download_refused;
  // Called for a link the user asked to open in a new window (a middle click, target="_blank"): the view never
  // opens one, so the address goes where outside links go.
  std::function<void(std::string_view url)> on_new_window;
  std::function<void(WindowEvent)> on_event;
};

class MainWindow final : public WindowOps {
 public:
  // Creates the window hidden and centred, with the web view loading
  // options.url. Must run on the GTK main thread.
  static std::expected<std::unique_ptr<MainWindow>, ShellError> create(WindowOptions options);
  ~MainWindow() override;

  std::string_view label() const override { return options_.label; }
  std::expected<bool, ShellError> is_visible() const override;
  std::expected<bool, ShellError> is_minimized() const override;
  std::expected<bool, ShellError> is_maximized() const override;
  std::expected<Point, ShellError> outer_position() const override;
  std::expected<Size, ShellError> inner_size() const override;
  std::expected<std::vector<MonitorArea>, ShellError> available_monitors() const override;
  std::expected<void, ShellError> set_inner_size(Size size) override;
  std::expected<void, ShellError> set_outer_position(Point p) override;
  std::expected<void, ShellError> maximize() override;
  std::expected<void, ShellError> unminimize() override;
  std::expected<void, ShellError> show() override;
  std::expected<void, ShellError> set_focus() override;
  std::expected<void, ShellError> minimize() override;
  std::expected<void, ShellError> unmaximize() override;
  std::expected<void, ShellError> close() override;
  std::expected<void, ShellError> center() override;
  std::expected<void, ShellError> start_dragging() override;
  std::expected<bool, ShellError> is_fullscreen() const override;
  std::expected<void, ShellError> set_fullscreen(bool on) override;
  std::expected<void, ShellError> set_logical_size(int width, int height) override;
  std::expected<std::optional<MonitorInfo>, ShellError> current_monitor() const override;
  std::expected<double, ShellError> scale_factor() const override;
  std::expected<void, ShellError> set_theme(std::optional<Theme> theme) override;

  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool destroyed() const { return window_ == nullptr; }
  // Closes the window as its close button does, at once and shown or not:
  // the close request, then its end, each through `on_event`. `close` instead
  // asks the window system, which cannot close a window never shown.
  void close_now();

 private:
  explicit MainWindow(WindowOptions options) : options_(std::move(options)) {}
  int scale() const;

  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool minimized_ = false;
  bool maximized_ = false;
  bool maximize_requested_ = false;

  friend struct MainWindowSignals;
};

}  // namespace zentrova::shell
