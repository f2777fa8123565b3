/*
 * Checks the window commands at two levels. The first tests call the functions directly on a fake
 * window that logs each request as text, so one comparison covers which calls were made, their
 * arguments and their order. The later ones send named requests through the command table and
 * compare the status and JSON body that come back. The show paths share process-wide flags, so
 * their tests depend on a fixture that lowers both flags first.
 */
#include "commands/window/window_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/kit/test_host.h"
#include "commands/window/window_rows.h"
#include "test_support.h"

namespace zentrova::commands::window {
namespace {

// The flags outlive a test, and the code under test never lowers the shown flag; without this
// reset one test's show would silence the fallback in the next.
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
  // The second call shows and focuses again but does not maximize, because the first call swapped
  // the pending flag to false.
  EXPECT_EQ(w.requests, (std::vector<std::string>{"show", "maximize", "focus", "show", "focus"}));
  EXPECT_TRUE(MAIN_WINDOW_SHOWN);
}

TEST_F(Flags, ShowMainWindowWithoutAWindowStillRaisesTheFlag) {
  EXPECT_TRUE(show_main_window(nullptr));
  EXPECT_TRUE(MAIN_WINDOW_SHOWN);
  test::FakeWindow w;
  w.visible = false;
  // The window is hidden and would qualify for the fallback, so the empty log can only come from
  // the flag raised by the call that had no window.
  show_window_fallback(&w);
  EXPECT_TRUE(w.requests.empty());
}

TEST_F(Flags, ShowMainWindowReportsTheFirstFailure) {
  test::FakeWindow w;
  w.fail_requests = true;
  auto r = show_main_window(&w);
  ASSERT_FALSE(r);
  // The fake logs a request even when it fails it, so a lone "show" proves that the focus was not
  // attempted after the error.
  EXPECT_EQ(w.requests, (std::vector<std::string>{"show"}));
  EXPECT_TRUE(MAIN_WINDOW_SHOWN);
}

TEST_F(Flags, FallbackShowsHiddenWindowWithoutFocus) {
  test::FakeWindow w;
  w.visible = false;
  MAXIMIZE_PENDING = true;
  show_window_fallback(&w);
  EXPECT_EQ(w.requests, (std::vector<std::string>{"show", "maximize"}));
  // The fallback does not raise the shown flag, so the front end's own call still runs in full
  // afterwards, including the focus.
  EXPECT_FALSE(MAIN_WINDOW_SHOWN);
  EXPECT_FALSE(MAXIMIZE_PENDING);

  test::FakeWindow visible;
  MAXIMIZE_PENDING = true;
  show_window_fallback(&visible);
  EXPECT_TRUE(visible.requests.empty());
  EXPECT_TRUE(MAXIMIZE_PENDING);  // left for the next show
}

using Json = nlohmann::ordered_json;

TEST(WindowControls, CurrentMonitorAnswersPhysicalGeometryAndScaleOrNull) {
  test::FakeWindow w;
  // A fresh fake has no monitor, which is a successful null answer; a failed query, tested last,
  // is an error instead.
  EXPECT_EQ(current_monitor(w).value(), Json());
  w.monitor = shell::MonitorInfo{0, 0, 3840, 2160, 2};
  EXPECT_EQ(current_monitor(w).value().dump(),
            R"({"position":{"x":0,"y":0},"size":{"width":3840,"height":2160},"scaleFactor":2.0})");
  w.fail_queries = true;
  EXPECT_EQ(current_monitor(w).error(), "query failed");
}

TEST(WindowControls, SetSizeTakesPositiveLogicalDimensions) {
  struct Case {
    Json value;
    std::optional<std::string> call;  // none: rejected
  };
  // The fractional case pins the rounding: 1223.6 goes up to 1224, and the tie 764.5 goes away
  // from zero to 765. The rejected cases cover zero, a negative, a number sent as text, a missing
  // height and a null value.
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
    test::FakeWindow w;
    auto r = set_size(w, c.value);
    EXPECT_EQ(r.has_value(), c.call.has_value()) << c.value.dump();
    // A rejected value must leave the log empty, which shows that both dimensions are judged
    // before the window is touched.
    EXPECT_EQ(w.requests, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{}) << c.value.dump();
  }
}

