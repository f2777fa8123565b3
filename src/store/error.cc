/*
 * Turns a store error into display text or the front end's JSON object, switching on its kind.
 */
#include "store/error.h"

namespace zentrova::store {

std::string StoreError::display() const {
  switch (kind) {
    case Kind::Io: return "io: " + message;
    case Kind::Sqlite: return "sqlite: " + message;
    // Lock has no message of its own and leaves the switch for the fixed text below.
    case Kind::Lock: break;
  }
  return "store connection lock poisoned";
}

Json StoreError::to_json() const {
  Json j = Json::object();
  switch (kind) {
    case Kind::Io: j["kind"] = "io"; break;
    case Kind::Sqlite: j["kind"] = "sqlite"; break;
    case Kind::Lock: j["kind"] = "lock"; return j;
  }
  j["message"] = message;
  return j;
}

}  // namespace zentrova::store
