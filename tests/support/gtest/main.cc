// The main of every GoogleTest executable: GoogleTest's own, run with HOME and
// the XDG folders inside the build folder, so that whatever a test writes
// without choosing a folder of its own stays out of the user's home.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const std::string home = ZENTROVA_TEST_HOME;
  ::setenv("HOME", home.c_str(), 1);
  for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", "/data"}, std::pair{"XDG_CONFIG_HOME", "/config"},
                           std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_STATE_HOME", "/state"}})
    ::setenv(name, (home + sub).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
