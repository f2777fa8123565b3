// The shared HTTP client against the stand-in server on 127.0.0.1: heads and
// chunks as they arrive, redirects under the allow rule, the two failure
// stages, and stopping a transfer.
#include "base/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "http_stub.h"
#include "hang_limit.h"

namespace zentrova::base {
namespace {

using namespace std::chrono_literals;
using test::HttpStub;
using test::StubAnswer;
using test::StubRequest;

// The handlers capture `this`, so a Seen has to stay where it is, and alive, until http_perform
// has returned.
struct Seen {
  std::optional<HttpHead> head;
  std::vector<std::string> chunks;
  // Does nothing unless a test sets it, so on_chunk can call it unchecked. It runs after the chunk
  // is stored.
  std::function<void()> delivered = [] {};
  HttpHandlers handlers() {
    HttpHandlers h;
    h.on_head = [this](const HttpHead& got) { head = got; };
    h.on_chunk = [this](std::string_view c) {
      chunks.emplace_back(c);
      delivered();
      return true;
    };
    return h;
  }
};

// Any target not named here, "/hello" among them, gets a 200 with the body "hello"; that is where
// the hop from "/moved" ends.
StubAnswer route(const StubRequest& r) {
  if (r.target == "/slow") return {200, {{"X-Kind", "slow"}}, {"one", "two", "three"}, 150ms, false};
  if (r.target == "/cut") return {200, {}, {"partial"}, 0ms, true, true};
  if (r.target == "/moved") return {302, {{"Location", "/hello"}}, {}};
  if (r.target == "/echo") return {201, {}, {r.method + ":" + r.body}};
  if (r.target == "/long") return {200, {}, std::vector<std::string>(200, std::string(1000, 'x')), 20ms, false};
  return {200, {}, {"hello"}};
}

TEST(HttpClient, ChunksArriveAsTheServerSendsThem) {
  // Each chunk after the first is made only once the client has handed on the
  // one before: a client that held the body back until its end would never be
  // given the rest, and the stub's wait would run into the hang limit.
  std::mutex m;
  // Declared ahead of the stub and so destroyed after it, because the stub's answers hold
  // references to all of these.
  std::condition_variable handed_on;
  // `made` starts at 1 because "one" is already in the answer; `m` guards both counts.
  std::size_t delivered = 0, made = 1;
  HttpStub stub([&](const StubRequest& r) {
    if (r.target != "/slow") return route(r);
    StubAnswer a{200, {{"X-Kind", "slow"}}, {"one"}, 0ms, false};
    a.more = [&]() -> std::optional<std::string> {
      static const char* const rest[] = {"two", "three"};
      std::unique_lock lock(m);
      if (made == 3) return std::nullopt;
      // The counts must be equal: a chunk handed on in two pieces would put `delivered` past
      // `made`. A wait that runs out gives no more chunks, and the comparison of the chunk list
      // then fails.
      if (!handed_on.wait_for(lock, test::kHangLimit, [&] { return delivered == made; })) return std::nullopt;
      // With `made` at 1 this gives rest[0], "two", and leaves 2; the next call gives "three" and
      // leaves 3, at which the call after that ends the body.
      return rest[made++ - 1];
    };
    return a;
  });
  Seen seen;
  seen.delivered = [&] {
    // Counting under the lock keeps the stub's wait from missing the change between its test of
    // the counts and its sleep.
    std::lock_guard lock(m);
    ++delivered;
    handed_on.notify_all();
  };
  HttpRequest req{"POST", stub.base() + "/slow", {{"X-Caller", "a"}, {"Content-Type", "text/plain"}}, "payload"};
  ASSERT_TRUE(http_perform(req, {}, seen.handlers()).has_value());
  ASSERT_TRUE(seen.head);
  EXPECT_EQ(seen.head->status, 200);
  EXPECT_EQ(seen.head->reason, "Stub");
  // A count of the exact pair, so further headers and their order do not matter.
  EXPECT_TRUE(std::ranges::count(seen.head->headers, std::pair<std::string, std::string>{"X-Kind", "slow"}));
  EXPECT_EQ(seen.chunks, (std::vector<std::string>{"one", "two", "three"}));
  auto got = stub.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, "payload");
  EXPECT_TRUE(std::ranges::count(got.headers, std::pair<std::string, std::string>{"X-Caller", "a"}));
  // Expect would ask the server for an interim answer before the body is sent.
  EXPECT_FALSE(got.has_header("Expect"));
}

TEST(HttpClient, RedirectsAndFailuresByStage) {
  HttpStub stub(route);
  struct Case {
    const char* what;
    std::string url;
    HttpOptions options;
    std::optional<long> status;  // of the head handed over, none when no head came
    std::optional<HttpFailure::Stage> failure;
  };
  HttpOptions follow;
  follow.max_redirects = 1;
  // Without fail_past_redirect_limit the unfollowed 302 is itself the result, as the first case
  // shows; with it the same answer is a failure.
  HttpOptions strict = follow;
  strict.max_redirects = 0;
  strict.fail_past_redirect_limit = true;
  HttpOptions refuse_hops;
  refuse_hops.max_redirects = 1;
  // Turns down only the target of the hop: the first URL ends in "/moved" and passes the rule.
  refuse_hops.allow = [](std::string_view url) { return !url.ends_with("/hello"); };
  // Where a hop is refused no head is expected, so the 302 that led to it must not be handed over
  // either. Only the cut body has both a head and a failure.
  const Case cases[] = {
      {"no redirect followed by default", stub.base() + "/moved", {}, 302, std::nullopt},
      {"one hop followed", stub.base() + "/moved", follow, 200, std::nullopt},
      {"a hop past the limit fails", stub.base() + "/moved", strict, std::nullopt, HttpFailure::Stage::before_head},
      {"a hop outside the rule", stub.base() + "/moved", refuse_hops, std::nullopt, HttpFailure::Stage::before_head},
      {"not http", "ftp://127.0.0.1/x", {}, std::nullopt, HttpFailure::Stage::before_head},
      {"nobody listening", "http://127.0.0.1:1/", {}, std::nullopt, HttpFailure::Stage::before_head},
      {"body cut short", stub.base() + "/cut", {}, 200, HttpFailure::Stage::after_head},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto r = http_perform({"GET", c.url, {}, {}}, c.options, seen.handlers());
    // Both sides are optionals: two empty ones are equal, and an empty one differs from every
    // status.
    EXPECT_EQ(seen.head ? std::optional(seen.head->status) : std::nullopt, c.status) << c.what;
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().stage), c.failure) << c.what;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << c.what;
    }
    // Without a head there must be no body. The cut body has a head and is left out here; its
    // chunk is checked below.
    if (!r && !c.status) {
      EXPECT_TRUE(seen.chunks.empty()) << c.what;
    }
  }
  Seen cut;
  (void)http_perform({"GET", stub.base() + "/cut", {}, {}}, {}, cut.handlers());
  EXPECT_EQ(cut.chunks, std::vector<std::string>{"partial"});
}

