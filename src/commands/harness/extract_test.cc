/*
 * Runs the archive extraction on small gzip tars built from entry lists and checks the resulting
 * tree, file modes and error texts. The fixture writes the entries to an archive in a temporary
 * folder and extracts it to a staging path two levels below that folder. The tests then list the
 * staging folder, or the whole temporary folder when they look for something that escaped. One
 * test takes a single executable, one a vendor folder, and one provokes the failures.
 */
#include "commands/harness/extract.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commands/harness/registry_fixture.h"
#include "test_support.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;
using fixtures::TarEntry;
using Type = TarEntry::Type;

// Folders are listed as well as files. Directory iteration has no fixed order, so the paths are
// sorted before they are compared with a literal list.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::ranges::sort(out);
  return out;
}

class Extraction : public ::testing::Test {
 protected:
  std::expected<void, std::string> extract(const std::vector<TarEntry>& entries,
                                           const std::optional<fs::path>& vendor = std::nullopt,
                                           const fs::path& binary = "claude") {
    auto archive = dir.path() / "a.tgz.part";
    // The temporary stream is closed at the end of this statement, so the archive is complete on
    // disk before the extraction opens it.
    std::ofstream(archive, std::ios::binary) << fixtures::make_tgz(entries);
    return extract_harness_archive(archive, staging, binary, vendor);
  }
  test::TempDataDir dir;
  // Declared after `dir`, whose path it needs. An entry that climbs one or two levels out of it
  // still lands inside the temporary folder, where a listing shows it.
  fs::path staging = dir.path() / "h" / "claude.part";
};

// Whatever an entry's path or type says, nothing lands outside the staging
// folder, nothing is written through a link, and no special mode survives.
TEST_F(Extraction, OnlyContentAndFoldersBelowPackageAreWrittenAndOnlyInsideStaging) {
  auto outside = dir.path() / "outside";
  std::ofstream(outside) << "untouched";
  // The links and the FIFO come before the regular file of the same name: had one of them been
  // created, the content would go through it. Only the last entry may produce the program, and
  // "rooted" as content would betray the rooted path.
  auto r = extract({
      {"package/../escape", "x"},
      {"/abs", "x"},
      {"/package/claude", "rooted"},
      {"README", "top-level"},
      {"package/claude", "", Type::symlink, 0777, outside.string()},
      {"package/claude", "", Type::hardlink, 0644, "README"},
      {"package/claude", "", Type::fifo},
      {"package/./claude", "#!/bin/sh\n", Type::file, 06777},
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"a.tgz.part", "h", "h/claude.part", "h/claude.part/claude",
                                                        "outside"}));
  EXPECT_EQ(test::read_text_file(outside), "untouched");
  // lstat looks at the entry itself; stat would follow a link and report its target as a regular
  // file.
  struct stat st {};
  ASSERT_EQ(::lstat((staging / "claude").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask keeps the set-id and sticky bits in view: the entry's 06777 has to come out as 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(test::read_text_file(staging / "claude"), "#!/bin/sh\n");
}

TEST_F(Extraction, AVendorFolderIsTakenWholeAndTheRestIsLeft) {
  fs::path vendor = fs::path("vendor") / "x86_64-unknown-linux-musl";
  // "../../../up" resolves to "up" beside "package", and the folder ending in "musl2" shares the
  // wanted text prefix but not the path component. Neither may appear in the staging folder.
  auto r = extract({{"package/vendor/x86_64-unknown-linux-musl/bin/codex", "exe", Type::file, 0600},
                    {"package/vendor/x86_64-unknown-linux-musl/share/", "", Type::folder, 02755},
                    {"package/vendor/x86_64-unknown-linux-musl/share/data", "d", Type::file, 04640},
                    {"package/vendor/x86_64-unknown-linux-musl/../../../up", "x"},
                    {"package/vendor/x86_64-unknown-linux-musl/link", "", Type::symlink, 0777, "/etc"},
                    {"package/vendor/x86_64-unknown-linux-musl2/bin/codex", "near miss"},
                    {"package/vendor/other", "x"},
                    {"package/package.json", "{}"}},
                   vendor, vendor / "bin" / "codex");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree(staging), (std::vector<std::string>{"vendor", "vendor/x86_64-unknown-linux-musl",
                                                     "vendor/x86_64-unknown-linux-musl/bin",
                                                     "vendor/x86_64-unknown-linux-musl/bin/codex",
                                                     "vendor/x86_64-unknown-linux-musl/share",
                                                     "vendor/x86_64-unknown-linux-musl/share/data"}));
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 07777; };
  // The program becomes 0755 although its entry says 0600, while the data file keeps its own
  // permissions and loses just the set-user-id bit, 04640 to 0640.
  EXPECT_EQ(mode(staging / vendor / "bin" / "codex"), 0755u);
  EXPECT_EQ(mode(staging / vendor / "share"), 0755u);
  EXPECT_EQ(mode(staging / vendor / "share" / "data"), 0640u);
}

TEST_F(Extraction, FailuresNameWhatWentWrong) {
  EXPECT_EQ(extract({{"package/README", "x"}}).error(), "the harness archive did not contain claude");
  // A folder where the program should be cannot be overwritten with content.
  EXPECT_TRUE(extract({{"package/claude/", "", Type::folder, 0755}, {"package/claude", "x"}})
                  .error()
                  .starts_with("could not extract the harness binary: "));
  auto junk = dir.path() / "junk.tgz.part";
  std::ofstream(junk) << "not an archive";
  // A file that opens but cannot be decoded has another message than one that cannot be opened,
  // tested next. Just the start is compared, as the rest is the detail of the failure.
  EXPECT_TRUE(extract_harness_archive(junk, staging, "claude", std::nullopt)
                  .error()
                  .starts_with("the harness archive was unreadable: "));
  EXPECT_TRUE(extract_harness_archive(dir.path() / "missing", staging, "claude", std::nullopt)
                  .error()
                  .starts_with("could not open the harness archive: "));
}

}  // namespace
}  // namespace zentrova::commands::harness
