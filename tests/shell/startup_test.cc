// The program itself, started as a user would, under a private X server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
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
