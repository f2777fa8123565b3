#include "commands/files/save_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "shell/runtime.h"

namespace zentrova::commands::files {
namespace {

// The page names a file, not a place: only the last path segment is offered.
std::string suggested_name(const std::string& file_name) {
  auto slash = file_name.find_last_of('/');
  std::string name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  return name == "." || name == ".." ? std::string() : name;
}

using PathDone = std::function<void(std::expected<std::optional<std::filesystem::path>, AppError>)>;

// Shows the save dialog; `done` gets none when the user cancelled.
void ask_for_path(shell::FileDialogs& dialogs, const std::string& file_name, PathDone done) {
  shell::start_dialog(
      [&dialogs, name = suggested_name(file_name)](shell::DialogDone d) { dialogs.save(name, std::move(d)); },
      [done = std::move(done)](shell::DialogAnswer answer) {
        if (!answer) return done(std::optional<std::filesystem::path>());
        auto path = shell::local_path_of(*answer);
        if (!path) return done(std::unexpected(AppError::of(AppError::Kind::unusable_save_path)));
        done(std::optional(std::move(*path)));
      });
}

// Asks for the place, then runs `work` there on the blocking pool: opening
// and writing may wait on the disk, and the dialog's answer arrives on the
// main thread.
void at_chosen_path(shell::FileDialogs& dialogs, const std::string& file_name,
                    std::function<std::expected<void, AppError>(const std::filesystem::path&)> work, SaveDone done) {
  ask_for_path(dialogs, file_name, [work = std::move(work), done = std::move(done)](auto path) {
    if (!path) return done(std::unexpected(path.error()));
    if (!*path) return done(false);
    shell::Runtime::get().spawn_blocking([work, done, p = std::move(**path)] {
      std::expected<void, AppError> result;
      try {
        result = work(p);
      } catch (...) {
        result = std::unexpected(AppError::of(AppError::Kind::save_task_failed));
      }
      if (!result) return done(std::unexpected(result.error()));
      done(true);
    });
  });
}

// The bytes go to a new sibling that then takes the target's name, so a full
// disk or a failed write leaves an existing file whole.
std::expected<void, AppError> write_whole_file(const std::filesystem::path& path, const SaveSource& source) {
  std::optional<unsigned> keep_mode;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(path));
    keep_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return std::unexpected(AppError::io(std::error_code(errno, std::system_category()).message()));
  }
  static std::atomic<unsigned> counter{0};
  auto tmp = path.parent_path() /
             fmt::format(".{}.{}-{}.part", path.filename().string(), ::getpid(), counter.fetch_add(1));
  auto file = BufferedFile::create_new(tmp);
  if (!file) return std::unexpected(file.error());
  auto written = source(*file);
  auto finished = file->finish(keep_mode);
  std::error_code ec;
  if (written && finished) std::filesystem::rename(tmp, path, ec);
  if (!written || !finished || ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    if (!written) return written;
    if (!finished) return finished;
    return std::unexpected(AppError::io(ec.message()));
  }
  return {};
}

}  // namespace

void save_file(shell::FileDialogs& dialogs, const std::string& file_name, std::vector<std::uint8_t> data,
               SaveDone done) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  save_file_from(
      dialogs, file_name, [bytes](BufferedFile& file) { return file.write(*bytes); }, std::move(done));
}

void save_file_from(shell::FileDialogs& dialogs, const std::string& file_name, SaveSource source, SaveDone done) {
  at_chosen_path(
      dialogs, file_name,
      [source = std::move(source)](const std::filesystem::path& p) { return write_whole_file(p, source); },
      std::move(done));
}

void save_stream_open_with_dialog(shell::FileDialogs& dialogs, std::shared_ptr<SaveStreamState> state,
                                  const std::string& file_name, SaveDone done) {
  at_chosen_path(
      dialogs, file_name, [state](const std::filesystem::path& p) { return save_stream_open(*state, p); },
      std::move(done));
}

}  // namespace zentrova::commands::files
