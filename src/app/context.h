#pragma once
// The constant description of the application that the shell needs before it
// opens a window: identity, the plugin sections, the web view's security
// policy and the embedded front end. Built once, read-only afterwards.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"

namespace zentrova::app {

inline constexpr std::string_view kAppIdentifier = "com.zentrova.desktop";
inline constexpr std::string_view kProductName = "Zentrova";
inline constexpr std::string_view kProgramName = "zentrova-desktop";

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string description;
  std::string program_name;
  // Section name -> section; "deep-link", "zentrova", "updater".
  nlohmann::ordered_json plugins;
  // Directive -> sources separated by single blanks, in policy order.
  std::vector<std::pair<std::string, std::string>> security_policy;
  const shell::AssetTable* assets = nullptr;
};

// The shipped program, or the development program: channel "dev", no built-in
// addresses (the environment supplies them), no updater, and a policy that
// lets the page reach servers on the loopback address.
enum class Flavour { production, development };

AppContext generated_context(const shell::AssetTable& assets, Flavour flavour = Flavour::production);

// One plugin section, JSON null when missing.
const nlohmann::ordered_json& app_plugin_config(const AppContext& context, std::string_view section);

// The Content-Security-Policy header text for one page: the policy with every
// script hash (and the page's own inline-script hashes) added to script-src.
std::string content_security_policy(const AppContext& context, std::string_view page_key);

}  // namespace zentrova::app
