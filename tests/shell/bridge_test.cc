// The command bridge in the real web view under Xvfb: a page served from the
// embedded assets calls JSON, raw-body and channel commands, hears events and
// calls the shell's plugins; pages that are not ours get nothing.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app.h"
#include "app/test_commands.h"
#include "shell/scheme.h"
#include "e2e_window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::shell {
const AssetTable& e2e_pages();
const AssetTable& frontend_assets();
}  // namespace zentrova::shell

namespace zentrova::app {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
    ASSERT_TRUE(test::open_e2e_window(app_, "bridge.html"));
    attach_bridge(app_, test_command_table());
    app_.plugins->open_url = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
    ASSERT_TRUE(wait_loaded());
  }

  bool wait_loaded() {
    return test::pump_main_loop_until([&] { return !webkit_web_view_is_loading(app_.main_window->web_view()); },
                                      test::kHangLimit);
  }

  // Unordered: the page's JSON writer picks its own member order.
  nlohmann::json eval(const std::string& expression) {
    return nlohmann::json::parse(test::evaluate_in_page(app_.main_window->web_view(), expression));
  }

  Application app_;
  std::vector<std::string> opened_;
};

TEST_F(BridgeTest, PageCallsCommandsChannelsEventsAndPlugins) {
  nlohmann::json r = eval("window.bridgeScenario()");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["json"], (nlohmann::json{{"a", {1, 2}}, {"s", "é"}}));
  EXPECT_EQ(r["raw"], (nlohmann::json{1, 2, 3, 33}));
  EXPECT_EQ(r["rawLengths"], (nlohmann::json{{1, true}, {300001, true}, {300001, true}, {300001, true}, {300001, true},
                                              {300001, true}}));
  EXPECT_EQ(r["rawAsJson"], (nlohmann::json{{"kind", "io"}, {"message", "expected raw body"}}));
  EXPECT_EQ(r["unknown"], "Command no_such_command not found");
  EXPECT_EQ(r["notUtf8"], "Command \uFFFD not found");
  EXPECT_EQ(r["argError"], "invalid args `value` for command `test_echo`: command test_echo missing required key value");
  EXPECT_EQ(r["appError"], "secret key not allowed: x");
  EXPECT_EQ(r["channelAnswer"], true);
  EXPECT_EQ(r["channel"], (nlohmann::json{{"received", 10000}, {"end", 10000}, {"inOrder", true}}));
  EXPECT_EQ(r["events"], (nlohmann::json{{{"db", "abc"}, {"registry", false}}, {{"db", "abc"}, {"registry", false}}}));
  EXPECT_EQ(r["hostname"], "string");
  EXPECT_TRUE(r["log"].is_null());
  EXPECT_TRUE(r["openMail"].is_null());
  EXPECT_EQ(opened_, std::vector<std::string>{"mailto:a@example.com"});
  EXPECT_EQ(r["openFile"], "Not allowed to open url file:///etc/passwd");
  EXPECT_TRUE(r["deepLink"].is_null());
  EXPECT_EQ(r["notGranted"], "plugin:fs|read_file not allowed on window \"main\"");
  EXPECT_EQ(r["keyless"], 403);
  EXPECT_EQ(r["frameBridge"], "undefined");
}

// Records written out beforehand arrive as themselves, numbered in turn with
// the others.
TEST_F(BridgeTest, ChannelRecordsArriveInTurnWithBytesThatAreNotUtf8Replaced) {
  auto id = eval("(() => { window.heard = []; return window.__ZENTROVA_IPC__.transformCallback((m) => window.heard.push(m)); })()");
  ASSERT_TRUE(id.is_number_unsigned()) << id.dump();
  shell::Channel channel(app_.bridge->current_page(), id.get<std::uint64_t>());
  EXPECT_TRUE(channel.send(nlohmann::json{{"text", "r\xe9sum\xe9"}}));
  EXPECT_TRUE(channel.send_text(R"({"type":"chunk","bytes":[0,9,255]})"));
  EXPECT_TRUE(channel.end());
  nlohmann::json heard;
  ASSERT_TRUE(test::pump_main_loop_until(
      [&] {
        heard = eval("window.heard");
        return heard.size() == 3;
      },
      test::kHangLimit));
  EXPECT_EQ(heard[0], (nlohmann::json{{"index", 0}, {"message", {{"text", "r\uFFFDsum\uFFFD"}}}}));
  EXPECT_EQ(heard[1], (nlohmann::json{{"index", 1}, {"message", {{"type", "chunk"}, {"bytes", {0, 9, 255}}}}}));
  EXPECT_EQ(heard[2], (nlohmann::json{{"index", 2}, {"end", true}}));
}

TEST_F(BridgeTest, ChannelsOfAGonePageFailAndBlobPagesGetNoBridge) {
  auto page = app_.bridge->current_page();
  shell::Channel channel(page, 1);
  EXPECT_TRUE(channel.send(nlohmann::json{{"n", 0}}));
  // A blob: page of our own origin may be shown, but it is not the application page.
  eval("(() => { const u = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'})); location.href = u; return true; })()");
  ASSERT_TRUE(test::pump_main_loop_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(app_.main_window->web_view());
        return uri && std::string_view(uri).starts_with("blob:") && app_.bridge->current_page() != page;
      },
      test::kHangLimit));
  wait_loaded();
  EXPECT_FALSE(channel.send(nlohmann::json{{"n", 1}}));
  EXPECT_FALSE(channel.end());
  EXPECT_EQ(eval("typeof window.__ZENTROVA_IPC__"), "undefined");
  EXPECT_EQ(eval("fetch('ipc://localhost/test_echo', {method: 'POST', body: '{\"value\":1}', headers: {'Content-Type': "
                 "'application/json', 'Zentrova-Invoke-Key': 'guess'}}).then(r => r.status, e => 'blocked')"),
            nlohmann::json(403));
}

}  // namespace
}  // namespace zentrova::app
