#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace zentrova::base {

namespace fs = std::filesystem;

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  std::optional<fs::perms> keep;
  if (auto st = fs::status(path, ec); !ec && fs::exists(st)) keep = st.permissions();

  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(std::strerror(err));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // A new file gets 0644 under the umask, a replaced one its old bits.
  if (keep && ::fchmod(fd, static_cast<mode_t>(*keep) & 07777) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    fs::remove(tmp, ec);
    return std::unexpected(std::strerror(err));
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(ec.message());
  }
  return {};
}

}  // namespace zentrova::base
