#include "commands/files/save_file.h"


#include <future>

#include "shell/runtime.h"

namespace zentrova::commands::files {
namespace {

std::expected<std::optional<std::filesystem::path>, AppError> ask_for_path(shell::FileDialogs& dialogs,
                                                                           const std::string& file_name) {
  auto answer = shell::await_dialog([&dialogs, file_name](shell::DialogDone done) { dialogs.save(file_name, std::move(done)); });
  if (!answer) return std::optional<std::filesystem::path>();
  auto path = shell::local_path_of(*answer);
  if (!path) return std::unexpected(AppError::of(AppError::Kind::unusable_save_path));
  return path;
}

std::expected<void, AppError> write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
  auto file = BufferedFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write(data); !w) return w;
  return file->flush();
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