TEST(WindowControls, SetThemeTakesLightDarkOrNull) {
  struct Case {
    Json value;
    std::optional<std::string> call;
  };
  // Null is the way back to the system theme; the word "system" is refused like any other unknown
  // string.
  const Case cases[] = {
      {"light", "theme light"}, {"dark", "theme dark"}, {Json(), "theme system"},
      {"system", std::nullopt}, {true, std::nullopt},
  };
  for (const auto& c : cases) {
    test::FakeWindow w;
    auto r = set_theme(w, c.value);
    EXPECT_EQ(r.has_value(), c.call.has_value()) << c.value.dump();
    EXPECT_EQ(w.requests, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{}) << c.value.dump();
  }
  test::FakeWindow failing;
  failing.fail_requests = true;
  EXPECT_EQ(set_theme(failing, "dark").error(), "request failed");
}

// The plugin rows through the real dispatch: each reaches the host's main
// window, and before there is one every control fails as the shell's own
// window commands do.
class WindowPluginRows : public ::testing::Test {
 protected:
  struct Outcome {
    int status = 0;
    Json body;
  };
  // Sends one request and blocks until its answer arrives, so callers can treat dispatch as a
  // plain function call. The responder refers to the promise on this stack frame, and a promise
  // takes one value only, so a second answer would throw.
  Outcome call(std::string name, Json payload = Json::object()) {
    std::promise<Outcome> answered;
    kit::CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(payload);
    r.responder = shell::Responder([&answered](int status, std::string, std::string body) {
      answered.set_value(Outcome{status, Json::parse(body)});
    });
    // True means the table knew the name; the outcome of the command itself arrives through the
    // responder.
    EXPECT_TRUE(kit::dispatch_command(table_, host_, std::move(r)));
    auto future = answered.get_future();
    EXPECT_EQ(future.wait_for(test::kHangLimit), std::future_status::ready);
    return future.get();
  }

  kit::CommandTable table_{window_plugin_rows()};
  kit::TestHost host_;
};

TEST_F(WindowPluginRows, EachControlReachesTheMainWindow) {
  test::FakeWindow w;
  w.fullscreen = true;
  w.scale = 2;
  host_.window = &w;
  // The order here is the order expected in the log below. The queries are called separately
  // because they leave no request there and are judged by their bodies.
  const std::pair<const char*, Json> requests[] = {
      {"plugin:window|minimize", Json::object()},
      {"plugin:window|unmaximize", Json::object()},
      {"plugin:window|close", Json::object()},
      {"plugin:window|center", Json::object()},
      {"plugin:window|start_dragging", Json::object()},
      {"plugin:window|set_fullscreen", {{"value", false}}},
      {"plugin:window|set_size", {{"value", {{"width", 1088}, {"height", 680}}}}},
      {"plugin:window|set_theme", {{"value", "dark"}}},
  };
  for (const auto& [name, payload] : requests) EXPECT_EQ(call(name, payload).status, 200) << name;
  EXPECT_EQ(w.requests, (std::vector<std::string>{"minimize", "unmaximize", "close", "center", "drag",
                                                  "fullscreen false", "size 1088x680", "theme dark"}));
  EXPECT_EQ(call("plugin:window|is_fullscreen").body, Json(false));
  EXPECT_EQ(call("plugin:window|scale_factor").body, Json(2.0));
  EXPECT_EQ(call("plugin:window|current_monitor").body, Json());
}

TEST_F(WindowPluginRows, WithoutAWindowEveryControlFails) {
  for (const auto& row : window_plugin_rows()) {
    Json payload = Json::object();
    // The setters get a well-formed value, so the failure can be put down to the absent window and
    // not to the arguments. Walking the table itself means a newly added row is covered too.
    if (row.name == "plugin:window|set_fullscreen") payload = {{"value", true}};
    if (row.name == "plugin:window|set_size") payload = {{"value", {{"width", 10}, {"height", 10}}}};
    if (row.name == "plugin:window|set_theme") payload = {{"value", nullptr}};
    auto out = call(std::string(row.name), payload);
    EXPECT_NE(out.status, 200) << row.name;
    EXPECT_EQ(out.body, Json("window not found: main")) << row.name;
  }
}

}  // namespace
}  // namespace zentrova::commands::window
