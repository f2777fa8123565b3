#include "columnar/fetch.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <random>

#include "http_stub.h"

namespace zentrova::columnar {
namespace {

using test::HttpStub;
using test::StubAnswer;
using test::StubRequest;
using Kind = FetchOutcome::Kind;

base::HttpOptions client() {
  base::HttpOptions o;
  o.max_redirects = 10;
  o.connect_timeout = std::chrono::seconds(30);
  o.stall_limit = std::chrono::seconds(60);
  return o;
}

struct Progress {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  FetchProgress fn() {
    return [this](std::uint64_t f, std::optional<std::uint64_t> t) { calls.emplace_back(f, t); };
  }
};

TEST(FetchColumn, KeepsTheBodyTheEntityTagAndReportsEachChunk) {
  HttpStub stub([](const StubRequest& r) {
    StubAnswer a{200, {{"ETag", "W/\"abc\""}}, {"abc", "defg"}};
    a.content_length = r.target == "/sized";
    return a;
  });
  for (std::string path : {"/sized", "/chunked"}) {
    Progress p;
    auto r = fetch_column(client(), stub.base() + path, "title", std::nullopt, p.fn());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->kind, Kind::Fetched);
    EXPECT_EQ(r->bytes.view(), "abcdefg");
    EXPECT_EQ(r->etag, "W/\"abc\"");
    ASSERT_FALSE(p.calls.empty());
    EXPECT_EQ(p.calls.back().first, 7u);
    for (const auto& [fetched, total] : p.calls)
      EXPECT_EQ(total, path == "/sized" ? std::optional<std::uint64_t>(7) : std::nullopt) << path;
  }
  for (const auto& req : stub.requests()) EXPECT_FALSE(req.has_header("If-None-Match"));
}

TEST(FetchColumn, SendsTheStoredTagAsItIsAndDropsOneThatIsNotVisibleText) {
  HttpStub stub([](const StubRequest& r) {
    if (r.has_header("If-None-Match")) return StubAnswer{304, {}, {"ignored"}};
    return StubAnswer{200, {{"ETag", "\"caf\xc3\xa9\""}}, {"x"}};
  });
  auto r = fetch_column(client(), stub.base() + "/c", "a", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->etag, std::nullopt);
  r = fetch_column(client(), stub.base() + "/c", "a", "W/\"abc\"");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::NotModified);
  EXPECT_TRUE(r->bytes.empty());
  auto sent = stub.requests().back().headers;
  auto it = std::ranges::find_if(sent, [](const auto& h) { return h.first == "If-None-Match"; });
  ASSERT_NE(it, sent.end());
  EXPECT_EQ(it->second, "W/\"abc\"");
  // A tag that would break the request's head is never sent.
  EXPECT_EQ(fetch_column(client(), stub.base() + "/c", "a", "\"x\"\r\nX-Evil: 1").error().status, 0);
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST(FetchColumn, SortsTheStatusIntoOutcomesAndErrors) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/moved") return StubAnswer{302, {{"Location", "/final"}}, {}};
    if (r.target == "/final") return StubAnswer{200, {}, {"moved here"}};
    if (r.target == "/loop") return StubAnswer{302, {{"Location", "/loop"}}, {}};
    if (r.target == "/ftp") return StubAnswer{302, {{"Location", "ftp://127.0.0.1/x"}}, {}};
    return StubAnswer{std::stoi(r.target.substr(1)), {}, {"body"}};
  });
  const struct {
    const char* path;
    std::optional<Kind> kind;
    std::uint16_t status;
  } cases[] = {
      {"/400", Kind::Expired, 0}, {"/403", Kind::Expired, 0}, {"/404", Kind::NotFound, 0},
      {"/401", std::nullopt, 401}, {"/500", std::nullopt, 500}, {"/201", std::nullopt, 201},
      {"/206", std::nullopt, 206}, {"/301", std::nullopt, 301},
  };
  for (const auto& c : cases) {
    auto r = fetch_column(client(), stub.base() + c.path, "A", std::nullopt);
    if (c.kind) {
      ASSERT_TRUE(r) << c.path << " " << r.error().display();
      EXPECT_EQ(r->kind, *c.kind) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), ColumnarFetchError::http(c.status, "unexpected status for A")) << c.path;
    }
  }
  auto moved = fetch_column(client(), stub.base() + "/moved", "A", std::nullopt);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->bytes.view(), "moved here");
  for (const char* path : {"/loop", "/ftp"}) {
    auto r = fetch_column(client(), stub.base() + path, "A", std::nullopt);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ColumnarFetchError::Kind::Http) << path;
    EXPECT_EQ(r.error().status, 0) << path;
  }
  EXPECT_EQ(fetch_column(client(), "not a url", "A", std::nullopt).error().status, 0);
}

