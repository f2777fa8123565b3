#include "columnar/fetch.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace zentrova::columnar {

namespace {

const std::string* header(const base::HttpHead& head, std::string_view name) {
  for (const auto& [n, v] : head.headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0) return &v;
  return nullptr;
}

// Visible ASCII and tab only: anything else is not an entity tag we could
// send back, nor a header value we may send.
bool visible_text(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::optional<std::uint64_t> content_length(const base::HttpHead& head) {
  const std::string* v = header(head, "content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

}  // namespace

ColumnarResult<FetchOutcome> fetch_column(const base::HttpOptions& client, std::string_view url,
                                          std::string_view attribute, const std::optional<std::string>& etag,
                                          const FetchProgress& progress, std::uint64_t max_bytes) {
  // What the client would refuse or mangle is a fault of the request, not of
  // the network: an address that does not parse, a header that cannot be sent.
  if (auto origin = base::url_origin(url); !origin) return std::unexpected(ColumnarFetchError::http(0, origin.error()));
  base::HttpRequest request;
  request.url = std::string(url);
  if (etag) {
    if (!visible_text(*etag))
      return std::unexpected(ColumnarFetchError::http(0, "the stored entity tag cannot be sent as a header"));
    request.headers.emplace_back("If-None-Match", *etag);
  }

  std::optional<base::HttpHead> answer;
  std::optional<std::uint64_t> total;
  FetchOutcome fetched;
  ZlibCheck check;
  bool out_of_memory = false, too_large = false, not_zlib = false;
  base::HttpHandlers handlers;
  handlers.on_head = [&](const base::HttpHead& head) {
    answer = head;
    if (head.status != 200) return;
    total = content_length(head);
    if (total && *total > max_bytes) return;  // refused with the first chunk, unread
    // Failing that, it grows as the bytes come.
    if (total) (void)fetched.bytes.reserve(static_cast<std::size_t>(std::min(*total, kMaxUpfrontReserve)));
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Only a 200 has a body worth reading; stopping ends the others at once.
    if (!answer || answer->status != 200) return false;
    if ((total && *total > max_bytes) || fetched.bytes.size() + chunk.size() > max_bytes) {
      too_large = true;
      return false;
    }
    if (!check.feed(chunk)) {
      not_zlib = true;
      return false;
    }
    if (!fetched.bytes.append(chunk)) {
      out_of_memory = true;
      return false;
    }
    if (progress) progress(fetched.bytes.size(), total);
    return true;
  };
  // A redirect to another scheme is refused before any answer: a fault of
  // the address, not a sign of being off-line.
  bool refused = false;
  base::HttpOptions options = client;
  options.allow = [&refused, inner = client.allow](std::string_view target) {
    bool ok = inner ? inner(target) : base::url_origin(target).has_value();
    refused = refused || !ok;
    return ok;
  };
  auto done = base::http_perform(request, options, handlers);
  if (not_zlib) return FetchOutcome{FetchOutcome::Kind::NotZlib};
  if (too_large || (answer && answer->status == 200 && total && *total > max_bytes))
    return std::unexpected(
        ColumnarFetchError::http(0, fmt::format("the column {} is larger than {} bytes", attribute, max_bytes)));
  if (out_of_memory) return std::unexpected(ColumnarFetchError::http(0, "the column does not fit in memory"));
  if (!done) {
    const auto& f = done.error();
    if (refused) return std::unexpected(ColumnarFetchError::http(0, f.message));
    if (f.timed_out || f.stage == base::HttpFailure::Stage::before_head)
      return std::unexpected(ColumnarFetchError::offline(std::string(attribute)));
    return std::unexpected(ColumnarFetchError::http(0, f.message));
  }
  if (!answer) return std::unexpected(ColumnarFetchError::offline(std::string(attribute)));

  const long status = answer->status;
  switch (status) {
    case 200: break;
    case 304: return FetchOutcome{FetchOutcome::Kind::NotModified};
    case 400:
    case 403: return FetchOutcome{FetchOutcome::Kind::Expired};
    case 404: return FetchOutcome{FetchOutcome::Kind::NotFound};
    default:
      // The client follows up to its limit of redirects; one that still
      // names a target went past that limit.
      if (status >= 300 && status < 400 && header(*answer, "location"))
        return std::unexpected(
            ColumnarFetchError::http(0, fmt::format("Maximum ({}) redirects followed", client.max_redirects)));
      return std::unexpected(ColumnarFetchError::http(static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)),
                                                      fmt::format("unexpected status for {}", attribute)));
  }
  // A body cut short of its stream's end is no column either.
  if (!check.complete()) return FetchOutcome{FetchOutcome::Kind::NotZlib};
  if (const std::string* tag = header(*answer, "etag"); tag && visible_text(*tag)) fetched.etag = *tag;
  fetched.kind = FetchOutcome::Kind::Fetched;
  return fetched;
}

ZlibCheck::ZlibCheck() : z_(new z_stream{}) {
  if (inflateInit(static_cast<z_stream*>(z_)) != Z_OK) state_ = State::failed;
}

ZlibCheck::~ZlibCheck() {
  auto* z = static_cast<z_stream*>(z_);
  if (state_ != State::failed || z->state) inflateEnd(z);
  delete z;
}

bool ZlibCheck::feed(std::string_view bytes) {
  constexpr std::size_t kIn = 32 * 1024;
  constexpr std::size_t kOut = 8 * 1024;
  if (state_ != State::reading) return state_ == State::complete;
  auto* z = static_cast<z_stream*>(z_);
  unsigned char out[kOut];
  while (!bytes.empty() && state_ == State::reading) {
    const std::size_t n = std::min(kIn, bytes.size());
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z->avail_in = static_cast<uInt>(n);
    bytes.remove_prefix(n);
    // All of this piece is decoded before the next: the output is dropped.
    while (z->avail_in > 0 && state_ == State::reading) {
      z->next_out = out;
      z->avail_out = kOut;
      int rc = inflate(z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) state_ = State::complete;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) state_ = State::failed;
      else if (rc == Z_BUF_ERROR && z->avail_out == kOut && z->avail_in > 0) state_ = State::failed;  // no progress
    }
  }
  return state_ != State::failed;
}

bool zlib_stream_is_valid(std::string_view bytes) {
  ZlibCheck check;
  return check.feed(bytes) && check.complete();
}

}  // namespace zentrova::columnar
