/*
 * Reads files through descriptors in two ways. The plain reader takes whatever the path opens and
 * returns errno on failure; the state file reader opens without waiting, checks type and size on
 * the open descriptor, and then reads under a byte cap that holds even if the file grows.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace zentrova::base {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string_view to_string(StateFileError e) {
  switch (e) {
    case StateFileError::missing: return "missing";
    case StateFileError::not_regular: return "not a regular file";
    case StateFileError::too_large: return "too large";
    case StateFileError::unreadable: return "unreadable";
  }
  return "unreadable";
}

std::expected<std::string, StateFileError> read_state_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                           Links links) {
  // O_NONBLOCK lets a FIFO without a writer open at once, to be refused by the type check below;
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(StateFileError::missing);
    // O_NOFOLLOW on a link fails with ELOOP.
    if (errno == ELOOP) return std::unexpected(StateFileError::not_regular);
    return std::unexpected(StateFileError::unreadable);
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  // Asks the descriptor, not the path, so the file checked is the one read even if the path is
  // replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(StateFileError::unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(StateFileError::not_regular);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(StateFileError::too_large);
  std::string text;
  // Sized from the file, one byte more to tell a file that grew meanwhile.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  while (true) {
    // A full buffer means the file outgrew its measured size. With a cap of 16 and a size of 10,
    // the buffer goes from 11 to 17 bytes; filling all 17 proves the file is past the cap.
    if (used == text.size()) {
      if (text.size() > max_bytes) return std::unexpected(StateFileError::too_large);
      text.resize(std::min(max_bytes + 1, text.size() * 2));
    }
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(StateFileError::unreadable);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) return std::unexpected(StateFileError::too_large);
  text.resize(used);
  return text;
}

}  // namespace zentrova::base
