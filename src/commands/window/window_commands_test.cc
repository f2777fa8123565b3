#include "commands/window/window_commands.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zentrova::commands::window {
namespace {

struct Flags : ::testing::Test {
  void SetUp() override {
    MAIN_WINDOW_SHOWN = false;
    MAXIMIZE_PENDING = false;
  }
};

TEST_F(Flags, ShowMainWindowShowsMaximizesOnceAndFocuses) {
  test::FakeWindow w;
  w.visible = false;
  MAXIMIZE_PENDING = true;
  ASSERT_TRUE(show_main_window(&w));
  ASSERT_TRUE(show_main_window(&w));
  EXPECT_EQ(w.requests, (std::vector<std::string>{"show", "maximize", "focus", "show", "focus"}));
  EXPECT_TRUE(MAIN_WINDOW_SHOWN);
}

TEST_F(Flags, ShowMainWindowWithoutAWindowStillRaisesTheFlag) {
  EXPECT_TRUE(show_main_window(nullptr));
  EXPECT_TRUE(MAIN_WINDOW_SHOWN);
  test::FakeWindow w;
  w.visible = false;
  show_window_fallback(&w);
  EXPECT_TRUE(w.requests.empty());
}

TEST_F(Flags, ShowMainWindowReportsTheFirstFailure) {
  test::FakeWindow w;
  w.fail_requests = true;
  auto r = show_main_window(&w);
  ASSERT_FALSE(r);
  EXPECT_EQ(w.requests, (std::vector<std::string>{"show"}));
  EXPECT_TRUE(MAIN_WINDOW_SHOWN);
}

TEST_F(Flags, FallbackShowsHiddenWindowWithoutFocus) {
  test::FakeWindow w;
  w.visible = false;
  MAXIMIZE_PENDING = true;
  show_window_fallback(&w);
  EXPECT_EQ(w.requests, (std::vector<std::string>{"show", "maximize"}));
  EXPECT_FALSE(MAIN_WINDOW_SHOWN);
  EXPECT_FALSE(MAXIMIZE_PENDING);

  test::FakeWindow visible;
  MAXIMIZE_PENDING = true;
  show_window_fallback(&visible);
  EXPECT_TRUE(visible.requests.empty());
  EXPECT_TRUE(MAXIMIZE_PENDING);  // left for the next show
}

}  // namespace
}  // namespace zentrova::commands::window
