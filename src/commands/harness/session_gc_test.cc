/*
 * Runs the start-up collection on folders it builds itself: first the expiry rule alone, then
 * session folders, then transcript folders. The fixture lays out back-dated sessions, and the
 * tests check both what is left on disk and the totals logged. Ages are set relative to the
 * running clock, while the expiry rule is checked with a fixed "now".
 */
#include "commands/harness/session_gc.h"

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>

#include "commands/harness/harness_fixture.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;

constexpr long long kDay = 86'400;

// Dates p itself, even when it is a link. A negative ago_seconds gives a time in the future. A
// failed ASSERT_EQ leaves only this helper, so the calling test goes on.
void set_mtime(const fs::path& p, long long ago_seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - ago_seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class SessionGc : public fixtures::HarnessFixture {
 protected:
  fs::path session(const std::string& name, std::optional<long long> last_used_ago, long long folder_ago) {
    auto folder = root / name;
    fs::create_directories(folder);
    if (last_used_ago) {
      // The temporary stream closes at the end of this statement, so no late write can undo the
      // time set next.
      std::ofstream(folder / "last-used") << "0";
      set_mtime(folder / "last-used", *last_used_ago);
    }
    // Must come last: creating "last-used" inside the folder renews the folder's own time.
    set_mtime(folder, folder_ago);
    return folder;
  }
  std::vector<std::string> agent_lines() { return log_lines("[agent] session boot gc"); }

  fs::path root = harness / "sessions";
};

TEST(SessionExpiry, ExactlyThirtyDaysStays) {
  constexpr long long now = 1'800'000'000;
  // 1'800'000'000 - 1'797'408'000 is exactly 2'592'000, which is not more than the limit; one
  // second older goes.
  EXPECT_FALSE(session_expired(now - kSessionExpirySeconds, now));
  EXPECT_TRUE(session_expired(now - kSessionExpirySeconds - 1, now));
  EXPECT_FALSE(session_expired(now, now));
  EXPECT_TRUE(session_expired(now + 1, now));
  EXPECT_TRUE(session_expired(std::nullopt, now));
}

TEST_F(SessionGc, RemovesFoldersUnusedForMoreThanThirtyDays) {
  // The folder's own time is read only without "last-used".
  session("recent", 29 * kDay, 400 * kDay);
  // The minute of margin keeps a slow run from pushing this one over the limit.
  session("almost", 30 * kDay - 60, 400 * kDay);
  session("old", 31 * kDay, 0);
  session("bare-old", std::nullopt, 31 * kDay);
  session("bare-new", std::nullopt, kDay);
  session("future", -kDay, 0);
  // Being 400 days old does not remove a plain file.
  std::ofstream(root / "file") << "x";
  set_mtime(root / "file", 400 * kDay);
  fs::create_directory_symlink(dir.path(), root / "link");
  session_boot_gc(root, std::nullopt);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"almost", "bare-new", "file", "link", "recent"}));
  // The three are "old", "bare-old" and "future".
  EXPECT_EQ(agent_lines(), std::vector<std::string>{"[agent] session boot gc removed=3 transcripts=0"});
  session_boot_gc(root, std::nullopt);
  EXPECT_EQ(agent_lines().size(), 1u);  // nothing went: nothing logged
}

TEST_F(SessionGc, RemovesTranscriptsOfSessionsThatAreGone) {
  // The sessions root here is /…/harness/sessions; its encoded name and "-".
  std::string prefix;
  // For example "/a/b.c" becomes "-a-b-c". The cast keeps isalnum defined for negative chars.
  for (char c : root.string()) prefix.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
  prefix += "-";
  const std::string live = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Capitals here, small letters in the live one: both spellings must be recognised as a UUID.
  const std::string gone = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  session(live, 0, 0);
  auto claude_projects = home / ".claude" / "projects";
  auto account_projects = root.parent_path() / "accounts" / "claude" / "a1" / "projects";
  for (const auto& projects : {claude_projects, account_projects}) {
    // Only prefix + gone may go: the others have a live session, no UUID, a trailing character or
    // a foreign prefix.
    for (const auto& name : {prefix + live, prefix + gone, prefix + "workspace-key", prefix + gone + "x",
                             std::string("-other-project-") + gone})
      fs::create_directories(projects / name);
  }
  session_boot_gc(root, home);
  for (const auto& projects : {claude_projects, account_projects}) {
    EXPECT_TRUE(fs::exists(projects / (prefix + live))) << projects;
    EXPECT_FALSE(fs::exists(projects / (prefix + gone))) << projects;
    EXPECT_TRUE(fs::exists(projects / (prefix + "workspace-key")));
    EXPECT_TRUE(fs::exists(projects / (prefix + gone + "x")));
    EXPECT_TRUE(fs::exists(projects / ("-other-project-" + gone)));
  }
  // One transcript folder went from each of the two projects folders.
  EXPECT_EQ(agent_lines(), std::vector<std::string>{"[agent] session boot gc removed=0 transcripts=2"});
  // Once its session folder is gone, the next start removes the live one too.
  fs::remove_all(root / live);
  EXPECT_EQ(remove_stale_transcripts(claude_projects, root), 1u);
  EXPECT_EQ(remove_stale_transcripts(dir.path() / "absent", root), 0u);
}

}  // namespace
}  // namespace zentrova::commands::harness
