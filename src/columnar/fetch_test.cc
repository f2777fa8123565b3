/*
 * Runs fetch_column against a local HTTP stub and checks ColumnBytes and the zlib check directly.
 * In most tests the stub's handler picks its answer by the request target, so one server covers
 * several cases. Bodies come from compressed(), fed with noise() where the size has to survive
 * compression. The tests keep apart three results that are easy to mix up: an outcome such as
 * NotZlib, an Offline error, and an Http error whose status is 0 because the request itself
 * failed.
 */
#include "columnar/fetch.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "http_stub.h"

namespace zentrova::columnar {
namespace {

using test::HttpStub;
using test::StubAnswer;
using test::StubRequest;
using Kind = FetchOutcome::Kind;

// The same limits that ColumnarState's constructor sets, so redirects and time-outs behave here as
// in real downloads.
base::HttpOptions client() {
  base::HttpOptions o;
  o.max_redirects = 10;
  o.connect_timeout = std::chrono::seconds(30);
  o.stall_limit = std::chrono::seconds(60);
  return o;
}

std::string compressed(std::string_view text) {
  // compressBound gives the worst case; compress then overwrites size with the real length, and
  // the resize cuts off the unused tail.
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                     text.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// The callback keeps a pointer to this object, so it has to outlive the fetch it is passed to.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  FetchProgress fn() {
    return [this](std::uint64_t f, std::optional<std::uint64_t> t) { calls.emplace_back(f, t); };
  }
};

TEST(FetchColumn, KeepsTheBodyTheEntityTagAndReportsEachChunk) {
  const std::string z = compressed("abcdefg");
  HttpStub stub([&](const StubRequest& r) {
    StubAnswer a{200, {{"ETag", "W/\"abc\""}}, {z.substr(0, 5), z.substr(5)}};
    // Only "/sized" announces its length, which covers both forms of the progress total: the
    // body's size, or nothing when no length is known.
    a.content_length = r.target == "/sized";
    return a;
  });
  for (std::string path : {"/sized", "/chunked"}) {
    Progress p;
    auto r = fetch_column(client(), stub.base() + path, "title", std::nullopt, p.fn());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->kind, Kind::Fetched);
    EXPECT_EQ(r->bytes.view(), z);
    EXPECT_EQ(r->etag, "W/\"abc\"");
    ASSERT_FALSE(p.calls.empty());
    // Only the last report is compared with the full size, so the test does not depend on how the
    // transport splits the body.
    EXPECT_EQ(p.calls.back().first, z.size());
    for (const auto& [fetched, total] : p.calls)
      EXPECT_EQ(total, path == "/sized" ? std::optional<std::uint64_t>(z.size()) : std::nullopt) << path;
  }
  for (const auto& req : stub.requests()) EXPECT_FALSE(req.has_header("If-None-Match"));
}

TEST(FetchColumn, SendsTheStoredTagAsItIsAndDropsOneThatIsNotVisibleText) {
  HttpStub stub([](const StubRequest& r) {
    // The 304 is given a body on purpose: the fetch must still end as NotModified with no bytes
    // kept.
    if (r.has_header("If-None-Match")) return StubAnswer{304, {}, {"ignored"}};
    // The two bytes of the accented letter lie above 126, so the tag is dropped while the body is
    // still accepted.
    return StubAnswer{200, {{"ETag", "\"caf\xc3\xa9\""}}, {compressed("x")}};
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
  // The count is still that of the two fetches above, which shows that the bad tag was refused
  // before a request went out.
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST(FetchColumn, SortsTheStatusIntoOutcomesAndErrors) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/moved") return StubAnswer{302, {{"Location", "/final"}}, {}};
    if (r.target == "/final") return StubAnswer{200, {}, {compressed("moved here")}};
    if (r.target == "/loop") return StubAnswer{302, {{"Location", "/loop"}}, {}};
    if (r.target == "/ftp") return StubAnswer{302, {{"Location", "ftp://127.0.0.1/x"}}, {}};
    // The target spells the status to answer with: "/404" gives 404.
    return StubAnswer{std::stoi(r.target.substr(1)), {}, {"body"}};
  });
  const struct {
    const char* path;
    std::optional<Kind> kind;
    // Compared only when kind is empty; the rows with an outcome leave it at 0.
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
  EXPECT_EQ(moved->bytes.view(), compressed("moved here"));
  // One address redirects to itself past the limit of ten, the other leads to a scheme that is not
  // allowed. Both are faults of the address, so they must come back as Http with status 0 and not
  // as Offline.
  for (const char* path : {"/loop", "/ftp"}) {
    auto r = fetch_column(client(), stub.base() + path, "A", std::nullopt);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ColumnarFetchError::Kind::Http) << path;
    EXPECT_EQ(r.error().status, 0) << path;
  }
  // An address that does not parse is refused before any connection is tried.
  EXPECT_EQ(fetch_column(client(), "not a url", "A", std::nullopt).error().status, 0);
}

