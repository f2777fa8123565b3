/*
 * Checks the navigation guard with addresses and the verdict expected for each, and the origin
 * helpers directly. The guards share one allow-list and differ only in the apps domain: local with
 * a port, public over https, or empty. Many refused addresses are close to an accepted one, so a
 * rule that is loosened shows up as a failed case.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace zentrova::shell {
namespace {

// Exactly 32 lower-case hex digits, the form the guard asks for; `substr(1)` makes it one too
// short.
const std::string kPzn = "0123456789abcdef0123456789abcdef";

// The last entry does not parse, so building the guard also shows that such an entry is left out
// without harm.
NavigationGuard guard_with(std::string_view apps_domain) {
  return NavigationGuard({"zentrova-app://localhost", "https://zentrova-app.localhost", "https://browser.example.com",
                          "not a url"},
                         apps_domain_url(apps_domain));
}

struct Case {
  std::string url;
  bool allowed;
};

// Of repeated `pzn` values the first decides, so a good one before "zz" passes and the reverse
// fails. The blob address of an apps page is refused because blobs are judged by the allow-list
// alone. Port 443 may be written out for https, but 8443 is another origin.
TEST(NavigationGuard, JudgesNavigationsWithALocalAppsDomain) {
  auto guard = guard_with("localhost:5173");
  const std::string apps = "http://doc1.localhost:5173/";
  const Case cases[] = {
      {"about:blank", true},
      {"about:blank#x", false},
      {"zentrova-app://localhost/index.html", true},
      {"zentrova-app://localhost/databases/abc?x=1", true},
      {"zentrova-app://elsewhere/index.html", false},
      {"https://zentrova-app.localhost/", true},
      {"https://zentrova-app.localhost:443/x", true},
      {"https://zentrova-app.localhost:8443/x", false},
      {"https://browser.example.com/session", true},
      {"http://browser.example.com/session", false},
      {"https://evil.example/", false},
      {"blob:zentrova-app://localhost/5f0c", true},
      {"blob:https://evil.example/5f0c", false},
      {"blob:http://doc1.localhost:5173/5f0c", false},
      {"blob:", false},
      {"", false},
      {apps + "?pzn=" + kPzn + "&surface=note", true},
      {apps + "?surface=chat&pzn=" + kPzn, true},
      {apps + "?pzn=" + kPzn + "&pzn=zz&surface=page", true},
      {apps + "?pzn=zz&pzn=" + kPzn + "&surface=page", false},
      {apps + "?pzn=0123456789ABCDEF0123456789abcdef&surface=note", false},
      {apps + "?pzn=" + kPzn.substr(1) + "&surface=note", false},
      {"http://doc1.localhost:5173/x?pzn=" + kPzn + "&surface=note", false},
      {apps + "?pzn=" + kPzn + "&surface=notes", false},
      {"http://doc1.localhost:5174/?pzn=" + kPzn + "&surface=note", false},
      {"https://doc1.localhost:5173/?pzn=" + kPzn + "&surface=note", false},
      {"http://localhost:5173/?pzn=" + kPzn + "&surface=note", false},
      {"http://a.b.localhost:5173/?pzn=" + kPzn + "&surface=note", false},
      {"http://.localhost:5173/?pzn=" + kPzn + "&surface=note", false},
      {apps + "?pzn=" + kPzn, false},
      {apps, false},
  };
  for (const auto& c : cases) EXPECT_EQ(guard.is_allowed_navigation(c.url), c.allowed) << c.url;
}

TEST(NavigationGuard, HttpsAppsDomainUsesDefaultPort) {
  auto guard = guard_with("apps.example.net");
  const std::string q = "?pzn=" + kPzn + "&surface=doc";
  EXPECT_TRUE(guard.is_allowed_navigation("https://x.apps.example.net/" + q));
  EXPECT_TRUE(guard.is_allowed_navigation("https://x.apps.example.net:443/" + q));
  EXPECT_FALSE(guard.is_allowed_navigation("http://x.apps.example.net/" + q));
  // "xapps.example.net" ends with the apps domain, but no dot separates the "x" from it.
  EXPECT_FALSE(guard.is_allowed_navigation("https://xapps.example.net/" + q));
}

TEST(NavigationGuard, EmptyAppsDomainTurnsTheAppsRuleOff) {
  EXPECT_FALSE(apps_domain_url("").has_value());
  auto guard = guard_with("");
  // The query is well formed, so only the absent apps domain can cause the refusal; the allow-list
  // still works below.
  EXPECT_FALSE(guard.is_allowed_navigation("https://x.localhost/?pzn=" + kPzn + "&surface=doc"));
  EXPECT_TRUE(guard.is_allowed_navigation("zentrova-app://localhost/"));
}

// http and ws both default to port 80, so only the scheme tells `a` and `c` apart. The
// application's own scheme has no default port.
TEST(Origins, EffectivePortsAndSameOrigin) {
  auto a = parse_url("http://h.example/x");
  auto b = parse_url("http://h.example:80/y");
  auto c = parse_url("ws://h.example/");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(same_origin(*a, *b));
  EXPECT_FALSE(same_origin(*a, *c));
  EXPECT_EQ(effective_port(*parse_url("ftp://h/")), 21);
  EXPECT_EQ(effective_port(*parse_url("wss://h/")), 443);
  EXPECT_FALSE(effective_port(*parse_url("zentrova-app://localhost/")).has_value());
}

}  // namespace
}  // namespace zentrova::shell
