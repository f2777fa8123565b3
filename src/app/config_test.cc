/*
 * Checks how the desktop program's settings are worked out from three inputs: the generated
 * context, the environment and the command line. Small builders stand in for the real sources: one
 * turns a map into an environment lookup, another swaps hand-written plugin sections into a
 * generated context, and the results go to the functions under test. The cases centre on which
 * source wins, since environment overrides count on the dev channel alone, and on what malformed
 * or missing input falls back to. The last groups cover the development command-line options and
 * the difference between the production and development policies.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace zentrova::shell {
// Declared by hand here, so the signature has to match the definition it links to. It returns a
// reference, and generated_context keeps the address of that table in the context.
const AssetTable& frontend_assets();
}

namespace zentrova::app {
namespace {

// The returned lookup owns its map, so it stays valid after the caller's braces are gone. A name
// that is absent gives nullopt while a name mapped to "" gives an empty string, which lets the
// tests tell unset from empty.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map uses the default comparison, which has no string_view lookup, so the name is copied
    // into a string first.
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The order is XDG_DATA_HOME, then HOME, then the home directory from the fallback callback. Both
// of the last two get /.local/share appended, while XDG_DATA_HOME is used as it stands.
TEST(DataDir, ResolvesInOrder) {
  auto pw = [] { return std::optional<std::string>("/home/pw"); };
  auto no_pw = [] { return std::optional<std::string>(); };
  EXPECT_EQ(base_data_dir(env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}), pw), "/x/data");
  // A relative XDG_DATA_HOME is passed over, so rel/data gives way to /h plus /.local/share.
  EXPECT_EQ(base_data_dir(env_of({{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/h"}}), pw), "/h/.local/share");
  EXPECT_EQ(base_data_dir(env_of({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}), pw), "/h/.local/share");
  // An empty HOME counts as unset and hands over to the callback, rather than producing
  // /.local/share at the root.
  EXPECT_EQ(base_data_dir(env_of({{"HOME", ""}}), pw), "/home/pw/.local/share");
  EXPECT_EQ(base_data_dir(env_of({}), pw), "/home/pw/.local/share");
  EXPECT_FALSE(base_data_dir(env_of({}), no_pw).has_value());
  // An empty answer from the callback is treated like no answer, so the result is nullopt.
  EXPECT_FALSE(base_data_dir(env_of({}), [] { return std::optional<std::string>(""); }).has_value());
}

// Replaces the whole plugins object, so a deep-link or updater section exists only if the caller
// passes one. Version, policy and assets keep their generated production values.
AppContext context_with(nlohmann::ordered_json plugins) {
  AppContext c = generated_context(shell::frontend_assets());
  c.plugins = std::move(plugins);
  return c;
}

// Builds a complete "zentrova" section with the updater on. Passing "" for both addresses models a
// build without a backend.
nlohmann::ordered_json section(std::string channel, std::string convex = "https://a.convex.cloud",
                               std::string site = "https://a.convex.site") {
  return {{"appsDomain", "apps.example"}, {"channel", channel}, {"convexSiteUrl", site}, {"convexUrl", convex},
          {"updaterEnabled", true},       {"webAppOrigin", "https://web.example"}};
}

TEST(GetConfig, ShippedConfigurationAnswersTheFullRecord) {
  auto c = generated_context(shell::frontend_assets());
  // The override is set on purpose: the production channel has to ignore it.
  auto r = get_config(c, env_of({{"ZENTROVA_DESKTOP_CONVEX_URL", "https://override"}}));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : r->items()) keys.push_back(k);
  // ordered_json keeps insertion order, so comparing the key list fixes the order of the record as
  // well as its content.
  EXPECT_EQ(keys, (std::vector<std::string>{"channel", "convexUrl", "convexSiteUrl", "webAppOrigin", "appsDomain",
                                            "deepLinkScheme", "updater", "buildInfo"}));
  EXPECT_EQ((*r)["channel"], "production");
  EXPECT_NE((*r)["convexUrl"], "https://override");  // production ignores overrides
  EXPECT_EQ((*r)["deepLinkScheme"], "zentrova");
  EXPECT_EQ((*r)["updater"]["enabled"], true);
  // The {{target}} and {{arch}} placeholders must still be unfilled in the record.
  EXPECT_TRUE((*r)["updater"]["endpoint"].get<std::string>().ends_with("/desktop/{{target}}-{{arch}}/latest.json"));
  EXPECT_EQ((*r)["buildInfo"]["version"], "2026.11.1");
  // regex_match has to cover the whole string, so the commit must be exactly 40 lowercase hex
  // digits.
  EXPECT_TRUE(std::regex_match((*r)["buildInfo"]["commit"].get<std::string>(), std::regex("[0-9a-f]{40}")));
  // Looking at the serialized text proves that "enabled" comes directly before "endpoint", which
  // lookups by key cannot show.
  EXPECT_EQ(r->dump().find("\"updater\":{\"enabled\":true,\"endpoint\":") != std::string::npos, true);
}

TEST(GetConfig, DevChannelOverrides) {
  auto c = context_with({{"zentrova", section("dev")}});
  auto r = get_config(c, env_of({{"ZENTROVA_DESKTOP_CONVEX_URL", "  https://dev.convex.cloud \t"},
                                 {"ZENTROVA_DESKTOP_CONVEX_SITE_URL", "   "},
                                 {"ZENTROVA_DESKTOP_WEB_ORIGIN", "http://localhost:3000"},
                                 {"ZENTROVA_DESKTOP_APPS_DOMAIN", "localhost:5173"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["convexUrl"], "https://dev.convex.cloud");
  EXPECT_EQ((*r)["convexSiteUrl"], "https://a.convex.site");
  EXPECT_EQ((*r)["webAppOrigin"], "http://localhost:3000");
  EXPECT_EQ((*r)["appsDomain"], "localhost:5173");
  // The separate helper must agree with the appsDomain value in the record for the same override.
  EXPECT_EQ(effective_apps_domain(c, env_of({{"ZENTROVA_DESKTOP_APPS_DOMAIN", "localhost:5173"}})),
            "localhost:5173");
  // The channel is compared exactly: neither "Dev" nor " dev" is the dev channel, so the override
  // is dropped and the section's address remains.
  for (const char* channel : {"Dev", " dev", "production"}) {
    auto p = get_config(context_with({{"zentrova", section(channel)}}),
                        env_of({{"ZENTROVA_DESKTOP_CONVEX_URL", "https://dev.convex.cloud"}}));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["convexUrl"], "https://a.convex.cloud") << channel;
  }
  // The patent-document host: only a development start moves it, both keys at once.
  auto documents = get_config(c, env_of({{"ZENTROVA_DESKTOP_PATENT_DOCUMENTS_URL", " http://127.0.0.1:9/documents "}}));
  ASSERT_TRUE(documents);
  EXPECT_EQ((*documents)["patentDocumentsBaseUrl"], "http://127.0.0.1:9/documents");
  EXPECT_EQ((*documents)["patentAttachmentsBaseUrl"], "http://127.0.0.1:9/documents");
  // The first record was made without the variable, so the key is left out altogether rather than
  // set to null.
  EXPECT_FALSE(r->contains("patentDocumentsBaseUrl"));
  auto shipped = get_config(context_with({{"zentrova", section("production")}}),
                            env_of({{"ZENTROVA_DESKTOP_PATENT_DOCUMENTS_URL", "http://127.0.0.1:9/documents"}}));
  ASSERT_TRUE(shipped);
  EXPECT_FALSE(shipped->contains("patentDocumentsBaseUrl"));
  // The development program's loopback pages for the agents' browser reach the page's check as they are.
  auto reach = get_config(c, env_of({}), {"127.0.0.1:41234", "[::1]:8080"});
  ASSERT_TRUE(reach);
  EXPECT_EQ((*reach)["browserReach"], nlohmann::ordered_json({"127.0.0.1:41234", "[::1]:8080"}));
  EXPECT_FALSE(r->contains("browserReach"));
  // The bytes ff fe are not valid UTF-8, so the override is ignored and the configured value
  // stands.
  EXPECT_EQ(config_value_or_dev_env("dev", "V", "conf", env_of({{"V", "\xff\xfe"}})), "conf");
  // U+3000 is the ideographic space, so trimming has to cover Unicode white space and not just
  // ASCII blanks.
  EXPECT_EQ(config_value_or_dev_env("dev", "V", "conf", env_of({{"V", "\u3000x\u3000"}})), "x");
}

TEST(GetConfig, MalformedSectionsFallBack) {
  nlohmann::ordered_json s = section("production");
  // The string "true" is not a JSON boolean, and the updater ends up disabled instead of the text
  // being converted.
  s["updaterEnabled"] = "true";
  auto r = get_config(context_with({{"zentrova", s}, {"deep-link", {{"desktop", {{"schemes", {42}}}}}},
                                    {"updater", {{"endpoints", nlohmann::ordered_json::array()}}}}),
                      env_of({}));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["deepLinkScheme"], "zentrova");
  EXPECT_EQ((*r)["updater"]["enabled"], false);
  // This check has to come first: operator[] on a non-const object inserts null for a missing key,
  // so the null check below would pass even if the endpoint had been left out.
  EXPECT_TRUE((*r)["updater"].contains("endpoint"));
  EXPECT_TRUE((*r)["updater"]["endpoint"].is_null());
  auto empty_scheme =
      get_config(context_with({{"zentrova", s}, {"deep-link", {{"desktop", {{"schemes", {""}}}}}}}), env_of({}));
  // An empty scheme is still a string, so get_config hands it on unchanged. deep_link_schemes
  // differs and drops empty entries.
  EXPECT_EQ((*empty_scheme)["deepLinkScheme"], "");
  // A section that is not an object gives the same error as a missing backend address.
  auto no_section = get_config(context_with({{"zentrova", "not an object"}}), env_of({}));
  ASSERT_FALSE(no_section);
  EXPECT_EQ(no_section.error(), kConvexNotConfigured);
}

// Keeps usable names in their order and skips the rest: from "zentrova", 42, "" and "zentrova-dev"
// two remain. An empty list and an absent section both yield the default scheme.
TEST(DeepLinkSchemes, EveryNamedSchemeOrTheDefault) {
  using J = nlohmann::ordered_json;
  auto schemes = [](J list) { return deep_link_schemes(context_with({{"deep-link", {{"desktop", {{"schemes", list}}}}}})); };
  EXPECT_EQ(schemes(J{"zentrova", 42, "", "zentrova-dev"}), (std::vector<std::string>{"zentrova", "zentrova-dev"}));
  EXPECT_EQ(schemes(J::array()), std::vector<std::string>{"zentrova"});
  EXPECT_EQ(deep_link_schemes(context_with(J::object())), std::vector<std::string>{"zentrova"});
  EXPECT_EQ(deep_link_schemes(generated_context(shell::frontend_assets())), std::vector<std::string>{"zentrova"});
}

// With both backend addresses empty the record is refused. The same section succeeds once the
// environment supplies the two of them, because the channel is dev.
TEST(GetConfig, MissingBackendOnDevFails) {
  auto r = get_config(context_with({{"zentrova", section("dev", "", "")}}), env_of({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kConvexNotConfigured);
  auto ok = get_config(context_with({{"zentrova", section("dev", "", "")}}),
                       env_of({{"ZENTROVA_DESKTOP_CONVEX_URL", "https://u"}, {"ZENTROVA_DESKTOP_CONVEX_SITE_URL", "https://s"}}));
  EXPECT_TRUE(ok);
}

TEST(Context, SecurityPolicyAndPluginSections) {
  auto c = generated_context(shell::frontend_assets());
  ASSERT_EQ(c.security_policy.size(), 8u);
  std::vector<std::string> names;
  for (auto& [d, v] : c.security_policy) names.push_back(d);
  EXPECT_EQ(names, (std::vector<std::string>{"connect-src", "default-src", "font-src", "frame-src", "img-src",
                                             "script-src", "style-src", "worker-src"}));
  auto csp = content_security_policy(c, "/index.html");
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost blob:"), std::string::npos);
  // The opening of a hash directly after 'wasm-unsafe-eval' shows that script hashes are appended
  // to the fixed sources.
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos);
  EXPECT_EQ(c.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  std::vector<std::string> keys;
  for (auto& [k, v] : c.plugins["zentrova"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"appsDomain", "channel", "convexSiteUrl", "convexUrl", "updaterEnabled",
                                            "webAppOrigin"}));
  EXPECT_TRUE(parse_cli_kind("claude").has_value());
  // Kinds are matched case-sensitively, and the error repeats the name as it was given.
  EXPECT_EQ(parse_cli_kind("Claude").error(), "unknown cli kind: Claude");
}

TEST(DevOptions, ReadsAutomationAndKeyValueDefaults) {
  auto o = parse_dev_options({"zentrova-desktop-dev", "--automation", "--dev-kv-default", R"(aiConfig={"answered":true})",
                              "--dev-kv-default=localStorageModeChoice=true", "zentrova://auth/callback",
                              "--dev-kv-default", "broken", "--dev-kv-default=x=not json", "--dev-kv-default"});
  EXPECT_TRUE(o.automation);
  // Accepted values stay as JSON text and are not parsed into objects.
  EXPECT_EQ(o.kv_defaults, (std::vector<std::pair<std::string, std::string>>{
                               {"aiConfig", R"({"answered":true})"}, {"localStorageModeChoice", "true"}}));
  EXPECT_EQ(o.rejected, (std::vector<std::string>{"--dev-kv-default expects KEY=JSON, got `broken`",
                                                  "--dev-kv-default: the value of `x` is not JSON",
                                                  "--dev-kv-default expects KEY=JSON"}));
  EXPECT_FALSE(parse_dev_options({"zentrova-desktop"}).automation);
}

TEST(DevOptions, ReadsDialogAnswersInOrder) {
  // Both spellings feed one list in command-line order, and the last option, having no value, adds
  // a rejection without disturbing the two answers before it.
  auto o = parse_dev_options({"zentrova-desktop-dev", "--dev-dialog-answer", "/tmp/a.zip", "--dev-dialog-answer=/tmp/b.zip",
                              "--dev-dialog-answer"});
  EXPECT_EQ(o.dialog_answers, (std::vector<std::string>{"/tmp/a.zip", "/tmp/b.zip"}));
  EXPECT_EQ(o.rejected, (std::vector<std::string>{"--dev-dialog-answer expects a path"}));
}

TEST(DevOptions, ReadsBrowserFoldersAndReachableAddressesInOrder) {
  auto o = parse_dev_options({"zentrova-desktop-dev", "--dev-browser-dir", "/tmp/w", "--dev-browser-dir=/tmp/x", "--dev-browser-dir"});
  EXPECT_EQ(o.browser_dirs, (std::vector<std::string>{"/tmp/w", "/tmp/x"}));
  EXPECT_EQ(o.rejected, (std::vector<std::string>{"--dev-browser-dir expects a folder"}));
  // The brackets of the IPv6 address and its port are kept exactly as typed.
  auto reach = parse_dev_options({"zentrova-desktop-dev", "--dev-browser-reach", "127.0.0.1:4000", "--dev-browser-reach=[::1]:80", "--dev-browser-reach"});
  EXPECT_EQ(reach.browser_reach, (std::vector<std::string>{"127.0.0.1:4000", "[::1]:80"}));
  EXPECT_EQ(reach.rejected, (std::vector<std::string>{"--dev-browser-reach expects an address and port"}));
}

// The two programs differ only in what the development one lets through.
TEST(Context, ProductionAndDevelopmentPolicies) {
  auto policy = [](Flavour f) {
    std::map<std::string, std::string> out;
    // The loop binds to a member of the temporary context, which keeps the whole temporary alive
    // until the loop ends.
    for (const auto& [d, sources] : generated_context(shell::frontend_assets(), f).security_policy) out[d] = sources;
    return out;
  };
  auto production = policy(Flavour::production);
  auto development = policy(Flavour::development);
  EXPECT_EQ(production["connect-src"].find("http://localhost:3000"), std::string::npos) << production["connect-src"];
  EXPECT_EQ(production["connect-src"].find("127.0.0.1"), std::string::npos);
  EXPECT_NE(development["connect-src"].find(" http://127.0.0.1:* ws://127.0.0.1:* "), std::string::npos)
      << development["connect-src"];
  auto without_loopback = development["connect-src"];
  // The erased text is 36 characters long: 19 for the http source and 17 for the ws source, each
  // with its leading blank. The blank after them stays and separates the neighbouring sources, so
  // the result can equal the production text.
  without_loopback.erase(without_loopback.find(" http://127.0.0.1:* ws://127.0.0.1:*"), 36);
  EXPECT_EQ(without_loopback, production["connect-src"]);
  // With connect-src compared above, the remaining directives must match exactly in both programs.
  production.erase("connect-src");
  development.erase("connect-src");
  EXPECT_EQ(production, development);

  auto prod = generated_context(shell::frontend_assets(), Flavour::production).plugins["zentrova"];
  auto dev = generated_context(shell::frontend_assets(), Flavour::development).plugins["zentrova"];
  EXPECT_EQ(prod["channel"], "production");
  EXPECT_EQ(prod["updaterEnabled"], true);
  EXPECT_FALSE(prod["convexUrl"].get<std::string>().empty());
  // The full text shows that the addresses are present as empty strings, not missing, and fixes
  // the key order.
  EXPECT_EQ(dev.dump(),
            R"({"appsDomain":"","channel":"dev","convexSiteUrl":"","convexUrl":"","updaterEnabled":false,"webAppOrigin":""})");
}

}  // namespace
}  // namespace zentrova::app
