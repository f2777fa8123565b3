#pragma once
// File dialogs: the native save and open dialogs, behind an interface so that
// tests can answer them. A dialog answers once, with the chosen location as a
// URI, or with nothing when the user cancelled.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zentrova::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "zip"
};

using DialogAnswer = std::optional<std::string>;
using DialogDone = std::function<void(DialogAnswer)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Both are called on the main thread, open the dialog without blocking and
  // call `done` exactly once, on the main thread.
  virtual void save(const std::string& suggested_name, DialogDone done) = 0;
  virtual void open(const std::vector<FileFilter>& filters, DialogDone done) = 0;
};

// The desktop's own dialogs, modal to `parent` (which may be null).
std::shared_ptr<FileDialogs> native_file_dialogs(std::function<GtkWindow*()> parent);

// Starts a dialog on the main thread and returns at once; `done` gets the
// answer there. Work that must not hold its thread while the user decides
// (a task thread of the runtime) goes on from `done`.
void start_dialog(std::function<void(DialogDone)> start, DialogDone done);

// Starts a dialog and waits for its answer. Off the main thread the dialog is
// opened there and this thread waits; on the main thread a nested main loop
// runs until the dialog answers, so a synchronous command can wait too.
DialogAnswer await_dialog(const std::function<void(DialogDone)>& start);

// The local path of a dialog's answer: a file: URI (percent-decoded) or an
// absolute path. Anything else (another scheme, a relative path) is none.
std::optional<std::filesystem::path> local_path_of(const std::string& answer);

// A stand-in for tests: answers every dialog from a queue of scripted
// answers (none left: cancelled) and records what was asked.
class ScriptedFileDialogs : public FileDialogs {
 public:
  struct Asked {
    bool save = false;
    std::string suggested_name;
    std::vector<FileFilter> filters;
  };
  void push_answer(DialogAnswer answer);
  std::vector<Asked> asked() const;

  void save(const std::string& suggested_name, DialogDone done) override;
  void open(const std::vector<FileFilter>& filters, DialogDone done) override;

 private:
  DialogAnswer next();
  mutable std::mutex mutex_;
  std::vector<DialogAnswer> answers_;
  std::vector<Asked> asked_;
};

}  // namespace zentrova::shell
