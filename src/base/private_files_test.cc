#include "base/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace zentrova::base {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write(const fs::path& p) { std::ofstream(p) << "x"; }

// A folder an older version left open (the umask's 0755 and 0644) is closed
// at start-up, all the way down; what a link points at outside is left alone.
TEST(PrivateFiles, AnOpenDataFolderIsTightenedAllTheWayDown) {
  test::TempDataDir temp;
  auto root = temp.path() / "data";
  auto outside = temp.path() / "outside";
  fs::create_directories(root / "store/local");
  fs::create_directories(outside);
  write(root / "store/app.sqlite");
  write(root / "store/local/one.sqlite");
  write(outside / "theirs");
  fs::create_symlink(outside / "theirs", root / "link");
  for (auto p : {root, root / "store", root / "store/local", outside}) ::chmod(p.c_str(), 0755);
  for (auto p : {root / "store/app.sqlite", root / "store/local/one.sqlite", outside / "theirs"}) ::chmod(p.c_str(), 0644);
  ::chmod((root / "store/local").c_str(), 0775);

  EXPECT_FALSE(make_private_tree(root));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "store"), 0700u);
  EXPECT_EQ(mode_of(root / "store/local"), 0700u);
  EXPECT_EQ(mode_of(root / "store/app.sqlite"), 0600u);
  EXPECT_EQ(mode_of(root / "store/local/one.sqlite"), 0600u);
  EXPECT_EQ(mode_of(outside / "theirs"), 0644u);

  // A missing folder is made private from the start.
  EXPECT_FALSE(make_private_tree(temp.path() / "new/data"));
  EXPECT_EQ(mode_of(temp.path() / "new/data"), 0700u);
}

// After the switch, what the program makes is private whatever the umask it
// was started with; a file made for the user still gets that umask's mode.
TEST(PrivateFiles, NewFilesAndFoldersArePrivateAndTheUsersModeIsKept) {
  test::TempDataDir temp;
  mode_t started = user_umask();
  make_own_files_private();
  write(temp.path() / "file");
  fs::create_directory(temp.path() / "folder");
  EXPECT_EQ(mode_of(temp.path() / "file"), 0600u);
  EXPECT_EQ(mode_of(temp.path() / "folder"), 0700u);
  EXPECT_EQ(user_umask(), started);
  EXPECT_EQ(user_file_mode(), 0666u & ~started);
  ::umask(started);
}

}  // namespace
}  // namespace zentrova::base
