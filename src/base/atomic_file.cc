/*
 * Replaces a file by writing a temporary one, syncing it and renaming it over the target. Each
 * stage returns its own step on failure, and once the temporary file is open, later failures also
 * remove it. The target itself is touched only by the final rename, so the order of write,
 * permissions, sync, close and rename matters.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace zentrova::base {

namespace fs = std::filesystem;

std::string AtomicWriteError::display() const {
  const char* what = "write";
  switch (step) {
    // This message is already a full sentence of its own, so it gets no step prefix.
    case Step::parent: return message;
    case Step::create_folders: what = "create folders"; break;
    case Step::create_temporary: what = "create temporary file"; break;
    case Step::write: what = "write"; break;
    case Step::rename: what = "rename"; break;
  }
  return std::string(what) + ": " + message;
}

std::expected<void, AtomicWriteError> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                        const fs::path& temporary) {
  using Step = AtomicWriteError::Step;
  auto failure = [](Step step, std::string message) {
    return std::unexpected(AtomicWriteError{step, std::move(message)});
  };
  if (!path.has_parent_path()) return failure(Step::parent, "no parent directory for " + path.string());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return failure(Step::create_folders, ec.message());
  // Stays empty when there is no target or its status cannot be read; the new file then keeps the
  // mode it was opened with.
  std::optional<fs::perms> keep;
  if (auto st = fs::status(path, ec); !ec && fs::exists(st)) keep = st.permissions();

  fs::path tmp = temporary;
  if (tmp.empty()) {
    tmp = path;
    // The pid keeps two processes writing the same target from sharing a temporary file.
    tmp += ".tmp-" + std::to_string(::getpid());
  }
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure(Step::create_temporary, std::strerror(errno));
  // A temporary file that cannot become the target is useless to anyone:
  // removed at once rather than left for a later clean-up.
  auto fail = [&](int err) {
    ::close(fd);
    // A separate code, so that a failed removal does not replace the error being reported.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return failure(Step::write, std::strerror(err));
  };
  // One write may take only part of the bytes, so the loop goes on from what is done. Empty input
  // skips it and yields an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written: try the same range again.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // A new file gets 0644 under the umask, a replaced one its old bits.
  if (keep && ::fchmod(fd, static_cast<mode_t>(*keep) & 07777) != 0) return fail(errno);
  // Synced before the rename, so that the target's name does not come to point at content that has
  // not reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // Kept before the removal can change errno. The fail helper is not used here, because it would
    // close the descriptor a second time.
    int err = errno;
    fs::remove(tmp, ec);
    return failure(Step::write, std::strerror(err));
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return failure(Step::rename, ec.message());
  }
  return {};
}

}  // namespace zentrova::base
