// The web-process extension of the main window's page (see page_extension.h).
// JavaScript refuses an ArrayBuffer laid over outside memory, so the answer
// is read from its memory file into a buffer of the page's own heap: the one
// copy on this side.
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <string>

#include "shell/page_extension.h"

namespace {

using zentrova::shell::kCollectMessage;
using zentrova::shell::kPageExtensionGlobal;

std::string g_origin_prefix;  // "<app origin>/"

// One request in flight. It owns a reference to both objects from collect() until answer()
// releases them.
struct Pending {
  JSCValue* done;
  JSCContext* context;
};

// Takes over both p and value, so neither may be used after the call, and it must run once for
// each request.
void answer(Pending* p, JSCValue* value) {
  JSCValue* r = jsc_value_function_call(p->done, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(value);
  g_object_unref(p->done);
  g_object_unref(p->context);
  delete p;
}

// The answer's bytes as an ArrayBuffer, or null when the file is not as long as said.
JSCValue* read_answer(JSCContext* context, int fd, guint64 length) {
  struct stat st {};
  // Compared before anything is allocated, so a length that disagrees with the file never sizes a
  // buffer.
  if (fstat(fd, &st) != 0 || static_cast<guint64>(st.st_size) != length) return nullptr;
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
  gsize size = 0;
  auto* into = static_cast<char*>(jsc_value_typed_array_get_data(array, &size));
  std::size_t at = 0;
  // pread may return fewer bytes than asked, so the loop goes on from where it stopped and retries
  // after a signal. The explicit offset makes the descriptor's own position irrelevant. An early
  // end of file leaves `at` short, and the partial array is dropped below.
  while (at < length) {
    ssize_t n = pread(fd, into + at, length - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (at != length) {
    g_object_unref(array);
    return nullptr;
  }
  // The buffer comes with its own reference, so the array over it can go.
  JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
  g_object_unref(array);
  return buffer;
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  // Used when a failure brings no text of its own: a send error, a reply of another shape, or a
  // file that cannot be read in full.
  std::string refusal = "the answer could not be collected from shared memory";
  JSCValue* value = nullptr;
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ts)"))) {
      guint64 length = 0;
      const char* text = nullptr;
      // `&s` borrows the text from the reply, so it is copied into refusal before the reply is
      // released.
      g_variant_get(params, "(t&s)", &length, &text);
      if (text && *text) refusal = text;
      // The list hands out a duplicate of the descriptor, which is ours to close; the list closes
      // its own.
      int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
      if (fd >= 0) {
        value = read_answer(p->context, fd, length);
        close(fd);
      }
    }
    g_object_unref(reply);
  }
  if (error) g_error_free(error);
  // Whatever went wrong, done still gets one value: the page tells success from refusal by its
  // type, buffer or string.
  if (!value) value = jsc_value_new_string(p->context, refusal.c_str());
  answer(p, value);
}

// collect(key, id, done): done(ArrayBuffer) or done(the refusal's text).
void collect(JSCValue* key, JSCValue* id, JSCValue* done, gpointer page) {
  // Without a callback nobody could receive the answer, so nothing is sent.
  if (!jsc_value_is_function(done)) return;
  JSCContext* context = jsc_value_get_context(done);
  char* k = jsc_value_to_string(key);
  char* i = jsc_value_to_string(id);
  WebKitUserMessage* message =
      webkit_user_message_new(std::string(kCollectMessage).c_str(), g_variant_new("(ss)", k ? k : "", i ? i : ""));
  g_free(k);
  g_free(i);
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_reply,
                                       new Pending{JSC_VALUE(g_object_ref(done)), JSC_CONTEXT(g_object_ref(context))});
}

// Only our own origin's top frame gets the function; the back end checks the
// caller again.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // An empty prefix would match every address, hence the explicit check.
  if (!webkit_frame_is_main_frame(frame) || g_origin_prefix.empty()) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !std::string_view(uri).starts_with(g_origin_prefix)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* shared = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* f = jsc_value_new_function(context, "collect", G_CALLBACK(collect), page, nullptr, G_TYPE_NONE, 3,
                                       JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(shared, "collect", f);
  g_object_unref(f);
  jsc_context_set_value(context, std::string(kPageExtensionGlobal).c_str(), shared);
  g_object_unref(shared);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* data) {
  // Without the origin string no signal is connected, and no page gets the function.
  if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
  g_origin_prefix = std::string(g_variant_get_string(const_cast<GVariant*>(data), nullptr)) + "/";
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
