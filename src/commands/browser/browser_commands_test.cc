/*
 * Checks fetches, download hand-over and the command rows against real sockets and files on this
 * machine. BrowserFetch runs an HTTP stub on loopback and replaces the address rule and the
 * resolver in FetchLimits, since the default rule refuses loopback. BrowserDownload lays out one
 * session's download folder under a temporary directory. Untouched is a listener that shows
 * whether a refused fetch connected all the same. The last test calls commands by name through the
 * table and looks at the status and JSON body.
 */
#include "commands/browser/browser_commands.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/http_client.h"
#include "commands/browser/browser_rows.h"
#include "commands/kit/test_host.h"
#include "http_stub.h"
#include "test_support.h"

namespace zentrova::commands::browser {
namespace {

namespace fs = std::filesystem;
using test::StubAnswer;
using test::StubRequest;

// Full pieces of 1 MiB, then whatever remains. kByteCap is 50 such pieces, so kByteCap + 1 ends in
// a chunk of a single byte. Without a length, only the running count can notice the excess.
StubAnswer body_of(std::size_t size, bool with_length) {
  StubAnswer a;
  // Several chunks, so that the cap is met between two of them.
  const std::size_t piece = 1 << 20;
  for (std::size_t sent = 0; sent < size; sent += piece) a.chunks.push_back(std::string(std::min(piece, size - sent), 'x'));
  a.content_length = with_length;
  return a;
}

class BrowserFetch : public ::testing::Test {
 protected:
  test::HttpStub stub{[](const StubRequest& r) -> StubAnswer {
    const std::string& t = r.target;
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once.
    if (t == "/ok") return {200, {}, {std::string("\x00\x01\xff", 3), "ab"}};
    // "Whatever" differs from the usual "Not Found", so the error shows which of the two was used.
    if (t == "/missing") return {404, {}, {"gone"}, {}, true, false, "Whatever"};
    if (t == "/odd") return {599, {}, {}};
    if (t == "/cap") return body_of(kByteCap, true);
    if (t == "/cap-chunked") return body_of(kByteCap, false);
    if (t == "/over") return body_of(kByteCap + 1, true);
    if (t == "/over-chunked") return body_of(kByteCap + 1, false);
    if (t == "/to-file") return {302, {{"Location", "file:///etc/passwd"}}, {}};
    // What follows "/to?" becomes the Location, so a test picks the redirect's target in the
    // address it asks for.
    if (t.starts_with("/to?")) return {302, {{"Location", t.substr(4)}}, {}};
    if (t.starts_with("/r/")) {
      // Counts down one redirect at a time: "/r/2" leads to "/r/1", then to "/r/0", which answers
      // "end". So "/r/n" takes n redirects.
      int left = std::stoi(t.substr(3));
      if (left == 0) return {200, {}, {"end"}};
      return {302, {{"Location", "/r/" + std::to_string(left - 1)}}, {}};
    }
    return {500, {}, {}};
  }};
  std::string url(std::string_view path) { return stub.base() + std::string(path); }
  // The test's own server on 127.0.0.1 counts as public; "public.test" names
  // it, "inside.test" names 127.0.0.2, which stays refused.
  FetchLimits limits = [] {
    FetchLimits l;
    l.address_allowed = [](std::string_view ip) { return ip == "127.0.0.1"; };
    l.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
      if (host == "public.test") return std::vector<std::string>{"127.0.0.1"};
      if (host == "inside.test") return std::vector<std::string>{"127.0.0.2"};
      // Other names fail here, so a fetch with these limits asks no real name server.
      return std::unexpected("could not resolve " + host);
    };
    return l;
  }();
};

// A listener on another loopback address that must never see a connection.
class Untouched {
 public:
  Untouched() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing ever accepts: the system completes connections into the queue by itself, which is
    // enough for reached() to see them.
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Untouched() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection is waiting: a fetch is synchronous, so one that was
  // made is queued by the time it returns.
  bool reached() const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of zero asks without waiting. On a listening socket, POLLIN means a connection is
    // ready to be accepted.
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(BrowserFetch, OnlyHttpAndHttpsInAnyCaseAfterBlanks) {
  auto ok = browser_fetch_bytes("  " + url("/ok"), limits);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<std::uint8_t>{0, 1, 255, 'a', 'b'}));
  auto upper = stub.base();
  upper.replace(0, 4, "HTTP");
  EXPECT_TRUE(browser_fetch_bytes(" \t" + upper + "/ok", limits));
  for (std::string bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "FILE:///etc/passwd", "", "httpx://a", "/ok"})
    EXPECT_EQ(browser_fetch_bytes(bad, limits).error(), "only http and https urls are allowed") << bad;
}

