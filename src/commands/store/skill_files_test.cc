/*
 * Checks the skill file functions, first the path rules and the temporary name as pure functions,
 * then whole requests on a temporary folder. The disk cases look at the folder tree after a call
 * as well as at its result, because a refused or failed request must leave no trace at the target.
 * Listing is tried with loose files, a leftover temporary file and a link cycle.
 */
#include "commands/store/skill_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Builds a complete request with both headers and a body; cases that need one left out spell the
// request out themselves.
RawRequest put_request(std::string skill, std::string path, std::string_view content) {
  return {{{"skill", std::move(skill)}, {"path", std::move(path)}}, bytes(content)};
}

TEST(SkillPathTest, AcceptsAndRefuses) {
  struct Case {
    std::string path;
    bool safe;
  };
  // The cases sit on both sides of the limits, such as 64 and 65 bytes for a part. The long path
  // ending in 70 letters is 64+1+64+1+70 = 200 bytes, within the total length, so it is the last
  // part that gets it refused. The next one is 194 bytes and passes.
  const Case cases[] = {
      {"notes.md", true},       {"a/b/c", true},          {".hidden", true},
      {"refs/x_1-2.txt", true}, {"a/b/c/d", false},       {"", false},
      {"/abs", false},          {"a\\b", false},          {"../x", false},
      {"a/./b", false},         {"a//b", false},          {"trail.", false},
      {"CON.txt", false},       {"lpt1", false},          {"com0", true},
      {"Aux", false},           {"sp ace", false},        {std::string(65, 'a'), false},
      {std::string(64, 'a'), true},
      {std::string(64, 'a') + "/" + std::string(64, 'b') + "/" + std::string(70, 'c'), false},
      {std::string(64, 'a') + "/" + std::string(64, 'b') + "/" + std::string(64, 'c'), true},
      {"caf\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_skill_path(c.path), c.safe) << c.path;
}

TEST(SkillPathTest, TemporaryNameReplacesTheLastExtension) {
  // ".hidden" and "README" have no extension to replace and get it appended; of "a.tar.gz" just
  // "gz" goes.
  const std::pair<std::string, std::string> cases[] = {
      {"notes.md", "notes.zentrova-part"},
      {"README", "README.zentrova-part"},
      {".hidden", ".hidden.zentrova-part"},
      {"a.tar.gz", "a.tar.zentrova-part"},
  };
  for (const auto& [name, temp] : cases)
    EXPECT_EQ(skill_temp_path(fs::path("/s/demo") / name), fs::path("/s/demo") / temp) << name;
}

class SkillFilesTest : public ::testing::Test {
 protected:
  // Must stay ahead of skills_, which is initialized from it. The skills folder itself is not
  // created here, so the first put has to make it.
  testing::TempDir tmp_;
  fs::path skills_ = tmp_ / "skills";
};

TEST_F(SkillFilesTest, PutGetDeleteRoundTrip) {
  ASSERT_TRUE(skill_file_put(skills_, put_request("demo", "refs/a.md", "first")));
  // The second put goes to a file that exists, so this also covers the rename over an old target.
  ASSERT_TRUE(skill_file_put(skills_, put_request("demo", "refs/a.md", "second")));
  auto got = skill_file_get(skills_, "demo", "refs/a.md");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, bytes("second"));
  // The temporary file was renamed to the target, so none is left after a successful put.
  EXPECT_FALSE(fs::exists(skills_ / "demo" / "refs" / "a.zentrova-part"));

  ASSERT_TRUE(skill_file_delete(skills_, "demo", "refs/a.md"));
  EXPECT_FALSE(fs::exists(skills_ / "demo" / "refs" / "a.md"));
  EXPECT_TRUE(fs::is_directory(skills_ / "demo" / "refs"));  // emptied folders stay
  // Deleting what is not there succeeds; reading it fails with the system's text.
  EXPECT_TRUE(skill_file_delete(skills_, "demo", "refs/a.md"));
  auto missing = skill_file_get(skills_, "demo", "never.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError::io("No such file or directory"));
  EXPECT_TRUE(skill_files_delete_all(skills_, "demo"));
  EXPECT_FALSE(fs::exists(skills_ / "demo"));
  // The folder is gone by now, and removing it again still succeeds.
  EXPECT_TRUE(skill_files_delete_all(skills_, "demo"));
}

TEST_F(SkillFilesTest, BadInputIsRefusedBeforeTouchingTheDisk) {
  struct Case {
    RawRequest request;
    StoreError error;
  };
  // Each request has one fault. A control character in a header makes it count as missing, so the
  // path "a\x01.md" is reported as a missing header and not as an invalid path.
  const Case cases[] = {
      {put_request("demo", "a/b/c/d", "x"), StoreError::io("invalid skill file path: a/b/c/d")},
      {put_request("demo", "CON.txt", "x"), StoreError::io("invalid skill file path: CON.txt")},
      {put_request("demo", "../x", "x"), StoreError::io("invalid skill file path: ../x")},
      {put_request("my.skill", "a.md", "x"), StoreError::io("invalid path segment: my.skill")},
      {{{{"path", "a.md"}}, bytes("x")}, StoreError::io("missing header: skill")},
      {{{{"skill", "demo"}, {"path", "a\x01.md"}}, bytes("x")}, StoreError::io("missing header: path")},
      {{{{"skill", "demo"}, {"path", "a.md"}}, std::nullopt}, StoreError::io("expected raw body")},
  };
  for (const auto& c : cases) {
    auto r = skill_file_put(skills_, c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Even the skills folder is absent: the checks come before any folder is made.
  EXPECT_FALSE(fs::exists(skills_));
  EXPECT_FALSE(skill_files_delete_all(skills_, ".."));
  EXPECT_FALSE(skill_file_get(skills_, "demo", "../../etc/passwd"));
}

TEST_F(SkillFilesTest, WriteDoesNotFollowALinkAtTheTemporaryName) {
  fs::create_directories(skills_ / "demo");
  fs::path outside = tmp_ / "outside.txt";
  std::ofstream(outside) << "keep";
  // The link sits at the name that a put of notes.md writes to first. The open fails on it, so the
  // linked file keeps its text, and the rename that would create notes.md is not reached.
  fs::create_symlink(outside, skills_ / "demo" / "notes.zentrova-part");
  EXPECT_FALSE(skill_file_put(skills_, put_request("demo", "notes.md", "evil")));
  std::ifstream in(outside);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(fs::exists(skills_ / "demo" / "notes.md"));
}

TEST_F(SkillFilesTest, KeysWalkFoldersDepthFirstAndSurviveLinkCycles) {
  EXPECT_TRUE(skill_file_keys(skills_).empty());  // no skills folder yet
  ASSERT_TRUE(skill_file_put(skills_, put_request("demo", "refs/a.md", "a")));
  ASSERT_TRUE(skill_file_put(skills_, put_request("demo", "b.md", "b")));
  std::ofstream(skills_ / "loose.txt") << "not a skill";
  // Listing does not filter by name, so a leftover temporary file appears among the keys.
  std::ofstream(skills_ / "demo" / "b.zentrova-part") << "left by a failed write";
  // The link leads from demo/refs back to demo. The walk is still inside demo when it meets the
  // link, so it stops there and no key contains "loop".
  fs::create_directory_symlink(skills_ / "demo", skills_ / "demo" / "refs" / "loop");

  auto keys = skill_file_keys(skills_);
  // Directory order is unspecified, so the keys are sorted before the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"demo/b.md", "demo/b.zentrova-part", "demo/refs/a.md"}));
}

}  // namespace
}  // namespace zentrova::store
