#include "commands/ai/proxy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/http_client.h"

namespace zentrova::commands::ai {

namespace {

constexpr AiProvider kProviders[] = {
    {"anthropic", "anthropic_api_key", "x-api-key", "", "https://api.anthropic.com"},
    {"openai", "openai_api_key", "authorization", "Bearer ", "https://api.openai.com"},
    {"gemini", "gemini_api_key", "x-goog-api-key", "", "https://generativelanguage.googleapis.com"},
};

bool printable(std::string_view v) {
  return std::ranges::all_of(v, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "__CHANNEL__:" and a decimal id that fits 32 bits, an optional "+" first.
std::optional<std::uint32_t> channel_id(std::string_view text) {
  if (!text.starts_with(shell::Channel::kPrefix)) return std::nullopt;
  auto digits = text.substr(shell::Channel::kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  auto id = shell::Channel::parse_reference(std::string(shell::Channel::kPrefix) + std::string(digits));
  if (!id || *id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

bool method_token(std::string_view m) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !m.empty() && std::ranges::all_of(m, [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Each byte's decimal text followed by a comma, padded to four characters so
// that every byte is one fixed-size copy.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> size{};
};

constexpr ByteTexts make_byte_texts() {
  ByteTexts t;
  for (int b = 0; b < 256; ++b) {
    auto& out = t.text[b];
    std::size_t n = 0;
    if (b >= 100) out[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) out[n++] = static_cast<char>('0' + b / 10 % 10);
    out[n++] = static_cast<char>('0' + b % 10);
    out[n++] = ',';
    t.size[b] = static_cast<std::uint8_t>(n);
  }
  return t;
}

constexpr ByteTexts kByteTexts = make_byte_texts();

constexpr std::string_view kDropped[] = {"host", "connection", "content-length", "authorization", "x-api-key",
                                         "x-goog-api-key"};

}  // namespace

const AiProvider* find_provider(std::string_view name) {
  for (const auto& p : kProviders)
    if (p.name == name) return &p;
  return nullptr;
}

std::string chunk_record(std::string_view bytes) {
  static constexpr std::string_view head = R"({"type":"chunk","bytes":[)";
  std::string out;
  // Four characters a byte at most; the last copy may write past its comma.
  out.resize_and_overwrite(head.size() + bytes.size() * 4 + 2, [&](char* start, std::size_t) {
    char* p = std::copy(head.begin(), head.end(), start);
    for (unsigned char b : bytes) {
      std::memcpy(p, kByteTexts.text[b].data(), 4);
      p += kByteTexts.size[b];
    }
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    *p++ = '}';
    return static_cast<std::size_t>(p - start);
  });
  return out;
}

ProxyTargets shipped_proxy_targets() {
  ProxyTargets t;
  for (const auto& p : kProviders) t.default_bases.emplace(std::string(p.name), std::string(p.default_base));
  return t;
}

std::expected<ProxyCall, std::string> read_proxy_call(const shell::Payload& payload,
                                                      const std::map<std::string, std::string>& headers) {
  auto header = [&](const char* name) -> std::optional<std::string> {
    auto it = headers.find(name);
    if (it == headers.end() || !printable(it->second)) return std::nullopt;
    return it->second;
  };
  ProxyCall call;
  auto channel = header("channel");
  auto id = channel ? channel_id(*channel) : std::nullopt;
  if (!id) return std::unexpected(std::string("missing channel header"));
  call.channel = *id;
  auto provider = header("provider");
  if (!provider) return std::unexpected(std::string("missing provider header"));
  auto path = header("path");
  if (!path) return std::unexpected(std::string("missing path header"));
  auto method = header("method");
  if (!method) return std::unexpected(std::string("missing method header"));
  const std::string bad_headers = "request-headers must be base64-encoded JSON";
  auto encoded = header("request-headers");
  auto decoded = encoded ? base::base64_decode(*encoded) : std::nullopt;
  if (!decoded) return std::unexpected(bad_headers);
  Json object = Json::parse(*decoded, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::unexpected(bad_headers);
  for (const auto& [k, v] : object.items()) {
    if (!v.is_string()) return std::unexpected(bad_headers);
    call.request_headers.emplace_back(k, v.get<std::string>());
  }
  const auto* raw = std::get_if<shell::Bytes>(&payload);
  if (!raw) return std::unexpected(std::string("request body must arrive raw"));
  call.provider = std::move(*provider);
  call.path = std::move(*path);
  call.method = std::move(*method);
  call.upstream = header("upstream");
  call.cancel = header("cancel");
  call.body = raw->data;
  return call;
}

std::expected<std::string, std::string> upstream_base_url(std::string_view upstream) {
  return base::url_origin(upstream);
}

void run_proxy(ProxyCall call, AiState& ai, secrets::SecretsState& secrets, const ProxyTargets& targets,
               const RecordSink& send, std::shared_ptr<std::atomic<bool>> stop, std::function<void()> on_cancel) {
  std::shared_ptr<CancelSignal> signal;
  if (call.cancel) signal = ai.cancel_signal(*call.cancel);
  auto end = [&] {
    if (call.cancel) ai.drop_cancel_signal(*call.cancel);
  };
  auto fail = [&](std::string message) {
    end();
    send(shell::json_text(Json{{"type", "error"}, {"message", std::move(message)}}));
  };
  if (call.path.empty() || call.path[0] != '/' || call.path.find("://") != std::string::npos)
    return fail("path must be an absolute path, not a URL");
  const AiProvider* provider = find_provider(call.provider);
  if (!provider) return fail("unknown provider: " + call.provider);
  auto default_base = targets.default_bases.find(provider->name);
  std::string base = default_base == targets.default_bases.end() ? std::string(provider->default_base)
                                                                  : default_base->second;
  if (call.upstream) {
    auto named = upstream_base_url(*call.upstream);
    if (!named) return fail(named.error());
    // A stored key goes only to its provider's own base or to the origin the
    // user bound it to: the page must not be able to send it elsewhere.
    if (*named != base) {
      auto bound = secrets::bound_origin(secrets, std::string(provider->key_entry));
      if (!bound) return fail(bound.error().display());
      if (*bound != *named) return fail("upstream not allowed for this key: " + *named);
      base = *named;
    }
  }
  auto key = secrets::keyring_get_allowed(secrets, std::string(provider->key_entry));
  if (!key) return fail(key.error().display());
  if (!*key) return fail("no-key");
  if (!method_token(call.method)) return fail("invalid HTTP method");

  base::HttpRequest request{call.method, base + call.path, {}, std::nullopt};
  for (auto& [name, value] : call.request_headers)
    if (std::ranges::find(kDropped, lower(name)) == std::end(kDropped)) request.headers.emplace_back(name, value);
  request.headers.emplace_back(provider->auth_header, std::string(provider->auth_prefix) + **key);
  if (!call.body.empty()) request.body = std::move(call.body);

  // One flag ends the transfer: the cancel signal and the caller's stop both raise it.
  auto cancelled = stop ? std::move(stop) : std::make_shared<std::atomic<bool>>(false);
  bool stopped_before = cancelled->load();
  std::optional<CancelSignal::WaitId> waiting;
  if (signal)
    waiting = signal->wait([cancelled, on_cancel] {
      *cancelled = true;
      if (on_cancel) on_cancel();
    });
  if (stopped_before) {
    if (signal && waiting) signal->withdraw(*waiting);
    return end();
  }
  if (*cancelled) return fail("request aborted");

  bool gone = false;
  base::HttpOptions options;  // no redirects: the key goes to the named base only
  options.cancel = cancelled.get();
  options.connect_timeout = targets.connect_limit;
  options.stall_limit = targets.stall_limit;
  options.total_limit = targets.total_limit;
  base::HttpHandlers handlers;
  handlers.on_head = [&](const base::HttpHead& head) {
    Json headers = Json::object();
    for (const auto& [n, v] : head.headers)
      if (printable(v)) headers[lower(n)] = v;
    gone = !send(shell::json_text(Json{{"type", "status"}, {"status", head.status}, {"headers", std::move(headers)}}));
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (gone) return false;
    gone = !send(chunk_record(chunk));
    return !gone;
  };
  auto outcome = base::http_perform(request, options, handlers);
  if (signal && waiting) signal->withdraw(*waiting);
  if (gone) return end();
  if (!outcome) return fail(outcome.error().cancelled ? std::string("request aborted") : outcome.error().message);
  end();
  send(R"({"type":"done"})");
}

namespace {

// Where a transfer waits for the page: each opening (the page has room, the
// page went, the request was cancelled) lets every wait begun before it go.
class Hold {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      ++opened_;
    }
    cv_.notify_all();
  }
  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void wait_past(std::uint64_t before, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return opened_ != before || stop.load(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t opened_ = 0;
};

}  // namespace

void start_proxy(ProxyCall call, std::shared_ptr<shell::Page> page, std::shared_ptr<AiState> ai,
                 std::shared_ptr<secrets::SecretsState> secrets, const ProxyTargets& targets,
                 std::function<void()> done) {
  auto channel = std::make_shared<shell::Channel>(page, call.channel);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto hold = std::make_shared<Hold>();
  // A reload or a closed window ends the request at once, not when the
  // server next sends something that can no longer be delivered.
  std::uint64_t hook = page ? page->on_close([stop, hold] {
    *stop = true;
    hold->open();
  })
                            : 0;
  base::http_spawn([call = std::move(call), page = std::move(page), hook, stop, hold, channel, ai = std::move(ai),
                    secrets = std::move(secrets), &targets, done = std::move(done)]() mutable {
    // While the page is full the transfer waits, and the server with it: the
    // answer is never held here faster than the page takes it, and other
    // channels' records are not queued behind it.
    auto send = [&](std::string record) {
      if (!channel->send_text(std::move(record))) return false;
      auto before = hold->count();
      channel->when_ready([hold] { hold->open(); });
      hold->wait_past(before, *stop);
      return true;
    };
    run_proxy(std::move(call), *ai, *secrets, targets, send, stop, [hold] { hold->open(); });
    if (page && hook) page->forget_close(hook);
    channel->end();
    // The call answers once its records are with the page, so that nothing
    // of the answer arrives after it.
    channel->when_delivered(std::move(done));
  });
}

}  // namespace zentrova::commands::ai
