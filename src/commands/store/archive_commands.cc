#include "commands/store/archive_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/archive/archive_export.h"
#include "store/archive/archive_import.h"

namespace zentrova::store {

namespace {

StoreResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return io_error(std::strerror(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

StoreResult<std::string> local_db_export_bundle(StoreState& s, std::string_view id) {
  return local_export_archive(s, id);
}

StoreResult<Json> local_db_import_bundle(StoreState& s, const ChangedSink& emit, std::span<const std::uint8_t> bytes) {
  auto entry = import_database_archive(s, bytes);
  if (!entry) return std::unexpected(entry.error());
  if (emit) emit(store_changed(entry->id, true));
  return entry->to_json();
}

StoreResult<Json> local_db_import_pick(StoreState& s, const ChangedSink& emit, shell::FileDialogs& dialogs) {
  auto answer = shell::await_dialog([&](shell::DialogDone done) {
    dialogs.open({shell::FileFilter{"Zentrova database", {"zip"}}}, std::move(done));
  });
  if (!answer) return Json(nullptr);
  auto path = shell::local_path_of(*answer);
  if (!path) return io_error("URL is not a valid path");
  auto bytes = read_whole_file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  return local_db_import_bundle(s, emit, *bytes);
}

}  // namespace zentrova::store
