#pragma once
// The one error value of the store. It crosses the command boundary as a JSON
// object, so its kinds and texts are fixed: {"kind":"io","message":...},
// {"kind":"sqlite","message":...} or {"kind":"lock"}.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentrova::store {

using Json = nlohmann::ordered_json;

struct StoreError {
  enum class Kind { Io, Sqlite, Lock };

  Kind kind = Kind::Io;
  std::string message;  // empty for Lock

  static StoreError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static StoreError sqlite(std::string message) { return {Kind::Sqlite, std::move(message)}; }
  static StoreError lock() { return {Kind::Lock, {}}; }

  // "io: {}", "sqlite: {}" or "store connection lock poisoned".
  std::string display() const;
  // The form the front end receives; a Lock has no "message" key at all.
  Json to_json() const;

  bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// Shorthands for the common failures.
inline std::unexpected<StoreError> io_error(std::string message) {
  return std::unexpected(StoreError::io(std::move(message)));
}

}  // namespace zentrova::store
