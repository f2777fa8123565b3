/*
 * Serves a page's fetch commands by running each sent request on its own thread and handing the
 * response over piece by piece. `fetch` checks the configuration and stores a Transfer under an
 * id, `fetch_send` starts it and is answered when the head arrives, and `fetch_read_body` is
 * repeated until a reply ends in byte 1 instead of 0. Command handlers and transfer thread meet in
 * the Transfer, under its mutex: whichever comes first leaves bytes or a parked Responder for the
 * other. The Registry finds transfers by id and cancels those of a closed page.
 */
#include "shell/http_fetch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/http_client.h"
#include "base/log.h"

namespace zentrova::shell {

bool http_scope_allows(std::string_view url) {
  // Parsed, not matched as text: "http://127.0.0.1@evil.example/" names evil.example.
  auto parts = base::url_scheme_host(url);
  return parts && (parts->scheme == "https" ||
                   (parts->scheme == "http" && (parts->host == "localhost" || parts->host == "127.0.0.1")));
}

namespace {

using Header = std::pair<std::string, std::string>;

// Bytes held for a reader before the transfer waits for it to catch up.
constexpr std::size_t kMaxQueued = 4 << 20;
// The most one read answers with.
constexpr std::size_t kMaxChunk = 1 << 20;
// Deadlines of a transfer: connecting (unless the page sets its own), the
// whole exchange, and a silence of the server.
constexpr std::chrono::milliseconds kConnectTimeout{30'000};
constexpr std::chrono::milliseconds kTransferTimeout{3'600'000};
constexpr std::chrono::seconds kStall{300};

// State of one request. parse_config fills the request fields before the transfer is shared and
// nothing changes them later, so the transfer thread reads them without the lock. The state after
// `mutex` is guarded by it, except `stop`, which is atomic so that it can be watched without
// locking.
struct Transfer {
  // The request.
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Unset means no body; an empty text or list gives a body of zero bytes.
  std::optional<std::string> data;
  long max_redirects = 20;
  // 0 selects kConnectTimeout, whether the page left the value out or sent 0.
  long connect_timeout_ms = 0;

  std::mutex mutex;
  std::condition_variable room;  // the reader took bytes, or the transfer was cancelled
  bool started = false;
  bool cancelled = false;
  std::atomic<bool> stop{false};  // `cancelled` as the HTTP client watches it
  bool headers_ready = false;
  // Set when the request has ended, well or badly; `chunks` may still hold bytes to read.
  bool done = false;
  std::optional<std::string> error;
  long status = 0;
  std::string status_text;
  std::string final_url;
  std::vector<Header> response_headers;
  std::deque<std::string> chunks;
  // Sum of the sizes in `chunks`. The two must change together, or the wait for room goes by a
  // wrong figure.
  std::size_t queued = 0;
  std::optional<Responder> send_waiter;
  // Parked only while `chunks` is empty and the transfer is not done, so the next chunk or the end
  // can answer it.
  std::optional<Responder> read_waiter;
};

// Transfers by id, each with the page that prepared it: when that page goes
// (reload, navigation, close) its transfers are cancelled and its prepared
// requests dropped.
class Registry {
 public:
  std::uint64_t add(std::shared_ptr<Transfer> t, const std::shared_ptr<Page>& page) {
    std::uint64_t id;
    bool hook = false;
    {
      std::lock_guard lock(mutex_);
      id = next_++;
      transfers_[id] = Entry{std::move(t), page.get()};
      // True only for a page's first transfer, so the close hook is set once. drop_page forgets
      // the page again, so a later page at the same address gets a hook of its own.
      hook = page && hooked_.insert(page.get()).second;
    }
    // Registered outside the lock, because drop_page takes it. The captured page pointer serves as
    // a key and is not followed.
    if (hook) page->on_close([this, p = page.get()] { drop_page(p); });
    return id;
  }
  std::shared_ptr<Transfer> find(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(id);
    return it == transfers_.end() ? nullptr : it->second.transfer;
  }
  // Finds and removes in one locked step, so of two callers with the same id only one gets the
  // transfer.
  std::shared_ptr<Transfer> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return nullptr;
    auto t = std::move(it->second.transfer);
    transfers_.erase(it);
    return t;
  }

 private:
  struct Entry {
    std::shared_ptr<Transfer> transfer;
    const Page* page;
  };
  void drop_page(const Page* page);

  std::mutex mutex_;
  std::map<std::uint64_t, Entry> transfers_;
  std::set<const Page*> hooked_;
  std::uint64_t next_ = 1;
};

Registry& registry() {
  // Never destroyed: transfer threads may still finish while the process exits.
  static auto* r = new Registry;
  return *r;
}

// Answers given under the transfer's lock run after it is released, so a
// responder's sink never runs while we hold it.
using Answers = std::vector<std::function<void()>>;
void run(Answers& answers) {
  for (auto& a : answers) a();
}

// Pops up to kMaxChunk queued bytes followed by the "more" marker 0.
Bytes take_chunk(Transfer& t) {
  Bytes out;
  // Only whole chunks are joined. With two of 600 KiB the first is taken and the second stays, as
  // 1200 KiB would pass the limit of 1024.
  while (!t.chunks.empty() && out.data.size() + t.chunks.front().size() <= kMaxChunk) {
    out.data += t.chunks.front();
    t.chunks.pop_front();
  }
  if (out.data.empty()) {  // a single chunk larger than the limit
    out.data = std::move(t.chunks.front());
    t.chunks.pop_front();
  }
  // Done before the marker goes on, since that byte was never counted in `queued`.
  t.queued -= out.data.size();
  out.data.push_back('\0');
  return out;
}

Json headers_json(const std::vector<Header>& headers) {
  Json out = Json::array();
  // Pairs instead of an object keep the order and repeated names such as Set-Cookie.
  for (const auto& [n, v] : headers) out.push_back(Json::array({n, v}));
  return out;
}

// Stores the response head and queues the reply to the parked fetch_send in `answers`; the caller
// holds t.mutex. The waiter is gone if a cancel has already rejected it. The reply carries the id
// that fetch_read_body expects.
void publish_headers(Transfer& t, const base::HttpHead& head, std::uint64_t rid, Answers& answers) {
  t.headers_ready = true;
  t.status = head.status;
  t.status_text = head.reason;
  t.final_url = head.url.empty() ? t.url : head.url;
  t.response_headers = head.headers;
  if (!t.send_waiter) return;
  Json answer{{"status", t.status},     {"statusText", t.status_text},
              {"url", t.final_url},     {"headers", headers_json(t.response_headers)},
              {"rid", rid}};
  answers.push_back([r = std::move(*t.send_waiter), answer]() mutable { r.resolve(answer); });
  t.send_waiter.reset();
}

// Runs one request to its end on the calling thread.
void perform(std::shared_ptr<Transfer> tp, std::uint64_t rid) {
  // tp is held by value, so the transfer outlives its registry entry, which a cancel may remove
  // while this thread still runs.
  auto& t = *tp;
  base::HttpOptions options;
  options.allow = http_scope_allows;
  options.max_redirects = t.max_redirects;
  options.connect_timeout = t.connect_timeout_ms > 0 ? std::chrono::milliseconds(t.connect_timeout_ms) : kConnectTimeout;
  // Every hop has the whole deadline; a server that goes quiet ends sooner.
  options.total_limit = kTransferTimeout;
  options.stall_limit = kStall;
  options.cancel = &t.stop;
  base::HttpHandlers handlers;
  handlers.on_head = [&](const base::HttpHead& head) {
    Answers answers;
    {
      std::lock_guard lock(t.mutex);
      publish_headers(t, head, rid, answers);
    }
    run(answers);
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    Answers answers;
    {
      std::unique_lock lock(t.mutex);
      // Blocking here holds the transfer back instead of filling memory. The size is tested before
      // the chunk is added, so the queue can pass 4 MiB by one chunk.
      t.room.wait(lock, [&] { return t.cancelled || t.queued < kMaxQueued; });
      if (t.cancelled) return false;
      t.chunks.emplace_back(chunk);
      t.queued += chunk.size();
      // A parked reader means the queue was empty, so it is given this chunk.
      if (t.read_waiter) {
        answers.push_back([r = std::move(*t.read_waiter), b = take_chunk(t)]() mutable { r.resolve_bytes(std::move(b)); });
        t.read_waiter.reset();
      }
    }
    run(answers);
    return true;
  };
  auto outcome = base::http_perform({t.method, t.url, t.headers, t.data}, options, handlers);
  std::optional<std::string> failure;
  if (!outcome) failure = std::move(outcome.error().message);
  Answers answers;
  {
    // `done` is set under the lock, so a read either parked before this and is answered here, or
    // comes later and sees the flag.
    std::lock_guard lock(t.mutex);
    t.done = true;
    if (failure) t.error = failure;
    if (t.send_waiter) {  // no response came
      answers.push_back([r = std::move(*t.send_waiter), e = t.error.value_or("no response")]() mutable { r.reject(Json(e)); });
      t.send_waiter.reset();
    }
    if (t.read_waiter) {
      // A reader still parked at the end has had all the bytes: it gets the error, or the single
      // byte 1 for a complete body.
      auto r = std::move(*t.read_waiter);
      t.read_waiter.reset();
      if (t.error)
        answers.push_back([r, e = *t.error]() mutable { r.reject(Json(e)); });
      else
        answers.push_back([r]() mutable { r.resolve_bytes(Bytes{std::string(1, '\1')}); });
      // Runs with the other answers once t.mutex is released, so the registry's lock is not taken
      // inside it. Without a parked reader the entry stays until a later fetch_read_body reaches
      // the end.
      if (t.chunks.empty()) answers.push_back([rid] { registry().take(rid); });
    }
  }
  if (!outcome && !outcome.error().cancelled) base::logger("shell::http")->warn("[http] fetch failed error={}", *failure);
  run(answers);
}

// A null member counts as missing, so `data: null` means the same as no data.
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(std::string(key));
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// Accepts whole numbers from 0 up: 20 passes, -1 and 2.5 do not. Callers rely on this before they
// read the value as unsigned.
bool count(const Json& j) { return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0); }

std::optional<std::uint64_t> rid_of(const CommandRequest& r) {
  const auto* j = std::get_if<Json>(&r.payload);
  const auto* rid = j ? member(*j, "rid") : nullptr;
  if (!rid || !count(*rid)) return std::nullopt;
  return rid->get<std::uint64_t>();
}

// Reads `clientConfig`; the error is the rejection text.
std::expected<std::shared_ptr<Transfer>, std::string> parse_config(const CommandRequest& r) {
  const auto* payload = std::get_if<Json>(&r.payload);
  const auto* config = payload ? member(*payload, "clientConfig") : nullptr;
  if (!config || !config->is_object()) return std::unexpected("fetch expects `clientConfig`");
  auto t = std::make_shared<Transfer>();
  const auto* url = member(*config, "url");
  if (!url || !url->is_string()) return std::unexpected("fetch expects `clientConfig.url`");
  t->url = url->get<std::string>();
  if (const auto* m = member(*config, "method")) {
    if (!m->is_string() || m->get<std::string>().empty()) return std::unexpected("`clientConfig.method` must be a text");
    t->method = m->get<std::string>();
    // Upper-cased before the check, so "post" is sent as POST.
    for (auto& c : t->method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char c : t->method)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
        return std::unexpected(fmt::format("invalid method {}", t->method));
  }
  // A name is an HTTP token; a value holds no NUL, CR or LF, which would cut
  // it short or smuggle a header of its own in.
  auto token = [](const std::string& s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
  };
  // The length 3 is spelled out because a view made from the literal alone would end at its NUL.
  auto clean = [](const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; };
  if (const auto* hs = member(*config, "headers")) {
    if (!hs->is_array()) return std::unexpected("`clientConfig.headers` must be a list of [name, value] pairs");
    for (const auto& h : *hs) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return std::unexpected("`clientConfig.headers` must be a list of [name, value] pairs");
      auto name = h[0].get<std::string>(), value = h[1].get<std::string>();
      if (!token(name) || !clean(value))
        return std::unexpected(fmt::format("invalid header {}", name));
      t->headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (const auto* d = member(*config, "data")) {
    std::string bytes;
    if (d->is_string()) {
      bytes = d->get<std::string>();
    } else if (d->is_array()) {
      // [104, 105] becomes "hi"; 256 or -1 is refused instead of being cut down to a byte.
      for (const auto& b : *d) {
        if (!count(b) || b.get<std::uint64_t>() > 255) return std::unexpected("`clientConfig.data` must be bytes");
        bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
      }
    } else {
      return std::unexpected("`clientConfig.data` must be bytes");
    }
    t->data = std::move(bytes);
  }
  if (const auto* m = member(*config, "maxRedirections")) {
    if (!count(*m)) return std::unexpected("`clientConfig.maxRedirections` must be a count");
    // Capped before the cast, so a huge count cannot overflow long.
    t->max_redirects = static_cast<long>(std::min<std::uint64_t>(m->get<std::uint64_t>(), 1000));
  }
  if (const auto* m = member(*config, "connectTimeout")) {
    if (!count(*m)) return std::unexpected("`clientConfig.connectTimeout` must be milliseconds");
    // Capped at one day, 86,400,000 ms, again before the cast.
    t->connect_timeout_ms = static_cast<long>(std::min<std::uint64_t>(m->get<std::uint64_t>(), 24u * 3600 * 1000));
  }
  return t;
}

// Stops the transfer (its thread sees the flag at the next callback) and
// rejects whoever waits on it.
void cancel_transfer(Transfer& t) {
  Answers answers;
  {
    std::lock_guard lock(t.mutex);
    // `cancelled` ends the wait for room in on_chunk; `stop` is the flag perform gave the HTTP
    // client.
    t.cancelled = true;
    t.stop = true;
    t.chunks.clear();
    t.queued = 0;
    for (auto* w : {&t.send_waiter, &t.read_waiter}) {
      if (!*w) continue;
      answers.push_back([r = std::move(**w)]() mutable { r.reject(Json(base::kHttpCancelled)); });
      w->reset();
    }
    // Wakes on_chunk if it waits for room; it then sees `cancelled` and returns false.
    t.room.notify_all();
  }
  run(answers);
}

void Registry::drop_page(const Page* page) {
  // Collected under the registry's lock but cancelled after its release, because rejecting runs
  // responders.
  std::vector<std::shared_ptr<Transfer>> dropped;
  {
    std::lock_guard lock(mutex_);
    hooked_.erase(page);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (it->second.page != page) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second.transfer));
      it = transfers_.erase(it);
    }
  }
  for (auto& t : dropped) cancel_transfer(*t);
}

