/*
 * Deletes expired session folders and the transcript folders whose session folder is gone.
 * session_boot_gc runs the session pass first: a transcript stays while its session folder exists,
 * so those of a session removed now can go in the same run. Transcripts are looked for in the
 * given home and in each account folder beside the sessions root. Errors are not reported; they
 * end the listing concerned or leave an entry uncounted.
 */
#include "commands/harness/session_gc.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "store/text.h"

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAgentLogTarget = "zentrova_desktop_lib::commands::agent";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated_uuid(std::string_view s) {
  // Checks the form 8-4-4-4-12 in either letter case: 32 hex digits and 4 dashes make 36. Version
  // and variant digits are not looked at.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Seconds since the epoch of the entry's modification time.
std::optional<long long> mtime(const fs::path& p, bool follow) {
  // With follow set a link's target gives the time, otherwise the link itself does.
  struct stat st {};
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec);
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  return !ec;
}

std::size_t remove_old_sessions(const fs::path& root) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto& folder = it->path();
    struct stat st {};
    // lstat does not follow links, so a link to a folder is passed over like a plain file.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto used = mtime(folder / "last-used", true);
    // Without a readable "last-used" file the folder's own time stands in; if that fails too,
    // session_expired gets an empty value.
    if (!used) used = mtime(folder, false);
    // The clock is read after the entry's time: a session that starts while
    // the collection runs writes a "last-used" later than a clock read at the
    // start, which must not count as a time in the future.
    auto now = now_seconds();
    if (session_expired(used, now) && remove_tree(folder)) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_transcripts(const fs::path& projects, const fs::path& sessions_root) {
  const auto& root_text = sessions_root.native();
  if (!store::is_valid_utf8(root_text)) return 0;
  std::string prefix;
  // Builds the start of the folder names to look for. A root of "/h/.z/sessions" becomes
  // "-h--z-sessions", and the dash added below separates it from the session id.
  for (char c : root_text) prefix.push_back(is_ascii_alnum(c) ? c : '-');
  if (prefix.empty()) return 0;
  prefix.push_back('-');
  std::size_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(projects, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = store::lossy_utf8(it->path().filename().native());
    if (!name.starts_with(prefix)) continue;
    std::string_view id = std::string_view(name).substr(prefix.size());
    // The rest of the name must be a whole UUID, so a longer path that merely shares the prefix is
    // left alone.
    if (!is_hyphenated_uuid(id)) continue;
    std::error_code dir_ec;
    if (fs::is_directory(sessions_root / std::string(id), dir_ec)) continue;
    if (remove_tree(it->path())) ++count;
  }
  return count;
}

void session_boot_gc(const fs::path& sessions_root, const std::optional<fs::path>& home) {
  auto removed = remove_old_sessions(sessions_root);
  std::size_t transcripts = 0;
  if (home) transcripts += remove_stale_transcripts(*home / ".claude" / "projects", sessions_root);
  std::error_code ec;
  fs::directory_iterator kinds(sessions_root.parent_path() / "accounts", ec);
  for (; !ec && kinds != fs::directory_iterator(); kinds.increment(ec)) {
    std::error_code inner;
    // Goes through accounts/<kind>/<account>. The inner error code is separate, so an entry that
    // cannot be listed, such as a plain file, does not end the outer loop.
    fs::directory_iterator accounts(kinds->path(), inner);
    for (; !inner && accounts != fs::directory_iterator(); accounts.increment(inner))
      transcripts += remove_stale_transcripts(accounts->path() / "projects", sessions_root);
  }
  if (removed > 0 || transcripts > 0)
    base::logger(kAgentLogTarget)
        ->info("[agent] session boot gc removed={} transcripts={}", removed, transcripts);
}

}  // namespace zentrova::commands::harness
