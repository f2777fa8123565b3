#pragma once
// The one download of a column file from object storage (a presigned
// address), sorted into the outcomes the callers act on, and the check that
// decides whether downloaded bytes may be stored as a column. The check runs
// as the bytes arrive, so an answer that is not a column is refused after its
// first bytes, not after all of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "columnar/column_bytes.h"
#include "columnar/error.h"

namespace zentrova::columnar {

struct FetchOutcome {
  enum class Kind {
    Fetched,      // 200: the body, a whole zlib stream, and its entity tag
    NotZlib,      // 200 whose body is not one whole zlib stream: stopped where that showed, nothing kept
    NotModified,  // 304
    NotFound,     // 404: the column is empty
    Expired,      // 400 or 403: the presigned address expired or was refused
  };
  Kind kind = Kind::Fetched;
  ColumnBytes bytes{};  // the body exactly as received
  std::optional<std::string> etag{};
};

// Called after each body chunk with the bytes so far and the announced length.
using FetchProgress = std::function<void(std::uint64_t fetched, std::optional<std::uint64_t> total)>;

// The largest buffer reserved before any byte has arrived: an announced
// length is only a claim, and one bogus header must not exhaust memory.
inline constexpr std::uint64_t kMaxUpfrontReserve = 64ull << 20;

// The largest column file taken: the body is held whole in memory.
inline constexpr std::uint64_t kMaxColumnBytes = 1ull << 30;

// Whether bytes that arrive piece by piece are one whole zlib stream (RFC
// 1950) up to its end with a matching Adler-32. Decodes into a fixed buffer
// and keeps nothing, whatever the size; bytes after the end are not looked at.
class ZlibCheck {
 public:
  ZlibCheck();
  ~ZlibCheck();
  ZlibCheck(const ZlibCheck&) = delete;
  ZlibCheck& operator=(const ZlibCheck&) = delete;
  // False as soon as the bytes so far cannot begin a zlib stream.
  bool feed(std::string_view bytes);
  // True once the stream has ended with its checks.
  bool complete() const { return state_ == State::complete; }

 private:
  enum class State { reading, complete, failed };
  void* z_;  // z_stream
  State state_ = State::reading;
};

// A GET of `url` (with If-None-Match exactly as stored when `etag` is given).
// A 200's body goes through `ZlibCheck` as it arrives: the first bytes that
// cannot be a column stop the transfer (`NotZlib`). Failures: Offline
// {attribute} when no answer came (connecting, resolving, any time-out,
// anything before the answer's head); Http {0, "the column <attribute> is
// larger than <n> bytes"} for a body announced or grown beyond `max_bytes`;
// Http {0, text} for every other failure of the request; Http {status,
// "unexpected status for <attribute>"} for a status other than 200, 304,
// 400, 403 and 404. Blocks the calling thread until the body has arrived.
ColumnarResult<FetchOutcome> fetch_column(const base::HttpOptions& client, std::string_view url,
                                          std::string_view attribute, const std::optional<std::string>& etag,
                                          const FetchProgress& progress = {},
                                          std::uint64_t max_bytes = kMaxColumnBytes);

// True when the bytes hold a whole zlib stream (RFC 1950) up to its end with
// a matching Adler-32; a stream cut short or an empty one is not (`ZlibCheck`
// over all of them at once).
bool zlib_stream_is_valid(std::string_view bytes);

}  // namespace zentrova::columnar
