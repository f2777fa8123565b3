/*
 * Reads the home folder of the real user id through the reentrant getpwuid_r.
 */
#include "base/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace zentrova::base {

std::optional<std::string> passwd_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  // pw_dir points into buf, which dies on return, so the text is copied out.
  return std::string(found->pw_dir);
}

}  // namespace zentrova::base
