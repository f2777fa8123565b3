/*
 * Looks for an installed browser, fetches a web address into memory, and hands over a saved
 * download and deletes it. A fetch passes the scheme check and then runs inside
 * base::http_perform, whose callbacks judge the address of a hop, the response head and the
 * chunks. Those callbacks share the locals status, over_cap and body, which are read once the
 * transfer has returned. A download goes through a check of its names, then of its size, then the
 * read and the removal. Failures come back as text in std::expected.
 */
#include "commands/browser/browser_commands.h"

#include <cctype>
#include <strings.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>

#include <cstring>

#include <fmt/format.h>

#include "base/http_client.h"
#include "base/read_file.h"
#include "store/state/store_state.h"
#include "store/text.h"

namespace zentrova::commands::browser {

namespace {

constexpr std::string_view kOverCap = "response exceeds size cap";

// What a URL parser drops around an address: C0 controls and spaces.
std::string_view trim_url(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  return url;
}

bool http_scheme(std::string_view url) {
  url = trim_url(url);
  std::string head(url.substr(0, 8));
  // Through unsigned char because std::tolower is undefined for negative values, which bytes above
  // 127 can be as plain char.
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.starts_with("http://") || head.starts_with("https://");
}

// Content-Length as the body's exact announced size; none when absent or not a number.
std::optional<std::uint64_t> announced_length(const base::HttpHead& head) {
  for (const auto& [name, value] : head.headers) {
    // With the length settled first, comparing 14 characters compares the whole name. The first
    // match decides; a repeated header is not looked at.
    if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t n = 0;
    if (value.empty()) return std::nullopt;
    for (char c : value) {
      // Tested before multiplying: at this limit ten times n plus 9 still fits, so a long run of
      // digits cannot wrap round to a small number that passes the cap.
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// Buffers of tens of megabytes are faulted in a huge page at a time where the
// system allows it: page by page, touching them costs more than the copy.
void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  // The start is rounded up and the end down, so only whole aligned pages are named. A 4 MiB
  // buffer starting at 3 MiB gives 4 to 6 MiB; a small one gives nothing and no call is made.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::string byte_array_json(const std::vector<std::uint8_t>& bytes) {
  // Each entry is the digits padded to four bytes, and how many of them count:
  // every byte is one fixed-size copy, whatever its value.
  struct Entry {
    char text[4];
    std::uint8_t size;
  };
  static const auto table = [] {
    std::array<Entry, 256> t{};
    for (int i = 0; i < 256; ++i) {
      auto digits = std::to_string(i);
      std::memcpy(t[static_cast<std::size_t>(i)].text, digits.data(), digits.size());
      t[static_cast<std::size_t>(i)].size = static_cast<std::uint8_t>(digits.size());
    }
    return t;
  }();
  // Three digits and a comma at most per byte, the brackets around.
  const std::size_t most = bytes.size() * 4 + 2;
  std::string out;
  // Reserved before the advice, so that it lands on untouched memory; the write below stays within
  // this capacity and does not move the buffer.
  out.reserve(most);
  prefer_huge_pages(out.data(), most);
  out.resize_and_overwrite(most, [&](char* begin, std::size_t) {
    char* p = begin;
    *p++ = '[';
    for (auto b : bytes) {
      const auto& e = table[b];
      // The copy may run past the digits, and the next write covers the excess. For n bytes the
      // last copy ends at 4n + 1 at most, inside the 4n + 2 reserved.
      std::memcpy(p, e.text, 4);
      p += e.size;
      *p++ = ',';
    }
    // The closing bracket replaces the last comma. With no bytes there is no comma, and stepping
    // back would lose the opening bracket.
    if (!bytes.empty()) --p;
    *p++ = ']';
    return static_cast<std::size_t>(p - begin);
  });
  return out;
}

Json browser_detect(const std::vector<std::filesystem::path>& dirs) {
  auto found = find_browser_executable(dirs);
  if (!found) return Json{{"found", false}, {"kind", nullptr}, {"path", nullptr}};
  return Json{{"found", true}, {"kind", found->kind}, {"path", store::lossy_utf8(found->path.native())}};
}

std::expected<std::vector<std::uint8_t>, std::string> browser_fetch_bytes(const std::string& url,
                                                                         const FetchLimits& limits) {
  if (!http_scheme(url)) return std::unexpected(std::string("only http and https urls are allowed"));
  base::HttpRequest request;
  request.url = std::string(trim_url(url));
  base::HttpOptions options;
  // Every hop keeps to http and https (the client's default rule), so a
  // redirect can never reach file: or another scheme.
  options.max_redirects = limits.max_redirects;
  options.fail_past_redirect_limit = true;
  options.total_limit = limits.total;
  options.extra_ca_file = limits.extra_ca_file;
  // The client is given the very addresses that were checked, so a second lookup with another
  // answer cannot change where it connects.
  options.pin = [&limits](std::string_view hop) -> std::expected<std::vector<std::string>, std::string> {
    auto checked = check_public_url(hop, limits.resolve, limits.address_allowed, limits.let_through);
    if (!checked) return std::unexpected(checked.error());
    return pinned_entries(*checked);
  };
  long status = 0;
  bool over_cap = false;
  std::vector<std::uint8_t> body;
  base::HttpHandlers handlers;
  handlers.accept_head = [&](const base::HttpHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    // This also bounds the reserve below: a header cannot make us set aside more than kByteCap.
    if (auto n = announced_length(head); n && *n > kByteCap) {
      over_cap = true;
      return false;
    }
    if (auto n = announced_length(head)) {
      body.reserve(*n);
      prefer_huge_pages(body.data(), *n);
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Counted on what really arrives, as the length may be absent or wrong, and before the insert,
    // so body stays within the cap.
    if (body.size() + chunk.size() > kByteCap) {
      over_cap = true;
      return false;
    }
    body.insert(body.end(), chunk.begin(), chunk.end());
    return true;
  };
  auto done = base::http_perform(request, options, handlers);
  if (!done) return std::unexpected(done.error().message);
  // A handler that returns false does not make http_perform fail, so the reason for stopping is
  // worked out here.
  if (status < 200 || status > 299) {
    auto reason = base::http_status_reason(status);
    return std::unexpected(
        fmt::format("fetch failed: {} {}", status, reason.empty() ? "<unknown status code>" : reason));
  }
  if (over_cap) return std::unexpected(std::string(kOverCap));
  return body;
}

std::expected<std::string, std::string> browser_read_download(const BrowserState& state,
                                                              const std::string& session_id, const std::string& guid) {
  for (const auto* segment : {&session_id, &guid})
    if (auto ok = store::check_path_segment(*segment); !ok) return std::unexpected(ok.error().display());
  auto path = state.profile_root() / session_id / "downloads" / guid;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("could not read download {}: {}", guid, ec.message()));
  if (size > kByteCap) {
    std::filesystem::remove(path, ec);
    return std::unexpected(std::string("download exceeds size cap"));
  }
  auto bytes = base::read_whole_file(path);
  if (!bytes) return std::unexpected(fmt::format("could not read download {}: {}", guid, std::strerror(bytes.error())));
  // Only after a good read: a failed one leaves the file in place.
  std::filesystem::remove(path, ec);
  // Looked at again because the file may have grown between the size query and the read.
  if (bytes->size() > kByteCap) return std::unexpected(std::string("download exceeds size cap"));
  return std::move(*bytes);
}

}  // namespace zentrova::commands::browser
