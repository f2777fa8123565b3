#include "base/private_files.h"

#include <sys/stat.h>

namespace zentrova::base {

namespace {
// Read while the program is still one thread: umask can only be read by
// setting it.
const mode_t kStartedWith = [] {
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}();
}  // namespace

void make_own_files_private() { ::umask(077); }

mode_t user_umask() { return kStartedWith; }

mode_t user_file_mode() { return 0666 & ~kStartedWith; }

std::error_code make_private_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return ec;
  if (::chmod(root.c_str(), 0700) != 0) return {errno, std::generic_category()};
  // Closed first, then walked: nobody else gets in while the rest is tightened.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if ((st.st_mode & 077) != 0) ::chmod(it->path().c_str(), st.st_mode & 07700);
  }
  return {};
}

}  // namespace zentrova::base
