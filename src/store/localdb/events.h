#pragma once
// Activity events: what was done, to which resource, in which database, when.
#include <cstdint>
#include <string>
#include <string_view>

#include "store/error.h"

namespace zentrova::store {

struct ActivityEventInput {
  std::string action;         // e.g. "create_database"
  std::string category;       // e.g. "database"
  std::string description;    // e.g. "Database created"
  std::string resource_type;  // e.g. "database"
  std::string resource_id;
  Json metadata = Json::object();
};

// The full event object. Its time comes from a process-wide clock that
// strictly increases across all calls and threads: max(now, previous + 1).
Json build_activity_event(std::string_view database_id, std::string_view org, std::int64_t now,
                          const ActivityEventInput& input);

// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC, or "" for a time beyond the years we can
// write.
std::string format_event_time(std::int64_t millis);

}  // namespace zentrova::store
