#pragma once
// Launching a headless Chromium-family browser in a private profile folder,
// talking DevTools to it over a pair of pipes only this process holds, and the
// per-session pump that carries the DevTools text both ways. Nothing here
// reads the DevTools messages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/browser/browser_state.h"

namespace zentrova::commands::browser {

using Json = nlohmann::ordered_json;

struct FoundBrowser {
  std::string kind;  // "chrome", "edge" or "brave"
  std::filesystem::path path;
};

// Kinds first, then each kind's names, then the folders: the first regular
// file (links followed) wins.
std::optional<FoundBrowser> find_browser_executable(const std::vector<std::filesystem::path>& dirs);

// The exact arguments after the program; only the folder and the port of the
// session's network relay vary.
std::vector<std::string> browser_arguments(const std::filesystem::path& session_dir, std::uint16_t relay_port);

// Takes one record of the session's channel; false when the page no longer
// takes records.
using EventSink = std::function<bool(const Json&)>;

struct BrowserSessionInfo {
  std::string id;
  std::string kind;
  std::uint32_t pid = 0;
  std::string download_path;
  Json to_json() const;
};

// Blocks the calling thread (a blocking-pool job) until the browser answers
// on its DevTools pipe; the pump then runs on the shared runtime.
std::expected<BrowserSessionInfo, std::string> launch_browser(const std::shared_ptr<BrowserState>& state,
                                                              EventSink sink);

// Only what `check_devtools_message` lets through reaches the browser.
std::expected<void, std::string> browser_cdp_send(BrowserState& state, const std::string& session_id,
                                                  std::string data);
// Wakes the session's pump, which ends it; an unknown id is no error.
void browser_close(BrowserState& state, const std::string& session_id);

}  // namespace zentrova::commands::browser
