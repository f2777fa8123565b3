// Single instance and deep links end to end: the real program started a
// second time under a private session bus hands its links to the copy that
// runs and exits 0; without a session bus every start runs on its own.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "app/app.h"
#include "app/test_commands.h"
#include "commands/window/window_commands.h"
#include "e2e_window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

std::string logs_of(const fs::path& data) {
  std::string log;
  std::error_code ec;
  for (auto it = fs::directory_iterator(data / "logs", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    log += test::read_text_file(it->path());
  return log;
}

// The environment of a start of the program: its own XDG folders (so no test
// touches the user's desktop files), the bus (or none) and the display (or none).
std::map<std::string, std::string> start_env(const fs::path& home, const std::optional<std::string>& bus,
                                             const std::optional<std::string>& display) {
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"NO_AT_BRIDGE", "1"}};
  if (bus) env["DBUS_SESSION_BUS_ADDRESS"] = *bus;
  if (display) env["DISPLAY"] = *display;
  return env;
}

std::vector<std::string> removed_env(bool bus, bool display) {
  std::vector<std::string> out{"WAYLAND_DISPLAY"};
  if (!bus) out.push_back("DBUS_SESSION_BUS_ADDRESS");
  if (!display) out.push_back("DISPLAY");
  return out;
}

// This test process is the first copy, with a test page in its window; the
// real program is the second start.
class ForwardToThePage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
    if (!bus_.ok()) ZENTROVA_MISSING() << "dbus-daemon is not available";
    ASSERT_TRUE(test::open_e2e_window(app_, "bridge.html"));
    auto start = app::claim_single_instance(app_, {"/usr/bin/zentrova-desktop", "zentrova://first?x=1", "--flag"},
                                            "/", bus_.address());
    ASSERT_TRUE(start);
    ASSERT_EQ(start->role, shell::SingleInstanceStart::Role::owner);
    app::attach_bridge(app_, app::test_command_table());
    ASSERT_TRUE(test::pump_main_loop_until(
        [&] { return !webkit_web_view_is_loading(app_.main_window->web_view()); }, test::kHangLimit));
  }

  // Runs `body` as an async function in the page.
  nlohmann::json eval(const std::string& body) {
    return nlohmann::json::parse(
        test::evaluate_in_page(app_.main_window->web_view(), "(async () => {" + body + "})()"));
  }

  // Starts the program as a second start and waits for its exit status.
  std::optional<int> second_start(std::vector<std::string> args, bool with_display) {
    args.insert(args.begin(), fs::path(ZENTROVA_DESKTOP_BIN).string());
    const char* display = std::getenv("DISPLAY");
    test::ChildProcess child(args,
                             start_env(home_.path(), bus_.address(),
                                       with_display && display ? std::optional<std::string>(display) : std::nullopt),
                             removed_env(true, with_display));
    // The first copy answers on its own thread, so this process may block here.
    auto status = child.wait(test::kHangLimit);
    output_ = child.output();
    return status;
  }

  test::DbusSession bus_;
  test::TempDataDir home_;
  app::Application app_;
  std::string output_;
};

TEST_F(ForwardToThePage, ASecondStartsLinksReachThePageAndItsWindowComesForward) {
  // The page subscribes as the front end does, then asks for the links of
  // the first start; each later batch of links settles one promise.
  nlohmann::json first = eval(R"(
    const ipc = window.__ZENTROVA_IPC__;
    window.heard = [];
    window.waiters = [];
    window.next = (n) => new Promise((resolve) => {
      const check = () => (window.heard.length >= n ? resolve(window.heard) : window.waiters.push(check));
      check();
    });
    await ipc.invoke("plugin:event|listen", {
      event: "deep-link://new-url", target: { kind: "Any" },
      handler: ipc.transformCallback((e) => {
        window.heard.push(e.payload);
        window.waiters.splice(0).forEach((w) => w());
      }),
    });
    return await ipc.invoke("plugin:deep-link|get_current", {});
  )");
  EXPECT_EQ(first, nlohmann::json::array({"zentrova://first?x=1"}));

  commands::window::MAXIMIZE_PENDING = true;
  ASSERT_EQ(app_.main_window->is_visible(), false);

  // Only links of our scheme are handed on; the rest is ignored. The
  // forwarder needs no display.
  ASSERT_EQ(second_start({"zentrova://auth/callback?code=abc&state=def", "https://evil.example/x", "--no-sandbox",
                          "/etc/passwd", "ZENTROVA://connectors/callback"},
                         false),
            0)
      << output_;
  nlohmann::json r = eval(R"(
    const heard = await window.next(1);
    return { heard, current: await window.__ZENTROVA_IPC__.invoke("plugin:deep-link|get_current", {}) };
  )");
  const nlohmann::json forwarded{"zentrova://auth/callback?code=abc&state=def", "ZENTROVA://connectors/callback"};
  EXPECT_EQ(r["heard"], nlohmann::json::array({forwarded}));
  EXPECT_EQ(r["current"], forwarded);
  EXPECT_EQ(app_.main_window->is_visible(), true);
  EXPECT_FALSE(commands::window::MAXIMIZE_PENDING.load()) << "the second start takes the pending maximize";

  // A start without links brings the window forward and sends no event: the
  // next start's batch is the second one the page hears. With a display the
  // forwarder still opens no window of its own and exits 0.
  ASSERT_EQ(second_start({"--some-flag"}, true), 0) << output_;
  ASSERT_EQ(second_start({"zentrova://third"}, true), 0) << output_;
  r = eval("return await window.next(2);");
  EXPECT_EQ(r, (nlohmann::json{forwarded, {"zentrova://third"}}));
  EXPECT_EQ(eval(R"(return await window.__ZENTROVA_IPC__.invoke("plugin:deep-link|get_current", {});)"),
            nlohmann::json::array({"zentrova://third"}));
}

