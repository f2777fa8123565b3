/*
 * Turns the context's plugin sections, the environment and the command line into paths, the page's
 * configuration record and the development options. The functions keep no state and reach the
 * environment through the EnvLookup they are given, which process_env backs with the real process.
 * Missing or wrongly typed settings become empty strings or defaults, so get_config fails only
 * when a Convex address is still empty after overrides. Those overrides pass through
 * config_value_or_dev_env, which ties them to the channel.
 */
#include "app/config.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "base/home_dir.h"
#include "app/build_settings.h"
#include "app/revision.h"

namespace zentrova::app {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable set to nothing comes back as an empty string, not nullopt, so callers test for
    // both.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::filesystem::path> base_data_dir(const EnvLookup& env,
                                                   const std::function<std::optional<std::string>()>& passwd_home) {
  // A relative or empty XDG_DATA_HOME is skipped and the search moves on to HOME.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return std::filesystem::path(*xdg);
  std::optional<std::string> home = env("HOME");
  // The password database is asked only when HOME is unset or empty. With HOME=/home/u the result
  // is /home/u/.local/share.
  if (!home || home->empty()) home = passwd_home();
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local/share";
}

std::optional<std::filesystem::path> app_dirs(const AppContext& context, const EnvLookup& env) {
  auto base = base_data_dir(env, zentrova::base::passwd_home_dir);
  if (!base) return std::nullopt;
  return *base / context.identifier;
}

std::filesystem::path app_log_dir(const std::filesystem::path& data_dir) { return data_dir / "logs"; }