TEST(FetchColumn, TellsOfflineFromABrokenTransfer) {
  std::string closed;
  {
    HttpStub gone([](const StubRequest&) { return StubAnswer{}; });
    closed = gone.base();
  }
  EXPECT_EQ(fetch_column(client(), closed + "/x", "title", std::nullopt).error(),
            ColumnarFetchError::offline("title"));

  HttpStub stub([](const StubRequest& r) {
    StubAnswer a{200, {}, {"0123456789"}};
    if (r.target == "/cut") a.cut_short = true;
    if (r.target == "/huge") a.announced_length = 1'000'000'000'000ull;
    if (r.target == "/stall") {
      a.chunks = {"", "never in time"};  // curl averages its speed over seconds: no byte at all
      a.pause = std::chrono::seconds(10);
    }
    return a;
  });
  for (const char* path : {"/cut", "/huge"}) {
    auto r = fetch_column(client(), stub.base() + path, "title", std::nullopt);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ColumnarFetchError::Kind::Http) << path;
    EXPECT_EQ(r.error().status, 0) << path;
    EXPECT_FALSE(r.error().message.empty()) << path;
  }
  // A server that stops sending mid-body is as good as gone.
  auto quick = client();
  quick.stall_limit = std::chrono::seconds(1);
  EXPECT_EQ(fetch_column(quick, stub.base() + "/stall", "title", std::nullopt).error(),
            ColumnarFetchError::offline("title"));
}

TEST(ColumnBytes, GrowsWithoutLosingWhatItHoldsAndMovesWhole) {
  ColumnBytes b;
  EXPECT_TRUE(b.empty());
  std::string expected;
  ASSERT_TRUE(b.reserve(10));
  for (int i = 0; i < 300; ++i) {
    std::string piece(1 + i * 97, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(b.append(piece));
    expected += piece;
  }
  EXPECT_EQ(b.view(), expected);
  ColumnBytes moved(std::move(b));
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(moved.size(), expected.size());
  b = std::move(moved);
  EXPECT_EQ(b.view(), expected);
  EXPECT_EQ(ColumnBytes("abc").view(), "abc");
}

std::string compressed(std::string_view text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                     text.size()),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(ZlibStream, IsValidOnlyWhenWholeWithItsChecks) {
  std::mt19937 rng(7);
  std::string noisy(300000, '\0');
  for (auto& c : noisy) c = static_cast<char>('a' + rng() % 26);
  for (const std::string& text : {std::string(), std::string("index\n1\n2"), noisy}) {
    auto z = compressed(text);
    EXPECT_TRUE(zlib_stream_is_valid(z)) << text.size();
    EXPECT_TRUE(zlib_stream_is_valid(z + "trailing bytes")) << text.size();
    EXPECT_FALSE(zlib_stream_is_valid(z.substr(0, z.size() - 1))) << text.size();
    auto adler = z;
    adler.back() = static_cast<char>(adler.back() ^ 0x01);
    EXPECT_FALSE(zlib_stream_is_valid(adler)) << text.size();
    auto header = z;
    header[1] = static_cast<char>(header[1] ^ 0x01);  // the check bits no longer divide by 31
    EXPECT_FALSE(zlib_stream_is_valid(header)) << text.size();
    EXPECT_FALSE(zlib_stream_is_valid(z.substr(2))) << "raw deflate " << text.size();
  }
  EXPECT_FALSE(zlib_stream_is_valid(""));
  EXPECT_FALSE(zlib_stream_is_valid("not compressed at all"));
}

}  // namespace
}  // namespace zentrova::columnar
