/*
 * Deletes a kind's installed build on request, and clears leftover partial downloads.
 * remove_harness holds the kind's install lock from the sign-ins to the folder, so it waits for a
 * holder of that lock and then deletes what it left. The clearing takes no lock and is meant for a
 * time when no install is running.
 */
#include "commands/harness/removal.h"

#include <system_error>

#include "base/log.h"
#include "commands/harness/install.h"

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

// The text after the last "." of the name; a name whose only "." leads it
// has none.
bool has_part_extension(const std::string& name) {
  // "claude-0.3.321.tgz.part" matches by its last dot. ".part" has its only dot at 0 and does not,
  // nor does "x.PART", since case counts.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "part";
}

}  // namespace

std::expected<void, std::string> remove_harness(HarnessState& state, HarnessKind kind) {
  if (state.running_agent_sessions() > 0) return std::unexpected(std::string(kRemoveWhileRunning));
  auto lock = harness_install_lock(state, kind);
  std::lock_guard held(*lock);
  const std::string word(kit::kind_word(kind));
  for (const auto& key : state.logins.keys())
    if (key.first == word) cancel_harness_login(state, kind, key.second);
  for (const auto& key : state.auth_cache.keys())
    if (key.first == word) state.auth_cache.erase(key);

  auto folder = state.dir / word;
  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  // A build that is not there counts as removed, without a log line. The status is that of the
  // entry itself, so a dangling link is still found and deleted.
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (!ec) fs::remove_all(folder, ec);
  auto log = base::logger(kHarnessLogTarget);
  if (ec) {
    log->warn("[harness] remove failed kind={} err={}", kit::kind_display(kind), ec.message());
    return std::unexpected("could not remove " + folder.string() + ": " + ec.message());
  }
  log->info("[harness] removed kind={} path={}", kit::kind_display(kind), folder.string());
  return {};
}

void clear_partial_harness_downloads(const fs::path& harness) {
  std::error_code ec;
  fs::directory_iterator it(harness, ec);
  if (ec) return;
  auto log = base::logger(kHarnessLogTarget);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    if (!has_part_extension(path.filename().string())) continue;
    // Kept apart from ec, which ends the loop, so that one failed deletion does not stop the rest.
    std::error_code removed;
    // A link goes as a link: what it points to is never entered.
    auto status = fs::symlink_status(path, removed);
    if (!removed) {
      if (fs::is_directory(status)) fs::remove_all(path, removed);
      else fs::remove(path, removed);
    }
    if (removed) log->warn("[harness] could not clear {} err={}", path.string(), removed.message());
  }
}

}  // namespace zentrova::commands::harness
