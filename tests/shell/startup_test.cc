// The program itself, started as a user would, under a private X server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "test_support.h"
#include "missing.h"

namespace zentrova {
namespace {


// Whether the process's signal disposition is "ignore" for `sig`.
bool ignores_signal(int pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(Startup, OpensTheWindowAndLaysOutTheDataDirectory) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::TempDataDir home;
  auto data = home.path() / "com.zentrova.desktop";
  std::filesystem::create_directories(data / "chrome" / "Default");
  std::ofstream(data / "chrome" / "Default" / "Cookies") << "stale";
  // A saved geometry that lies on the screen is restored.
  std::ofstream(data / "window-state.json") << R"({"x":120,"y":80,"width":1100,"height":700,"maximized":false})";

  test::ChildProcess app({ZENTROVA_DESKTOP_BIN},
                         {{"XDG_DATA_HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                          {"DISPLAY", x.display()},
                          {"NO_AT_BRIDGE", "1"}},
                         {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
  // The embedded front end asks for the window once it has started.
  ASSERT_TRUE(test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); },
                               test::kHangLimit))
      << app.output();
  for (const char* folder : {"logs", "store", "columnar", "harness", "harness/sessions"})
    EXPECT_TRUE(std::filesystem::is_directory(data / folder)) << folder;
  EXPECT_FALSE(std::filesystem::exists(data / "chrome" / "Default" / "Cookies"));
  // The window manager-less X server settles the size a moment after mapping.
  std::optional<test::XGeometry> geometry;
  test::wait_until(
      [&] {
        geometry = test::x_window_geometry(x.display(), "Zentrova");
        return geometry && geometry->width == 1100;
      },
      test::kHangLimit);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1100);
  EXPECT_EQ(geometry->height, 700);
  // A write to a program that closed its input fails with EPIPE rather than ending this one.
  EXPECT_TRUE(ignores_signal(app.pid(), SIGPIPE));
  app.kill_now();

  std::string log;
  for (auto& e : std::filesystem::directory_iterator(data / "logs")) log += test::read_text_file(e.path());
  // The build puts the resources beside the programs, as a package does.
  EXPECT_EQ(count(log, "bcmaps resource missing; CJK PDF decoding degraded"), 0) << log;
}

TEST(Startup, WithoutTheAccessibilityBridgeLaunchesNoAccessibilityBus) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::DbusSession bus;
  if (!bus.ok()) ZENTROVA_MISSING() << "dbus-daemon is not available";
  test::TempDataDir home;
  test::ChildProcess app({ZENTROVA_DESKTOP_BIN},
                         {{"XDG_DATA_HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                          {"DISPLAY", x.display()},
                          {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                          {"NO_AT_BRIDGE", "1"}},
                         {"WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "WEBKIT_A11Y_BUS_ADDRESS"});
  ASSERT_TRUE(test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); },
                               test::kHangLimit))
      << app.output();
  // The web view asks for the accessibility bus, and waits for the answer, while it
  // starts its first web process, before the window maps; the bus would already
  // own its name by now had it been asked for.
  test::ChildProcess ask({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "org.a11y.Bus"},
                         {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_EQ(ask.wait(test::kHangLimit), 0) << ask.output();
  EXPECT_EQ(ask.output(), "(false,)\n") << app.output();
  app.kill_now();
}

TEST(Startup, SaysOnceWhenItsResourcesAreMissing) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::TempDataDir home;
  // The program alone in a folder of its own: nothing lies beside it.
  auto alone = home.path() / "bin" / "zentrova-desktop";
  std::filesystem::create_directories(alone.parent_path());
  std::error_code ec;
  std::filesystem::create_hard_link(ZENTROVA_DESKTOP_BIN, alone, ec);
  if (ec) std::filesystem::copy_file(ZENTROVA_DESKTOP_BIN, alone);
  auto data = home.path() / "com.zentrova.desktop";
  test::ChildProcess app({alone.string()},
                         {{"XDG_DATA_HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                          {"DISPLAY", x.display()},
                          {"NO_AT_BRIDGE", "1"}},
                         {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_TRUE(test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); }))
      << app.output();
  app.kill_now();
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(data / "logs")) log += test::read_text_file(e.path());
  EXPECT_EQ(count(log, "bcmaps resource missing; CJK PDF decoding degraded"), 1) << log;
}

TEST(Startup, DefaultGeometryWhenTheSavedOneIsOffScreen) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::TempDataDir home;
  auto data = home.path() / "com.zentrova.desktop";
  std::filesystem::create_directories(data);
  std::ofstream(data / "window-state.json") << R"({"x":5000,"y":80,"width":1100,"height":700,"maximized":false})";
  test::ChildProcess app({ZENTROVA_DESKTOP_BIN},
                         {{"XDG_DATA_HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                          {"DISPLAY", x.display()}},
                         {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_TRUE(test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); },
                               test::kHangLimit));
  std::optional<test::XGeometry> geometry;
  test::wait_until(
      [&] {
        geometry = test::x_window_geometry(x.display(), "Zentrova");
        return geometry && geometry->width == 1440 && geometry->x == (1920 - 1440) / 2;
      },
      test::kHangLimit);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1440);
  EXPECT_EQ(geometry->height, 900);
  // Centred on the 1920 x 1080 screen.
  EXPECT_EQ(geometry->x, (1920 - 1440) / 2);
}

