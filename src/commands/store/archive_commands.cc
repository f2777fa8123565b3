#include "commands/store/archive_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "store/archive/archive_export.h"
#include "store/archive/archive_import.h"

namespace zentrova::store {

namespace {

// No archive within the import limits is larger: every declared byte, and
// room for each entry's headers and name.
constexpr std::uint64_t kLargestArchive =
    kArchiveLimits.max_total_uncompressed + kArchiveLimits.max_entries * std::uint64_t{1024};

// The file mapped read-only, so that its pages are read as the reader gets
// to them instead of the whole file up front. Its size is checked first.
StoreResult<std::shared_ptr<const std::span<const std::uint8_t>>> map_archive_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(std::strerror(errno));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  int err = errno;
  if (rc != 0) {
    ::close(fd);
    return io_error(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return io_error(std::strerror(EINVAL));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kLargestArchive) {
    ::close(fd);
    return std::unexpected(StoreError::io(std::string(kArchiveLimitsMessage)));
  }
  void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  err = errno;
  ::close(fd);
  if (map == MAP_FAILED) return io_error(std::strerror(err));
  auto bytes = std::span(static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(size));
  return std::shared_ptr<const std::span<const std::uint8_t>>(
      new std::span<const std::uint8_t>(bytes), [map, size](const std::span<const std::uint8_t>* s) {
        if (map) ::munmap(map, size);
        delete s;
      });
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
  auto bytes = map_archive_file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  return local_db_import_bundle(s, emit, **bytes);
}

}  // namespace zentrova::store