TEST(FetchColumn, TellsOfflineFromABrokenTransfer) {
  std::string closed;
  {
    // The stub lives only in this block; afterwards its address has no server, so the fetch fails
    // before any head arrives and counts as Offline.
    HttpStub gone([](const StubRequest&) { return StubAnswer{}; });
    closed = gone.base();
  }
  EXPECT_EQ(fetch_column(client(), closed + "/x", "title", std::nullopt).error(),
            ColumnarFetchError::offline("title"));

  HttpStub stub([](const StubRequest& r) {
    StubAnswer a{200, {}, {compressed("0123456789")}};
    // The head has arrived when the body breaks off and nothing timed out, so this is an Http
    // error and not Offline.
    if (r.target == "/cut") a.cut_short = true;
    // The announced 10^12 bytes exceed the default limit of 2^30, so the first chunk is refused
    // whatever it holds.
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
  // One second is far below the stub's pause of ten, so the stall limit ends the transfer. A
  // time-out counts as Offline even though the head had come.
  quick.stall_limit = std::chrono::seconds(1);
  EXPECT_EQ(fetch_column(quick, stub.base() + "/stall", "title", std::nullopt).error(),
            ColumnarFetchError::offline("title"));
}

// The second number in statm is the count of resident pages, so it is multiplied by the page size.
// An unreadable file gives 0.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f && std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
  if (f) std::fclose(f);
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A fixed seed gives the same bytes on each run, and random bytes do not compress, so the
// compressed size stays close to n.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(FetchColumn, RefusesABodyThatIsNotAWholeZlibStream) {
  const std::string z = compressed(noise(100000, 3));
  HttpStub stub([&](const StubRequest& r) {
    if (r.target == "/plain") return StubAnswer{200, {}, {"index\n1\n2\n"}};
    // Without its two-byte zlib header the rest is bare deflate data, which is not accepted as a
    // column.
    if (r.target == "/raw") return StubAnswer{200, {}, {z.substr(2)}};
    if (r.target == "/bad-later") {
      auto broken = z;
      // The middle of roughly 100000 bytes lies well past the first 4096, so the first piece
      // passes the check and the damage shows only later, when bytes have already been kept.
      broken[z.size() / 2] = static_cast<char>(~broken[z.size() / 2]);
      return StubAnswer{200, {}, {broken.substr(0, 4096), broken.substr(4096)}};
    }
    // What is left decodes without an error; only the test for a complete stream at the end of the
    // fetch can refuse it.
    if (r.target == "/short") return StubAnswer{200, {}, {z.substr(0, z.size() - 10)}};
    // No chunk arrives, so the check is never fed and the stream never counts as complete.
    if (r.target == "/empty") return StubAnswer{200, {}, {}};
    return StubAnswer{200, {}, {z + "bytes after the end"}};
  });
  for (const char* path : {"/plain", "/raw", "/bad-later", "/short", "/empty"}) {
    auto r = fetch_column(client(), stub.base() + path, "title", std::nullopt);
    // A body that is not zlib is an outcome and not an error, so the result must hold a value.
    ASSERT_TRUE(r) << path << " " << r.error().display();
    EXPECT_EQ(r->kind, Kind::NotZlib) << path;
    EXPECT_TRUE(r->bytes.empty()) << path;
  }
  auto whole = fetch_column(client(), stub.base() + "/whole", "title", std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->kind, Kind::Fetched);
  EXPECT_EQ(whole->bytes.view(), z + "bytes after the end");
}

TEST(FetchColumn, RefusesAGibibyteThatIsNotZlibAfterItsFirstBytes) {
  constexpr std::uint64_t kBody = 1ull << 30;
  constexpr std::size_t kChunk = 64 * 1024;
  std::atomic<std::uint64_t> sent{0};
  HttpStub stub([&](const StubRequest&) {
    StubAnswer a{200, {}, {}};
    // Exactly the default limit, and only a larger length is refused for its size, so it has to be
    // the zlib check that stops this transfer.
    a.announced_length = kBody;
    // Makes the body piece by piece, so the test never holds a gibibyte itself, and counts what
    // the server has handed out. The counter is atomic because the test reads it while the stub
    // may still be adding to it.
    a.more = [&, piece = std::string(kChunk, 'x')]() -> std::optional<std::string> {
      if (sent >= kBody) return std::nullopt;
      sent += kChunk;
      return piece;
    };
    return a;
  });
  const auto before = resident_bytes();
  Progress p;
  auto r = fetch_column(client(), stub.base() + "/column", "title", std::nullopt, p.fn());
  const auto grown = static_cast<std::int64_t>(resident_bytes()) - static_cast<std::int64_t>(before);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->kind, Kind::NotZlib);
  EXPECT_TRUE(p.calls.empty());  // refused with the first piece, before any progress
  // Waiting for the server to see the closed connection lets the counter settle before it is
  // compared.
  EXPECT_TRUE(stub.wait_dropped(test::kHangLimit));
  std::printf("1 GiB that is not zlib: refused after the server had sent %.1f MiB; resident memory growth %.1f MiB\n",
              sent.load() / 1048576.0, grown / 1048576.0);
  // A sixteenth of the body is 64 MiB, which leaves ample room for pieces already under way in
  // buffers when the client stops.
  EXPECT_LT(sent.load(), kBody / 16);
  // The announced gibibyte must not turn into resident memory: the reserve made ahead is capped at
  // 64 MiB, and its pages are not filled.
  EXPECT_LT(grown, 64 << 20);
}