void cancel(CommandRequest& r) {
  auto& resp = r.responder;
  auto rid = rid_of(r);
  if (!rid) return resp.reject(Json("expects `rid`"));
  // An id that is unknown or already finished is no error, so cancelling twice resolves both
  // times.
  if (auto t = registry().take(*rid)) cancel_transfer(*t);
  resp.resolve(nullptr);
}

}  // namespace

// Answers or parks one command and returns true, also when it rejects it; false means the name is
// not one of these and the request is left as it was. In `return x, true` the reply goes out first
// and true is the result.
bool handle_http_command(std::string_view cmd, CommandRequest& r) {
  auto& resp = r.responder;
  if (cmd == "fetch") {
    auto t = parse_config(r);
    if (!t) return resp.reject(Json(t.error())), true;
    if (!http_scope_allows((*t)->url)) return resp.reject(Json(base::http_not_allowed((*t)->url))), true;
    return resp.resolve(Json(registry().add(std::move(*t), r.page))), true;
  }
  if (cmd == "fetch_send") {
    auto rid = rid_of(r);
    auto t = rid ? registry().find(*rid) : nullptr;
    if (!t) return resp.reject(Json("invalid request id")), true;
    // Held until the waiter is stored and the thread started, so perform cannot publish a head
    // before there is someone to receive it.
    std::lock_guard lock(t->mutex);
    if (t->started) return resp.reject(Json("the request was already sent")), true;
    t->started = true;
    t->send_waiter = std::move(resp);
    // A thread of its own: a server that never answers, or a body nobody
    // reads, holds up this transfer only, never the blocking pool.
    std::thread([t, id = *rid] { perform(t, id); }).detach();
    return true;
  }
  if (cmd == "fetch_read_body") {
    auto rid = rid_of(r);
    auto t = rid ? registry().find(*rid) : nullptr;
    if (!t) return resp.reject(Json("invalid response id")), true;
    std::unique_lock lock(t->mutex);
    if (!t->headers_ready) return resp.reject(Json("the response has not arrived")), true;
    if (t->read_waiter) return resp.reject(Json("a read of this body is already waiting")), true;
    // Queued bytes go out before `done` is looked at, so a body that failed midway still delivers
    // what arrived and only then its error.
    if (!t->chunks.empty()) {
      auto chunk = take_chunk(*t);
      // The transfer thread may be waiting in on_chunk for the space just freed.
      t->room.notify_all();
      lock.unlock();
      return resp.resolve_bytes(std::move(chunk)), true;
    }
    if (t->done) {
      // Copied while locked, since the lock is given up before the reply is sent.
      auto error = t->error;
      lock.unlock();
      registry().take(*rid);  // the stream is over
      if (error) return resp.reject(Json(*error)), true;
      return resp.resolve_bytes(Bytes{std::string(1, '\1')}), true;
    }
    // Nothing to give yet: on_chunk, the end of perform or cancel_transfer will answer this.
    t->read_waiter = std::move(resp);
    return true;
  }
  if (cmd == "fetch_cancel" || cmd == "fetch_cancel_body") return cancel(r), true;
  return false;
}

}  // namespace zentrova::shell
