#include "commands/files/save_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zentrova::commands::files {
namespace {

AppError errno_error() { return AppError::io(std::error_code(errno, std::system_category()).message()); }

}  // namespace

std::expected<BufferedFile, AppError> BufferedFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_error());
  return BufferedFile(fd);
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
  std::lock_guard lock(state.mutex);
  if (state.stream) return std::unexpected(AppError::of(AppError::Kind::save_stream_already_open));
  auto file = BufferedFile::create(path);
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
