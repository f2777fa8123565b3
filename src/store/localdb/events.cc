/*
 * Builds activity events as JSON objects and writes millisecond times as UTC text. Each event
 * takes its time from one atomic shared by the process, which is moved forward before the object
 * is filled, so callers that pass equal or earlier times still get distinct ones. The formatter
 * splits a time into days and time of day with floored division, then turns the day count into a
 * calendar date.
 */
#include "store/localdb/events.h"

#include <atomic>

#include <fmt/format.h>

#include "store/localdb/ids.h"
#include "store/localdb/json.h"

namespace zentrova::store {
namespace {

std::atomic<std::int64_t> last_event_millis{0};

std::int64_t next_event_time(std::int64_t now) {
  std::int64_t last = last_event_millis.load();
  for (;;) {
    std::int64_t t = now > last + 1 ? now : last + 1;
    // A failed exchange reloads `last`, so the next round starts from what another thread just
    // stored. With last 100, a `now` of 50 gives 101.
    if (last_event_millis.compare_exchange_weak(last, t)) return t;
  }
}

// Rounds toward negative infinity where plain division truncates: -1 / 1000 is 0, but this gives
// -1, which leaves millisecond 999 of the second before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March, so January and February belong to the next calendar year:
  // day 0 comes out as 1969 with mp 10, month 1, and is raised to 1970.
  if (m <= 2) ++y;
}

}  // namespace

std::string format_event_time(std::int64_t millis) {
  const std::int64_t secs = floor_div(millis, 1000);
  const std::int64_t ms = millis - secs * 1000;
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // The calendar types we mirror stop at year 262143 either way.
  if (y < -262143 || y > 262143) return "";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", y, m, d, sod / 3600, sod / 60 % 60,
                     sod % 60, ms);
}

Json build_activity_event(std::string_view database_id, std::string_view org, std::int64_t now,
                          const ActivityEventInput& input) {
  const std::int64_t t = next_event_time(now);
  // Metadata that cannot be written, such as a string that is not UTF-8, becomes an empty object
  // and does not fail the event.
  std::string metadata = canonical_json_text(input.metadata).value_or("{}");
  Json e = Json::object();
  e["id"] = new_local_id();
  e["created_at"] = format_event_time(t);
  e["action"] = input.action;
  e["category"] = input.category;
  e["actor_id"] = "";
  e["actor_email"] = "";
  e["org"] = std::string(org);
  e["scope_type"] = "database";
  e["scope_id"] = std::string(database_id);
  e["resource_type"] = input.resource_type;
  e["resource_id"] = input.resource_id;
  e["description"] = input.description;
  e["metadata"] = std::move(metadata);
  e["ip_address"] = "";
  e["user_agent"] = "";
  e["request_id"] = "";
  return e;
}

}  // namespace zentrova::store
