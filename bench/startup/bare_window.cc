// The peer of the first-frame benchmark: the least a GTK 3 and WebKitGTK 4.1 program does before its first
// frame, a window with a web view showing a one-line page. It prints when that page's first frame was painted,
// in ms since the epoch, and exits. What the machine's display server, session bus and web processes cost at a
// start is in its figure too, so the program's own share of a start is what lies above it.
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The frame is painted once the animation frame's callbacks have run; the timer after it fires past the paint,
// as the program's own mark is taken in an effect after the library's frame.
constexpr const char* kPage =
    "<!doctype html><html><head><title></title></head><body><p>Library</p><script>"
    "requestAnimationFrame(() => setTimeout(() => { document.title = String(performance.timeOrigin + "
    "performance.now()); }, 0));"
    "</script></body></html>";

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || *title == '\0') return;
  std::printf("first-frame %s\n", title);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  webkit_web_view_load_html(view, kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
