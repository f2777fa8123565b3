/*
 * Answers the page's commands named "plugin:<plugin>|<command>". The full name is first looked up
 * in a sorted list of granted names, then split and passed to the event, window or HTTP handler,
 * or answered in the dispatcher itself. A handler returns true once it has answered and false for
 * a command it does not know, which the dispatcher then rejects. Being granted therefore does not
 * mean being supported. Log messages from the page pass a rate limit and are escaped before they
 * reach the logger.
 */
#include "shell/plugins.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "shell/http_fetch.h"

namespace zentrova::shell {

// Built on the first call and kept for the life of the program. is_granted() searches it by
// halves, so it must stay sorted.
const std::vector<std::string_view>& granted_plugin_commands() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    struct Group {
      std::string_view plugin;
      std::vector<std::string_view> commands;
    };
    static const Group groups[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "shell_version", "supports_multiple_windows", "version"}},
        {"deep-link", {"get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "center", "close", "current_monitor", "cursor_position",
          "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
          "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
          "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
          "scene_identifier", "set_fullscreen", "set_size", "set_theme", "start_dragging", "theme", "title",
          "toggle_maximize", "unmaximize"}},
    };
    // The returned views point into these strings, so the storage is static. Views are taken only
    // after the last push and the sort, since both move strings and would leave earlier views
    // dangling.
    static std::vector<std::string> storage;
    for (const auto& g : groups)
      for (auto c : g.commands) storage.push_back(fmt::format("plugin:{}|{}", g.plugin, c));
    std::ranges::sort(storage);
    for (const auto& s : storage) out.push_back(s);
    return out;
  }();
  return names;
}

// Matches the whole name exactly: "plugin:os|arch" is found, "os|arch" is not.
bool is_granted(std::string_view full_name) {
  const auto& names = granted_plugin_commands();
  return std::ranges::binary_search(names, full_name);
}

bool opener_allows(std::string_view url) {
  return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
         url.starts_with("https://");
}

