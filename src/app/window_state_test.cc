/*
 * Tests the window geometry from JSON text up to window events. The file tests use a temporary
 * data folder, while the capture and restore tests drive a fake window whose fields are set by
 * hand and whose recorded requests are compared. The event test joins both: it sends events for a
 * fake window and reads the resulting file back.
 */
#include "app/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support.h"

namespace zentrova::app {
namespace {


TEST(WindowStateFile, ParsesStrictlyAndKeepsPlausibleSizes) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The second row sits exactly on the 400 by 300 minimum and shows that key order and extra keys
  // do not matter. The refused objects each break one rule: size, a missing key, a wrong type, a
  // fraction, a negative width, or an x above 2147483647. The rest are cut-off JSON, a non-object,
  // empty text and invalid UTF-8.
  const Case cases[] = {
      {R"({"x":10,"y":-20,"width":1440,"height":900,"maximized":false})", true},
      {R"({"maximized":true,"height":300,"width":400,"y":0,"x":0,"extra":[1]})", true},
      {R"({"x":10,"y":20,"width":399,"height":900,"maximized":false})", false},
      {R"({"x":10,"y":20,"width":1440,"height":299,"maximized":false})", false},
      {R"({"x":10,"y":20,"width":1440,"height":900})", false},
      {R"({"x":10,"y":20,"width":1440,"height":900,"maximized":"no"})", false},
      {R"({"x":1.5,"y":20,"width":1440,"height":900,"maximized":false})", false},
      {R"({"x":10,"y":20,"width":-1440,"height":900,"maximized":false})", false},
      {R"({"x":3000000000,"y":20,"width":1440,"height":900,"maximized":false})", false},
      {R"({"x":10,"y":20,"width":1440,"height":9)", false},
      {"[]", false},
      {"", false},
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text).has_value(), c.ok) << c.text;
  WindowGeometry g{-5, 7, 1500, 950, true};
  EXPECT_EQ(to_json_text(g), R"({"x":-5,"y":7,"width":1500,"height":950,"maximized":true})");
  // Writing and parsing must agree on every field, including a negative x.
  EXPECT_EQ(parse_window_state(to_json_text(g)), g);
}

