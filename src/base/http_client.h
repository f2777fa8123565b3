#pragma once
// The back end's one HTTP client: one request run to its end on the calling
// thread (a blocking-pool job), its answer handed over as it arrives: the
// head once, then each body chunk as the transfer delivers it. Redirects are
// followed by hand so that every hop passes the allow rule, and as a browser
// follows them: Authorization, Cookie and Proxy-Authorization stay with their
// origin, 303 turns the request into a GET without body (301 and 302 do so
// for a POST).
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrova::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;           // sent in this order
  std::optional<std::string> body;
};

struct HttpHead {
  long status = 0;
  std::string reason;
  std::string url;  // of the answering hop
  HttpHeaders headers;
};

struct HttpOptions {
  // Applied to the first address and to every redirect target; none allows
  // http and https only.
  std::function<bool(std::string_view url)> allow;
  // Asked for the first address and every redirect target after `allow`: the
  // libcurl "host:port:address,..." entries the hop must connect through (so
  // a name cannot resolve to something else than what was checked), or the
  // text the request fails with. None resolves as usual.
  std::function<std::expected<std::vector<std::string>, std::string>(std::string_view url)> pin;
  long max_redirects = 0;  // 0 follows none: a redirect answer is the answer
  // A redirect past the limit fails with the too-many-redirects text instead
  // of being the answer.
  bool fail_past_redirect_limit = false;
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::seconds stall_limit{0};           // no byte for this long fails; 0: none
  std::chrono::milliseconds total_limit{0};      // 0: none
  // Trusted besides the system's authorities (tests with their own authority).
  std::optional<std::filesystem::path> extra_ca_file;
  // Set from any thread to stop the transfer: seen at the next callback and
  // at libcurl's progress tick (at least once a second while a server is
  // silent). The transfer then fails with `cancelled` set, however far it got.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpFailure {
  enum class Stage {
    before_head,  // no connection, a time-out or another failure before the answer's head
    after_head,   // the body was cut short or failed
  };
  Stage stage = Stage::before_head;
  bool cancelled = false;
  std::string message;
  bool timed_out = false;  // a time limit (connect, stall or total) ended it, in either stage
};

struct HttpHandlers {
  std::function<void(const HttpHead&)> on_head;
  // False stops the transfer; the request then ends without a failure.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Asked after on_head; false stops the transfer before any body is read,
  // and the request then ends without a failure.
  std::function<bool(const HttpHead&)> accept_head;
};

inline constexpr std::string_view kHttpCancelled = "Request cancelled";

std::string http_not_allowed(std::string_view url);
std::string http_too_many_redirects(long limit);
// The standard reason phrase of a status code (404: "Not Found"); empty for
// a code without one. Ours, not the server's: a server may send any text.
std::string_view http_status_reason(long code);

struct UrlSchemeHost {
  std::string scheme;
  std::string host;
};
// The scheme and host of an absolute URL as libcurl's parser reads it (so
// "http://127.0.0.1@evil.example/" names evil.example); none when it is not one.
std::optional<UrlSchemeHost> url_scheme_host(std::string_view url);

// The origin an http or https URL names: scheme, "://", the host in lower
// case, and ":" with the port only when it is not the scheme's default (the
// parser keeps an explicit default port as written). Errors: the parser's
// own text, "unsupported endpoint scheme: <scheme>", "endpoint has no host".
std::expected<std::string, std::string> url_origin(std::string_view url);

std::expected<void, HttpFailure> http_perform(const HttpRequest& request, const HttpOptions& options,
                                              const HttpHandlers& handlers);

// Runs `transfer` (a job that calls http_perform and hands its outcome on) on
// one of the client's own threads rather than on the runtime's blocking pool:
// a transfer may wait on a slow or silent server for as long as its limits
// allow, and other blocking work must not queue behind it. Threads are made
// as transfers need them (at most `kHttpThreads` at once; later transfers
// wait for one) and end after a while without work.
inline constexpr std::size_t kHttpThreads = 64;
void http_spawn(std::function<void()> transfer);

}  // namespace zentrova::base
