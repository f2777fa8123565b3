#include "commands/files/save_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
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

std::expected<std::optional<std::filesystem::path>, AppError> ask_for_path(shell::FileDialogs& dialogs,
                                                                           const std::string& file_name) {
  auto answer = shell::await_dialog(
      [&dialogs, name = suggested_name(file_name)](shell::DialogDone done) { dialogs.save(name, std::move(done)); });
  if (!answer) return std::optional<std::filesystem::path>();
  auto path = shell::local_path_of(*answer);
  if (!path) return std::unexpected(AppError::of(AppError::Kind::unusable_save_path));
  return path;
}

// The bytes go to a new sibling that then takes the target's name, so a full
// disk or a failed write leaves an existing file whole.
std::expected<void, AppError> write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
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
  auto written = file->write(data);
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

std::expected<bool, AppError> save_file(shell::FileDialogs& dialogs, const std::string& file_name,
                                        const std::vector<std::uint8_t>& data) {
  auto path = ask_for_path(dialogs, file_name);
  if (!path) return std::unexpected(path.error());
  if (!*path) return false;
  auto promise = std::make_shared<std::promise<std::expected<void, AppError>>>();
  auto future = promise->get_future();
  shell::Runtime::get().spawn_blocking([promise, p = **path, &data] {
    try {
      promise->set_value(write_whole_file(p, data));
    } catch (...) {
      promise->set_value(std::unexpected(AppError::of(AppError::Kind::save_task_failed)));
    }
  });
  auto written = future.get();
  if (!written) return std::unexpected(written.error());
  return true;
}

std::expected<bool, AppError> save_stream_open_with_dialog(shell::FileDialogs& dialogs, SaveStreamState& state,
                                                           const std::string& file_name) {
  auto path = ask_for_path(dialogs, file_name);
  if (!path) return std::unexpected(path.error());
  if (!*path) return false;
  if (auto opened = save_stream_open(state, **path); !opened) return std::unexpected(opened.error());
  return true;
}

}  // namespace zentrova::commands::files
