#pragma once
// The "-c" switches that every run of the Codex program turns off, whatever
// the run is for: an agent session and a one-shot answer each add their own
// around them, in the order their argument lists give.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::commands::coding_agents {

// Shell snapshots, plugins, apps, hooks, notifications and bundled skills.
inline constexpr std::string_view kCodexExtensionsOff[] = {
    "features.shell_snapshot=false",
    "features.plugins=false",
    "features.remote_plugin=false",
    "features.apps=false",
    "features.hooks=false",
    "notify=[]",
    "skills.bundled.enabled=false",
};

// The program's own browser, the desktop app's in-app features and its
// background daemon.
inline constexpr std::string_view kCodexBrowserAndDesktopOff[] = {
    "features.browser_use=false",
    "features.browser_use_external=false",
    "features.browser_use_full_cdp_access=false",
    "features.in_app_browser=false",
    "features.in_app_chat=false",
    "features.in_app_dictation=false",
    "features.in_app_local_automation=false",
    "features.in_app_updates=false",
    "features.daemon_auto_start=false",
};

// Appends "-c" and the switch for every switch of `lists`, in order.
inline void append_codex_switches(std::vector<std::string>& args,
                                  std::initializer_list<std::span<const std::string_view>> lists) {
  for (auto list : lists)
    for (auto s : list) {
      args.emplace_back("-c");
      args.emplace_back(s);
    }
}

}  // namespace zentrova::commands::coding_agents