TEST(WindowStateFile, SaveCreatesFoldersAndLeavesNoTemporary) {
  test::TempDataDir dir;
  // The parent folder does not exist yet, so the second save has to create it.
  auto path = dir.path() / "not-yet" / "window-state.json";
  WindowStateStore store(path, std::nullopt);
  save_window_state(store);
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing stored, nothing written
  store.set_geometry(WindowGeometry{1, 2, 800, 600, false});
  save_window_state(store);
  EXPECT_EQ(test::read_text_file(path), R"({"x":1,"y":2,"width":800,"height":600,"maximized":false})");
  EXPECT_EQ(load_window_state(path), (WindowGeometry{1, 2, 800, 600, false}));
  int entries = 0;
  // Each regular file adds one; a temporary left beside the target would make the count 2.
  for (auto& e : std::filesystem::directory_iterator(path.parent_path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(load_window_state(dir.path() / "missing.json").has_value());
}

TEST(WindowStateFile, OnlyASmallRegularFileIsRead) {
  test::TempDataDir dir;
  const std::string good = R"({"x":1,"y":2,"width":800,"height":600,"maximized":false})";
  // Spaces after the object are valid JSON, so this file is exactly 65536 bytes and still parses.
  // The other file has one space more, which leaves size as the only reason to refuse it.
  auto padded = good + std::string(64 * 1024 - good.size(), ' ');
  { std::ofstream(dir.path() / "at-limit.json") << padded; }
  { std::ofstream(dir.path() / "over-limit.json") << padded << ' '; }
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);  // would block a plain read forever
  std::filesystem::create_directory(dir.path() / "folder.json");
  EXPECT_TRUE(load_window_state(dir.path() / "at-limit.json").has_value());
  for (const char* name : {"over-limit.json", "fifo.json", "folder.json"})
    EXPECT_FALSE(load_window_state(dir.path() / name).has_value()) << name;
  // An endless device: reading until end of file would not return.
  EXPECT_FALSE(load_window_state("/dev/zero").has_value());
}

TEST(WindowCapture, FollowsVisibilityMinimizeAndMaximize) {
  // The path is never written, because capturing changes only the store in memory.
  WindowStateStore store("/nonexistent/x.json", std::nullopt);
  test::FakeWindow w;
  w.maximized = true;
  capture_window_geometry(store, w);
  EXPECT_FALSE(store.geometry().has_value());  // maximized with nothing stored: stays none
  w.maximized = false;
  capture_window_geometry(store, w);
  EXPECT_EQ(store.geometry(), (WindowGeometry{100, 50, 1440, 900, false}));
  w.maximized = true;
  // Bounds as a maximized window would report them; they must not replace the stored 100, 50 and
  // 1440 by 900.
  w.position = {0, 0};
  w.size = {1920, 1080};
  capture_window_geometry(store, w);
  EXPECT_EQ(store.geometry(), (WindowGeometry{100, 50, 1440, 900, true}));  // keeps the normal geometry
  w.maximized = false;
  w.minimized = true;
  // The new position must not be stored while the window is minimized, nor may the cleared
  // maximized flag.
  w.position = {5, 5};
  capture_window_geometry(store, w);
  EXPECT_EQ(store.geometry(), (WindowGeometry{100, 50, 1440, 900, true}));
  w.minimized = false;
  w.visible = false;
  capture_window_geometry(store, w);
  EXPECT_EQ(store.geometry(), (WindowGeometry{100, 50, 1440, 900, true}));
  // Visible, normal and not minimized again: the position 5, 5 set earlier is now taken together
  // with the new size.
  w.visible = true;
  w.size = {1000, 700};
  capture_window_geometry(store, w);
  EXPECT_EQ(store.geometry(), (WindowGeometry{5, 5, 1000, 700, false}));
}

TEST(WindowRestore, AppliesOnlyOnAConnectedMonitor) {
  test::FakeWindow w;
  // Two monitors side by side. The centre of the first geometry is 2000 + 400 = 2400 by 100 + 300
  // = 400, which lies on the second, spanning x 1920 to 3199.
  w.monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // False means that no maximize is pending, not that restoring failed. An off-screen geometry
  // gives the same result, so the recorded requests tell the two apart.
  EXPECT_FALSE(restore_window_geometry(w, {2000, 100, 800, 600, true}));
  EXPECT_EQ(w.requests, (std::vector<std::string>{"set_inner_size 800x600", "set_outer_position 2000,100", "maximize"}));
  test::FakeWindow off;
  off.monitors = {{0, 0, 1920, 1080}};
  // Centre at x = 1900 + 400 = 2300: on no monitor.
  EXPECT_FALSE(restore_window_geometry(off, {1900, 100, 800, 600, false}));
  EXPECT_TRUE(off.requests.empty());
  test::FakeWindow failing;
  failing.fail_queries = true;
  restore_window_geometry(failing, {0, 0, 800, 600, false});
  EXPECT_TRUE(failing.requests.empty());
}

TEST(WindowEvents, TenMovesWriteTheFileOnceAndCloseWritesAtOnce) {
  test::TempDataDir dir;
  auto path = dir.path() / "window-state.json";
  WindowStateStore store(path, std::nullopt);
  test::FakeWindow w;
  // Each pass captures the new position, raises the generation and starts its own timer; only the
  // tenth timer finds its number still current.
  for (int i = 0; i < 10; ++i) {
    w.position = {i, i};
    on_main_window_event(store, w, shell::WindowEvent::moved_or_resized);
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // the debounce has not run yet
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(path); }));
  // The position of the last move, 9, 9, shows that the save writes the latest capture.
  EXPECT_EQ(load_window_state(path), (WindowGeometry{9, 9, 1440, 900, false}));
  EXPECT_EQ(store.generation().load(), 10u);

  w.position = {42, 43};
  // The file is read straight after the event with no waiting, so the save must have happened
  // inside the call.
  on_main_window_event(store, w, shell::WindowEvent::close_requested);
  EXPECT_EQ(load_window_state(path), (WindowGeometry{42, 43, 1440, 900, false}));

  // A close event would write at once, so the unchanged file shows that a window not labelled main
  // is ignored.
  test::FakeWindow other;
  other.name = "agent";
  other.position = {7, 7};
  on_main_window_event(store, other, shell::WindowEvent::close_requested);
  EXPECT_EQ(load_window_state(path), (WindowGeometry{42, 43, 1440, 900, false}));
}

}  // namespace
}  // namespace zentrova::app
