/*
 * Puts one WebKit view in a GTK top-level window and carries out the window operations on the
 * pair. create() connects the widgets' signals to static handlers that find their MainWindow
 * through the signal's data, keep the cached window state current and pass events to the callbacks
 * in options_. Once the window is destroyed, window_ and view_ are null and operations that need
 * the window answer with an error. GTK works in logical pixels while several operations take or
 * give physical ones, so those multiply or divide by the integer scale factor.
 */
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>

namespace zentrova::shell {

struct MainWindowSignals {
  // TRUE tells WebKit the decision was made here; FALSE leaves it to WebKit's default handling.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Never a second web view: a link the user asked to open in a new window leaves through the opener, the
      // way the front end's own outside links do. A script's unasked window opens nothing.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      bool asked = webkit_navigation_action_is_user_gesture(action) != FALSE;
      webkit_policy_decision_ignore(decision);
      if (asked && uri && self->options_.on_new_window) self->options_.on_new_window(uri);
      return TRUE;
    }
    // What is left here is the decision about a response, which WebKit's default handles.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string_view target = uri ? uri : "";
    // Without a guard nothing may be navigated to, the first page included. A request without an
    // address is put to the guard as an empty string.
    bool allowed = self->options_.guard && self->options_.guard->is_allowed_navigation(target);
    if (allowed)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    // Told of refusals as well as permissions. `target` points into the request's own string, so
    // it must not be kept past this call.
    if (self->options_.on_navigation_decided) self->options_.on_navigation_decided(target, allowed);
    return TRUE;
  }

  // Nothing lands in the home folder unasked: a link with "download", a
  // response the view cannot show, a script-made download are all cancelled.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
    // The signal belongs to the web context, which other views may share. A download that names no
    // view cannot be told apart, so it is cancelled as well.
    WebKitWebView* from = webkit_download_get_web_view(download);
    if (from && from != view) return;  // another window's
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_download_cancel(download);
    // The signal's data is the view, not the MainWindow, so the owner comes from the object data
    // set in create(). The cancel above does not depend on finding it.
    auto* self = static_cast<MainWindow*>(g_object_get_data(G_OBJECT(view), "zentrova-main-window"));
    if (self && self->options_.on_download_refused) self->options_.on_download_refused(uri ? uri : "");
  }

  // A mouse's back and forward buttons (8 and 9 under X and Wayland) move through the view's history, as in a
  // browser; the routes are history entries, so the page follows.
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
    // A quick second click also brings a GDK_2BUTTON_PRESS event; the type test keeps each press
    // to one step through the history.
    if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9)) return FALSE;
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (event->button == 8 && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
    if (event->button == 9 && webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
    // Consumed even when there is no history left to move through, so the page does not see these
    // two buttons pressed.
    return TRUE;
  }

  // Carries no geometry: a listener asks the window for its position and size. FALSE lets GTK go
  // on with its own handling of the event.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->options_.on_event) self->options_.on_event(WindowEvent::moved_or_resized);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->options_.on_event) self->options_.on_event(WindowEvent::close_requested);
    // FALSE lets GTK destroy the window, so the callback is told of the close but cannot stop it;
    // WindowEvent::destroyed follows from on_destroy.
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // new_window_state is the full state, not the change, so both flags can be set afresh from any
    // event.
    self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // The request is settled only when the window manager reports the window maximized; an earlier
    // event about something else leaves it pending.
    if (self->maximized_) self->maximize_requested_ = false;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // Cleared before the callback runs, so a listener that calls back into the window gets an
    // error instead of reaching a widget being destroyed.
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->options_.on_event) self->options_.on_event(WindowEvent::destroyed);
  }
};

namespace {
// The web process releases what it can (a collection, its caches, and at the strict share its allocator's free
// pages and compiled code) once its memory passes a share of this limit. WebKit's own limit is 3 GB, so the page,
// idle at about 150 MB and at 400 MB and more while a batch of files is read, would keep what the batch left for
// as long as the program runs. No kill threshold: the page is the whole program's window.
constexpr unsigned kWebProcessMemoryLimitMb = 800;
// 240 MB of the 800: above the idle page's 150 MB or so, so an idle page is not made to collect
// over and over.
constexpr double kConservativeShare = 0.3;
// 320 MB, which a batch at 400 MB passes. It has to stay above the conservative share.
constexpr double kStrictShare = 0.4;
// WebKit's own interval is 30 s; what a batch leaves is given back within seconds of its end.
constexpr double kPressurePollSeconds = 5;
}  // namespace

// Made on the first call and kept for the life of the process; callers borrow the pointer. The
// memory settings can be given only while a context is constructed, which is why the default
// context is not used.
WebKitWebContext* main_web_context() {
  static WebKitWebContext* const context = [] {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, kWebProcessMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeShare);
    webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictShare);
    webkit_memory_pressure_settings_set_poll_interval(settings, kPressurePollSeconds);
    auto* made = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    // The context took its own copy of the settings when it was constructed.
    webkit_memory_pressure_settings_free(settings);
    return made;
  }();
  return context;
}

