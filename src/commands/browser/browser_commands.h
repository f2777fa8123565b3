#pragma once
// What completes the browser control besides the sessions: whether a
// supported browser is installed, a fetch through our own HTTP client (free
// of the web view's cross-origin rules), and handing over a download the
// controlled browser saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/browser/addresses.h"
#include "commands/browser/browser_session.h"

namespace zentrova::commands::browser {

// Both byte commands accept exactly this many bytes and refuse one more.
inline constexpr std::uint64_t kByteCap = 52'428'800;

Json browser_detect(const std::vector<std::filesystem::path>& dirs);

struct FetchLimits {
  long max_redirects = 10;
  std::chrono::milliseconds total{60000};
  // Tests that serve over TLS trust their own authority.
  std::optional<std::filesystem::path> extra_ca_file;
  // Tests resolve their own names and let their own loopback server through.
  Resolver resolve = system_resolver();
  AddressRule address_allowed = is_public_address;
  LetThrough let_through;
};

// Blocks the calling thread for the transfer (a blocking-pool job). Every
// hop, the first and each redirect target, reaches public addresses only,
// checked before it is sent and held to the addresses checked.
std::expected<std::vector<std::uint8_t>, std::string> browser_fetch_bytes(const std::string& url,
                                                                         const FetchLimits& limits = {});

// The array of numbers the page reads for a fetched body, written out
// straight from the bytes.
std::string byte_array_json(const std::vector<std::uint8_t>& bytes);

// The file is removed once read, and when refused for its size.
std::expected<std::string, std::string> browser_read_download(const BrowserState& state,
                                                              const std::string& session_id, const std::string& guid);

}  // namespace zentrova::commands::browser
