#pragma once
// Which addresses the agents' browser and fetches may reach: public ones
// only. A host name counts by every address it resolves to, and a fetch is
// held to the addresses that were checked, so the name cannot resolve
// elsewhere between the check and the connection.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::commands::browser {

inline constexpr std::string_view kNotPublic = "only public http(s) addresses can be opened";

// An IPv4 or IPv6 address in text: false for loopback, private, link-local,
// unique-local, shared (CGNAT), multicast, unspecified, broadcast, reserved
// and documentation ranges, and for IPv4 forms inside IPv6 (mapped,
// compatible, NAT64) whose IPv4 address is such; false too for text that is
// no address.
bool is_public_address(std::string_view ip);

// The addresses a host name resolves to, in text; an error text when it
// resolves to none.
using Resolver = std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)>;
Resolver system_resolver();

struct CheckedHost {
  std::string host;  // as the URL names it, without brackets
  long port = 0;
  std::vector<std::string> addresses;  // every one public; empty for an address literal
};

using AddressRule = std::function<bool(std::string_view ip)>;

// Inner addresses that are let through all the same, each as "address:port"
// ("127.0.0.1:41234", "[::1]:8080"): a development run's own loopback pages.
// Only an address literal with that exact port passes; a name never does,
// whatever it resolves to.
using LetThrough = std::vector<std::string>;

// Checks an http(s) URL's host: an address literal itself, a name by all its
// addresses. Refused with `kNotPublic`, or the resolver's text.
std::expected<CheckedHost, std::string> check_public_url(std::string_view url, const Resolver& resolve,
                                                         const AddressRule& allowed = is_public_address,
                                                         const LetThrough& let_through = {});

// The libcurl "host:port:address,..." entry that holds a fetch to the checked
// addresses; none for an address literal.
std::vector<std::string> pinned_entries(const CheckedHost& host);

}  // namespace zentrova::commands::browser