namespace {
std::unexpected<ShellError> gone() { return std::unexpected(ShellError{"the window has been destroyed"}); }

// GDK gives a monitor's geometry in logical pixels.
MonitorInfo physical_geometry(GdkMonitor* monitor) {
  // For example, a monitor at x 1920 and 1280x720 logical with scale 2 becomes x 3840 and
  // 2560x1440. The factor is the monitor's own, not the window's.
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return {r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s)};
}

GdkMonitor* monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!display) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(window);
  // A window not yet realized has no GdkWindow, so the primary monitor stands in. Either way the
  // answer can be null, which callers must check.
  return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}
}  // namespace

std::expected<std::unique_ptr<MainWindow>, ShellError> MainWindow::create(WindowOptions options) {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(ShellError{"cannot open a display"});
  std::unique_ptr<MainWindow> self(new MainWindow(std::move(options)));
  // `options` has been moved from; from here on only the stored copy may be read.
  const auto& o = self->options_;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  gtk_window_set_decorated(GTK_WINDOW(window), o.decorated ? TRUE : FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_widget_set_name(window, o.label.c_str());

  // GdkRGBA wants 0 to 1, while CSS takes colours as 0 to 255 but alpha as 0 to 1. So {16, 16, 16,
  // 128} becomes rgba(16,16,16,0.50...), mixing raw channels with the scaled alpha.
  GdkRGBA bg{o.background[0] / 255.0, o.background[1] / 255.0, o.background[2] / 255.0, o.background[3] / 255.0};
  auto css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", o.background[0], o.background[1],
                         o.background[2], bg.alpha);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The window's style context holds its own reference, and the provider styles this widget only.
  g_object_unref(provider);

  // The context and the automation flag are construct-only properties, so they must be passed here
  // and cannot be set later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", main_web_context(), "is-controlled-by-automation",
                                            o.controlled_by_automation ? TRUE : FALSE, nullptr));
  webkit_web_view_set_background_color(view, &bg);
  // The minimum inner size: the window cannot shrink below its content's request.
  gtk_widget_set_size_request(GTK_WIDGET(view), o.min_width, o.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Only the view is shown; the window itself stays hidden until show() or set_focus().
  gtk_widget_show(GTK_WIDGET(view));

  self->window_ = window;
  self->view_ = view;
  // The handlers hold a bare pointer to the MainWindow. It stays valid because the object lives on
  // the heap and the destructor disconnects them.
  g_signal_connect(view, "decide-policy", G_CALLBACK(MainWindowSignals::on_decide_policy), self.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(MainWindowSignals::on_button_press), nullptr);
  g_object_set_data(G_OBJECT(view), "zentrova-main-window", self.get());
  // Ends with the view, so a later window of the same context is not reached.
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started",
                          G_CALLBACK(MainWindowSignals::on_download_started), view, G_CONNECT_DEFAULT);
  g_signal_connect(window, "configure-event", G_CALLBACK(MainWindowSignals::on_configure), self.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(MainWindowSignals::on_delete), self.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(MainWindowSignals::on_state), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(MainWindowSignals::on_destroy), self.get());

  // Loaded last, so that the first navigation already passes through on_decide_policy.
  if (!o.url.empty()) webkit_web_view_load_uri(view, o.url.c_str());
  return self;
}

MainWindow::~MainWindow() {
  if (window_) {
    // Disconnected before the destroy, so no handler runs on a half-destroyed object. Dropping the
    // MainWindow therefore reports no WindowEvent::destroyed.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

// At least 1, also without a window, so callers can divide by it.
int MainWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1; }

std::expected<bool, ShellError> MainWindow::is_visible() const {
  if (!window_) return gone();
  return gtk_widget_get_visible(window_) != FALSE;
}

std::expected<bool, ShellError> MainWindow::is_minimized() const {
  if (!window_) return gone();
  return minimized_;
}

std::expected<bool, ShellError> MainWindow::is_maximized() const {
  if (!window_) return gone();
  // The cached flag changes only when on_state runs, so GTK's own view of the window is asked too.
  return maximized_ || gtk_window_is_maximized(GTK_WINDOW(window_));
}

std::expected<Point, ShellError> MainWindow::outer_position() const {
  if (!window_) return gone();
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return Point{x * scale(), y * scale()};
}

std::expected<Size, ShellError> MainWindow::inner_size() const {
  if (!window_) return gone();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return Size{static_cast<unsigned>(w * scale()), static_cast<unsigned>(h * scale())};
}

std::expected<std::vector<MonitorArea>, ShellError> MainWindow::available_monitors() const {
  // Still answers after the window is gone, through the default display.
  GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
  if (!display) return std::unexpected(ShellError{"no display"});
  std::vector<MonitorArea> out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    auto m = physical_geometry(gdk_display_get_monitor(display, i));
    out.push_back({m.x, m.y, m.width, m.height});
  }
  return out;
}

