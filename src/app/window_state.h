#pragma once
// The main window reopens where the user left it: its last normal position and
// size and whether it was maximized, kept in <data>/"window-state.json".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shell/window.h"

namespace zentrova::app {

struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

std::string to_json_text(const WindowGeometry& g);
std::optional<WindowGeometry> parse_window_state(std::string_view text);
std::optional<WindowGeometry> load_window_state(const std::filesystem::path& path);

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path path, std::optional<WindowGeometry> loaded)
      : path_(std::move(path)), geometry_(loaded) {}

  const std::filesystem::path& path() const { return path_; }
  std::atomic<std::uint64_t>& generation() { return generation_; }
  std::optional<WindowGeometry> geometry() const;
  void set_geometry(std::optional<WindowGeometry> g);

 private:
  std::filesystem::path path_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  std::optional<WindowGeometry> geometry_;
};

void capture_window_geometry(WindowStateStore& store, const shell::WindowOps& window);
// Writes through a temporary sibling and a rename; silent on failure.
void save_window_state(WindowStateStore& store);
// Applies the geometry when its centre lies on a connected monitor; returns
// whether a maximize is still pending (never: a maximized geometry is applied here).
bool restore_window_geometry(shell::WindowOps& window, const WindowGeometry& g);

// The debounce: a move or resize bumps the generation and, 500 ms later, the
// save runs only if no later event has bumped it again.
inline constexpr auto kSaveDebounce = std::chrono::milliseconds(500);
void on_main_window_event(WindowStateStore& store, const shell::WindowOps& window, shell::WindowEvent event);

}  // namespace zentrova::app
