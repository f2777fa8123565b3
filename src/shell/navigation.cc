/*
 * Splits addresses into their parts with GLib and decides from those parts whether a navigation is
 * allowed. The guard parses its allow-list once, when built; each check parses the target,
 * compares origins and then tries a stricter rule for subdomains of the apps domain. An address
 * that does not parse or matches no rule is refused.
 */
#include "shell/navigation.h"

#include <glib.h>

#include <memory>

namespace zentrova::shell {
namespace {

struct GUriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// Plus signs must become spaces before unescaping, so that an escaped plus survives: "a+b%2Bc"
// gives "a b+c". GLib returns null for a malformed escape, which becomes an empty string here.
std::string form_decode(std::string_view s) {
  std::string plus(s);
  for (auto& c : plus)
    if (c == '+') c = ' ';
  std::unique_ptr<char, decltype(&g_free)> out(g_uri_unescape_string(plus.c_str(), nullptr), &g_free);
  return out ? std::string(out.get()) : std::string();
}

// The value of the first occurrence of `name` in a form-encoded query.
std::optional<std::string> first_param(std::string_view query, std::string_view name) {
  // Pairs are split before they are decoded, so an escaped "%26" cannot act as a separator. In
  // "a=1&&b" the empty pair is skipped, and "b" has an empty value.
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = form_decode(pair.substr(0, eq));
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool is_lower_hex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  std::string owned(text);
  GError* error = nullptr;
  // The flag keeps percent escapes in the query, which `first_param` relies on when it splits
  // before decoding.
  std::unique_ptr<GUri, GUriDeleter> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUrl out;
  out.scheme = g_uri_get_scheme(uri.get());
  for (auto& c : out.scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (const char* host = g_uri_get_host(uri.get()); host && *host) {
    std::string h(host);
    for (auto& c : h) c = static_cast<char>(g_ascii_tolower(c));
    out.host = std::move(h);
  }
  if (int port = g_uri_get_port(uri.get()); port >= 0) out.port = port;
  out.path = g_uri_get_path(uri.get());
  if (const char* q = g_uri_get_query(uri.get())) out.query = q;
  return out;
}

std::optional<int> effective_port(const ParsedUrl& url) {
  if (url.port) return url.port;
  if (url.scheme == "http" || url.scheme == "ws") return 80;
  if (url.scheme == "https" || url.scheme == "wss") return 443;
  if (url.scheme == "ftp") return 21;
  return std::nullopt;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

std::optional<ParsedUrl> apps_domain_url(std::string_view apps_domain) {
  if (apps_domain.empty()) return std::nullopt;
  bool local = apps_domain == "localhost" || apps_domain.starts_with("localhost:");
  std::string text = std::string(local ? "http" : "https") + "://" + std::string(apps_domain);
  return parse_url(text);
}

NavigationGuard::NavigationGuard(const std::vector<std::string>& allowed_origins, std::optional<ParsedUrl> apps_url)
    : apps_url_(std::move(apps_url)) {
  for (const auto& origin : allowed_origins)
    if (auto parsed = parse_url(origin)) allowed_.push_back(std::move(*parsed));
}

bool NavigationGuard::is_allowed_origin(const ParsedUrl& url) const {
  for (const auto& a : allowed_)
    if (same_origin(url, a)) return true;
  return false;
}

bool NavigationGuard::is_allowed_navigation(std::string_view text) const {
  if (text == "about:blank") return true;
  auto url = parse_url(text);
  if (!url) return false;
  // The path of a blob address is itself an address that carries the origin. Only the allow-list
  // counts for it, not the apps rule.
  if (url->scheme == "blob") {
    auto inner = parse_url(url->path);
    return inner && is_allowed_origin(*inner);
  }
  if (is_allowed_origin(*url)) return true;
  return is_apps_surface(*url);
}

bool NavigationGuard::is_apps_surface(const ParsedUrl& url) const {
  if (!apps_url_) return false;
  const auto& apps = *apps_url_;
  if (url.scheme != apps.scheme || effective_port(url) != effective_port(apps)) return false;
  if (url.path != "/") return false;
  if (!url.host || !apps.host) return false;
  const auto& host = *url.host;
  const auto& suffix = *apps.host;
  if (host.size() <= suffix.size() + 1 || !host.ends_with(suffix)) return false;
  // For "doc1.localhost" and "localhost" the prefix is "doc1." and the label "doc1". Requiring the
  // dot refuses hosts that merely end in the same letters, and the label must be a single,
  // non-empty one.
  auto prefix = std::string_view(host).substr(0, host.size() - suffix.size());
  if (!prefix.ends_with('.')) return false;
  auto label = prefix.substr(0, prefix.size() - 1);
  if (label.empty() || label.find('.') != std::string_view::npos) return false;
  if (!url.query) return false;
  auto pzn = first_param(*url.query, "pzn");
  if (!pzn || !is_lower_hex32(*pzn)) return false;
  auto surface = first_param(*url.query, "surface");
  return surface && (*surface == "doc" || *surface == "chat" || *surface == "note" || *surface == "page");
}

}  // namespace zentrova::shell
