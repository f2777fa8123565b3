/*
 * Puts regular files, links, a FIFO, a device and a folder into a fresh temporary folder, then
 * reads them through the state file reader with a cap of 16 bytes. Each case names its link policy
 * and the exact text or error expected.
 */
#include "base/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace zentrova::base {
namespace {

namespace fs = std::filesystem;

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/state-file-XXXXXX";
    // mkdtemp writes the chosen name into the array itself, so it must be a writable buffer and is
    // read only afterwards.
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
  }
  // Removes links themselves and not their targets, so /dev/zero is left alone.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

// Whatever stands in a state file's place, the read answers at once: a FIFO
// without a writer would block an ordinary open, /dev/zero would never end.
TEST_F(StateFileTest, OnlyARegularFileUnderTheCapIsRead) {
  write("file", "{\"a\":1}");
  write("at-cap", std::string(16, 'x'));
  // One byte past the cap, so the size check refuses it before anything is read.
  write("past-cap", std::string(17, 'x'));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Refused in both modes by different steps: without following, the open itself fails; with
  // following, the open succeeds and the type check finds a device.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  fs::create_symlink(dir_ / "fifo", dir_ / "fifo-link");
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    Links links;
    std::expected<std::string, StateFileError> want;
  };
  const Case cases[] = {
      {"file", Links::refuse, "{\"a\":1}"},
      {"at-cap", Links::refuse, std::string(16, 'x')},
      {"past-cap", Links::refuse, std::unexpected(StateFileError::too_large)},
      {"absent", Links::refuse, std::unexpected(StateFileError::missing)},
      {"fifo", Links::refuse, std::unexpected(StateFileError::not_regular)},
      {"fifo", Links::follow, std::unexpected(StateFileError::not_regular)},
      {"fifo-link", Links::follow, std::unexpected(StateFileError::not_regular)},
      {"zero", Links::refuse, std::unexpected(StateFileError::not_regular)},
      {"zero", Links::follow, std::unexpected(StateFileError::not_regular)},
      {"link", Links::refuse, std::unexpected(StateFileError::not_regular)},
      {"link", Links::follow, "{\"a\":1}"},
      {"folder", Links::follow, std::unexpected(StateFileError::not_regular)},
  };
  for (const auto& c : cases) {
    auto got = read_state_file(dir_ / c.name, 16, c.links);
    EXPECT_EQ(got, c.want) << c.name << (c.links == Links::follow ? " (following links)" : "");
  }
}

}  // namespace
}  // namespace zentrova::base