TEST_F(BrowserFetch, StatusOutsideTwoHundredsNamesOurReason) {
  EXPECT_EQ(browser_fetch_bytes(url("/missing"), limits).error(), "fetch failed: 404 Not Found");
  EXPECT_EQ(browser_fetch_bytes(url("/odd"), limits).error(), "fetch failed: 599 <unknown status code>");
}

// "/over" is refused on its announced length, "/over-chunked" by the running total as the body
// arrives. Both must give the same text.
TEST_F(BrowserFetch, CapIsExactWithAndWithoutALength) {
  for (auto path : {"/cap", "/cap-chunked"}) {
    auto got = browser_fetch_bytes(url(path), limits);
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_EQ(got->size(), kByteCap) << path;
  }
  for (auto path : {"/over", "/over-chunked"})
    EXPECT_EQ(browser_fetch_bytes(url(path), limits).error(), "response exceeds size cap") << path;
}

// Ten hops are followed; the eleventh fails; no hop leaves http and https.
TEST_F(BrowserFetch, RedirectsAreLimitedInNumberAndScheme) {
  auto ten = browser_fetch_bytes(url("/r/10"), limits);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(std::string(ten->begin(), ten->end()), "end");
  EXPECT_EQ(browser_fetch_bytes(url("/r/11"), limits).error(), base::http_too_many_redirects(10));
  // The error is the client's own, since our scheme check sees only the first address and not the
  // redirect's target.
  EXPECT_EQ(browser_fetch_bytes(url("/to-file"), limits).error(), base::http_not_allowed("file:///etc/passwd"));
}

// Inner addresses are refused before anything is sent, whether named, written
// out, or reached by a redirect from an address that is allowed.
TEST_F(BrowserFetch, InnerAddressesAreRefusedBeforeAnyRequest) {
  Untouched inside;
  auto port = std::to_string(inside.port());
  auto named = url("/ok");
  // The system knows no "public.test", so success shows that the connection used the address from
  // limits.resolve.
  named.replace(named.find("127.0.0.1"), 9, "public.test");
  auto pinned = browser_fetch_bytes(named, limits);
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(pinned->size(), 5u);
  // Two targets are asked for directly, and two are reached by a redirect from the stub, whose own
  // address is allowed.
  for (const auto& target : {"http://inside.test:" + port + "/", "http://127.0.0.2:" + port + "/",
                             url("/to?http://127.0.0.2:" + port + "/x"), url("/to?http://inside.test:" + port + "/x")}) {
    auto got = browser_fetch_bytes(target, limits);
    ASSERT_FALSE(got) << target;
    EXPECT_EQ(got.error(), kNotPublic) << target;
  }
  // The error text alone would not prove that no connection was made before the refusal.
  EXPECT_FALSE(inside.reached());
  // With the shipped rule the test's own loopback server is no exception.
  EXPECT_EQ(browser_fetch_bytes(url("/ok")).error(), kNotPublic);
}

TEST_F(BrowserFetch, ConnectionFailureIsTheClientsText) {
  // The address passes the rule, so the failure comes from connecting. Only the address is looked
  // for, not the client's full wording.
  auto got = browser_fetch_bytes("http://127.0.0.1:1/", limits);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("127.0.0.1"), std::string::npos) << got.error();
}

class BrowserDownload : public ::testing::Test {
 protected:
  // Declared first because state and downloads are both built from its path.
  test::TempDataDir dir;
  BrowserState state{dir.path()};
  fs::path downloads = dir.path() / "s1" / "downloads";
  void SetUp() override { fs::create_directories(downloads); }
};

TEST_F(BrowserDownload, ReadAnswersTheBytesAndRemovesTheFile) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read. The NUL in the middle shows that the content is not cut short as text.
  std::ofstream(downloads / "g-1", std::ios::binary) << std::string("a\0b", 3);
  auto got = browser_read_download(state, "s1", "g-1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::string("a\0b", 3));
  EXPECT_FALSE(fs::exists(downloads / "g-1"));
  EXPECT_EQ(browser_read_download(state, "s1", "g-1").error(),
            "could not read download g-1: No such file or directory");
}

