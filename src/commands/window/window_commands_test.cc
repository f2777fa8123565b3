#include "commands/window/window_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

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

// Records what the commands asked of the window.
struct FakeControls : WindowControls {
  std::vector<std::string> calls;
  std::optional<MonitorInfo> monitor;
  bool fail = false;

  std::expected<void, shell::ShellError> done(std::string what) {
    calls.push_back(std::move(what));
    if (fail) return std::unexpected(shell::ShellError{"window not found: main"});
    return {};
  }
  std::expected<void, shell::ShellError> minimize() override { return done("minimize"); }
  std::expected<void, shell::ShellError> unmaximize() override { return done("unmaximize"); }
  std::expected<void, shell::ShellError> close() override { return done("close"); }
  std::expected<void, shell::ShellError> center() override { return done("center"); }
  std::expected<void, shell::ShellError> start_dragging() override { return done("drag"); }
  std::expected<bool, shell::ShellError> is_fullscreen() const override { return false; }
  std::expected<void, shell::ShellError> set_fullscreen(bool on) override { return done(fmt::format("fullscreen {}", on)); }
  std::expected<void, shell::ShellError> set_size(int w, int h) override { return done(fmt::format("size {}x{}", w, h)); }
  std::expected<std::optional<MonitorInfo>, shell::ShellError> current_monitor() const override {
    if (fail) return std::unexpected(shell::ShellError{"window not found: main"});
    return monitor;
  }
  std::expected<double, shell::ShellError> scale_factor() const override { return 1.0; }
  std::expected<void, shell::ShellError> set_theme(std::optional<Theme> t) override {
    return done(!t ? "theme system" : *t == Theme::dark ? "theme dark" : "theme light");
  }
};

using Json = nlohmann::ordered_json;

TEST(WindowControls, CurrentMonitorAnswersPhysicalGeometryAndScaleOrNull) {
  FakeControls w;
  EXPECT_EQ(current_monitor(w).value(), Json());
  w.monitor = MonitorInfo{0, 0, 3840, 2160, 2};
  EXPECT_EQ(current_monitor(w).value().dump(),
            R"({"position":{"x":0,"y":0},"size":{"width":3840,"height":2160},"scaleFactor":2.0})");
  w.fail = true;
  EXPECT_EQ(current_monitor(w).error(), "window not found: main");
}

TEST(WindowControls, SetSizeTakesPositiveLogicalDimensions) {
  struct Case {
    Json value;
    std::optional<std::string> call;  // none: rejected
  };
  const Case cases[] = {
      {{{"width", 1088}, {"height", 680}}, "size 1088x680"},
      {{{"width", 1223.6}, {"height", 764.5}}, "size 1224x765"},
      {{{"width", 0}, {"height", 680}}, std::nullopt},
      {{{"width", -5}, {"height", 680}}, std::nullopt},
      {{{"width", "1088"}, {"height", 680}}, std::nullopt},
      {{{"width", 1088}}, std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    FakeControls w;
    auto r = set_size(w, c.value);
    EXPECT_EQ(r.has_value(), c.call.has_value()) << c.value.dump();
    EXPECT_EQ(w.calls, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{}) << c.value.dump();
  }
}

TEST(WindowControls, SetThemeTakesLightDarkOrNull) {
  struct Case {
    Json value;
    std::optional<std::string> call;
  };
  const Case cases[] = {
      {"light", "theme light"}, {"dark", "theme dark"}, {Json(), "theme system"},
      {"system", std::nullopt}, {true, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeControls w;
    auto r = set_theme(w, c.value);
    EXPECT_EQ(r.has_value(), c.call.has_value()) << c.value.dump();
    EXPECT_EQ(w.calls, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{}) << c.value.dump();
  }
  FakeControls failing;
  failing.fail = true;
  EXPECT_EQ(set_theme(failing, "dark").error(), "window not found: main");
}

TEST(WindowControls, WithoutAWindowEveryControlFails) {
  auto w = gtk_window_controls(nullptr);
  EXPECT_FALSE(w->minimize());
  EXPECT_FALSE(w->is_fullscreen());
  EXPECT_FALSE(w->current_monitor());
  EXPECT_EQ(set_size(*w, Json{{"width", 10}, {"height", 10}}).error(), "window not found: main");
}

}  // namespace
}  // namespace zentrova::commands::window
