#pragma once
// The one error of the columnar cache. It reaches the page as a JSON object
// whose "kind" names the variant, so its kinds and texts are fixed.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentrova::columnar {

using Json = nlohmann::ordered_json;

struct ColumnarFetchError {
  enum class Kind { Empty, UrlExpired, Offline, Io, Http };

  Kind kind = Kind::Io;
  std::string attribute;     // Offline
  std::uint16_t status = 0;  // Http
  std::string message;       // Io, Http

  static ColumnarFetchError empty() { return {Kind::Empty, {}, 0, {}}; }
  static ColumnarFetchError url_expired() { return {Kind::UrlExpired, {}, 0, {}}; }
  static ColumnarFetchError offline(std::string attribute) { return {Kind::Offline, std::move(attribute), 0, {}}; }
  static ColumnarFetchError io(std::string message) { return {Kind::Io, {}, 0, std::move(message)}; }
  static ColumnarFetchError http(std::uint16_t status, std::string message) {
    return {Kind::Http, {}, status, std::move(message)};
  }

  // "empty", "urlExpired", "offline", "io" or "http".
  std::string_view kind_word() const;
  // "column is empty", "presigned url expired", "offline and no cached bytes
  // for <attribute>", "io: <message>", "http <status>: <message>".
  std::string display() const;
  Json to_json() const;

  bool operator==(const ColumnarFetchError&) const = default;
};

template <class T>
using ColumnarResult = std::expected<T, ColumnarFetchError>;

inline std::unexpected<ColumnarFetchError> io_error(std::string message) {
  return std::unexpected(ColumnarFetchError::io(std::move(message)));
}

}  // namespace zentrova::columnar