namespace {

// Null when the payload is not a JSON object or lacks the key; a key whose value is JSON null
// still gives a pointer. The pointer leads into r.payload and lasts only as long as that does.
const Json* member(const CommandRequest& r, std::string_view key) {
  const auto* j = std::get_if<Json>(&r.payload);
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(std::string(key));
  return it == j->end() ? nullptr : &*it;
}

// A value of another type counts as absent, so callers handle both cases with one check.
std::optional<std::string> string_member(const CommandRequest& r, std::string_view key) {
  const auto* m = member(r, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Points and sizes become objects with named fields; other types must convert to JSON by
// themselves. On failure the page gets only the error's message.
template <class T>
void answer_window(Responder& r, const std::expected<T, ShellError>& v) {
  if (!v) return r.reject(Json(v.error().message));
  if constexpr (std::is_same_v<T, Point>)
    r.resolve(Json{{"x", v->x}, {"y", v->y}});
  else if constexpr (std::is_same_v<T, Size>)
    r.resolve(Json{{"width", v->width}, {"height", v->height}});
  else
    r.resolve(Json(*v));
}

void answer_void(Responder& r, const std::expected<void, ShellError>& v) {
  if (!v) return r.reject(Json(v.error().message));
  r.resolve(nullptr);
}

std::string hostname() {
  // Zero-filled with the last byte held back, so even a name cut to fit ends in a terminator.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// True means the request has been answered, by a rejection too; false means it has not, and the
// caller must do so.
bool handle_event(PluginHost& host, std::string_view cmd, CommandRequest& r) {
  auto& resp = r.responder;
  if (cmd == "listen") {
    auto event = string_member(r, "event");
    const auto* handler = member(r, "handler");
    // A callback id must be a non-negative whole number: -1, 1.5 or "7" is rejected.
    if (!event || !handler || !handler->is_number_unsigned()) {
      resp.reject(Json("listen expects `event` and a callback `handler`"));
      return true;
    }
    // Left unset for other kinds of target, which makes the listener hear the event whatever label
    // it is sent to. With {"kind":"AnyLabel","label":"main"} it hears only what is sent to "main".
    std::optional<std::string> label;
    if (const auto* target = member(r, "target"); target && target->is_object() && target->value("kind", "") == "AnyLabel")
      label = target->value("label", "");
    if (!r.page) {
      resp.reject(Json("no page"));
      return true;
    }
    // The page has to hand this id back as `eventId` to unlisten.
    resp.resolve(Json(r.page->listen(*event, handler->get<std::uint64_t>(), label)));
    return true;
  }
  if (cmd == "unlisten") {
    auto event = string_member(r, "event");
    const auto* id = member(r, "eventId");
    // Bad arguments or an unknown id remove nothing, and the page still gets a plain success.
    if (event && id && id->is_number_unsigned() && r.page) r.page->unlisten(*event, id->get<std::uint64_t>());
    resp.resolve(nullptr);
    return true;
  }
  if (cmd == "emit" || cmd == "emit_to") {
    auto event = string_member(r, "event");
    if (!event) {
      resp.reject(Json("emit expects `event`"));
      return true;
    }
    // A missing payload is sent as JSON null, so listeners get the field either way.
    Json payload = member(r, "payload") ? *member(r, "payload") : Json();
    if (host.bridge) {
      if (cmd == "emit") {
        host.bridge->emit(*event, payload);
      } else {
        const auto* target = member(r, "target");
        // The label may come inside an AnyLabel object or as a bare string; with neither, the
        // event goes to "main".
        std::string label = "main";
        if (target && target->is_object() && target->value("kind", "") == "AnyLabel") label = target->value("label", "");
        if (target && target->is_string()) label = target->get<std::string>();
        host.bridge->emit_to(label, *event, payload);
      }
    }
    resp.resolve(nullptr);
    return true;
  }
  return false;
}

bool handle_window(PluginHost& host, std::string_view cmd, CommandRequest& r) {
  auto& resp = r.responder;
  // A missing label means the main window. Any other label is rejected before the command is
  // looked at, so even an unknown command gets "window not found" there.
  auto label = string_member(r, "label").value_or("main");
  if (label != "main" || !host.main) {
    resp.reject(Json(fmt::format("window not found: {}", label)));
    return true;
  }
  auto& w = *host.main;
  // The comma runs the answer first and then returns true, so each of these lines both answers and
  // reports it.
  if (cmd == "is_visible") return answer_window(resp, w.is_visible()), true;
  if (cmd == "is_maximized") return answer_window(resp, w.is_maximized()), true;
  if (cmd == "is_minimized") return answer_window(resp, w.is_minimized()), true;
  if (cmd == "outer_position" || cmd == "inner_position") return answer_window(resp, w.outer_position()), true;
  if (cmd == "inner_size" || cmd == "outer_size") return answer_window(resp, w.inner_size()), true;
  if (cmd == "maximize") return answer_void(resp, w.maximize()), true;
  if (cmd == "title") return resp.resolve(Json("Zentrova")), true;
  if (cmd == "available_monitors") {
    auto monitors = w.available_monitors();
    if (!monitors) return resp.reject(Json(monitors.error().message)), true;
    Json out = Json::array();
    for (const auto& m : *monitors)
      out.push_back({{"position", {{"x", m.x}, {"y", m.y}}}, {"size", {{"width", m.width}, {"height", m.height}}}});
    return resp.resolve(out), true;
  }
  return false;
}

}  // namespace

std::string page_log_line(std::string_view message) {
  std::string out;
  // kept indexes the first byte left out, and the loop moves it back while that is a UTF-8
  // continuation byte. For "aé" (61 C3 A9) cut at 2, byte 2 is A9, so kept drops to 1 and only "a"
  // stays.
  auto kept = std::min(message.size(), kPageLogBytes);
  // Cut between characters, not inside one.
  while (kept > 0 && kept < message.size() && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80) --kept;
  out.reserve(kept + 32);
  for (std::size_t i = 0; i < kept; ++i) {
    auto c = static_cast<unsigned char>(message[i]);
    // Escaping keeps one message on one log line. The backslash is escaped as well, so a real line
    // break (\n) differs from a typed backslash and n (\\n). Bytes from 0x80 up pass unchanged,
    // which keeps UTF-8 text readable.
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  if (message.size() > kept) out += fmt::format("… ({} more bytes)", message.size() - kept);
  return out;
}

// A token bucket: tokens grow with time up to kBurst and each admitted message costs one. Empty
// means drop this message; a number means log it, and says how many were dropped since the last
// admitted one, often 0.
std::optional<std::uint64_t> PageLogRate::admit(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Fractions are kept: at 10 tokens a second, 0.25 s would add 2.5. The first call has no earlier
  // time and uses the starting amount.
  if (last_) tokens_ = std::min(kBurst, tokens_ + std::chrono::duration<double>(now - *last_).count() * kPerSecond);
  // Moves on for refused messages too, because their elapsed time has already been credited.
  last_ = now;
  if (tokens_ < 1) {
    ++dropped_;
    return std::nullopt;
  }
  tokens_ -= 1;
  return std::exchange(dropped_, 0);
}

// False means the name is not a plugin command and nothing has been answered; in all other cases
// the request is dealt with here.
bool handle_plugin_command(PluginHost& host, CommandRequest r) {
  if (!r.name.starts_with("plugin:")) return false;
  auto& resp = r.responder;
  if (!is_granted(r.name)) {
    resp.reject(Json(fmt::format("{} not allowed on window \"main\"", r.name)));
    return true;
  }
  // The granted list guarantees the bar is there. In "plugin:os|arch" it sits at 9, so two
  // characters from 7 give "os" and the rest "arch". Both views point into r.name, which must not
  // change while they are used.
  auto bar = r.name.find('|');
  std::string_view plugin = std::string_view(r.name).substr(7, bar - 7);
  std::string_view cmd = std::string_view(r.name).substr(bar + 1);
  bool handled = false;
  if (plugin == "event") {
    handled = handle_event(host, cmd, r);
  } else if (plugin == "window") {
    handled = handle_window(host, cmd, r);
  } else if (plugin == "http") {
    handled = handle_http_command(cmd, r);
  } else if (plugin == "os") {
    handled = true;
    if (cmd == "hostname") resp.resolve(Json(hostname()));
    else if (cmd == "platform") resp.resolve(Json("linux"));
    else if (cmd == "family") resp.resolve(Json("unix"));
    else if (cmd == "os_type") resp.resolve(Json("linux"));
    else if (cmd == "arch") resp.resolve(Json("x86_64"));
    else if (cmd == "exe_extension") resp.resolve(Json(""));
    else handled = false;
  } else if (plugin == "log" && cmd == "log") {
    handled = true;
    // Static, so all calls share one allowance.
    static PageLogRate rate;
    auto dropped = rate.admit(std::chrono::steady_clock::now());
    // A dropped message still resolves, so the page sees no difference. Compare the optional, not
    // the number: 0 is an admitted message.
    if (!dropped) {
      resp.resolve(nullptr);
      return true;
    }
    auto message = page_log_line(string_member(r, "message").value_or(""));
    if (*dropped) message += fmt::format(" ({} earlier messages not logged)", *dropped);
    const auto* level = member(r, "level");
    int lv = level && level->is_number_integer() ? level->get<int>() : 3;
    auto logger = base::logger("webview");
    // 1 trace, 2 debug, 3 info, 4 warn, 5 error
    static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::trace, spdlog::level::trace,
                                                           spdlog::level::debug, spdlog::level::info,
                                                           spdlog::level::warn,  spdlog::level::err};
    // Clamping keeps any number from the page inside the table: -4 logs as trace, 9 as error. The
    // message is passed as an argument, so braces in it are not read as format fields.
    logger->log(kLevels[std::clamp(lv, 0, 5)], "{}", message);
    resp.resolve(nullptr);
  } else if (plugin == "opener" && cmd == "open_url") {
    handled = true;
    auto url = string_member(r, "url");
    if (!url) {
      resp.reject(Json("open_url expects `url`"));
    } else if (!opener_allows(*url)) {
      resp.reject(Json(fmt::format("Not allowed to open url {}", *url)));
    } else if (host.open_url && !host.open_url(*url)) {
      resp.reject(Json(fmt::format("Failed to open url {}", *url)));
    } else {
      resp.resolve(nullptr);
    }
  } else if (plugin == "deep-link" && cmd == "get_current") {
    handled = true;
    auto links = host.deep_links ? host.deep_links->current() : std::vector<std::string>{};
    // No links gives null rather than an empty array.
    if (links.empty())
      resp.resolve(nullptr);
    else
      resp.resolve(Json(links));
  }
  // Granted commands without a branch, such as those of the tray, end here, so the page's call is
  // still answered.
  if (!handled) resp.reject(Json(fmt::format("{} is not supported on this platform", r.name)));
  return true;
}

}  // namespace zentrova::shell
