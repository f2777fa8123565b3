// The provider request proxy: the call's reading and its rejections, the
// base an upstream names, and whole requests against the stand-in server on
// 127.0.0.1 (the headers it receives, the records streamed back, errors,
// refused records and cancellation).
#include "commands/ai/proxy.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "commands/ai/ai_rows.h"
#include "commands/files/files_rows.h"
#include "commands/files/save_stream.h"
#include "commands/kit/test_host.h"
#include "commands/secrets/secrets_rows.h"
#include "http_stub.h"
#include "hang_limit.h"
#include "test_support.h"
#include "shell/runtime.h"

namespace zentrova::commands::ai {
namespace {

using namespace std::chrono_literals;
using test::HttpStub;
using test::SilentHttpStub;
using test::StubAnswer;
using test::StubRequest;

// Turns three bytes into four characters, with '=' for the missing ones at the end. "{}" is 0x7B
// 0x7D, so n is 0x7B7D00 and its six-bit groups are 30, 55 and 52: "e30=".
std::string b64(std::string_view s) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) n |= static_cast<unsigned char>(s[i + 1]) << 8;
    if (i + 2 < s.size()) n |= static_cast<unsigned char>(s[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < s.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < s.size() ? abc[n & 63] : '=';
  }
  return out;
}

// A call that read_proxy_call accepts when its body arrives raw; the optional "upstream" and
// "cancel" are left out. Each test alters its own copy, so a rejection comes from that one change.
std::map<std::string, std::string> good_headers() {
  return {{"channel", "__CHANNEL__:7"},
          {"provider", "anthropic"},
          {"path", "/v1/messages"},
          {"method", "POST"},
          {"request-headers", b64(R"({"content-type":"application/json"})")}};
}

TEST(ProxyCall, RejectionsComeInOrderAndTheFirstWins) {
  const shell::Payload raw = shell::Bytes{"{}"};
  struct Case {
    std::map<std::string, std::string> change;  // "" value removes the header
    std::string error;
    shell::Payload payload;
  };
  // Rows that break two headers at once show the order of the checks. 4294967296 is 2^32, one more
  // than a channel id may be. The non-ASCII provider fails the printable check and so counts as
  // missing. "e30" is "{}" in base64 without its padding, {"a":1} has a value that is not a
  // string, and the last row has good headers but a JSON payload instead of bytes.
  const Case cases[] = {
      {{{"channel", ""}, {"provider", ""}}, "missing channel header", raw},
      {{{"channel", "7"}}, "missing channel header", raw},
      {{{"channel", "__CHANNEL__:4294967296"}}, "missing channel header", raw},
      {{{"channel", "__CHANNEL__:-1"}}, "missing channel header", raw},
      {{{"provider", ""}, {"path", ""}}, "missing provider header", raw},
      {{{"provider", "anthrop\xc3\xa9"}}, "missing provider header", raw},
      {{{"path", ""}}, "missing path header", raw},
      {{{"method", ""}}, "missing method header", raw},
      {{{"request-headers", ""}}, "request-headers must be base64-encoded JSON", raw},
      {{{"request-headers", b64(R"({"a":1})")}}, "request-headers must be base64-encoded JSON", raw},
      {{{"request-headers", b64("[]")}}, "request-headers must be base64-encoded JSON", raw},
      {{{"request-headers", "e30"}}, "request-headers must be base64-encoded JSON", raw},
      {{}, "request body must arrive raw", Json::object()},
  };
  for (const auto& c : cases) {
    auto h = good_headers();
    for (const auto& [k, v] : c.change) {
      if (v.empty())
        h.erase(k);
      else
        h[k] = v;
    }
    auto r = read_proxy_call(c.payload, h);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The accepted edge: a '+' before the digits is skipped and 4294967295 is the largest 32-bit id.
  // With a JSON key given twice the parser keeps the later value, so one pair comes out.
  auto h = good_headers();
  h["channel"] = "__CHANNEL__:+4294967295";
  h["request-headers"] = b64(R"({"X-A":"1","X-A":"2"})");
  auto ok = read_proxy_call(shell::Bytes{"body"}, h);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->channel, 4294967295u);
  EXPECT_EQ(ok->request_headers, (std::vector<std::pair<std::string, std::string>>{{"X-A", "2"}}));
  EXPECT_EQ(ok->body, "body");
}

// User name, password, path and query are dropped, the host is lowercased, and a port is dropped
// only where it is the scheme's default: 443 for https, 80 for http.
TEST(ProxyCall, UpstreamBases) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:p@Example.com:443/v?q", "https://example.com"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"http://host:80", "http://host"},
      {"https://api.openai.com/v1/", "https://api.openai.com"},
      {"ftp://example.com/", "unsupported endpoint scheme: ftp"},
  };
  // The second string is the base on success and the error text on failure, so one table serves
  // both.
  for (const auto& [in, out] : cases) {
    auto r = upstream_base_url(in);
    EXPECT_EQ(r ? *r : r.error(), out) << in;
  }
  EXPECT_FALSE(upstream_base_url("not a url").has_value());
  auto targets = shipped_proxy_targets();
  EXPECT_EQ(targets.default_bases.at("anthropic") + "/v1/messages", "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(targets.default_bases.at("openai"), "https://api.openai.com");
  EXPECT_EQ(targets.default_bases.at("gemini"), "https://generativelanguage.googleapis.com");
}

