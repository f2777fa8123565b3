/*
 * Builds the application's description from build constants and the chosen flavour, then answers
 * questions about it. generated_context fills the identity, the plugin sections and the policy,
 * and keeps a pointer to the caller's asset table. content_security_policy later joins the stored
 * directives into header text and asks that table for script hashes, so the table has to outlive
 * the context.
 */
#include "app/context.h"

#include <fmt/format.h>

#include "app/build_settings.h"

namespace zentrova::app {
namespace {

std::string s(std::string_view v) { return std::string(v); }

// A vector of pairs keeps the directives in the order written here, which is also their order in
// the header.
std::vector<std::pair<std::string, std::string>> security_policy(Flavour flavour) {
  const bool dev = flavour == Flavour::development;
  using namespace build;
  // Skipping empty parts lets a flavour leave out a source by passing "", without a double blank:
  // "a", "", "b" becomes "a b".
  auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
      if (p.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };
  return {
      {"connect-src",
       join({"'self'", "ipc:", "http://ipc.localhost", "blob:", fmt::format("https://*.{}", kConvexDomain),
             fmt::format("wss://*.{}", kConvexDomain), fmt::format("https://*.{}", kConvexSiteDomain),
             fmt::format("https://{}", kMainDomain), fmt::format("https://*.{}", kMainDomain),
             fmt::format("wss://*.{}", kMainDomain), fmt::format("https://{}", kSecondDomain),
             fmt::format("https://*.{}", kSecondDomain), fmt::format("wss://*.{}", kSecondDomain),
             dev ? "http://127.0.0.1:*" : "", dev ? "ws://127.0.0.1:*" : "",
             fmt::format("https://*.{}", kObjectStorageDomain), s(kObjectStorageOrigin),
             fmt::format("https://*.{}", kRemoteBrowserDomain), fmt::format("https://*.{}", kCdnDomain)})},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src",
       join({"'self'", s(kRemoteBrowserWebOrigin), fmt::format("https://*.{}", kAppsDomain)})},
      {"img-src", join({"'self' data: blob:", fmt::format("https://*.{}", kMainDomain),
                        fmt::format("https://*.{}", kSecondDomain), s(kObjectStorageOrigin)})},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

}  // namespace

AppContext generated_context(const shell::AssetTable& assets, Flavour flavour) {
  const bool dev = flavour == Flavour::development;
  // The development flavour gets empty strings in place of the built-in addresses, so that it
  // never reaches for the shipped backend unless told to by its environment.
  auto built_in = [dev](std::string_view value) { return dev ? std::string() : s(value); };
  AppContext c;
  c.product_name = s(kProductName);
  c.identifier = s(kAppIdentifier);
  c.security_policy = security_policy(flavour);
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"zentrova"}}}}};
  c.plugins["zentrova"] = {
      {"appsDomain", built_in(build::kAppsDomain)},
      {"channel", dev ? "dev" : "production"},
      {"convexSiteUrl", built_in(build::kConvexSiteUrl)},
      {"convexUrl", built_in(build::kConvexUrl)},
      {"updaterEnabled", !dev},
      {"webAppOrigin", built_in(build::kWebAppOrigin)},
  };
  c.plugins["updater"] = {{"endpoints", {s(build::kUpdateEndpoint)}}, {"pubkey", s(build::kUpdatePublicKey)}};
  // Only the address is stored, so a temporary table must not be passed in.
  c.assets = &assets;
  c.version = s(build::kVersion);
  c.description = "Zentrova desktop app";
  c.program_name = s(kProgramName);
  return c;
}

const nlohmann::ordered_json& app_plugin_config(const AppContext& context, std::string_view section) {
  // The function returns a reference, so the null for a missing section needs static storage to
  // outlive the call.
  static const nlohmann::ordered_json null_json;
  auto it = context.plugins.find(std::string(section));
  return it == context.plugins.end() ? null_json : *it;
}

std::string content_security_policy(const AppContext& context, std::string_view page_key) {
  std::string out;
  for (const auto& [directive, sources] : context.security_policy) {
    // The separator goes in front of every directive but the first, so the text has no trailing
    // semicolon.
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    // Hashes belong to script-src alone. Without an asset table the directive keeps its fixed
    // sources.
    if (directive == "script-src" && context.assets) {
      for (auto h : context.assets->script_hashes()) {
        out += ' ';
        out += h;
      }
      // These depend on the page key, so a header made for one page may not fit another.
      for (auto h : context.assets->page_script_hashes(page_key)) {
        out += ' ';
        out += h;
      }
    }
  }
  return out;
}

}  // namespace zentrova::app
