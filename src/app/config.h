#pragma once
// Where the program keeps its files, and the configuration record the front
// end fetches first with `get_config`.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "commands/kit/harness_kind.h"

namespace zentrova::app {

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

// The base data directory: XDG_DATA_HOME when absolute, else ".local/share"
// under HOME (when set and non-empty) or under the password database's home.
std::optional<std::filesystem::path> base_data_dir(const EnvLookup& env,
                                                   const std::function<std::optional<std::string>()>& passwd_home);

// <base>/com.zentrova.desktop; not created here.
std::optional<std::filesystem::path> app_dirs(const AppContext& context, const EnvLookup& env);
std::filesystem::path app_log_dir(const std::filesystem::path& data_dir);

std::string plugin_config_string(const nlohmann::ordered_json& section, std::string_view key);
// On the "dev" channel a non-blank environment value (trimmed) replaces the configured one.
std::string config_value_or_dev_env(std::string_view channel, std::string_view variable, std::string configured,
                                    const EnvLookup& env);

inline constexpr std::string_view kConvexNotConfigured =
    "Convex deployment not configured. Set ZENTROVA_DESKTOP_CONVEX_URL and ZENTROVA_DESKTOP_CONVEX_SITE_URL in "
    "apps/desktop/.env.local.";

// A fresh record on every call (the environment is read anew), or the
// not-configured message. `browser_reach` is the development program's
// "--dev-browser-reach" list: the page's own address check lets the same
// loopback pages through as the back end's, so it is handed on as
// "browserReach" when there is one.
std::expected<nlohmann::ordered_json, std::string> get_config(const AppContext& context, const EnvLookup& env,
                                                              const std::vector<std::string>& browser_reach = {});

// Every scheme of the "deep-link" section's desktop list, "zentrova" when it
// names none.
std::vector<std::string> deep_link_schemes(const AppContext& context);

// The effective channel and apps domain, as the navigation guard needs them.
std::string configured_channel(const AppContext& context);
std::string effective_apps_domain(const AppContext& context, const EnvLookup& env);

// Start options only the development program reads.
struct DevOptions {
  // Lets a WebDriver session drive the main web view.
  bool automation = false;
  // Key-value settings written at start when absent: key, JSON text.
  std::vector<std::pair<std::string, std::string>> kv_defaults;
  // Arguments that could not be read, each with why.
  std::vector<std::string> rejected;
  // Answers of the file dialogs, in order, in place of the desktop's own
  // dialogs (which a driven session cannot reach); none left is a cancel.
  std::vector<std::string> dialog_answers;
  // Folders searched for the controlled browser before the usual ones, so a
  // driven run can put a wrapper of its own first.
  std::vector<std::string> browser_dirs;
  // Inner "address:port" pairs the agents' browser may reach all the same:
  // a driven run's own loopback pages. Nothing but this flag opens the
  // browser to an inner address.
  std::vector<std::string> browser_reach;
};
// Reads "--automation", "--dev-kv-default KEY=JSON" (or "--dev-kv-default=KEY=JSON")
// "--dev-dialog-answer PATH" (or "=PATH"), "--dev-browser-dir DIR" (or "=DIR") and
// "--dev-browser-reach ADDRESS:PORT" (or "=ADDRESS:PORT");
// every other argument is left alone.
DevOptions parse_dev_options(const std::vector<std::string>& argv);

using commands::kit::HarnessKind;
using commands::kit::parse_cli_kind;

}  // namespace zentrova::app
