#include "commands/files/save_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/private_files.h"

namespace zentrova::commands::files {
namespace {

AppError errno_error() { return AppError::io(std::error_code(errno, std::system_category()).message()); }

}  // namespace

AppError not_a_regular_file(const std::filesystem::path& path) {
  return AppError::io(path.string() + " is not a regular file");
}

std::expected<BufferedFile, AppError> BufferedFile::open(const std::filesystem::path& path, int flags) {
  // O_NONBLOCK: opening a FIFO without a reader fails at once instead of
  // waiting; O_NOFOLLOW: a final symbolic link is refused, not written through.
  constexpr int kOpen = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // The program's own files are private by its umask; a file the user saves
  // gets the mode the user's umask gives, so it is known whether it was made here.
  bool made = true;
  int fd = ::open(path.c_str(), kOpen | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST && !(flags & O_EXCL)) {
    made = false;
    fd = ::open(path.c_str(), kOpen);
  }
  if (fd < 0) {
    if (errno == ENXIO || errno == ELOOP || errno == EISDIR) return std::unexpected(not_a_regular_file(path));
    return std::unexpected(errno_error());
  }
  auto fail = [fd](AppError e) -> std::expected<BufferedFile, AppError> {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error());
  if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file(path));
  if (made) ::fchmod(fd, base::user_file_mode());
  // Truncated only once it is known to be a regular file.
  if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) return fail(errno_error());
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return BufferedFile(fd);
}

std::expected<BufferedFile, AppError> BufferedFile::create(const std::filesystem::path& path) {
  return open(path, O_TRUNC);
}

std::expected<BufferedFile, AppError> BufferedFile::create_new(const std::filesystem::path& path) {
  return open(path, O_EXCL);
}

std::expected<void, AppError> BufferedFile::finish(std::optional<unsigned> mode) {
  auto result = flush();
  if (result && mode && ::fchmod(fd_, static_cast<mode_t>(*mode)) != 0) result = std::unexpected(errno_error());
  if (result && ::fsync(fd_) != 0) result = std::unexpected(errno_error());
  if (::close(std::exchange(fd_, -1)) != 0 && result) result = std::unexpected(errno_error());
  buffer_.clear();
  return result;
}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {
  other.buffer_.clear();
}

BufferedFile::~BufferedFile() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

std::expected<void, AppError> BufferedFile::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, AppError> BufferedFile::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(buffer_);
  // Keep the bytes on failure so a later flush can try again rather than lose them.
  if (written) buffer_.clear();
  return written;
}

std::expected<void, AppError> BufferedFile::write(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kSaveBufferCapacity - buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= kSaveBufferCapacity) return write_all(bytes);
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, AppError> save_stream_open(SaveStreamState& state, const std::filesystem::path& path) {
  {
    std::lock_guard lock(state.mutex);
    if (state.stream || state.opening) return std::unexpected(AppError::of(AppError::Kind::save_stream_already_open));
    state.opening = true;
  }
  // A slow file system holds up this call alone, not the other stream commands.
  auto file = BufferedFile::create(path);
  std::lock_guard lock(state.mutex);
  state.opening = false;
  if (!file) return std::unexpected(file.error());
  state.stream.emplace(OpenSaveStream{path, std::move(*file)});
  return {};
}

std::expected<void, AppError> save_stream_write(SaveStreamState& state,
                                                std::optional<std::span<const std::uint8_t>> body) {
  if (!body) return std::unexpected(AppError::of(AppError::Kind::save_stream_needs_raw_body));
  std::lock_guard lock(state.mutex);
  if (!state.stream) return std::unexpected(AppError::of(AppError::Kind::no_save_stream));
  return state.stream->file.write(*body);
}

std::expected<void, AppError> save_stream_close(SaveStreamState& state) {
  std::optional<OpenSaveStream> stream;
  {
    std::lock_guard lock(state.mutex);
    if (!state.stream) return std::unexpected(AppError::of(AppError::Kind::no_save_stream));
    stream.emplace(std::move(*state.stream));
    state.stream.reset();
  }
  return stream->file.flush();
}

void save_stream_abort(SaveStreamState& state) {
  std::optional<OpenSaveStream> stream;
  {
    std::lock_guard lock(state.mutex);
    if (!state.stream) return;
    stream.emplace(std::move(*state.stream));
    state.stream.reset();
  }
  std::filesystem::path path = stream->path;
  stream.reset();  // writes out and closes before the file goes
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace zentrova::commands::files
