/*
 * Runs HTTP requests over libcurl, one easy handle per hop, and keeps a small pool of threads to
 * run them on. http_perform loops over the hops: it checks the address, sets up the handle and
 * lets curl call back into on_header, on_body and on_progress. These share one Hop, where they
 * note why they ended a transfer, and the loop reads those notes before curl's own result code. A
 * redirect rewrites the local copies of address, method, body and headers for the next round.
 * http_spawn queues whole jobs for HttpThreads, whose counters and queue are guarded by one mutex.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace zentrova::base {

std::string http_not_allowed(std::string_view url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}

std::string http_too_many_redirects(long limit) { return fmt::format("Maximum ({}) redirects followed", limit); }

// The views point at string literals and so stay valid for good. A code without an entry, such as
// 299, gives an empty view.
std::string_view http_status_reason(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// Scheme and host must both be present, or the result is empty. curl allocates the two strings, so
// they are copied into the result before being freed; curl_free accepts the null left by a failed
// get.
std::optional<UrlSchemeHost> url_scheme_host(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlSchemeHost> out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = UrlSchemeHost{scheme, host};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

std::expected<std::string, std::string> url_origin(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::unexpected(std::string("the URL parser could not start"));
  // Releases the parser on each of the returns below.
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  std::string text(url);
  if (auto rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  // A part the URL does not have gives nullopt; an address without a port thus adds none to the
  // origin.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string out(v);
    curl_free(v);
    return out;
  };
  auto lower = [](std::string s) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string scheme = lower(part(CURLUPART_SCHEME).value_or(""));
  if (scheme != "https" && scheme != "http") return std::unexpected("unsupported endpoint scheme: " + scheme);
  auto host = part(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(std::string("endpoint has no host"));
  std::string origin = scheme + "://" + lower(*host);
  if (auto port = part(CURLUPART_PORT); port && *port != (scheme == "https" ? "443" : "80")) origin += ":" + *port;
  return origin;
}

namespace {

bool http_or_https(std::string_view url) {
  auto parts = url_scheme_host(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

// Line ends are stripped only at the back, where curl's header lines carry them; an empty result
// is how on_header recognizes the blank line that closes a header block.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// One hop's state while curl runs it.
struct Hop {
  Hop(const HttpOptions& o, const HttpHandlers& h) : options(o), handlers(h) {}
  const HttpOptions& options;
  const HttpHandlers& handlers;
  CURL* easy = nullptr;
  long redirects_left = 0;
  bool redirecting = false;
  bool over_limit = false;  // a redirect answer past the limit
  // Set just before the handlers see the head; it decides which stage a later failure reports.
  bool head_done = false;
  bool stopped = false;  // the chunk handler declined more
  std::string reason;
  // Headers of the block being read. Each status line empties it, so nothing from an interim
  // answer or an earlier hop reaches the final head.
  HttpHeaders collecting;

  bool cancelled() const { return options.cancel && options.cancel->load(); }
};

// curl calls this once per header line: a status line starts a block, a blank line ends it, and
// lines with a colon fill it. Returning 0 makes curl abort with a write error, so the reason is
// noted in the Hop first, or is the cancel flag itself.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (h.cancelled()) return 0;
  if (line.starts_with("HTTP/")) {
    h.collecting.clear();
    // The reason is what follows the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8
    // and 12, leaving "Not Found". A status line without a second space leaves it empty.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    h.reason = sp2 == std::string_view::npos ? std::string() : trim(line.substr(sp2 + 1));
  } else if (trim(line).empty()) {
    long code = 0;
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200 && code != 101) return size * n;  // interim answer; the real one follows
    // curl resolves the target only once the headers are done; here it is enough to know there is one.
    bool location = std::ranges::any_of(h.collecting, [](const auto& x) {
      return x.first.size() == 8 && strncasecmp(x.first.c_str(), "location", 8) == 0;
    });
    // A 3xx answer without a Location header leads nowhere and is handed over as the answer, as is
    // 304.
    bool redirect = code >= 300 && code < 400 && code != 304 && location;
    // With a limit of 2, the first two redirects are followed; a third finds redirects_left at 0
    // and is either the answer or a failure, depending on fail_past_redirect_limit.
    h.redirecting = redirect && h.redirects_left > 0;
    if (redirect && !h.redirecting && h.options.fail_past_redirect_limit) {
      h.over_limit = true;
      return 0;
    }
    if (!h.redirecting) {
      // Takes over the collected headers by move; the next status line clears the list before it
      // is filled again.
      HttpHead head{code, h.reason, {}, std::move(h.collecting)};
      char* effective = nullptr;
      curl_easy_getinfo(h.easy, CURLINFO_EFFECTIVE_URL, &effective);
      head.url = effective ? effective : "";
      h.head_done = true;
      if (h.handlers.on_head) h.handlers.on_head(head);
      if (h.handlers.accept_head && !h.handlers.accept_head(head)) {
        h.stopped = true;
        return 0;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    h.collecting.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * n;
}

// The body of a redirect that will be followed is read and dropped, so handlers see chunks of the
// final answer only. As in on_header, a return of 0 makes curl end the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& h = *static_cast<Hop*>(user);
  std::size_t len = size * n;
  if (h.redirecting) return len;
  if (h.cancelled()) return 0;
  if (h.handlers.on_chunk && !h.handlers.on_chunk(std::string_view(data, len))) {
    h.stopped = true;
    return 0;
  }
  return len;
}

// A nonzero return makes curl abort. This notices a cancel even while no header or body bytes
// arrive.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Hop*>(user)->cancelled() ? 1 : 0;
}

// What a browser does not carry to another origin.
bool is_credential(const std::pair<std::string, std::string>& h) {
  for (std::string_view name : {"authorization", "cookie", "proxy-authorization"})
    if (h.first.size() == name.size() && strncasecmp(h.first.c_str(), name.data(), name.size()) == 0) return true;
  return false;
}

// An address whose origin cannot be read counts as different, so in that case the credentials are
// dropped.
bool same_origin(std::string_view a, std::string_view b) {
  auto x = url_origin(a), y = url_origin(b);
  return x && y && *x == *y;
}

}  // namespace

std::expected<void, HttpFailure> http_perform(const HttpRequest& request, const HttpOptions& options,
                                              const HttpHandlers& handlers) {
  // Once per process, before the first transfer on any thread.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // A rule from the caller replaces the http and https check entirely; the two are not combined.
  auto allowed = [&](std::string_view url) { return options.allow ? options.allow(url) : http_or_https(url); };
  auto fail = [](const Hop& h, std::string message) {
    return std::unexpected(HttpFailure{h.head_done ? HttpFailure::Stage::after_head : HttpFailure::Stage::before_head,
                                       false, std::move(message)});
  };
  // Working copies, because a redirect may change each of them while the caller's request stays as
  // it was.
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  HttpHeaders headers = request.headers;
  Hop hop{options, handlers};
  hop.redirects_left = options.max_redirects;
  if (!curl_ready) return fail(hop, "the HTTP client could not start");
  if (!allowed(url)) return fail(hop, http_not_allowed(url));
  while (true) {
    curl_slist* pins = nullptr;
    // Asked again on every round, since each hop may go to another host. An error ends the request
    // before a handle exists.
    if (options.pin) {
      auto entries = options.pin(url);
      if (!entries) return fail(hop, entries.error());
      for (const auto& e : *entries) pins = curl_slist_append(pins, e.c_str());
    }
    CURL* easy = curl_easy_init();
    if (!easy) curl_slist_free_all(pins);
    if (!easy) return fail(hop, "could not start the request");
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers)
      list = curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
    // curl's own "Expect: 100-continue" would delay small uploads for nothing.
    list = curl_slist_append(list, "Expect:");
    hop.easy = easy;
    hop.redirecting = false;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // curl keeps a pointer to this list and to the header list rather than copying them, so both
    // are freed only after the handle is cleaned up.
    if (pins) curl_easy_setopt(easy, CURLOPT_RESOLVE, pins);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must stop at each redirect, so that the next address passes the allow and pin rules
    // before anything connects to it.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which would be unsafe with transfers on
    // many threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
    if (options.connect_timeout.count() > 0)
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (options.total_limit.count() > 0)
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_limit.count()));
    // Fails once the average speed stays under 1 byte per second for the given number of seconds.
    if (options.stall_limit.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
    }
    std::string ca = options.extra_ca_file ? options.extra_ca_file->string() : std::string();
    if (options.extra_ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    // NOBODY tells curl that no body follows. Merely naming the method HEAD would leave it waiting
    // for one that never comes.
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body) {
      // A body alone would turn the request into a POST.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      // The explicit size lets a body contain zero bytes; without it curl would measure the data
      // as a C string. The data itself is not copied and must stay unchanged until the transfer
      // ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
    CURLcode rc = curl_easy_perform(easy);
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // The address belongs to the handle, so it is copied before the cleanup below.
    std::string next = location ? location : "";
    hop.easy = nullptr;
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);
    curl_slist_free_all(pins);
    // The order of these checks matters. A cancel, a declined chunk or head, and a passed limit
    // all make curl report an error too, so they are tested before rc. Cancel comes first and wins
    // even over a transfer that finished.
    if (hop.cancelled()) {
      auto f = fail(hop, std::string(kHttpCancelled));
      f.error().cancelled = true;
      return f;
    }
    if (hop.stopped) return {};
    if (hop.over_limit) return fail(hop, http_too_many_redirects(options.max_redirects));
    if (rc != CURLE_OK) {
      auto f = fail(hop, errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
      f.error().timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      return f;
    }
    if (!hop.redirecting) return {};
    // Checked before any of the request's state changes. Under the default rule an empty address
    // is refused as well.
    if (!allowed(next)) return fail(hop, http_not_allowed(next));
    --hop.redirects_left;
    // Must run while url still names the old hop. The headers are gone for the rest of the chain:
    // going from A to B and back to A does not restore them.
    if (!same_origin(url, next)) std::erase_if(headers, is_credential);
    url = next;
    // As browsers do: 303 turns every method but HEAD into GET, and 301/302 turn POST into GET.
    if ((code == 303 && method != "HEAD") || ((code == 301 || code == 302) && method == "POST")) {
      // A POST answered with 302 goes on as a GET without body; a PUT answered with 302, or a POST
      // with 307, is repeated with its method and body. The body has to go too, or the next round
      // would send it with the GET.
      method = "GET";
      body.reset();
    }
  }
}

namespace {

// The transfer threads. Never destroyed: a detached thread may still be
// finishing its transfer while the process exits.
class HttpThreads {
 public:
  // With one idle thread and an empty queue, a first job wakes that thread; a second posted before
  // it is up makes the queue 2 against 1 idle, so a new thread is started.
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Idle threads leave the count only once awake, so each of them may
    // still be on its way to an earlier job: only jobs beyond them wake one.
    if (jobs_.size() <= idle_) {
      wake_.notify_one();
      return;
    }
    if (threads_ >= kHttpThreads) return;  // the next thread that comes free takes it
    // Counted under the lock before the thread runs, so posts arriving at the same time cannot
    // exceed the limit together.
    ++threads_;
    std::thread([this] { work(); }).detach();
  }

 private:
  // Holds the lock except while a job runs. A thread that finds the queue filled after its job
  // takes the next one without waiting, which is how jobs posted at the limit get served.
  void work() {
    pthread_setname_np(pthread_self(), "http");
    std::unique_lock lock(mutex_);
    while (true) {
      if (jobs_.empty()) {
        ++idle_;
        // The predicate is checked once more at the time-out, under the lock, so a thread does not
        // leave while a job is queued.
        bool woken = wake_.wait_for(lock, kIdleEnd, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken) {
          --threads_;
          return;
        }
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job hands its own failures on; nothing may end this thread early.
      }
      // Destroys the job and what it captured while the lock is free; a destructor that posts
      // another job would otherwise deadlock.
      job = nullptr;
      lock.lock();
    }
  }

  static constexpr std::chrono::seconds kIdleEnd{30};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace

// Returns without waiting for the transfer. The pool is made on the first call, and the language
// makes that initialization safe when several threads call at once.
void http_spawn(std::function<void()> transfer) {
  static auto* threads = new HttpThreads;
  threads->post(std::move(transfer));
}

}  // namespace zentrova::base
