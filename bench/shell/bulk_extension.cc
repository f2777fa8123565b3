// A web-process extension that moves bodies through shared memory instead of
// the custom scheme, for the bulk benchmark: the page's top frame of our own
// origin gets `__zentrovaBulk.send(bytes, done)` (the bytes go into a memfd
// whose descriptor travels to the UI process in a user message) and
// `__zentrovaBulk.take(n, done)` (the UI process answers with a memfd of n
// bytes, mapped into the page as an ArrayBuffer without a copy).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string_view>

namespace {

// Gives page scripts two callback-style functions that trade byte bodies with the UI process
// through user messages carrying memfds. Initialization hooks the default script world, and each
// qualifying window then gets an object whose functions hold the page as user data. A call packs
// its request, sends it asynchronously and returns at once; the matching completion handler later
// unpacks the reply and calls the page's callback. A heap-allocated Pending is the only state
// carried between the two halves, and the completion handler frees it.
constexpr std::string_view kOrigin = "zentrova-app://localhost/";

// Holds one reference to each object so both outlive the script call that started the transfer;
// the completion handler drops them and deletes the struct.
struct Pending {
  JSCValue* done;
  JSCContext* context;
};

int memfd_with(const void* data, std::size_t size) {
  int fd = memfd_create("zentrova-bulk", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  // A write may take fewer bytes than asked, so the loop advances by what was accepted until
  // nothing is left.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return fd;
}

void on_sent(GObject* page, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  // Stays 0 when no reply arrives, so the callback still runs and the page's length check fails
  // instead of its promise waiting forever.
  guint64 length = 0;
  if (reply) {
    g_variant_get(webkit_user_message_get_parameters(reply), "(t)", &length);
    g_object_unref(reply);
  }
  JSCValue* r = jsc_value_function_call(p->done, G_TYPE_UINT64, length, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(p->done);
  g_object_unref(p->context);
  delete p;
}

void send(JSCValue* bytes, JSCValue* done, gpointer page) {
  JSCContext* context = jsc_value_get_context(bytes);
  gsize size = 0;
  gpointer data = jsc_value_typed_array_get_data(bytes, &size);
  // The call above reports a count of elements, while the memfd needs bytes: a Uint32Array of 4
  // elements occupies 16.
  size = jsc_value_typed_array_get_size(bytes);
  int fd = memfd_with(data, size);
  // The list takes over the descriptor without duplicating it, so it is not closed here.
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list("zentrova-bulk-in", g_variant_new("(t)", guint64{size}), fds);
  g_object_unref(fds);
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_sent,
                                       new Pending{JSC_VALUE(g_object_ref(done)), JSC_CONTEXT(g_object_ref(context))});
}

void on_taken(GObject* page, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  JSCValue* buffer = nullptr;
  if (reply) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    // Getting a descriptor from the list duplicates it, hence the close further down.
    int fd = fds ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
      // An ArrayBuffer over outside memory would need the JavaScript heap's
      // cage off, which the web process forbids: the bytes are read into
      // one of the heap's own.
      auto size = static_cast<std::size_t>(st.st_size);
      JSCValue* array = jsc_value_new_typed_array(p->context, JSC_TYPED_ARRAY_UINT8, size);
      gsize length = 0;
      auto* into = static_cast<char*>(jsc_value_typed_array_get_data(array, &length));
      std::size_t at = 0;
      ssize_t n;
      // Reads at explicit offsets because a duplicated descriptor shares its file position with
      // the sender, which has just written to the end; a plain read would return 0 at once.
      while (at < size && (n = pread(fd, into + at, size - at, static_cast<off_t>(at))) > 0)
        at += static_cast<std::size_t>(n);
      buffer = array;
    }
    if (fd >= 0) close(fd);
    g_object_unref(reply);
  }
  // A failed transfer hands the callback null, so it is called on every path.
  if (!buffer) buffer = jsc_value_new_null(p->context);
  JSCValue* r = jsc_value_function_call(p->done, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(buffer);
  g_object_unref(p->done);
  g_object_unref(p->context);
  delete p;
}

void take(JSCValue* length, JSCValue* done, gpointer page) {
  JSCContext* context = jsc_value_get_context(length);
  // Script numbers are doubles, exact for whole values up to 2^53; 64 MiB (67108864) is far below
  // that.
  auto n = static_cast<guint64>(jsc_value_to_double(length));
  WebKitUserMessage* message = webkit_user_message_new("zentrova-bulk-out", g_variant_new("(t)", n));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_taken,
                                       new Pending{JSC_VALUE(g_object_ref(done)), JSC_CONTEXT(g_object_ref(context))});
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  // The prefix ends in a slash, so a longer host name that merely begins with localhost does not
  // match.
  if (!uri || !std::string_view(uri).starts_with(kOrigin)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* bulk = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* f = jsc_value_new_function(context, "send", G_CALLBACK(send), page, nullptr, G_TYPE_NONE, 2,
                                       JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(bulk, "send", f);
  g_object_unref(f);
  f = jsc_value_new_function(context, "take", G_CALLBACK(take), page, nullptr, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
                             JSC_TYPE_VALUE);
  jsc_value_object_set_property(bulk, "take", f);
  g_object_unref(f);
  jsc_context_set_value(context, "__zentrovaBulk", bulk);
  g_object_unref(bulk);
  g_object_unref(context);
}

}  // namespace

// WebKit looks this entry point up by its unmangled name. The signal fires before a document's own
// scripts run, so they can already test for the object.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