// The real program started twice: the second start exits 0 and the first
// copy, still running, takes its link.
TEST(SingleInstanceProgram, SecondStartForwardsAndExits) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::DbusSession bus;
  if (!bus.ok()) ZENTROVA_MISSING() << "dbus-daemon is not available";
  test::TempDataDir home;
  const auto program = fs::path(ZENTROVA_DESKTOP_BIN);
  const auto data = home.path() / "com.zentrova.desktop";
  auto env = start_env(home.path(), bus.address(), x.display());

  test::ChildProcess first({program.string(), "zentrova://first"}, env, removed_env(true, true));
  ASSERT_TRUE(test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); },
                               test::kHangLimit))
      << first.output();

  // Start-up registered the program as the scheme's handler in the XDG folders.
  std::string entry = test::read_text_file(home.path() / "applications" / "com.zentrova.desktop-handler.desktop");
  EXPECT_NE(entry.find("Exec=\"" + fs::canonical(program).string() + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/zentrova;\n"), std::string::npos) << entry;
  EXPECT_EQ(test::read_text_file(home.path() / "config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/zentrova=com.zentrova.desktop-handler.desktop\n");

  test::ChildProcess second({program.string(), "zentrova://auth/callback?code=1"}, env, removed_env(true, true));
  auto status = second.wait(test::kHangLimit);
  ASSERT_TRUE(status) << second.output();
  EXPECT_EQ(*status, 0) << second.output();
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(0))) << "the first copy keeps running";
  // The first copy took the link (the log counts links and never shows them).
  EXPECT_TRUE(test::wait_until([&] { return count(logs_of(data), "[deep-link] received links count=1") == 1; },
                               test::kHangLimit))
      << logs_of(data);
  EXPECT_EQ(logs_of(data).find("code=1"), std::string::npos);
  EXPECT_EQ(count(logs_of(data), "single-instance:"), 0) << logs_of(data);
}

// Without a session bus every start is an instance of its own and says so
// once.
TEST(SingleInstanceProgram, WithoutASessionBusEachStartRunsAlone) {
  test::XvfbServer x1, x2;
  if (!x1.ok() || !x2.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::TempDataDir home1, home2;
  const auto program = fs::path(ZENTROVA_DESKTOP_BIN);
  test::ChildProcess a({program.string()}, start_env(home1.path(), std::nullopt, x1.display()),
                       removed_env(false, true));
  test::ChildProcess b({program.string()}, start_env(home2.path(), std::nullopt, x2.display()),
                       removed_env(false, true));
  EXPECT_TRUE(test::wait_until([&] { return test::x_window_mapped(x1.display(), "Zentrova"); },
                               test::kHangLimit))
      << a.output();
  EXPECT_TRUE(test::wait_until([&] { return test::x_window_mapped(x2.display(), "Zentrova"); },
                               test::kHangLimit))
      << b.output();
  for (const auto* home : {&home1, &home2}) {
    auto log = logs_of(home->path() / "com.zentrova.desktop");
    EXPECT_EQ(count(log,
                    "single-instance: D-Bus session bus unavailable, launching normally: "
                    "DBUS_SESSION_BUS_ADDRESS is not set"),
              1)
        << log;
  }
}

// A session bus that accepts connections and never answers holds up neither
// the single-instance claim nor the keyring: the window opens, and the start
// says why it runs on its own.
TEST(SingleInstanceProgram, ABusThatNeverAnswersDoesNotHoldUpTheStart) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::TempDataDir home;
  test::SilentBus bus(home.path());
  ASSERT_TRUE(bus.ok());
  const auto program = fs::path(ZENTROVA_DESKTOP_BIN);
  test::ChildProcess start({program.string()},
                           start_env(home.path(), bus.address(), x.display()),
                           removed_env(true, true));
  EXPECT_TRUE(test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); },
                               test::kHangLimit))
      << start.output();
  auto log = logs_of(home.path() / "com.zentrova.desktop");
  EXPECT_EQ(count(log,
                  "single-instance: D-Bus session bus unavailable, launching normally: the session bus did not "
                  "answer within 2000 ms"),
            1)
      << log;
}

}  // namespace
}  // namespace zentrova