// An absent key, a value that is not a string and a section that is not an object all read as
// empty; callers cannot tell them apart.
std::string plugin_config_string(const nlohmann::ordered_json& section, std::string_view key) {
  if (!section.is_object()) return {};
  auto it = section.find(std::string(key));
  if (it == section.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string config_value_or_dev_env(std::string_view channel, std::string_view variable, std::string configured,
                                    const EnvLookup& env) {
  // On any other channel, an empty one included, the variable is not even looked up.
  if (channel != "dev") return configured;
  auto value = env(variable);
  // The GLib calls below require valid UTF-8, so this check must come before the trimming.
  if (!value || !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) return configured;
  // Unicode white space at both ends.
  std::string_view v(value->data(), value->size());
  // Decodes a whole character, so a multi-byte space such as U+3000 counts as one and is removed
  // entirely.
  auto is_space_at = [&](std::size_t pos) { return g_unichar_isspace(g_utf8_get_char(v.data() + pos)); };
  std::size_t begin = 0;
  while (begin < v.size() && is_space_at(begin))
    begin = static_cast<std::size_t>(g_utf8_next_char(v.data() + begin) - v.data());
  // Scans back no further than begin. Two spaces, nine letters and two spaces give begin 2 and end
  // 11, leaving the nine letters; an all-blank value leaves nothing and the configured one stands.
  std::size_t end = v.size();
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(v.data() + begin, v.data() + end);
    if (!prev) break;
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = static_cast<std::size_t>(prev - v.data());
  }
  auto trimmed = v.substr(begin, end - begin);
  if (trimmed.empty()) return configured;
  return std::string(trimmed);
}

std::string configured_channel(const AppContext& context) {
  return plugin_config_string(app_plugin_config(context, "zentrova"), "channel");
}

// Follows the same key, variable and channel rule as appsDomain in get_config; change both
// together or the two will disagree.
std::string effective_apps_domain(const AppContext& context, const EnvLookup& env) {
  const auto& section = app_plugin_config(context, "zentrova");
  return config_value_or_dev_env(configured_channel(context), "ZENTROVA_DESKTOP_APPS_DOMAIN",
                                 plugin_config_string(section, "appsDomain"), env);
}

namespace {

// The "deep-link" section's desktop scheme list, when there is one.
const nlohmann::ordered_json* desktop_schemes(const AppContext& context) {
  const auto& section = app_plugin_config(context, "deep-link");
  // Indexing a const JSON object requires the key to exist, so each contains test must precede its
  // lookup.
  if (!section.is_object() || !section.contains("desktop") || !section["desktop"].is_object()) return nullptr;
  const auto& desktop = section["desktop"];
  if (!desktop.contains("schemes") || !desktop["schemes"].is_array()) return nullptr;
  return &desktop["schemes"];
}

}  // namespace

std::vector<std::string> deep_link_schemes(const AppContext& context) {
  std::vector<std::string> out;
  if (const auto* schemes = desktop_schemes(context))
    for (const auto& s : *schemes)
      if (s.is_string() && !s.get<std::string>().empty()) out.push_back(s.get<std::string>());
  // Tested after filtering, so a list holding only empty strings or numbers also gets the default.
  if (out.empty()) out.push_back("zentrova");
  return out;
}

std::expected<nlohmann::ordered_json, std::string> get_config(const AppContext& context, const EnvLookup& env,
                                                              const std::vector<std::string>& browser_reach) {
  const auto& app = app_plugin_config(context, "zentrova");
  const auto& updater = app_plugin_config(context, "updater");

  std::string scheme = "zentrova";
  if (const auto* schemes = desktop_schemes(context); schemes && !schemes->empty() && (*schemes)[0].is_string())
    scheme = (*schemes)[0].get<std::string>();
  // Stays JSON null when there is no usable first endpoint, so the record still carries the key.
  nlohmann::ordered_json endpoint = nullptr;
  if (updater.is_object() && updater.contains("endpoints") && updater["endpoints"].is_array() &&
      !updater["endpoints"].empty() && updater["endpoints"][0].is_string())
    endpoint = updater["endpoints"][0];

  std::string channel = plugin_config_string(app, "channel");
  auto value = [&](std::string_view key, std::string_view var) {
    return config_value_or_dev_env(channel, var, plugin_config_string(app, key), env);
  };
  std::string convex_url = value("convexUrl", "ZENTROVA_DESKTOP_CONVEX_URL");
  std::string convex_site_url = value("convexSiteUrl", "ZENTROVA_DESKTOP_CONVEX_SITE_URL");
  std::string web_app_origin = value("webAppOrigin", "ZENTROVA_DESKTOP_WEB_ORIGIN");
  std::string apps_domain = value("appsDomain", "ZENTROVA_DESKTOP_APPS_DOMAIN");
  // Checked after the overrides, so a dev start can supply both addresses from the environment
  // alone. The web origin and apps domain may be empty.
  if (convex_url.empty() || convex_site_url.empty()) return std::unexpected(std::string(kConvexNotConfigured));

  // Only a JSON boolean counts; the string "true" leaves the updater off.
  bool enabled = false;
  if (app.is_object() && app.contains("updaterEnabled") && app["updaterEnabled"].is_boolean())
    enabled = app["updaterEnabled"].get<bool>();

  nlohmann::ordered_json out;
  out["channel"] = channel;
  out["convexUrl"] = convex_url;
  out["convexSiteUrl"] = convex_site_url;
  out["webAppOrigin"] = web_app_origin;
  out["appsDomain"] = apps_domain;
  out["deepLinkScheme"] = scheme;
  out["updater"] = {{"enabled", enabled}, {"endpoint", endpoint}};
  out["buildInfo"] = {{"version", context.version}, {"commit", ZENTROVA_SOURCE_REVISION}};
  // Patent documents and their attachments come from one host; a development
  // start points it at its stand-in like the other addresses. Absent, the
  // front end keeps its built-in host.
  std::string documents = value("patentDocumentsBaseUrl", "ZENTROVA_DESKTOP_PATENT_DOCUMENTS_URL");
  if (!documents.empty()) {
    out["patentDocumentsBaseUrl"] = documents;
    out["patentAttachmentsBaseUrl"] = documents;
  }
  if (!browser_reach.empty()) out["browserReach"] = browser_reach;
  return out;
}

DevOptions parse_dev_options(const std::vector<std::string>& argv) {
  static constexpr std::string_view kFlag = "--dev-kv-default";
  static constexpr std::string_view kDialogFlag = "--dev-dialog-answer";
  static constexpr std::string_view kBrowserFlag = "--dev-browser-dir";
  static constexpr std::string_view kReachFlag = "--dev-browser-reach";
  DevOptions out;
  auto take = [&out](std::string_view pair) {
    // Splits at the first equals sign, so the value may contain more: a="b=c" gives key a and
    // value "b=c" with its quotes.
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      out.rejected.push_back(fmt::format("{} expects KEY=JSON, got `{}`", kFlag, pair));
      return;
    }
    auto value = pair.substr(eq + 1);
    // Only checks the syntax; the text is stored unparsed. A bare word such as a=on is rejected.
    if (!nlohmann::json::accept(value)) {
      out.rejected.push_back(fmt::format("{}: the value of `{}` is not JSON", kFlag, pair.substr(0, eq)));
      return;
    }
    out.kv_defaults.emplace_back(std::string(pair.substr(0, eq)), std::string(value));
  };
  // A repeatable flag with one value, as "FLAG VALUE" or "FLAG=VALUE".
  auto value_flag = [&](std::size_t& i, std::string_view flag, std::vector<std::string>& into, std::string_view what) {
    std::string_view a = argv[i];
    if (a == flag) {
      // Advances the caller's index, so the main loop does not read the value again as a flag.
      if (i + 1 < argv.size())
        into.emplace_back(argv[++i]);
      else
        out.rejected.push_back(fmt::format("{} expects {}", flag, what));
      return true;
    }
    // Requiring the equals sign right after the flag keeps longer names from matching:
    // --dev-browser-directory is not --dev-browser-dir. The size test guards the index.
    if (!a.starts_with(flag) || a.size() <= flag.size() || a[flag.size()] != '=') return false;
    into.emplace_back(a.substr(flag.size() + 1));
    return true;
  };
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string_view a = argv[i];
    if (a == "--automation") {
      out.automation = true;
    } else if (a == kFlag) {
      if (i + 1 < argv.size())
        take(argv[++i]);
      else
        out.rejected.push_back(fmt::format("{} expects KEY=JSON", kFlag));
    } else if (a.starts_with(kFlag) && a.size() > kFlag.size() && a[kFlag.size()] == '=') {
      take(a.substr(kFlag.size() + 1));
    } else if (value_flag(i, kDialogFlag, out.dialog_answers, "a path") ||
               value_flag(i, kBrowserFlag, out.browser_dirs, "a folder") ||
               value_flag(i, kReachFlag, out.browser_reach, "an address and port")) {
      // The first matching flag stops the chain. An unmatched argument leaves the index alone and
      // is not recorded as rejected.
      continue;
    }
  }
  return out;
}

}  // namespace zentrova::app
