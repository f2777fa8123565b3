#pragma once
// Streamed saving of large files: the front end opens one stream at a time,
// appends raw chunks, then closes or aborts it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "commands/kit/app_error.h"

namespace zentrova::commands::files {

using kit::AppError;

// Bytes reach the disk when this many are pending, when a chunk does not fit
// the free space, and on close.
inline constexpr std::size_t kSaveBufferCapacity = 8192;

class BufferedFile {
 public:
  // Creates or truncates the file. A final symbolic link is not followed and
  // nothing waits on a FIFO or device: anything but a regular file is refused.
  static std::expected<BufferedFile, AppError> create(const std::filesystem::path& path);
  // The same for a file that must not exist yet.
  static std::expected<BufferedFile, AppError> create_new(const std::filesystem::path& path);
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&&) = delete;
  // Writes out what is buffered (errors ignored) and closes the file.
  ~BufferedFile();

  std::expected<void, AppError> write(std::span<const std::uint8_t> bytes);
  std::expected<void, AppError> flush();
  // Writes out, gives the file `mode` when set, syncs and closes it; any
  // failure is reported and the file is closed all the same.
  std::expected<void, AppError> finish(std::optional<unsigned> mode);

 private:
  static std::expected<BufferedFile, AppError> open(const std::filesystem::path& path, int flags);
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kSaveBufferCapacity); }
  std::expected<void, AppError> write_all(std::span<const std::uint8_t> bytes);
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

struct OpenSaveStream {
  std::filesystem::path path;
  BufferedFile file;
};

struct SaveStreamState {
  std::mutex mutex;
  std::optional<OpenSaveStream> stream;
  // A stream is being created; the lock is not held while the file is made.
  bool opening = false;
};

// The refusal of a place that is not a regular file.
AppError not_a_regular_file(const std::filesystem::path& path);

// `path` is the place the user chose in the save dialog. Creates or truncates
// the file; fails without creating anything when a stream is already open.
std::expected<void, AppError> save_stream_open(SaveStreamState& state, const std::filesystem::path& path);
// `body` is none when the request came with JSON arguments rather than a raw body.
std::expected<void, AppError> save_stream_write(SaveStreamState& state,
                                                std::optional<std::span<const std::uint8_t>> body);
// Ends the stream whatever the flush answers; a failed flush leaves the partial file.
std::expected<void, AppError> save_stream_close(SaveStreamState& state);
// Throws the partial file away; with no stream open, does nothing.
void save_stream_abort(SaveStreamState& state);

}  // namespace zentrova::commands::files
