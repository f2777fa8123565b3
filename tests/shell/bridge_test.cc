// The command bridge in the real web view under Xvfb: a page served from the
// embedded assets calls JSON, raw-body and channel commands, hears events and
// calls the shell's plugins; pages that are not ours get nothing.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "app/app.h"
#include "app/test_commands.h"
#include "shell/page_extension.h"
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

  bool wait_loaded() { return test::wait_page_loaded(app_); }

  nlohmann::json eval(const std::string& expression) { return test::eval_in_window(app_, expression); }

  Application app_;
  std::vector<std::string> opened_;
};

TEST_F(BridgeTest, PageCallsCommandsChannelsEventsAndPlugins) {
  nlohmann::json r = eval("window.bridgeScenario()");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["json"], (nlohmann::json{{"a", {1, 2}}, {"s", "é"}}));
  EXPECT_EQ(r["raw"], (nlohmann::json{1, 2, 3, 33}));
  EXPECT_EQ(r["rawLengths"], (nlohmann::json{{1, true}, {300001, true}, {300001, true}, {300001, true}, {300001, true},
                                              {300001, true}, {(9 << 20) + 4, true}}));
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

TEST_F(BridgeTest, LargeBodiesCrossWithoutHoldingTheMainLoop) {
  constexpr int kMiB = 64;
  for (const char* kind : {"raw", "json"}) {
    SCOPED_TRACE(kind);
    recorded_calls().clear();
    // The body is made first, so that only its crossing is timed.
    ASSERT_EQ(eval(fmt::format("window.makeLarge('{}', {})", kind, kMiB)), true);
    test::MainLoopHeartbeat heartbeat;
    nlohmann::json r = eval("window.sendMade()");
    auto longest = heartbeat.longest();
    fmt::print("longest main-loop gap while a {} MiB {} body crossed: {:.1f} ms; the longest the loop worked: {:.1f} ms "
               "({:.1f} ms of it in the kernel, {} page faults)\n",
               kMiB, kind, static_cast<double>(longest.wall.count()) / 1000,
               static_cast<double>(longest.held.count()) / 1000,
               static_cast<double>(longest.held_in_kernel.count()) / 1000, longest.faults);
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["length"], kMiB << 20);
    EXPECT_LT(longest.held, std::chrono::milliseconds(50));
  }
}

// Calls take effect in the order the page sent them, though a large body
// takes longer to read and parse than the small ones sent after it.
TEST_F(BridgeTest, ALargeCallIsDispatchedBeforeTheSmallOnesSentAfterIt) {
  for (const char* kind : {"raw", "json"}) {
    SCOPED_TRACE(kind);
    // The first call of a command waits for its CORS preflight; one call
    // beforehand keeps that wait out of the order under test.
    eval("window.sendLarge('json', 0)");
    recorded_calls().clear();
    nlohmann::json r = eval(fmt::format("window.largeThenSmall('{}', 32)", kind));
    EXPECT_EQ(r, (nlohmann::json{{"large", 0, 32 << 20}, {"a", 1, 1}, {"b", 2, 1}, {"c", 3, 1}})) << r.dump();
    EXPECT_EQ(recorded_calls(), (std::vector<std::string>{"large", "a", "b", "c"}));
  }
}

TEST_F(BridgeTest, ABodyInPiecesArrivesWholeAndABrokenOneFailsItsCallAlone) {
  nlohmann::json r = eval("window.brokenPieces()");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["whole"], 9 << 20);
  EXPECT_EQ(r["missing"], "the call's body arrived incomplete");
  EXPECT_EQ(r["shortTotal"], "the call's body pieces do not add up to its announced length");
  EXPECT_EQ(r["afterwards"], 2);
}

// The page reloads with three calls in its order: one whose body had not all
// arrived (its last piece never came) and, behind it, two whose bodies had
// (both still being parsed). The incomplete one is dropped; the two still run,
// in their order, though their answers go nowhere; nothing of them reaches
// the new page, whose own calls run after them.
TEST_F(BridgeTest, ACallOfAReloadedPageIsNotDispatchedIntoTheNewOne) {
  eval("window.sendLarge('json', 0)");  // past the preflight, as above
  recorded_calls().clear();
  // Parsing waits for the test, so the reload surely comes first.
  std::vector<std::function<void()>> held;
  app_.bridge->set_body_parser([&held](std::function<void()> job) { held.push_back(std::move(job)); });

  auto old_page = app_.bridge->current_page();
  ASSERT_EQ(eval("window.sendPartial()"), true);
  eval("window.sendAndLeave(8)");
  eval("window.__ZENTROVA_IPC__.invoke('test_record_call', {text: 's'}, {headers: {'x-tag': 'small'}}), true");
  ASSERT_TRUE(test::pump_main_loop_until([&] { return held.size() == 2; }, test::kHangLimit));
  webkit_web_view_reload(app_.main_window->web_view());
  ASSERT_TRUE(test::pump_main_loop_until([&] { return app_.bridge->current_page() != old_page; }, test::kHangLimit));
  ASSERT_TRUE(wait_loaded());
  // The new page listens under the callback ids the old one had used.
  eval("(() => { window.heard = []; for (let i = 0; i < 8; i++) "
       "window.__ZENTROVA_IPC__.transformCallback((m) => window.heard.push(m)); return true; })()");
  EXPECT_TRUE(recorded_calls().empty());
  for (auto& job : held) job();
  held.clear();

  // The new page's call runs once its body is parsed (here, at once).
  app_.bridge->set_body_parser([](std::function<void()> job) { job(); });
  nlohmann::json fresh = eval("window.__ZENTROVA_IPC__.invoke('test_record_call', {text: 'new'}, "
                              "{headers: {'x-tag': 'fresh'}})");
  EXPECT_EQ(fresh["tag"], "fresh") << fresh.dump();
  EXPECT_EQ(fresh["position"], 2);
  EXPECT_EQ(recorded_calls(), (std::vector<std::string>{"stale", "small", "fresh"}));
  EXPECT_EQ(eval("[window.heard, typeof window.leftCall]"), (nlohmann::json{nlohmann::json::array(), "undefined"}));
}

// Without the page's extension a large raw answer crosses the scheme, whole.
TEST_F(BridgeTest, ALargeRawAnswerCrossesTheSchemeWhenThePageExtensionIsMissing) {
  test::TempDataDir empty;
  EXPECT_FALSE(shell::use_page_extension(webkit_web_view_get_context(app_.main_window->web_view()), empty.path(),
                                         shell::kAppOrigin));
  nlohmann::json r = eval("window.largeAnswer(64)");
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["length"], (64 << 20) + 1);
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["types"], nlohmann::json{"application/octet-stream"});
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