std::string logs_of(const std::filesystem::path& data) {
  std::string log;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(data / "logs", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    log += test::read_text_file(it->path());
  return log;
}

// The program under its own XDG folders in `home`, on `display`, without a session bus.
std::unique_ptr<test::ChildProcess> start_program(const std::filesystem::path& home, const std::string& display) {
  return std::make_unique<test::ChildProcess>(
      std::vector<std::string>{ZENTROVA_DESKTOP_BIN},
      std::map<std::string, std::string>{{"XDG_DATA_HOME", home.string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"DISPLAY", display},
                                         {"NO_AT_BRIDGE", "1"}},
      std::vector<std::string>{"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
}

bool window_opened(const test::XvfbServer& x) {
  return test::wait_until([&] { return test::x_window_mapped(x.display(), "Zentrova"); }, test::kHangLimit);
}

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: the
// window's geometry is saved, the exit status is 0, and nothing the program
// started stays behind (its web view's processes, the watcher of its children).
TEST(Startup, EndingSignalsCloseTheWindowAndLeaveNothingRunning) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  for (auto [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    test::TempDataDir home;
    auto data = home.path() / "com.zentrova.desktop";
    const auto mark = "XDG_DATA_HOME=" + home.path().string();
    auto app = start_program(home.path(), x.display());
    ASSERT_TRUE(window_opened(x)) << app->output();
    ASSERT_FALSE(test::processes_with_env(mark).empty());
    ASSERT_EQ(::kill(app->pid(), number), 0);
    auto status = app->wait(test::kHangLimit);
    ASSERT_TRUE(status) << app->output();
    EXPECT_EQ(*status, 0) << app->output();
    EXPECT_TRUE(std::filesystem::exists(data / "window-state.json"));
    EXPECT_EQ(count(logs_of(data), std::string("exit requested by ") + name), 1) << logs_of(data);
    EXPECT_TRUE(test::wait_until([&] { return test::processes_with_env(mark).empty(); }, test::kHangLimit));
  }
}

// A start after a program that went without its clean-up (killed, say) drops
// the files each run writes for itself alone from the session folders it
// left, and keeps what a resumed session reads, before any session can start.
TEST(Startup, LeftoverSessionFoldersKeepOnlyWhatResumeNeeds) {
  test::XvfbServer x;
  if (!x.ok()) ZENTROVA_MISSING() << "Xvfb is not available";
  test::TempDataDir home;
  auto session = home.path() / "com.zentrova.desktop" / "harness" / "sessions" / "ws-1";
  std::filesystem::create_directories(session / "attachments");
  std::filesystem::create_directories(session / "zentrova-skills" / "skills" / "n");
  std::ofstream(session / "last-used") << "1";
  std::ofstream(session / "attachments" / "0a1b2c3d-a.pdf") << "%PDF";
  std::ofstream(session / "mcp.json") << R"({"mcpServers":{}})";
  std::ofstream(session / "system-prompt.txt") << "Be brief.";
  std::ofstream(session / "zentrova-skills" / "skills" / "n" / "SKILL.md") << "---";
  // Fresh, so that the collection of old sessions keeps the folder.
  std::filesystem::last_write_time(session / "last-used", std::filesystem::file_time_type::clock::now());
  auto app = start_program(home.path(), x.display());
  ASSERT_TRUE(window_opened(x)) << app->output();
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(session)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"attachments", "last-used"}));
  EXPECT_EQ(test::read_text_file(session / "attachments" / "0a1b2c3d-a.pdf"), "%PDF");
}

TEST(Startup, WithoutADisplayItSaysSoAndFails) {
  test::TempDataDir home;
  test::ChildProcess app({ZENTROVA_DESKTOP_BIN},
                         {{"XDG_DATA_HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}},
                         {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
  auto status = app.wait(test::kHangLimit);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(app.output().find("cannot open a display"), std::string::npos) << app.output();
}

}  // namespace
}  // namespace zentrova