TEST(FetchColumn, RefusesAColumnLargerThanTheLimit) {
  const std::string big = compressed(noise(200000, 5));  // noise does not shrink
  const std::string small = compressed("index\n1\n");
  HttpStub stub([&](const StubRequest& r) {
    StubAnswer a{200, {}, {r.target == "/small" ? small : big.substr(0, 30000), big.substr(30000)}};
    // The list was built with the tail of the big body as its second chunk; dropping it leaves the
    // small column alone.
    if (r.target == "/small") a.chunks.pop_back();
    a.content_length = r.target != "/chunked";
    return a;
  });
  // 65536 bytes, the number in the expected message. The big body is around 200000 bytes, but its
  // first 30000 fit, so without an announced length progress may be reported before the limit is
  // passed.
  constexpr std::uint64_t kLimit = 64 * 1024;
  for (const char* path : {"/sized", "/chunked"}) {
    Progress p;
    auto r = fetch_column(client(), stub.base() + path, "title", std::nullopt, p.fn(), kLimit);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), ColumnarFetchError::http(0, "the column title is larger than 65536 bytes")) << path;
    // An announced length over the limit is refused before a byte is kept.
    if (std::string_view(path) == "/sized") EXPECT_TRUE(p.calls.empty());
    for (const auto& [fetched, total] : p.calls) EXPECT_LE(fetched, kLimit) << path;
  }
  // The same limit lets a small column through, so the refusals above come from the size alone.
  auto r = fetch_column(client(), stub.base() + "/small", "title", std::nullopt, {}, kLimit);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Kind::Fetched);
}

TEST(ColumnBytes, GrowsWithoutLosingWhatItHoldsAndMovesWhole) {
  ColumnBytes b;
  EXPECT_TRUE(b.empty());
  std::string expected;
  ASSERT_TRUE(b.reserve(10));
  for (int i = 0; i < 300; ++i) {
    // The pieces grow from 1 to 29004 bytes and add up to 4350750, far beyond the 10 reserved, so
    // the buffer has to grow while it holds data.
    std::string piece(1 + i * 97, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(b.append(piece));
    expected += piece;
  }
  EXPECT_EQ(b.view(), expected);
  ColumnBytes moved(std::move(b));
  // A moved-from buffer must read as empty and, as the next assignment shows, be able to take a
  // body again.
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(moved.size(), expected.size());
  b = std::move(moved);
  EXPECT_EQ(b.view(), expected);
  EXPECT_EQ(ColumnBytes("abc").view(), "abc");
}

TEST(ZlibStream, IsValidOnlyWhenWholeWithItsChecks) {
  std::mt19937 rng(7);
  std::string noisy(300000, '\0');
  // Random letters carry about 4.7 bits each, so some 170 KB remain after compression and feed()
  // has to work through several of its 32 KiB pieces.
  for (auto& c : noisy) c = static_cast<char>('a' + rng() % 26);
  for (const std::string& text : {std::string(), std::string("index\n1\n2"), noisy}) {
    auto z = compressed(text);
    EXPECT_TRUE(zlib_stream_is_valid(z)) << text.size();
    EXPECT_TRUE(zlib_stream_is_valid(z + "trailing bytes")) << text.size();
    // One byte less leaves only three of the four checksum bytes, so the stream never reaches its
    // end.
    EXPECT_FALSE(zlib_stream_is_valid(z.substr(0, z.size() - 1))) << text.size();
    auto adler = z;
    // The data still decodes in full; only the comparison with the stored Adler-32 fails.
    adler.back() = static_cast<char>(adler.back() ^ 0x01);
    EXPECT_FALSE(zlib_stream_is_valid(adler)) << text.size();
    auto header = z;
    header[1] = static_cast<char>(header[1] ^ 0x01);  // the check bits no longer divide by 31
    EXPECT_FALSE(zlib_stream_is_valid(header)) << text.size();
    EXPECT_FALSE(zlib_stream_is_valid(z.substr(2))) << "raw deflate " << text.size();
  }
  // Feeding nothing does not fail, so it is complete() that turns the empty input down.
  EXPECT_FALSE(zlib_stream_is_valid(""));
  EXPECT_FALSE(zlib_stream_is_valid("not compressed at all"));
}

}  // namespace
}  // namespace zentrova::columnar