// Keeps secrets in a map by their entry name and ignores the first argument. A name that is not
// there is a success without a value, not an error; run_proxy reports that case as "no-key". The
// map is public so that tests can plant and erase entries directly.
class MapStore final : public secrets::SecretStore {
 public:
  std::map<std::string, std::string> keys;
  std::expected<std::optional<std::string>, std::string> get(const std::string&, const std::string& u) override {
    auto it = keys.find(u);
    return it == keys.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, std::string> set(const std::string&, const std::string& u, const std::string& v) override {
    keys[u] = v;
    return {};
  }
  std::expected<void, std::string> remove(const std::string&, const std::string& u) override {
    keys.erase(u);
    return {};
  }
};

const Json kDone = Json::parse(R"({"type":"done"})");

// Chooses the answer by request target. "/slow" spaces five pieces 200 ms apart so that arrival
// times can be told apart; "/long" takes about five seconds, long enough to be ended midway;
// "/cut" breaks off after its one piece. The default answer has a header value that is not ASCII
// and one name in two spellings, for the filtering and lowercasing in on_head.
StubAnswer answer(const StubRequest& r) {
  if (r.target == "/slow") return {200, {}, {"a", "b", "c", "d", "e"}, 200ms, false};
  if (r.target == "/long") return {200, {}, std::vector<std::string>(100, "tick"), 50ms, false};
  if (r.target == "/cut") return {200, {}, {"part"}, 0ms, true, true};
  if (r.target == "/busy") return {429, {{"Retry-After", "3"}}, {"slow down"}};
  return {200, {{"X-Good", "yes"}, {"X-Bad", "caf\xc3\xa9"}, {"X-Twice", "1"}, {"x-twice", "2"}}, {"hi"}};
}

// Every byte value, at the start, the middle and the end of a chunk, reads
// back as itself; the record is the text a JSON writer would give.
TEST(ChunkRecord, EveryByteValueReadsBackAsItself) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The empty string has no last comma to take back. Bytes 9 and 100 put a one-digit text beside a
  // three-digit one, "9,100", where the fixed four-character copies overlap. The literal is split
  // because "\x09d" would be read as one hex escape.
  for (const std::string& bytes : {std::string(), std::string(1, '\0'), std::string(1, '\xff'), std::string("\x09" "d"), all}) {
    Json expected{{"type", "chunk"}, {"bytes", Json::array()}};
    for (unsigned char b : bytes) expected["bytes"].push_back(b);
    // The texts are compared, not parsed values, so spacing and key order count too: Json keeps
    // insertion order, with "type" before "bytes".
    EXPECT_EQ(chunk_record(bytes), expected.dump()) << bytes.size();
  }
}

