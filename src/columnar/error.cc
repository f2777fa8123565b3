/*
 * Renders a fetch error as a kind word, a line of text or a JSON object. The switches list each
 * kind without a default, so a compiler that warns about unhandled enumerators points out a newly
 * added one.
 */
#include "columnar/error.h"

#include <fmt/format.h>

namespace zentrova::columnar {

std::string_view ColumnarFetchError::kind_word() const {
  switch (kind) {
    case Kind::Empty: return "empty";
    case Kind::UrlExpired: return "urlExpired";
    case Kind::Offline: return "offline";
    case Kind::Io: return "io";
    case Kind::Http: break;
  }
  return "http";
}

std::string ColumnarFetchError::display() const {
  switch (kind) {
    case Kind::Empty: return "column is empty";
    case Kind::UrlExpired: return "presigned url expired";
    case Kind::Offline: return "offline and no cached bytes for " + attribute;
    case Kind::Io: return "io: " + message;
    case Kind::Http: break;
  }
  return fmt::format("http {}: {}", status, message);
}

Json ColumnarFetchError::to_json() const {
  Json j = Json::object();
  j["kind"] = kind_word();
  switch (kind) {
    case Kind::Empty:
    case Kind::UrlExpired: break;
    // Only the fields that belong to the kind are written, after "kind": an offline error for
    // title gives {"kind":"offline","attribute":"title"}.
    case Kind::Offline: j["attribute"] = attribute; break;
    case Kind::Io: j["message"] = message; break;
    case Kind::Http:
      j["status"] = status;
      j["message"] = message;
      break;
  }
  return j;
}

}  // namespace zentrova::columnar
