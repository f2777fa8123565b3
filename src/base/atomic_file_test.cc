/*
 * Runs the atomic write against real files, checking the content, the reported step and what is
 * left in the folder. Failures are provoked by the file system itself: a bare name, a file where a
 * folder is needed, a missing folder, a non-empty target folder and a file size limit.
 */
#include "base/atomic_file.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace zentrova::base {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder and removes it afterwards.
class WriteFileAtomic : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps test processes running at the same time apart; the removal below clears
    // leftovers under the same name.
    dir_ = fs::temp_directory_path() / ("zentrova-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t entries(const fs::path& p) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(WriteFileAtomic, GoesThroughTheNamedTemporaryAndCreatesTheFolders) {
  auto target = dir_ / "a" / "b" / "state.json";
  ASSERT_TRUE(write_file_atomic(target, "{}", target.parent_path() / "tmp-1"));
  EXPECT_EQ(read(target), "{}");
  EXPECT_EQ(entries(target.parent_path()), 1u);
  // The second write finds the target in place, so its rename must replace a file rather than
  // create one.
  ASSERT_TRUE(write_file_atomic(target, "[1]", target.parent_path() / "tmp-2"));
  EXPECT_EQ(read(target), "[1]");
  EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST_F(WriteFileAtomic, EachFailureNamesItsStepAndLeavesNoTemporaryFile) {
  // A bare relative name has no parent path, so the call fails before it touches the disk.
  auto r = write_file_atomic("state.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::parent);
  EXPECT_EQ(r.error().message, "no parent directory for state.json");

  // A folder in the way of the parent.
  std::ofstream(dir_ / "file") << "x";
  r = write_file_atomic(dir_ / "file" / "t", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::create_folders);

  // Only the target's parent folders are created, not those of the temporary file, so opening it
  // fails.
  r = write_file_atomic(dir_ / "t", "x", dir_ / "missing" / "tmp-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::create_temporary);
  EXPECT_EQ(r.error().display(), "create temporary file: No such file or directory");

  // A non-empty folder cannot be renamed over: the folder stays, the temporary goes.
  fs::create_directories(dir_ / "target" / "inner");
  r = write_file_atomic(dir_ / "target", "x", dir_ / "tmp-3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::rename);
  EXPECT_TRUE(fs::is_directory(dir_ / "target" / "inner"));
  EXPECT_FALSE(fs::exists(dir_ / "tmp-3"));

  // Past the file size limit the write itself fails.
  std::ofstream(dir_ / "old") << "old";
  // The signal's default action would end the test process; when it is ignored, the write returns
  // an error instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // The first write can store 16 of the 4096 bytes and the next one fails, so a partly written
  // temporary file has to be cleaned up.
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  r = write_file_atomic(dir_ / "old", std::string(4096, 'y'), dir_ / "tmp-4");
  // Limit and signal handler are restored before the checks, since a failing ASSERT leaves the
  // test at once and would pass them on to later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::write);
  EXPECT_EQ(read(dir_ / "old"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "tmp-4"));
}

}  // namespace
}  // namespace zentrova::base