TEST_F(BrowserDownload, OverTheCapIsRefusedAndRemoved) {
  {
    // Seeking to the last byte and writing only that one gives a size of 60 MiB without writing 60
    // MiB. The block closes the file before the read.
    std::ofstream f(downloads / "big", std::ios::binary);
    f.seekp(static_cast<std::streamoff>(60u << 20) - 1);
    f.put('x');
  }
  EXPECT_EQ(browser_read_download(state, "s1", "big").error(), "download exceeds size cap");
  EXPECT_FALSE(fs::exists(downloads / "big"));
}

// Refused before any path is formed: nothing outside the folder is touched.
TEST_F(BrowserDownload, SegmentsAreCheckedFirst) {
  // Placed just above the downloads folder, where a guid of ".." would lead.
  std::ofstream(dir.path() / "s1" / "secret") << "x";
  // The last field is the segment the error must name: the session in the third and fifth cases,
  // the guid in the others.
  struct Case {
    std::string session, guid, bad;
  } cases[] = {{"s1", "..", ".."}, {"s1", "a/b", "a/b"}, {"..", "x", ".."}, {"s1", "", ""}, {"s 1", "x", "s 1"}};
  for (const auto& c : cases)
    EXPECT_EQ(browser_read_download(state, c.session, c.guid).error(), "io: invalid path segment: " + c.bad);
  EXPECT_TRUE(fs::exists(dir.path() / "s1" / "secret"));
}

TEST(BrowserRows, AnswerShapesThroughTheTable) {
  test::TempDataDir dir;
  kit::TestHost host;
  auto state = std::make_shared<BrowserState>(dir.path() / "chrome");
  host.states.manage(state);
  kit::CommandTable table(browser_rows());

  // Only the empty test folder is searched, so a browser installed on this machine does not change
  // the answer.
  state->settings.search_dirs = {dir.path()};
  EXPECT_EQ(host.call(table, "browser_detect", kit::Json::object()).body,
            (kit::Json{{"found", false}, {"kind", nullptr}, {"path", nullptr}}));
  // A plain file with a known name is enough, as the search asks only for a regular file.
  // "chromium" is listed under the kind "chrome".
  std::ofstream(dir.path() / "chromium") << "#!/bin/sh\n";
  EXPECT_EQ(host.call(table, "browser_detect", kit::Json::object()).body,
            (kit::Json{{"found", true}, {"kind", "chrome"}, {"path", (dir.path() / "chromium").string()}}));

  auto send = host.call(table, "browser_cdp_send", {{"sessionId", "nope"}, {"data", "{}"}});
  EXPECT_EQ(send.status, 400);
  EXPECT_EQ(send.body, "no-session");
  // Closing a session that does not exist succeeds with null, unlike sending to one.
  auto close = host.call(table, "browser_close", {{"sessionId", "nope"}});
  EXPECT_EQ(close.status, 200);
  EXPECT_TRUE(close.body.is_null());

  auto bad = host.call(table, "browser_read_download", {{"sessionId", "x"}, {"guid", ".."}});
  EXPECT_EQ(bad.body, "io: invalid path segment: ..");

  // The shipped rule: the test's loopback server is refused.
  test::HttpStub stub([](const StubRequest&) { return StubAnswer{200, {}, {std::string("\x00\x7f\xff", 3)}}; });
  auto fetched = host.call(table, "browser_fetch_bytes", {{"url", stub.base() + "/"}});
  EXPECT_EQ(fetched.status, 400);
  EXPECT_EQ(fetched.body, kNotPublic);
  // The fetch above is refused and yields no body, so the writer is called directly, with the
  // smallest and largest byte and with none.
  EXPECT_EQ(byte_array_json({0, 127, 255}), "[0,127,255]");
  EXPECT_EQ(host.call(table, "browser_fetch_bytes", {{"url", "ftp://x"}}).body, "only http and https urls are allowed");
  EXPECT_EQ(byte_array_json({}), "[]");
}

}  // namespace
}  // namespace zentrova::commands::browser
