#pragma once
// The shell's own plugin commands ("plugin:<plugin>|<command>") the main
// window may call, each granted by name, with the opener's address scope.
#include <functional>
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