// As a browser follows redirects: credentials stay with their origin (the
// other stub's port is another origin), 303 makes a GET without body, 307
// keeps both.
TEST(HttpClient, RedirectsKeepCredentialsToTheirOriginAndSeeOtherDropsTheBody) {
  // Answers with what arrived, as "PUT xyz | X-Token": method, body, then header names in the
  // order received, less those that are not under test.
  auto echo = [](const StubRequest& r) {
    std::string seen = r.method + " " + r.body + " |";
    for (const auto& [name, value] : r.headers)
      if (name != "Host" && name != "Accept" && name != "Content-Length" && name != "Content-Type") seen += " " + name;
    return StubAnswer{200, {}, {seen}};
  };
  // Made before `stub`, whose "/other" answer needs this one's base URL for an absolute Location.
  HttpStub other(echo);
  HttpStub stub([&](const StubRequest& r) {
    if (r.target == "/same") return StubAnswer{307, {{"Location", "/echo"}}, {}};
    if (r.target == "/other") return StubAnswer{307, {{"Location", other.base() + "/echo"}}, {}};
    if (r.target == "/see-other") return StubAnswer{303, {{"Location", "/echo"}}, {}};
    return echo(r);
  });
  // "cookie" is in lower case on purpose of the check: it must be dropped at another origin
  // whatever its spelling. X-Token is no credential by this rule and goes along everywhere.
  const HttpHeaders sent = {
      {"Authorization", "Bearer a"}, {"cookie", "c=1"}, {"Proxy-Authorization", "Basic b"}, {"X-Token", "t"}};
  HttpOptions follow;
  follow.max_redirects = 1;
  // The two spaces after GET enclose the empty body.
  const std::pair<std::string, std::string> cases[] = {
      {"/same", "PUT xyz | Authorization cookie Proxy-Authorization X-Token"},
      {"/other", "PUT xyz | X-Token"},
      {"/see-other", "GET  | Authorization cookie Proxy-Authorization X-Token"},
  };
  for (const auto& [path, expected] : cases) {
    Seen seen;
    ASSERT_TRUE(http_perform({"PUT", stub.base() + path, sent, "xyz"}, follow, seen.handlers()).has_value()) << path;
    EXPECT_EQ(seen.chunks, std::vector<std::string>{expected}) << path;
  }
}

