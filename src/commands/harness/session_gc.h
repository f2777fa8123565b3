#pragma once
// The start-up collection of agent sessions: session folders unused for more
// than 30 days, and the Claude transcript folders of sessions whose folder
// is gone.
#include <cstddef>
#include <filesystem>
#include <optional>

namespace zentrova::commands::harness {

inline constexpr long long kSessionExpirySeconds = 2'592'000;

// Whether a session folder last used at `used` (seconds since the epoch,
// none when unreadable) goes at `now`: unreadable, in the future, or more
// than 30 days ago.
constexpr bool session_expired(std::optional<long long> used, long long now) {
  return !used || *used > now || now - *used > kSessionExpirySeconds;
}

// Removes the stale transcript folders under `projects` (named after a
// folder <sessions_root>/<UUID> that no longer exists); answers how many went.
std::size_t remove_stale_transcripts(const std::filesystem::path& projects, const std::filesystem::path& sessions_root);

// The whole collection: old session folders, then the transcripts under
// <home>/.claude/projects and every account's "projects". Logs the totals
// when anything went; every file-system failure is passed over.
void session_boot_gc(const std::filesystem::path& sessions_root, const std::optional<std::filesystem::path>& home);

}  // namespace zentrova::commands::harness