std::expected<void, ShellError> MainWindow::set_inner_size(Size size) {
  if (!window_) return gone();
  // Physical to logical, dropping the remainder: a width of 1201 at scale 2 asks for 600 and reads
  // back as 1200. GTK refuses sizes below 1.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(size.width) / scale()),
                    std::max(1, static_cast<int>(size.height) / scale()));
  return {};
}

std::expected<void, ShellError> MainWindow::set_outer_position(Point p) {
  if (!window_) return gone();
  gtk_window_move(GTK_WINDOW(window_), p.x / scale(), p.y / scale());
  return {};
}

std::expected<void, ShellError> MainWindow::maximize() {
  if (!window_) return gone();
  // The window manager answers later, through on_state; until then this flag records that a
  // maximize is on its way.
  maximize_requested_ = true;
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

std::expected<void, ShellError> MainWindow::unminimize() {
  if (!window_) return gone();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

std::expected<void, ShellError> MainWindow::show() {
  if (!window_) return gone();
  gtk_widget_show(window_);
  return {};
}

std::expected<void, ShellError> MainWindow::set_focus() {
  if (!window_) return gone();
  // Presenting also shows a hidden window and restores a minimized one.
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

std::expected<void, ShellError> MainWindow::minimize() {
  if (!window_) return gone();
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

std::expected<void, ShellError> MainWindow::unmaximize() {
  if (!window_) return gone();
  // Withdraws a maximize that the window manager has not yet confirmed.
  maximize_requested_ = false;
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

std::expected<void, ShellError> MainWindow::close() {
  if (!window_) return gone();
  // Only queues the close: the delete event, and with it close_requested, comes from the main loop
  // after this returns.
  gtk_window_close(GTK_WINDOW(window_));
  return {};
}

// The immediate counterpart of close(). Destroying a widget sends no delete event, so
// close_requested is reported by hand; on_destroy then reports the end before this returns.
void MainWindow::close_now() {
  if (!window_) return;
  if (options_.on_event) options_.on_event(WindowEvent::close_requested);
  // Looked at again because the callback may itself have destroyed the window.
  if (window_) gtk_widget_destroy(window_);
}

std::expected<void, ShellError> MainWindow::center() {
  if (!window_) return gone();
  auto* monitor = monitor_of(window_);
  if (!monitor) return std::unexpected(ShellError{"no monitor"});
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  // All values here are logical, so no scale is applied. A 1200x800 window in a 1920x1040 area at
  // the origin goes to 360,120; one larger than the area starts at its top left corner.
  gtk_window_move(GTK_WINDOW(window_), area.x + std::max(0, (area.width - w) / 2),
                  area.y + std::max(0, (area.height - h) / 2));
  return {};
}

std::expected<void, ShellError> MainWindow::start_dragging() {
  if (!window_) return gone();
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(ShellError{"no pointer to drag with"});
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // No button event is at hand, so the drag is begun as the left button's, at the pointer's
  // present place and with the current time.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

std::expected<bool, ShellError> MainWindow::is_fullscreen() const {
  if (!window_) return gone();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Asked of GDK directly instead of cached; a window not yet realized counts as not fullscreen.
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<void, ShellError> MainWindow::set_fullscreen(bool on) {
  if (!window_) return gone();
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  return {};
}

std::expected<void, ShellError> MainWindow::set_logical_size(int width, int height) {
  if (!window_) return gone();
  // No scale is applied, unlike set_inner_size: a width of 1200 at scale 2 covers 2400 physical
  // pixels.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, width), std::max(1, height));
  return {};
}

std::expected<std::optional<MonitorInfo>, ShellError> MainWindow::current_monitor() const {
  if (!window_) return gone();
  auto* monitor = monitor_of(window_);
  // Having no monitor is an empty answer here, not the error that center() gives.
  if (!monitor) return std::optional<MonitorInfo>{};
  return physical_geometry(monitor);
}

std::expected<double, ShellError> MainWindow::scale_factor() const {
  if (!window_) return gone();
  return static_cast<double>(scale());
}

std::expected<void, ShellError> MainWindow::set_theme(std::optional<Theme> theme) {
  if (!window_) return gone();
  // These settings belong to the screen, so the choice reaches every GTK window of the program on
  // it.
  GtkSettings* settings = gtk_widget_get_settings(window_);
  if (!settings) return std::unexpected(ShellError{"no settings"});
  // No theme drops the program's own value, and the setting follows the desktop again.
  if (!theme)
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  else
    g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::dark ? TRUE : FALSE, nullptr);
  return {};
}

}  // namespace zentrova::shell