class Proxy : public ::testing::Test {
 protected:
  // All three providers point at the one stub, so a test sees whatever any of them would have
  // sent.
  Proxy() {
    store_->keys = {{"anthropic_api_key", "K-ant"}, {"openai_api_key", "K-oai"}, {"gemini_api_key", "K-gem"}};
    for (const char* p : {"anthropic", "openai", "gemini"}) targets_.default_bases[p] = stub_.base();
  }
  // The channel stays 0 because run_proxy never reads it: its records go to the sink it is given.
  ProxyCall call(std::string provider, std::string path, std::string body = "") {
    ProxyCall c;
    c.provider = std::move(provider);
    c.path = std::move(path);
    c.method = "POST";
    c.body = std::move(body);
    return c;
  }
  // run_proxy works on the calling thread, so the list is complete when it returns. A record is
  // stored before `also` judges it, which means a refused record is in the list as well.
  std::vector<Json> run(ProxyCall c, std::function<bool(const Json&)> also = {}) {
    std::vector<Json> records;
    run_proxy(std::move(c), ai_, secrets_, targets_, [&](std::string text) {
      Json r = Json::parse(text, nullptr, false);
      EXPECT_FALSE(r.is_discarded()) << text;
      records.push_back(r);
      return also ? also(r) : true;
    });
    return records;
  }
  static Json error(std::string m) { return Json{{"type", "error"}, {"message", std::move(m)}}; }

  HttpStub stub_{answer};
  std::shared_ptr<MapStore> store_ = std::make_shared<MapStore>();
  // Members are initialized in the order they are declared, so store_ has to stand above secrets_,
  // which takes a copy of the pointer.
  secrets::SecretsState secrets_{"com.zentrova.desktop", store_};
  AiState ai_;
  ProxyTargets targets_;
};

