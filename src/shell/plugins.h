#pragma once
// The shell's own plugin commands ("plugin:<plugin>|<command>") the main
// window may call, each granted by name, with the opener's address scope.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/deep_link.h"
#include "shell/window.h"

namespace zentrova::shell {

// Every plugin command granted to the main window.
const std::vector<std::string_view>& granted_plugin_commands();
bool is_granted(std::string_view full_name);

// The opener's scope: mailto:, tel:, http: and https: addresses only.
bool opener_allows(std::string_view url);

// What the page asks to log, as one line of the log: line feeds and other
// control characters escaped, at most `kPageLogBytes` of the text kept (the
// rest counted), so that the page can neither forge a line nor fill the log.
inline constexpr std::size_t kPageLogBytes = 8192;
std::string page_log_line(std::string_view message);

// How many of the page's messages are logged: a burst, then a steady rate.
// `admit` answers none for a message left out, else how many were left out
// since the last one logged.
class PageLogRate {
 public:
  static constexpr double kPerSecond = 20;
  static constexpr double kBurst = 100;
  std::optional<std::uint64_t> admit(std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  double tokens_ = kBurst;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t dropped_ = 0;
};

struct PluginHost {
  WindowOps* main = nullptr;
  Bridge* bridge = nullptr;
  // Opens an address with the desktop's handler; tests replace it.
  std::function<bool(const std::string& url)> open_url;
  // The deep links this instance was started with (or last received); none
  // in pages that have no deep-link handling.
  DeepLinks* deep_links = nullptr;
};

// Answers one plugin request. Returns false only for names outside the
// "plugin:" namespace; an ungranted or unsupported plugin command is rejected.
bool handle_plugin_command(PluginHost& host, CommandRequest request);

}  // namespace zentrova::shell
