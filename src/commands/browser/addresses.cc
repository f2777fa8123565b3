/*
 * Decides whether an http(s) URL may be opened and turns the answer into libcurl pinning entries.
 * The URL is parsed first, then a literal host is judged directly while a name goes through the
 * resolver and has its addresses judged one by one. Judging text means parsing it to bytes and
 * testing those against blocked ranges, with IPv6 forms that embed an IPv4 address handed to the
 * IPv4 test. The addresses that passed travel in the checked host to the pinning step, so that
 * step has to be given the result of the check. No state is kept between calls.
 */
#include "commands/browser/addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <curl/curl.h>

namespace zentrova::commands::browser {
namespace {

bool public_v4(std::uint32_t a) {
  // A shift by 32 is undefined for a 32-bit value, so a zero-length prefix is answered before
  // shifting.
  auto in = [a](std::uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)         // "this network"
           || in(0x0A000000, 8)      // private
           || in(0x64400000, 10)     // shared address space (CGNAT)
           || in(0x7F000000, 8)      // loopback
           || in(0xA9FE0000, 16)     // link-local
           || in(0xAC100000, 12)     // private
           || in(0xC0000000, 24)     // protocol assignments
           || in(0xC0000200, 24)     // documentation
           || in(0xC0A80000, 16)     // private
           || in(0xC6120000, 15)     // benchmarking
           || in(0xC6336400, 24)     // documentation
           || in(0xCB007100, 24)     // documentation
           || in(0xE0000000, 4)      // multicast
           || in(0xF0000000, 4));    // reserved, broadcast
}

std::uint32_t v4_at(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Needs all 16 bytes. A form that carries an IPv4 address returns that address's verdict at once,
// so the later range tests never see it.
bool public_v6(const unsigned char* b) {
  static constexpr unsigned char kZero[16] = {};
  auto prefix = [b](std::initializer_list<unsigned char> head) {
    return std::memcmp(b, head.begin(), head.size()) == 0;
  };
  if (std::memcmp(b, kZero, 16) == 0) return false;                    // unspecified
  if (std::memcmp(b, kZero, 15) == 0 && b[15] == 1) return false;      // loopback
  if (std::memcmp(b, kZero, 10) == 0 && b[10] == 0xff && b[11] == 0xff) return public_v4(v4_at(b + 12));  // mapped
  if (std::memcmp(b, kZero, 12) == 0) return public_v4(v4_at(b + 12));  // compatible
  if (prefix({0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) return public_v4(v4_at(b + 12));  // NAT64
  // The IPv4 address sits right after the two-byte prefix here, not in the last four bytes:
  // 2002:7f00:1:: holds 7f 00 00 01, which is 127.0.0.1.
  if (prefix({0x20, 0x02})) return public_v4(v4_at(b + 2));             // 6to4
  if (b[0] == 0xff) return false;                                       // multicast
  if ((b[0] & 0xfe) == 0xfc) return false;                              // unique-local
  // The prefix is ten bits long, hence the mask on the second byte: febf::1 still matches, since
  // 0xbf & 0xc0 is 0x80.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;              // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;              // site-local (deprecated)
  if (prefix({0x20, 0x01, 0x0d, 0xb8})) return false;                   // documentation
  if (prefix({0x01, 0x00, 0, 0, 0, 0, 0, 0})) return false;             // discard-only
  return true;
}

}  // namespace

bool is_public_address(std::string_view ip) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string text(ip);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return public_v4(v4_at(bytes));
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return public_v6(bytes);
  return false;
}

Resolver system_resolver() {
  return [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
      return std::unexpected("could not resolve " + host + ": " + ::gai_strerror(rc));
    // Frees the whole list on every return below; the loop only borrows its nodes.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    std::vector<std::string> out;
    for (auto* a = found; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* at = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && ::inet_ntop(a->ai_family, at, text, sizeof text))
        out.emplace_back(text);
    }
    // A lookup can succeed yet yield no IPv4 or IPv6 address. Making that an error means a
    // successful result holds at least one.
    if (out.empty()) return std::unexpected("could not resolve " + host);
    return out;
  };
}

std::expected<CheckedHost, std::string> check_public_url(std::string_view url, const Resolver& resolve,
                                                         const AddressRule& allowed, const LetThrough& let_through) {
  // libcurl's own parser, so the host checked is the host it connects to.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::unexpected(std::string(kNotPublic));
  // Copies the part out because libcurl allocates it and it must go back through curl_free. A
  // missing or failed part comes back as an empty string.
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* got = nullptr;
    if (curl_url_get(parsed.get(), which, &got, flags) != CURLUE_OK || !got) return {};
    std::string out(got);
    curl_free(got);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") return std::unexpected(std::string(kNotPublic));
  CheckedHost checked;
  checked.host = part(CURLUPART_HOST, 0);
  // Brackets come off because inet_pton rejects them: "[::1]" becomes "::1".
  if (checked.host.size() >= 2 && checked.host.front() == '[') checked.host = checked.host.substr(1, checked.host.size() - 2);
  // The default-port flag supplies 443 for https or 80 for http when the URL names none, since the
  // let-through match and the pin both need a number.
  checked.port = std::strtol(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str(), nullptr, 10);
  if (checked.host.empty()) return std::unexpected(std::string(kNotPublic));
  unsigned char literal[16];
  // inet_pton does not accept a zone suffix, so the part before '%' is tested alone; otherwise
  // such a literal would be taken for a name and resolved. With no '%', the whole host is used.
  auto zone = checked.host.find('%');
  auto bare = checked.host.substr(0, zone);
  if (::inet_pton(AF_INET, bare.c_str(), literal) == 1 || ::inet_pton(AF_INET6, bare.c_str(), literal) == 1) {
    if (zone != std::string::npos) return std::unexpected(std::string(kNotPublic));
    // Rebuilds the spelling used in the let-through list, which is compared as plain text: "::1"
    // with port 8080 gives "[::1]:8080".
    const auto authority = (bare.find(':') != std::string::npos ? "[" + bare + "]" : bare) + ":" +
                           std::to_string(checked.port);
    if (!allowed(bare) && std::ranges::find(let_through, authority) == let_through.end())
      return std::unexpected(std::string(kNotPublic));
    return checked;
  }
  auto addresses = resolve(checked.host);
  if (!addresses) return std::unexpected(addresses.error());
  // One refused address refuses the name, because the connection could pick any of them. The
  // let-through list is not consulted for names.
  for (const auto& a : *addresses)
    if (!allowed(a)) return std::unexpected(std::string(kNotPublic));
  checked.addresses = std::move(*addresses);
  return checked;
}

// All addresses share one entry, as they belong to the same host and port. An IPv6 address gets
// brackets because colons already separate the fields, as in "v6.test:8080:[2606:4700::1111]".
std::vector<std::string> pinned_entries(const CheckedHost& host) {
  if (host.addresses.empty()) return {};
  std::string entry = host.host + ":" + std::to_string(host.port) + ":";
  for (std::size_t i = 0; i < host.addresses.size(); ++i) {
    const auto& a = host.addresses[i];
    if (i) entry += ",";
    entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return {entry};
}

}  // namespace zentrova::commands::browser
