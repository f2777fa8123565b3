// The any-value reader accepts every must-accept case of the JSON parsing
// test suite and refuses every must-reject case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "patent_document_model/document.h"

namespace {

TEST(JsonSuite, AcceptsAndRefusesLikeAStrictReader) {
  namespace fs = std::filesystem;
  int accepted = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(PDM_TESTDATA) / "json_test_suite")) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[1] != '_' || (name[0] != 'y' && name[0] != 'n')) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = pdm::check_json(ss.str());
    if (name[0] == 'y') {
      EXPECT_TRUE(r) << name << ": " << r.error().display();
      ++accepted;
    } else {
      EXPECT_FALSE(r) << name;
      ++refused;
    }
  }
  EXPECT_GT(accepted, 90);
  EXPECT_GT(refused, 150);
}

}  // namespace