TEST(HttpClient, TheCancelFlagStopsTheTransferAndClosesTheConnection) {
  HttpStub stub(route);
  std::atomic<bool> cancel = false;
  HttpOptions options;
  options.cancel = &cancel;
  int chunks = 0;
  HttpHandlers h;
  h.on_chunk = [&](std::string_view) {
    // The flag is set from another thread while the handler goes on returning true, so only the
    // flag can end the transfer. The test for exactly 2 starts one thread.
    if (++chunks == 2) std::thread([&] { cancel = true; }).detach();
    return true;
  };
  auto r = http_perform({"GET", stub.base() + "/long", {}, {}}, options, h);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(r.error().message, kHttpCancelled);
  // "/long" has 200 chunks, so fewer means the transfer stopped midway.
  EXPECT_LT(chunks, 200);
  // The stub may notice the closed connection only after http_perform has returned, hence a
  // bounded wait.
  EXPECT_TRUE(stub.wait_dropped(test::kHangLimit));
}

TEST(HttpClient, AChunkHandlerThatDeclinesEndsTheRequestQuietly) {
  HttpStub stub(route);
  int chunks = 0;
  HttpHandlers h;
  // True for chunks 1 and 2, false for the third; a count of exactly 3 shows that no call follows
  // the refusal.
  h.on_chunk = [&](std::string_view) { return ++chunks < 3; };
  // Declining counts as success, unlike the cancel flag, which gives an error.
  EXPECT_TRUE(http_perform({"GET", stub.base() + "/long", {}, {}}, {}, h).has_value());
  EXPECT_EQ(chunks, 3);
}

// A head refused by the handler ends the request before its body.
TEST(HttpClient, AHeadHandlerThatDeclinesGetsNoBody) {
  HttpStub stub(route);
  int chunks = 0;
  std::optional<long> status;
  HttpHandlers h;
  // Always true, so only accept_head can end this request.
  h.on_chunk = [&](std::string_view) { return ++chunks > 0; };
  h.accept_head = [&](const HttpHead& head) {
    status = head.status;
    return false;
  };
  EXPECT_TRUE(http_perform({"GET", stub.base() + "/slow", {}, {}}, {}, h).has_value());
  // An optional still empty is unequal to 200, so this also shows that accept_head was called.
  EXPECT_EQ(status, 200);
  EXPECT_EQ(chunks, 0);
}

}  // namespace
}  // namespace zentrova::base
