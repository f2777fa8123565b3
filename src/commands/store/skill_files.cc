/*
 * Stores, reads, lists and deletes skill files on disk, keeping no state between calls. Get, put
 * and delete turn the skill name and the relative path into a file path through
 * resolve_skill_file, which checks both before the disk is touched. A put writes the body to a
 * sibling file and then renames it over the target, so a failed write leaves the earlier content
 * in place. Listing takes no path from the caller: it walks the folders and tracks the ones it is
 * inside, so that link cycles end.
 */
#include "commands/store/skill_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "base/read_file.h"
#include "store/text.h"
#include "store/state/store_state.h"

namespace zentrova::store {
namespace fs = std::filesystem;

namespace {

// Compares the part up to its first dot, in lower case, because Windows reserves these names with
// any extension. "CON.txt" gives "con" and is reserved; "com0" is not, since the digit must be 1
// to 9.
bool is_reserved_stem(std::string_view part) {
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view r : {"con", "prn", "aux", "nul"})
    if (stem == r) return true;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return true;
  return false;
}

// The bytes are read as unsigned char because isalnum is undefined for negative values. In the
// default "C" locale it accepts ASCII letters and digits, so the bytes of an accented letter are
// refused.
bool is_safe_part(std::string_view part) {
  if (part.empty() || part.size() > 64 || part == "." || part == "..") return false;
  for (unsigned char c : part)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  if (part.back() == '.' || part.back() == ' ') return false;
  return !is_reserved_stem(part);
}

StoreError fs_error(const std::error_code& ec) { return StoreError::io(ec.message()); }

// Adds a key for each entry below dir that is not a folder, going into a folder as soon as it is
// met. prefix is the path below the skill, empty at the top so that keys get no double slash. A
// folder that cannot be read adds nothing and is not reported as an error.
void walk(const fs::path& dir, const std::string& skill, const std::string& prefix,
          std::set<std::pair<dev_t, ino_t>>& open_dirs, std::vector<std::string>& keys) {
  // stat follows links, so a link to a folder has the same device and inode as the folder itself,
  // which is what the cycle check compares.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  // A folder already on the way down is a link cycle: it adds nothing new.
  auto id = std::make_pair(st.st_dev, st.st_ino);
  if (!open_dirs.insert(id).second) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // An error while stepping ends this folder's loop; the keys found so far are kept.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    std::error_code kind_ec;
    if (fs::is_directory(it->path(), kind_ec))
      walk(it->path(), skill, relative, open_dirs, keys);
    else
      keys.push_back(skill + "/" + relative);
  }
  // The set holds just the chain of folders from the top down to here. Without this erase, a
  // folder reachable by two separate links would be listed under the first one only.
  open_dirs.erase(id);
}

}  // namespace

// Checks one part per turn. "a/b/c" ends in true at its third part, "a/b/c/d" stops when the count
// reaches 4, and "a//b" fails on the empty part in the middle.
bool is_safe_skill_path(std::string_view path) {
  if (path.empty() || path.size() > 200) return false;
  if (path.find('\\') != std::string_view::npos || path.front() == '/') return false;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (++parts > 3) return false;
    if (!is_safe_part(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The result is in the target's own folder, which keeps the later rename within one file system.
fs::path skill_temp_path(const fs::path& target) {
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  // A single leading dot does not start an extension: ".hidden" becomes ".hidden.zentrova-part",
  // while "a.tar.gz" becomes "a.tar.zentrova-part".
  if (dot == std::string::npos || dot == 0)
    name += ".zentrova-part";
  else
    name = name.substr(0, dot) + ".zentrova-part";
  return target.parent_path() / name;
}

StoreResult<fs::path> resolve_skill_file(const fs::path& skills_dir, std::string_view skill, std::string_view path) {
  if (auto ok = check_path_segment(skill); !ok) return std::unexpected(ok.error());
  if (!is_safe_skill_path(path)) return io_error("invalid skill file path: " + std::string(path));
  // The parts are joined one at a time after the check above. None can be empty, ".." or start
  // with a slash; appending an absolute path with /= would replace everything before it.
  fs::path out = skills_dir / std::string(skill);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out /= std::string(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

StoreResult<void> write_file_no_follow(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, before anything is
  // truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return io_error(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked for, so the loop goes on from done. An interrupted
    // call is repeated from the same offset.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return io_error(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides whether the file
  // counts as written.
  if (::close(fd) != 0) return io_error(std::strerror(errno));
  return {};
}

StoreResult<std::vector<std::uint8_t>> skill_file_get(const fs::path& skills_dir, std::string_view skill,
                                                      std::string_view path) {
  auto file = resolve_skill_file(skills_dir, skill, path);
  if (!file) return std::unexpected(file.error());
  auto bytes = base::read_whole_file(*file);
  if (!bytes) return io_error(std::strerror(bytes.error()));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Headers, body and path are checked before the first folder is created, so a refused request
// leaves the disk unchanged. With several faults the skill header is reported first.
StoreResult<void> skill_file_put(const fs::path& skills_dir, const RawRequest& request) {
  auto skill = request_header_text(request, "skill");
  if (!skill) return std::unexpected(skill.error());
  auto path = request_header_text(request, "path");
  if (!path) return std::unexpected(path.error());
  auto body = request_raw_body(request);
  if (!body) return std::unexpected(body.error());
  auto target = resolve_skill_file(skills_dir, *skill, *path);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected(fs_error(ec));
  fs::path temp = skill_temp_path(*target);
  if (auto w = write_file_no_follow(temp, *body); !w) return w;
  // Replaces an existing target in one step. An earlier failure returns before this line, so the
  // old content stays.
  if (::rename(temp.c_str(), target->c_str()) != 0) return io_error(std::strerror(errno));
  return {};
}

// Only folders directly under skills_dir count as skills; loose files there are skipped. A missing
// skills_dir gives an empty list, not an error.
std::vector<std::string> skill_file_keys(const fs::path& skills_dir) {
  std::vector<std::string> keys;
  std::error_code ec;
  fs::directory_iterator it(skills_dir, ec), end;
  // Shared by the walks of the different skills, but empty again after each, since walk removes
  // what it added.
  std::set<std::pair<dev_t, ino_t>> open_dirs;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (!is_valid_utf8(name) || !fs::is_directory(it->path(), kind_ec)) continue;
    walk(it->path(), name, "", open_dirs, keys);
  }
  return keys;
}

StoreResult<void> skill_file_delete(const fs::path& skills_dir, std::string_view skill, std::string_view path) {
  auto file = resolve_skill_file(skills_dir, skill, path);
  if (!file) return std::unexpected(file.error());
  // A file that is already gone counts as deleted, so the call can be repeated. Folders emptied by
  // it stay.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) return io_error(std::strerror(errno));
  return {};
}

StoreResult<void> skill_files_delete_all(const fs::path& skills_dir, std::string_view skill) {
  // Needed before the recursive removal: a skill of ".." would otherwise make it start at the
  // parent of skills_dir.
  if (auto ok = check_path_segment(skill); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  fs::remove_all(skills_dir / std::string(skill), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fs_error(ec));
  return {};
}

}  // namespace zentrova::store