TEST_F(Proxy, EachProviderGetsItsOneKeyHeaderAndTheCallersOthers) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"anthropic", "x-api-key", "K-ant"}, {"openai", "authorization", "Bearer K-oai"}, {"gemini", "x-goog-api-key", "K-gem"}};
  for (const auto& [provider, name, value] : cases) {
    // Gemini gets an empty body, so that the request without a Content-Length is covered as well.
    ProxyCall c = call(provider, "/v1/x?alt=sse", provider == std::string("gemini") ? "" : "{\"m\":1}");
    // The names that must be dropped come in mixed case, since the filter compares them
    // lowercased; "Content-Type" and "anthropic-version" must pass with their spelling kept.
    c.request_headers = {{"Content-Type", "application/json"}, {"AUTHORIZATION", "theirs"}, {"Host", "evil"},
                         {"Content-Length", "99"}, {"X-Api-Key", "theirs"}, {"x-goog-api-key", "theirs"},
                         {"Connection", "x"}, {"anthropic-version", "2023-06-01"}};
    auto records = run(c);
    ASSERT_EQ(records.size(), 3u) << provider;
    auto seen = stub_.requests().back();
    EXPECT_EQ(seen.target, "/v1/x?alt=sse");
    std::vector<std::pair<std::string, std::string>> caller;
    // Host, Accept and Content-Length are set aside, as the HTTP client writes its own. What
    // remains is the caller's headers in their order and then the key, which run_proxy appends
    // last.
    for (const auto& h : seen.headers)
      if (h.first != "Host" && h.first != "Accept" && h.first != "Content-Length") caller.push_back(h);
    EXPECT_EQ(caller, (std::vector<std::pair<std::string, std::string>>{
                          {"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}, {name, value}}))
        << provider;
    // run() was given a copy, so c still holds its body here.
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.has_header("Content-Length"), !c.body.empty()) << provider;
  }
}

TEST_F(Proxy, RecordsAreStatusChunksAsTheyArriveAndDone) {
  auto records = run(call("anthropic", "/"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["type"], "status");
  EXPECT_EQ(records[0]["status"], 200);
  EXPECT_EQ(records[0]["headers"]["x-good"], "yes");
  // Both spellings lowercase to one key and the later value overwrites the earlier.
  EXPECT_EQ(records[0]["headers"]["x-twice"], "2");
  EXPECT_FALSE(records[0]["headers"].contains("x-bad"));
  EXPECT_EQ(records[1], (Json{{"type", "chunk"}, {"bytes", {104, 105}}}));
  EXPECT_EQ(records[2], kDone);

  // Pieces leave the server 200 ms apart; gaps of at least 150 ms show that each was passed on as
  // it came and not collected, with some room for timing.
  std::vector<std::chrono::steady_clock::time_point> at;
  auto slow = run(call("openai", "/slow"), [&](const Json& r) {
    if (r["type"] == "chunk") at.push_back(std::chrono::steady_clock::now());
    return true;
  });
  ASSERT_EQ(at.size(), 5u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 150ms);
  EXPECT_EQ(slow.back(), kDone);

  // An HTTP error status is still an answer: it is streamed like any other and ends in "done".
  auto busy = run(call("gemini", "/busy"));
  ASSERT_EQ(busy.size(), 3u);
  EXPECT_EQ(busy[0]["status"], 429);
  EXPECT_EQ(busy[2], kDone);

  // The "error" record takes the place of "done" when the answer breaks off after its start. Its
  // message comes from the HTTP client, so only the type is checked.
  auto cut = run(call("gemini", "/cut"));
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[1]["type"], "chunk");
  EXPECT_EQ(cut[2]["type"], "error");
}

TEST_F(Proxy, LaterFailuresSendOneErrorRecordAndNoKeyLeaves) {
  auto with = [&](auto change) {
    ProxyCall c = call("anthropic", "/v1");
    change(c);
    return c;
  };
  // Without this key the gemini row passes the path, provider and upstream checks and fails at the
  // key lookup.
  store_->keys.erase("gemini_api_key");
  // "://" is refused anywhere in the path, even inside a query, and provider names match by exact
  // case. The bad method is found last, after the key has been read but before a request is made.
  const std::pair<ProxyCall, std::string> cases[] = {
      {with([](ProxyCall& c) { c.path = ""; }), "path must be an absolute path, not a URL"},
      {with([](ProxyCall& c) { c.path = "https://evil/x"; }), "path must be an absolute path, not a URL"},
      {with([](ProxyCall& c) { c.path = "/x?u=http://y"; }), "path must be an absolute path, not a URL"},
      {with([](ProxyCall& c) { c.provider = "OpenAI"; }), "unknown provider: OpenAI"},
      {with([](ProxyCall& c) { c.upstream = "ftp://h/"; }), "unsupported endpoint scheme: ftp"},
      {with([](ProxyCall& c) { c.upstream = "https://elsewhere.example/v1"; }),
       "upstream not allowed for this key: https://elsewhere.example"},
      {with([](ProxyCall& c) { c.provider = "gemini"; }), "no-key"},
      {with([](ProxyCall& c) { c.method = "PO ST"; }), "invalid HTTP method"},
  };
  for (const auto& [c, message] : cases) EXPECT_EQ(run(c), std::vector<Json>{error(message)}) << message;
  // Checked before the next call, which does reach the stub.
  EXPECT_TRUE(stub_.requests().empty());

  // An upstream equal to the provider's own base needs no bound origin. Its path and query are
  // ignored; the request goes to the call's own path.
  ProxyCall same = call("anthropic", "/v1");
  same.upstream = stub_.base() + "/ignored?q";
  EXPECT_EQ(run(same).back(), kDone);
}

// The user may bind a key to one other origin (a gateway, a local model
// server); only that origin is reached with it.
TEST_F(Proxy, AnUpstreamMustBeTheKeysBoundOrigin) {
  // The default base is moved off the stub, which makes the stub's address a foreign origin that
  // needs a binding.
  targets_.default_bases["anthropic"] = "https://api.anthropic.com";
  ProxyCall c = call("anthropic", "/v1");
  c.upstream = stub_.base() + "/v1";
  EXPECT_EQ(run(c), std::vector<Json>{error("upstream not allowed for this key: " + stub_.base())});
  // The bound origin is stored beside the key, under the key's entry name with ".origin" added.
  // The same call is then let through.
  store_->keys["anthropic_api_key.origin"] = stub_.base();
  EXPECT_EQ(run(c).back(), kDone);
  // One request, from the second run: the first was refused before anything was sent.
  EXPECT_EQ(stub_.requests().size(), 1u);
}

TEST_F(Proxy, ARefusedRecordEndsTheRequestAtOnce) {
  // The sink takes records one and two and refuses the third. on_chunk then returns false, which
  // stops the transfer, and run_proxy ends without an error record because the sink no longer
  // listens.
  int sent = 0;
  auto records = run(call("anthropic", "/long"), [&](const Json&) { return ++sent < 3; });
  EXPECT_EQ(records.size(), 3u);  // status, one chunk, the refused chunk; nothing after
  EXPECT_TRUE(stub_.wait_dropped(test::kHangLimit));
}

TEST_F(Proxy, CancelDuringTheBodyAbortsAndClosesTheConnection) {
  ProxyCall c = call("anthropic", "/long");
  c.cancel = "req-1";
  // One cancel only, joined before the checks: a second one arriving after the
  // request ended would be kept as a cancel for a request still to come.
  std::thread canceller;
  auto records = run(c, [&](const Json& r) {
    // Four bytes is one whole "tick". The joinable() test keeps later chunks from starting a
    // second cancel. The cancel comes from another thread because this one is busy inside
    // run_proxy.
    if (!canceller.joinable() && r["type"] == "chunk" && r["bytes"].size() == 4)
      canceller = std::thread([&] { cancel_ai_request(ai_, "req-1"); });
    return true;
  });
  if (canceller.joinable()) canceller.join();
  ASSERT_GE(records.size(), 2u);
  // A full run would give 102 records: the status, 100 chunks and "done".
  EXPECT_LT(records.size(), 102u);
  EXPECT_EQ(records.back(), error("request aborted"));
  EXPECT_TRUE(stub_.wait_dropped(test::kHangLimit));
  // The signal's entry is dropped on the way out, so the same id could be used again without
  // meeting an old cancel.
  EXPECT_FALSE(ai_.has_entry("req-1"));
}

TEST_F(Proxy, ACancelBeforeTheRequestGivesOnlyTheAbort) {
  // A cancel that comes first is kept under its id. run_proxy reads the stop flag before it joins
  // the signal, so it can tell this case, which is answered with the abort record, from a caller's
  // stop, which ends without one.
  cancel_ai_request(ai_, "req-2");
  ProxyCall c = call("anthropic", "/");
  c.cancel = "req-2";
  EXPECT_EQ(run(c), std::vector<Json>{error("request aborted")});
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_FALSE(ai_.has_entry("req-2"));
}

// A server that never answers is given up at the stall limit: one error
// record, and the request has ended.
TEST_F(Proxy, ASilentServerIsGivenUpAtTheStallLimit) {
  SilentHttpStub silent;
  targets_.default_bases["anthropic"] = silent.base();
  // Shortened from the 300 seconds that ProxyTargets starts with. No head ever arrives, so there
  // is no status record before the error.
  targets_.stall_limit = 1s;
  auto records = run(call("anthropic", "/v1"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["type"], "error");
  EXPECT_TRUE(silent.wait_taken(1));
}

// The resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The figure follows "VmRSS:" in kB: 2048 there gives 2048 * 1024 = 2097152 bytes. Without such
  // a line the result is 0.
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A page that takes its records at a set pace on a thread of its own, as the
// web view takes them off the main loop: counts the bytes and notes when a
// record of the watched channel first arrives and when the proxy's channel ends.
struct PacedPage {
  // Sets the sleep for each script by its length: one of 4,000,000 bytes takes 10 ms.
  static constexpr double kBytesPerSecond = 400e6;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::function<void()>>> scripts;
  std::atomic<std::uint64_t> taken{0};
  std::atomic<bool> watched_seen{false}, proxy_ended{false}, quit{false};
  // Not atomic: the runner writes it before it sets watched_seen, so it may be read only once
  // watched_seen is found true.
  std::chrono::steady_clock::time_point watched_at;
  // The thread starts as this member is initialized, so everything it uses has to be declared
  // above it.
  std::thread runner{[this] {
    while (true) {
      std::pair<std::string, std::function<void()>> s;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return quit || !scripts.empty(); });
        // After quit the scripts still queued are taken first; the thread ends only when none is
        // left.
        if (scripts.empty()) return;
        s = std::move(scripts.front());
        scripts.pop_front();
      }
      // Slept without the lock, so that the page can queue more scripts meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(s.first.size() / kBytesPerSecond * 1e6)));
      if (!watched_seen && s.first.find("[99,") != std::string::npos) {
        watched_at = std::chrono::steady_clock::now();
        watched_seen = true;
      }
      if (s.first.find("[7,{\"index\"") != std::string::npos && s.first.find("\"end\":true") != std::string::npos)
        proxy_ended = true;
      taken += s.first.size();
      // Reports the script as taken, and only after the flags and the count are set: a callback
      // that follows from it can rely on proxy_ended.
      s.second();
    }
  }};
  // Only queues the script and returns; the runner calls `done` later, at its own pace.
  std::shared_ptr<shell::Page> page = std::make_shared<shell::Page>([this](std::string script, std::function<void()> done) {
    std::lock_guard lock(m);
    scripts.emplace_back(std::move(script), std::move(done));
    cv.notify_all();
  });
  ~PacedPage() {
    {
      // Set under the lock, or the runner could check the condition, miss the wakeup and sleep on,
      // and join() would never return.
      std::lock_guard lock(m);
      quit = true;
    }
    cv.notify_all();
    runner.join();
  }
};

