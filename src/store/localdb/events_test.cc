/*
 * Checks the time format, the increasing event clock and the shape of an activity event. The clock
 * belongs to the process and other tests move it, so the cases that need exact times run in a
 * death-test child and report through its exit code. The remaining event cases run in the test
 * process and rely on distinct times, key order and field values, not on a particular time.
 */
#include "store/localdb/events.h"

#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

TEST(EventTime, FormatsUtcWithMilliseconds) {
  // Besides plain dates the list holds a leap day, the last millisecond of year 9999 and a time
  // before 1970, where truncating division would go wrong.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1700000000000, "2023-11-14T22:13:20.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {951782400999, "2000-02-29T00:00:00.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(format_event_time(ms), text) << ms;
  // The largest 64-bit count lies about 292 million years ahead, past the last year that is
  // written.
  EXPECT_EQ(format_event_time(std::numeric_limits<std::int64_t>::max()), "");
}

TEST(ActivityEvent, TheFirstEventOfAProcessAtTimeZeroGetsOne) {
  // A fresh process, so no earlier event has moved the clock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The clock starts at 0 and must move by at least one, so even a `now` of 0 yields millisecond
  // 1.
  EXPECT_EXIT(
      {
        Json e = build_activity_event("d", "", 0, {});
        std::exit(e["created_at"] == "1970-01-01T00:00:00.001Z" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ActivityEvent, TimesStrictlyIncrease) {
  // Far in the future, so the clock is behind this `now`.
  const std::int64_t now = 4102444800000;  // 2100-01-01
  // The clock is the process's: a fresh process, so that no other test of this program has moved it already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Json a = build_activity_event("d", "o", now, {});
        Json b = build_activity_event("d", "o", now, {});
        Json c = build_activity_event("d", "o", now - 5000, {});
        const bool ok = a["created_at"] == "2100-01-01T00:00:00.000Z" &&
                        b["created_at"] == "2100-01-01T00:00:00.001Z" &&
                        c["created_at"] == "2100-01-01T00:00:00.002Z";  // a clock set back still moves forward
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  std::set<std::string> seen;
  std::mutex m;
  // Both threads pass the same `now`, so distinct times can come only from the shared clock. The
  // mutex guards just the set, after the time has been drawn; a time handed out twice would leave
  // fewer than 1000 entries.
  auto many = [&] {
    for (int i = 0; i < 500; ++i) {
      auto t = build_activity_event("d", "o", now, {})["created_at"].get<std::string>();
      std::lock_guard l(m);
      seen.insert(t);
    }
  };
  std::thread t1(many), t2(many);
  t1.join();
  t2.join();
  EXPECT_EQ(seen.size(), 1000u) << "two threads never share a time";
}

TEST(ActivityEvent, ObjectShape) {
  ActivityEventInput in;
  in.metadata = Json::object();
  in.metadata["b"] = 2;
  in.metadata["a"] = Json::parse(R"({"d":1,"c":0})");
  Json e = build_activity_event("db1", "", 1, in);
  // Keys are collected in iteration order, so the comparison below also fixes the order in which
  // the fields are set.
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) {
    keys.push_back(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "action", "category", "actor_id",
                                            "actor_email", "org", "scope_type", "scope_id", "resource_type",
                                            "resource_id", "description", "metadata", "ip_address",
                                            "user_agent", "request_id"}));
  // Keys come out sorted at both levels, although they were set as b, a and d, c.
  EXPECT_EQ(e["metadata"], R"({"a":{"c":0,"d":1},"b":2})");
  EXPECT_EQ(e["scope_type"], "database");
  EXPECT_EQ(e["scope_id"], "db1");
  EXPECT_EQ(e["org"], "");
  EXPECT_EQ(e["action"], "");
  EXPECT_EQ(e["id"].get<std::string>().substr(0, 3), "l0c");

  // The byte 0xff cannot occur in UTF-8, so the canonical writer reports an error and the fallback
  // is used.
  ActivityEventInput bad;
  bad.metadata = Json::object();
  bad.metadata["k"] = std::string("\xff");
  EXPECT_EQ(build_activity_event("d", "", 1, bad)["metadata"], "{}");
}

}  // namespace
}  // namespace zentrova::store
