#include "commands/store/archive_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "store/archive/archive_export.h"
#include "store/archive/archive_import.h"
#include "shell/runtime.h"

namespace zentrova::store {

namespace {

// No archive within the import limits is larger: every declared byte, and
// room for each entry's headers and name.
constexpr std::uint64_t kLargestArchive =
    kArchiveLimits.max_total_uncompressed + kArchiveLimits.max_entries * std::uint64_t{1024};

// A private copy of the picked file, mapped read-only, so that its pages are
// read as the reader gets to them instead of the whole file up front. The copy
// is an unnamed file in `scratch` that nothing else can reach: another program
// truncating the picked file mid-import could otherwise fault the mapping. The
// size is checked first.
StoreResult<std::shared_ptr<const std::span<const std::uint8_t>>> map_archive_file(const std::filesystem::path& path,
                                                                                  const std::filesystem::path& scratch) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return io_error(std::strerror(EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > kLargestArchive)
    return std::unexpected(StoreError::io(std::string(kArchiveLimitsMessage)));

  std::error_code ec;
  std::filesystem::create_directories(scratch, ec);
  auto opened = open_unnamed_file(scratch);
  if (!opened) return std::unexpected(opened.error());
  int copy = *opened;
  std::unique_ptr<int, void (*)(int*)> copy_closer(&copy, [](int* f) { ::close(*f); });
  // What the file holds now, never past the limit however it grows meanwhile.
  std::uint64_t size = 0;
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(std::strerror(errno));
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    if (size > kLargestArchive) return std::unexpected(StoreError::io(std::string(kArchiveLimitsMessage)));
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(copy, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return io_error(std::strerror(errno));
      done += w;
    }
  }
  void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copy, 0);
  if (map == MAP_FAILED) return io_error(std::strerror(errno));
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

StoreResult<Json> local_db_import_bundle(StoreState& s, const ChangedSink& emit, std::span<const std::uint8_t> bytes,
                                         const StepProgress& progress) {
  auto entry = import_database_archive(s, bytes, progress);
  if (!entry) return std::unexpected(entry.error());
  if (emit) emit(store_changed(entry->id, true));
  return entry->to_json();
}

void local_db_import_pick(std::shared_ptr<StoreState> s, ChangedSink emit, shell::FileDialogs& dialogs,
                          std::function<void(StoreResult<Json>)> done, StepProgress progress) {
  // No thread waits while the dialog is open: the import goes on from its answer.
  shell::start_dialog(
      [&dialogs](shell::DialogDone d) { dialogs.open({shell::FileFilter{"Zentrova database", {"zip"}}}, std::move(d)); },
      [s = std::move(s), emit = std::move(emit), done = std::move(done),
       progress = std::move(progress)](shell::DialogAnswer answer) {
        if (!answer) return done(Json(nullptr));
        auto path = shell::local_path_of(*answer);
        if (!path) return done(io_error("URL is not a valid path"));
        shell::Runtime::get().spawn_blocking([s, emit, done, progress, path = std::move(*path)] {
          report(progress, 0, 1, "reading");
          auto bytes = map_archive_file(path, s->root());
          if (!bytes) return done(std::unexpected(bytes.error()));
          done(local_db_import_bundle(*s, emit, **bytes, progress));
        });
      });
}

void local_db_export_save(std::shared_ptr<StoreState> s, std::string id, shell::FileDialogs& dialogs,
                          const std::string& file_name, commands::files::SaveDone done) {
  using commands::kit::AppError;
  commands::files::save_file_from(
      dialogs, file_name,
      [s = std::move(s), id = std::move(id)](commands::files::BufferedFile& file) -> std::expected<void, AppError> {
        // Each piece goes to the file as the archive is made: one attachment
        // at a time in memory, never the whole archive.
        std::optional<AppError> file_error;
        auto written = local_export_archive_to(*s, id, [&](std::string_view bytes) -> std::expected<void, std::string> {
          auto r = file.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
          if (r) return {};
          file_error = r.error();
          return std::unexpected(r.error().display());
        });
        if (file_error) return std::unexpected(*file_error);
        if (!written) return std::unexpected(AppError::io(written.error().message));
        return {};
      },
      std::move(done));
}

}  // namespace zentrova::store
