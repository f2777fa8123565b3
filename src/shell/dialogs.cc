/*
 * Opens file dialogs, carries their answers back through a callback or a blocking wait, and turns
 * an answer into a local path. NativeFileDialogs builds a GTK chooser whose response handler
 * passes on the URI or nothing. start_dialog and await_dialog choose the thread by trying to
 * acquire GLib's default main context: on success the dialog opens right here, otherwise on the
 * thread that runs the main loop. ScriptedFileDialogs answers from a queue inside the call itself,
 * so callers must cope with an answer that arrives before save or open returns.
 */
#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include <future>

#include "base/ascii_text.h"
#include "shell/runtime.h"

namespace zentrova::shell {
namespace {

class NativeFileDialogs : public FileDialogs {
 public:
  explicit NativeFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void save(const std::string& suggested_name, DialogDone done) override {
    // An empty parent function is allowed and gives a dialog without a parent window.
    auto* chooser = gtk_file_chooser_native_new(nullptr, parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
    run(chooser, std::move(done));
  }

  void open(const std::vector<FileFilter>& filters, DialogDone done) override {
    auto* chooser = gtk_file_chooser_native_new(nullptr, parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                nullptr, nullptr);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Patterns added to one filter are alternatives: the extensions "zip" and "tar" show names
      // matching *.zip or *.tar.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    run(chooser, std::move(done));
  }

 private:
  static void run(GtkFileChooserNative* chooser, DialogDone done) {
    // The callback moves to the heap because the dialog answers after this function has returned;
    // the response handler takes ownership and frees it.
    auto* holder = new DialogDone(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                       std::unique_ptr<DialogDone> cb(static_cast<DialogDone*>(p));
                       DialogAnswer answer;
                       // Any other response, or a missing URI, leaves the answer empty.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
                           answer = std::string(uri);
                           g_free(uri);
                         }
                       }
                       // Drops the reference from gtk_file_chooser_native_new, which kept the
                       // dialog alive while it was shown.
                       g_object_unref(dialog);
                       (*cb)(std::move(answer));
                     }),
                     holder);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::shared_ptr<FileDialogs> native_file_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_shared<NativeFileDialogs>(std::move(parent));
}

void start_dialog(std::function<void(DialogDone)> start, DialogDone done) {
  // With the default context ours (the loop's own thread, or no loop yet)
  // the dialog opens here; otherwise the thread running the loop opens it.
  if (g_main_context_acquire(nullptr)) {
    start(std::move(done));
    g_main_context_release(nullptr);
    return;
  }
  run_on_main([start = std::move(start), done = std::move(done)]() mutable { start(std::move(done)); });
}

DialogAnswer await_dialog(const std::function<void(DialogDone)>& start) {
  // The thread that runs the main loop owns the default context for as long
  // as the loop runs; any other thread fails to acquire it and hands over.
  if (g_main_context_acquire(nullptr)) {
    struct Wait {
      GMainLoop* loop;
      std::optional<DialogAnswer> answer;
    };
    auto wait = std::make_shared<Wait>(Wait{g_main_loop_new(nullptr, FALSE), std::nullopt});
    start([wait](DialogAnswer a) {
      wait->answer = std::move(a);
      g_main_loop_quit(wait->loop);
    });
    // start may have answered already, as ScriptedFileDialogs does. A quit that comes before the
    // run has no lasting effect, so entering the loop then would wait forever.
    if (!wait->answer) g_main_loop_run(wait->loop);
    g_main_loop_unref(wait->loop);
    g_main_context_release(nullptr);
    return std::move(*wait->answer);
  }
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto future = promise->get_future();
  start_dialog(start, [promise](DialogAnswer a) { promise->set_value(std::move(a)); });
  return future.get();
}

std::optional<std::filesystem::path> local_path_of(const std::string& answer) {
  // A plain path is taken as it is, so a % in it stays a %.
  if (!answer.empty() && answer.front() == '/') return std::filesystem::path(answer);
  constexpr std::string_view kPrefix = "file://";
  if (answer.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::string_view rest(answer);
  rest.remove_prefix(kPrefix.size());
  // Only local files: an empty host or "localhost".
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // A bare ? or # would start a query or fragment; the encoded forms %3F and %23 are decoded and
    // kept as part of the name.
    if (c == '?' || c == '#') return std::nullopt;
    if (c == '%') {
      // Both digits must lie inside the text: in "/a%4" the % is at 2 and the size is 4, so the
      // escape is refused. "%20" gives 2 * 16 + 0 = 32, a space.
      int hi = i + 2 < rest.size() ? base::hex_digit_value(rest[i + 1]) : -1;
      int lo = i + 2 < rest.size() ? base::hex_digit_value(rest[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      char decoded = static_cast<char>(hi * 16 + lo);
      // A zero byte would cut the path short in C file calls.
      if (decoded == '\0') return std::nullopt;
      path.push_back(decoded);
      // Together with the loop's own step this passes the three characters of the escape.
      i += 2;
    } else {
      path.push_back(c);
    }
  }
  return std::filesystem::path(path);
}

void ScriptedFileDialogs::push_answer(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<ScriptedFileDialogs::Asked> ScriptedFileDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

// Callers already hold mutex_, and locking it again here would deadlock. Save and open draw from
// the same queue, oldest answer first.
DialogAnswer ScriptedFileDialogs::next() {
  if (answers_.empty()) return std::nullopt;
  auto a = std::move(answers_.front());
  answers_.erase(answers_.begin());
  return a;
}

void ScriptedFileDialogs::save(const std::string& suggested_name, DialogDone done) {
  DialogAnswer a;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back({true, suggested_name, {}});
    a = next();
  }
  // Called with the lock released, since done may open another dialog or push an answer.
  done(std::move(a));
}

void ScriptedFileDialogs::open(const std::vector<FileFilter>& filters, DialogDone done) {
  DialogAnswer a;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back({false, {}, filters});
    a = next();
  }
  done(std::move(a));
}

}  // namespace zentrova::shell
