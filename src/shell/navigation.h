#pragma once
// Which addresses the main window's web view may navigate to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::shell {

// The parts of a URL that origin checks look at.
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<int> port;  // explicit port only
  std::string path;
  std::optional<std::string> query;
};

std::optional<ParsedUrl> parse_url(std::string_view text);
std::optional<int> effective_port(const ParsedUrl& url);
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

// "http" for localhost (with or without a port), else "https"; none when the
// domain is empty or the result does not parse.
std::optional<ParsedUrl> apps_domain_url(std::string_view apps_domain);

class NavigationGuard {
 public:
  // Origins that fail to parse are left out.
  NavigationGuard(const std::vector<std::string>& allowed_origins, std::optional<ParsedUrl> apps_url);

  bool is_allowed_navigation(std::string_view url) const;
  // Same-origin with an allow-list entry (used by the bridge to recognise
  // the application's own pages).
  bool is_allowed_origin(const ParsedUrl& url) const;

 private:
  bool is_apps_surface(const ParsedUrl& url) const;

  std::vector<ParsedUrl> allowed_;
  std::optional<ParsedUrl> apps_url_;
};

}  // namespace zentrova::shell
