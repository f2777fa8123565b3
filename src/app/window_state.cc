/*
 * Carries the main window's geometry between the window, a mutex-guarded store and a JSON file.
 * Window events capture into the store, and a save writes what the store holds; loading validates
 * the file's text, and restoring applies a geometry to a window. Unusable input ends as no
 * geometry or an unchanged store rather than as an error.
 */
#include "app/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "shell/runtime.h"

namespace zentrova::app {

std::string to_json_text(const WindowGeometry& g) {
  return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{},"maximized":{}}})", g.x, g.y, g.width, g.height,
                     g.maximized ? "true" : "false");
}

std::optional<WindowGeometry> parse_window_state(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // no geometry.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto integer = [&](const char* key, long long lo, long long hi) -> std::optional<long long> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
      // The parser stores non-negative integers as unsigned. The upper bound is checked before the
      // conversion, since a value past the signed range would turn negative. The lower bound needs
      // no check here: each call below passes 0 or less.
      auto u = it->get<unsigned long long>();
      if (u > static_cast<unsigned long long>(hi)) return std::nullopt;
      return static_cast<long long>(u);
    }
    auto v = it->get<long long>();
    if (v < lo || v > hi) return std::nullopt;
    return v;
  };
  constexpr long long i32min = std::numeric_limits<std::int32_t>::min();
  constexpr long long i32max = std::numeric_limits<std::int32_t>::max();
  constexpr long long u32max = std::numeric_limits<std::uint32_t>::max();
  auto x = integer("x", i32min, i32max), y = integer("y", i32min, i32max);
  auto w = integer("width", 0, u32max), h = integer("height", 0, u32max);
  auto m = j.find("maximized");
  if (!x || !y || !w || !h || m == j.end() || !m->is_boolean()) return std::nullopt;
  // 400 by 300 is still accepted; a width of 399 discards the whole geometry rather than being
  // raised to the minimum.
  if (*w < 400 || *h < 300) return std::nullopt;
  return WindowGeometry{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y),
                        static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h), m->get<bool>()};
}

std::optional<WindowGeometry> load_window_state(const std::filesystem::path& path) {
  // Far more than any geometry needs; a FIFO, a device, a link or a huge file
  // in its place is ignored as corrupt rather than waited on or read whole.
  constexpr std::size_t kMaxSize = 64 * 1024;
  auto text = base::read_state_file(path, kMaxSize);
  if (!text) return std::nullopt;
  return parse_window_state(*text);
}

std::optional<WindowGeometry> WindowStateStore::geometry() const {
  std::lock_guard lock(mutex_);
  return geometry_;
}

void WindowStateStore::set_geometry(std::optional<WindowGeometry> g) {
  std::lock_guard lock(mutex_);
  geometry_ = g;
}

void capture_window_geometry(WindowStateStore& store, const shell::WindowOps& window) {
  auto visible = window.is_visible();
  // A failed visibility query counts as hidden: the store keeps its last value.
  if (!visible || !*visible) return;
  bool maximized = window.is_maximized().value_or(false);
  if (window.is_minimized().value_or(false)) return;
  if (maximized) {
    // A maximized window's own bounds would overwrite the normal ones, so only the flag changes.
    // With nothing stored there are no normal bounds to keep, and the store stays empty. The
    // getter returns a copy, hence the write back.
    auto g = store.geometry();
    if (!g) return;
    g->maximized = true;
    store.set_geometry(g);
    return;
  }
  // Outer position and inner size are the same pair that restoring sets, so a saved geometry can
  // be applied unchanged.
  auto pos = window.outer_position();
  auto size = window.inner_size();
  if (!pos || !size) return;
  store.set_geometry(WindowGeometry{pos->x, pos->y, size->width, size->height, false});
}

void save_window_state(WindowStateStore& store) {
  auto g = store.geometry();
  if (!g) return;
  // A crash mid-write never leaves a torn file; a failed write keeps the old one.
  (void)base::write_file_atomic(store.path(), to_json_text(*g));
}

bool restore_window_geometry(shell::WindowOps& window, const WindowGeometry& g) {
  auto monitors = window.available_monitors();
  if (!monitors) return false;
  // Widened to 64 bits because x plus half the width can pass the 32-bit range. For x 2000 and
  // width 800 the centre is 2400.
  const long long cx = static_cast<long long>(g.x) + g.width / 2;
  const long long cy = static_cast<long long>(g.y) + g.height / 2;
  bool on_screen = false;
  for (const auto& m : *monitors) {
    // The right and bottom edges are exclusive, so a centre at 1920 belongs to the monitor
    // starting there, not to the one ending there.
    if (m.x <= cx && cx < static_cast<long long>(m.x) + m.width && m.y <= cy &&
        cy < static_cast<long long>(m.y) + m.height) {
      on_screen = true;
      break;
    }
  }
  if (!on_screen) return false;
  (void)window.set_inner_size({g.width, g.height});
  (void)window.set_outer_position({g.x, g.y});
  // Maximizing comes last, after the normal size and position have been requested.
  if (g.maximized) (void)window.maximize();
  return false;
}

void on_main_window_event(WindowStateStore& store, const shell::WindowOps& window, shell::WindowEvent event) {
  if (window.label() != "main") return;
  switch (event) {
    case shell::WindowEvent::moved_or_resized: {
      capture_window_geometry(store, window);
      // fetch_add returns the old value, so adding 1 gives this event's own number. After ten
      // quick moves the timers hold 1 to 10, and only the one holding 10 still matches. The
      // callback keeps a reference to the store, which must therefore outlive any pending timer.
      auto generation = store.generation().fetch_add(1) + 1;
      shell::Runtime::get().after(kSaveDebounce, [&store, generation] {
        if (store.generation().load() == generation) save_window_state(store);
      });
      break;
    }
    case shell::WindowEvent::close_requested:
      // Saved at once rather than after the debounce delay, with the bounds read while the window
      // can still be asked.
      capture_window_geometry(store, window);
      save_window_state(store);
      break;
    case shell::WindowEvent::destroyed:
      // No capture here: the last stored geometry is written without querying the window.
      save_window_state(store);
      break;
  }
}

}  // namespace zentrova::app
