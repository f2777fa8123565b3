/*
 * Test fixture whose constructor makes an empty folder under the system's temporary directory and
 * whose destructor deletes it, so a test body finds root_ ready to use.
 */
#pragma once
// A cache root of its own for each test, with the file helpers the tests
// share; removed afterwards.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace zentrova::columnar::testing {

class CacheRootTest : public ::testing::Test {
 protected:
  CacheRootTest() {
    static std::atomic<int> next{0};
    // The process id keeps test programs running side by side apart, the counter the tests within
    // one process.
    root_ = std::filesystem::temp_directory_path() /
            ("zentrova-columnar-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
    // Clears what an earlier process with the same id may have left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~CacheRootTest() override {
    // The error_code form does not throw on a failed delete; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static void put(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in a folder, sorted.
  static std::vector<std::string> names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }

  std::filesystem::path root_;
};

}  // namespace zentrova::columnar::testing