// A large answer goes no faster than the page takes it: the back end holds
// a few MiB of it at a time, another channel's record is not queued behind
// it, and the call answers once the last record is with the page.
TEST(ProxyBackPressure, ALargeAnswerWaitsForThePage) {
  // The variable sets the size in MiB, 256 if it is not set. Shifting by 20 turns that into bytes:
  // 268435456.
  const char* env = std::getenv("ZENTROVA_PROXY_ANSWER_MIB");
  const std::uint64_t answer = (env ? std::stoull(env) : 256) << 20;
  const std::string piece(std::size_t{64} << 10, 'x');
  // Shared with the server's thread, which counts it down by 64 KiB a piece. Any whole number of
  // MiB is a multiple of that, so it meets zero exactly and the answer ends. The test reads it to
  // know how far the server has got.
  auto left = std::make_shared<std::atomic<std::uint64_t>>(answer);
  HttpStub server([&](const StubRequest&) {
    StubAnswer a{200, {}, {}, 0ms, false};
    a.more = [left, &piece]() -> std::optional<std::string> {
      if (*left == 0) return std::nullopt;
      *left -= piece.size();
      return piece;
    };
    return a;
  });
  auto store = std::make_shared<MapStore>();
  store->keys = {{"anthropic_api_key", "K-ant"}};
  auto secrets = std::make_shared<secrets::SecretsState>("com.zentrova.desktop", store);
  auto ai = std::make_shared<AiState>();
  // Static because start_proxy keeps a reference to the targets, not a copy, and its request runs
  // on another thread.
  static ProxyTargets targets;
  targets.default_bases = {{"anthropic", server.base()}};

  PacedPage paced;
  shell::Channel other(paced.page, 99);
  const auto before = resident_bytes();
  // Only the sampler writes the peak, so a plain load and store are enough. It starts at the
  // resident size before the request and never falls.
  std::atomic<std::size_t> peak{before};
  std::atomic<bool> done{false}, sampling{true};
  std::atomic<bool> ended_when_done{false};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), resident_bytes());
      std::this_thread::sleep_for(10ms);
    }
  });
  ProxyCall c;
  // PacedPage looks for this id in the scripts to see the proxy's channel end.
  c.channel = 7;
  c.provider = "anthropic";
  c.path = "/v1";
  c.method = "POST";
  start_proxy(std::move(c), paced.page, ai, secrets, targets, [&] {
    // Taken at the very moment of the call: if the end of the channel had not yet reached the
    // page, this would stay false.
    ended_when_done = paced.proxy_ended.load();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  // A quarter of the way in, another channel's first record.
  ASSERT_TRUE(test::pump_main_loop_until([&] { return *left <= answer * 3 / 4; }, 120s));
  // Read before the send, so that the latency covers the whole way through the page's queue.
  const auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(other.send(Json{{"line", "first"}}));
  ASSERT_TRUE(test::pump_main_loop_until([&] { return done.load(); }, 600s));
  sampling = false;
  sampler.join();
  ASSERT_TRUE(paced.watched_seen);
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(paced.watched_at - sent_at);
  const auto grown_mib = (static_cast<double>(peak.load()) - static_cast<double>(before)) / (1 << 20);
  std::printf("answer %llu MiB: resident %.0f MiB before, peak +%.0f MiB; other channel's first record after %lld ms\n",
              static_cast<unsigned long long>(answer >> 20), before / 1048576.0, grown_mib,
              static_cast<long long>(latency.count()));
  // Far below the 256 MiB of the default answer, which would pile up here if the transfer did not
  // wait for the page.
  EXPECT_LT(grown_mib, 64);
  EXPECT_LT(latency, 1000ms);
  EXPECT_TRUE(ended_when_done);
  // Each 'x' is byte 120 and travels as "120,", four characters, so the page should see about four
  // times the answer. Three times leaves room and still shows that it came through as chunks.
  EXPECT_GT(paced.taken.load(), answer * 3);
}

// Requests wait on their servers on the HTTP client's own threads. With eight
// in flight (four to a server that never answers, four streaming slowly) the
// runtime's blocking pool still serves what the window needs: the secret
// commands, a save, and the jobs that serve the page's assets. Closing the
// page ends all eight.
TEST(ProxyThreads, SlowRequestsLeaveTheBlockingPoolFree) {
  SilentHttpStub silent;
  // 600 pieces at 50 ms take about 30 seconds, so these four are still streaming while the
  // commands below run.
  HttpStub slow([](const StubRequest&) { return StubAnswer{200, {}, std::vector<std::string>(600, "t"), 50ms, false}; });
  auto store = std::make_shared<MapStore>();
  store->keys = {{"anthropic_api_key", "K-ant"}, {"openai_api_key", "K-oai"}};
  auto secrets = std::make_shared<secrets::SecretsState>("com.zentrova.desktop", store);
  auto ai = std::make_shared<AiState>();
  static ProxyTargets targets;
  targets.default_bases = {{"anthropic", silent.base()}, {"openai", slow.base()}};

  auto page = std::make_shared<shell::Page>(nullptr);
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    ProxyCall c;
    // Odd calls go to the slow server and even ones to the silent one, four each.
    c.provider = i % 2 ? "openai" : "anthropic";
    c.path = "/v1";
    c.method = "POST";
    start_proxy(std::move(c), page, ai, secrets, targets, [&ended] {
      ++ended;
      g_main_context_wakeup(nullptr);
    });
  }
  // All eight must have reached their servers first, or the commands might run before the threads
  // are really occupied.
  ASSERT_TRUE(silent.wait_taken(4));
  ASSERT_TRUE(test::wait_until([&] { return slow.requests().size() == 4; }));

  kit::TestHost host;
  host.states.manage(secrets);
  host.states.manage(std::make_shared<files::SaveStreamState>());
  auto dialogs = std::make_shared<shell::ScriptedFileDialogs>();
  host.dialogs = dialogs;
  auto rows = secrets::secrets_rows();
  for (auto& r : files::files_rows()) rows.push_back(std::move(r));
  kit::CommandTable table(std::move(rows));
  // A writable array, since mkdtemp replaces the X's in place.
  char folder[] = "/tmp/proxy-pool-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));

  // Answers pumped on this thread, the main loop a dialog goes through.
  auto answered = [&](const std::string& name, Json args) {
    std::optional<int> status;
    bool given_up = false;
    kit::CommandRequest r;
    r.name = name;
    r.payload = std::move(args);
    // The responder may be called on another thread. It hands the status to the main loop, so that
    // `status` is touched on this thread only.
    r.responder = shell::Responder([&status](int s, std::string, std::string) {
      shell::run_on_main([&status, s] { status = s; });
    });
    EXPECT_TRUE(kit::dispatch_command(table, host, std::move(r)));
    // Without the timer a command that never answers would leave the blocking loop below waiting
    // for good.
    guint timer = g_timeout_add_seconds(
        test::kHangLimit.count(), [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &given_up);
    while (!status && !given_up) g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired has already removed itself by returning G_SOURCE_REMOVE, so it is
    // removed here only if it has not.
    if (!given_up) g_source_remove(timer);
    EXPECT_EQ(status, 200) << name;
  };
  // Queued before save_file runs, as the scripted dialog has to have the path ready when it is
  // asked.
  dialogs->push_answer(std::string(folder) + "/saved.bin");
  const std::pair<const char*, Json> calls[] = {
      {"secret_get", Json{{"key", "anthropic_api_key"}}},
      {"secret_set", Json{{"key", "openai_api_key"}, {"value", "K2"}}},
      {"save_file", Json{{"fileName", "saved.bin"}, {"data", {1, 2, 3}}}},
  };
  // How fast they answer is measured in bench/ai; here only that they do.
  for (const auto& [name, args] : calls) answered(name, args);
  EXPECT_TRUE(std::filesystem::exists(std::string(folder) + "/saved.bin"));
  // The page's assets are decompressed by jobs on the same pool.
  std::atomic<bool> ran{false};
  shell::Runtime::get().spawn_blocking([&ran] { ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return ran.load(); }));
  // None of the eight has ended, so the commands and the job were served while all of them were in
  // flight.
  EXPECT_EQ(ended.load(), 0);

  // The silent server would hold its four for the stall limit (minutes).
  page->close();
  // `done` is called for a request ended by a closed page too. The callbacks refer to `ended` on
  // this stack, so all eight have to be in before the test returns.
  EXPECT_TRUE(test::wait_until([&] { return ended.load() == 8; }));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zentrova::commands::ai
