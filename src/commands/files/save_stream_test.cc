/*
 * Drives the save stream through open, write, close and abort against real files in a temporary
 * directory, then checks the bytes, error texts and mode that result. The fixture keeps one
 * SaveStreamState per test, so an open has to be ended by a close or an abort before the next one
 * can succeed. File contents are read back after the close, because until then some bytes may
 * still sit in the buffer.
 */
#include "commands/files/save_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zentrova::commands::files {
namespace {

namespace fs = std::filesystem;

class SaveStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a mutable string, and dir_ can
    // take the name once the call has succeeded.
    std::string tmpl = (fs::temp_directory_path() / "save-stream-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::vector<std::uint8_t> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15. The pattern repeats after 256 bytes,
  // and the changing seed makes swapped chunks visible.
  static std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
  }

  fs::path dir_;
  SaveStreamState state_;
};

// Chunk sizes around the buffer's capacity: each must arrive whole and in order.
TEST_F(SaveStreamTest, ChunksArriveWholeAndInOrder) {
  // Against the capacity of 8192: the second 5000 does not fit the 3192 bytes left, 20000 is
  // larger than the whole buffer, 8192 fills it exactly, 1 + 8191 fills it again and 8193 is one
  // too many. Empty chunks must add nothing, and 8000 + 100 leaves 92 bytes free for the last
  // 8000.
  const std::vector<std::vector<std::size_t>> cases = {
      {5000, 5000, 5000}, {20000}, {8192, 1, 8191, 8193}, {0, 3, 0}, {8000, 100, 8000}};
  int n = 0;
  for (const auto& sizes : cases) {
    fs::path path = dir_ / ("out" + std::to_string(n++));
    ASSERT_TRUE(save_stream_open(state_, path));
    std::vector<std::uint8_t> expected;
    std::uint8_t seed = 1;
    for (std::size_t size : sizes) {
      auto chunk = pattern(size, seed++);
      ASSERT_TRUE(save_stream_write(state_, std::span<const std::uint8_t>(chunk)));
      expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    ASSERT_TRUE(save_stream_close(state_));
    // n was already advanced when the path was built, so n - 1 is the case that failed.
    EXPECT_EQ(read(path), expected) << "case " << n - 1;
  }
  EXPECT_EQ(fs::file_size(dir_ / "out0"), 15000u);
}

TEST_F(SaveStreamTest, OpenTruncatesAnExistingFile) {
  fs::path path = dir_ / "old.bin";
  std::ofstream(path) << "an older and longer content";
  ASSERT_TRUE(save_stream_open(state_, path));
  std::vector<std::uint8_t> chunk{'n', 'e', 'w'};
  ASSERT_TRUE(save_stream_write(state_, std::span<const std::uint8_t>(chunk)));
  ASSERT_TRUE(save_stream_close(state_));
  EXPECT_EQ(read(path), chunk);
}

TEST_F(SaveStreamTest, WrongStateAnswersItsTextAndChangesNothing) {
  std::vector<std::uint8_t> chunk{1, 2, 3};
  EXPECT_EQ(save_stream_write(state_, std::span<const std::uint8_t>(chunk)).error().display(),
            "no save stream is open");
  EXPECT_EQ(save_stream_close(state_).error().display(), "no save stream is open");
  save_stream_abort(state_);  // nothing open: a silent no-op

  fs::path first = dir_ / "first.bin";
  ASSERT_TRUE(save_stream_open(state_, first));
  fs::path second = dir_ / "second.bin";
  EXPECT_EQ(save_stream_open(state_, second).error().display(), "another save stream is already open");
  // The refusal has to come before the file is created, or a rejected open would leave an empty
  // file behind.
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(save_stream_write(state_, std::nullopt).error().display(), "save stream expects a raw body");

  // The first stream is still open and writable after both refusals.
  ASSERT_TRUE(save_stream_write(state_, std::span<const std::uint8_t>(chunk)));
  ASSERT_TRUE(save_stream_close(state_));
  EXPECT_EQ(read(first), chunk);
  EXPECT_EQ(save_stream_close(state_).error().display(), "no save stream is open");
}

TEST_F(SaveStreamTest, AbortDeletesThePartialFileAndFreesTheSlot) {
  fs::path path = dir_ / "partial.bin";
  ASSERT_TRUE(save_stream_open(state_, path));
  // 10000 bytes do not fit the buffer, so the abort has to delete a file that already has content
  // on disk.
  auto chunk = pattern(10000, 3);
  ASSERT_TRUE(save_stream_write(state_, std::span<const std::uint8_t>(chunk)));
  save_stream_abort(state_);
  EXPECT_FALSE(fs::exists(path));
  save_stream_abort(state_);
  EXPECT_EQ(save_stream_close(state_).error().display(), "no save stream is open");
  ASSERT_TRUE(save_stream_open(state_, dir_ / "next.bin"));
  ASSERT_TRUE(save_stream_close(state_));
}

TEST_F(SaveStreamTest, UncreatableFileReportsTheIoErrorAndOpensNothing) {
  // The parent directory does not exist, so creation fails with ENOENT; the close afterwards shows
  // that the failed open left no stream in the state.
  auto opened = save_stream_open(state_, dir_ / "missing" / "x.bin");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, AppError::Kind::io);
  EXPECT_EQ(opened.error().display(), "No such file or directory");
  EXPECT_EQ(save_stream_close(state_).error().display(), "no save stream is open");
}

TEST_F(SaveStreamTest, FileIsCreatedWithModeUnderTheUmask) {
  // The umask belongs to the whole process, so it is restored before an assertion can leave the
  // test. A file requested with 0666 under 022 ends up as 0644.
  mode_t old = ::umask(022);
  fs::path path = dir_ / "mode.bin";
  auto opened = save_stream_open(state_, path);
  ::umask(old);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(save_stream_close(state_));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace zentrova::commands::files
