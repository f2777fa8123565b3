#include "shell/call_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentrova::shell {
namespace {

struct Case {
  std::string name;
  std::vector<std::uint64_t> ready;  // the places in the order their bodies are ready
  // After each ready(): every place that has run so far.
  std::vector<std::vector<std::uint64_t>> ran_after;
};

TEST(CallOrder, CallsRunInArrivalOrderWhateverOrderTheirBodiesAreReadyIn) {
  const Case cases[] = {
      {"each ready in turn", {0, 1, 2, 3}, {{0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}}},
      {"a large first call holds back three small ones", {1, 2, 3, 0}, {{}, {}, {}, {0, 1, 2, 3}}},
      {"reversed", {3, 2, 1, 0}, {{}, {}, {}, {0, 1, 2, 3}}},
      {"a gap in the middle", {0, 2, 3, 1}, {{0}, {0}, {0}, {0, 1, 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallOrder order;
    for (std::size_t i = 0; i < c.ready.size(); ++i) EXPECT_EQ(order.arrive(), i);
    std::vector<std::uint64_t> ran;
    for (std::size_t i = 0; i < c.ready.size(); ++i) {
      auto place = c.ready[i];
      EXPECT_TRUE(order.ready(place, [&ran, place] { ran.push_back(place); }));
      EXPECT_EQ(ran, c.ran_after[i]) << "after place " << place;
    }
    EXPECT_EQ(order.waiting(), 0u);
  }
}

TEST(CallOrder, AClosedOrderRunsNothingThatWaitsAndRefusesLaterCalls) {
  CallOrder order;
  for (int i = 0; i < 3; ++i) order.arrive();
  std::vector<int> ran;
  EXPECT_TRUE(order.ready(1, [&] { ran.push_back(1); }));
  order.close();
  EXPECT_FALSE(order.ready(0, [&] { ran.push_back(0); }));
  EXPECT_FALSE(order.ready(2, [&] { ran.push_back(2); }));
  EXPECT_TRUE(ran.empty());

  // Closed by a call that runs (its page went away meanwhile): the next,
  // already ready, stays unrun.
  CallOrder second;
  second.arrive();
  second.arrive();
  EXPECT_TRUE(second.ready(1, [&] { ran.push_back(11); }));
  EXPECT_TRUE(second.ready(0, [&] {
    ran.push_back(10);
    second.close();
  }));
  EXPECT_EQ(ran, std::vector<int>{10});
}

// The page goes: what it sent in full still runs in its turn, what had not
// all arrived is dropped without holding up the calls behind it, and the
// next page's calls queue behind both.
TEST(CallOrder, APageThatGoesRunsWhatItSentInFullAndDropsTheRest) {
  struct LeaveCase {
    std::string name;
    std::vector<std::uint64_t> received;  // of places 0..3, before the page goes
    std::vector<std::uint64_t> ready;     // of those, ready before it goes
    std::vector<std::uint64_t> ran;       // once every received one is ready
  };
  const LeaveCase cases[] = {
      {"all in, none ready", {0, 1, 2, 3}, {}, {0, 1, 2, 3, 4}},
      {"the first still arriving holds the rest back until the page goes", {1, 2, 3}, {1, 2, 3}, {1, 2, 3, 4}},
      {"gaps", {0, 2}, {2}, {0, 2, 4}},
      {"nothing in", {}, {}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallOrder order;
    for (int i = 0; i < 4; ++i) order.arrive();
    std::vector<std::uint64_t> ran;
    auto run = [&ran](std::uint64_t place) { return [&ran, place] { ran.push_back(place); }; };
    for (auto place : c.received) EXPECT_TRUE(order.received(place));
    for (auto place : c.ready) EXPECT_TRUE(order.ready(place, run(place)));
    order.leave();
    auto next_page = order.arrive();
    EXPECT_TRUE(order.received(next_page));
    for (std::uint64_t place = 0; place < 4; ++place) {
      bool in = std::find(c.received.begin(), c.received.end(), place) != c.received.end();
      bool was_ready = std::find(c.ready.begin(), c.ready.end(), place) != c.ready.end();
      if (!in) EXPECT_TRUE(order.dropped(place)) << "place " << place;
      if (!was_ready) EXPECT_EQ(order.ready(place, run(place)), in) << "place " << place;
    }
    EXPECT_TRUE(order.ready(next_page, run(next_page)));
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(order.waiting(), 0u);
  }
}

// A call that runs a nested main loop (a modal dialog) lets the calls after
// it run meanwhile, still in their order.
TEST(CallOrder, CallsReadyDuringARunningCallRunFromItInOrder) {
  CallOrder order;
  for (int i = 0; i < 4; ++i) order.arrive();
  std::vector<std::string> log;
  EXPECT_TRUE(order.ready(0, [&] {
    log.push_back("0 begins");
    EXPECT_TRUE(order.ready(2, [&] { log.push_back("2"); }));
    EXPECT_TRUE(order.ready(1, [&] { log.push_back("1"); }));
    log.push_back("0 ends");
  }));
  EXPECT_TRUE(order.ready(3, [&] { log.push_back("3"); }));
  EXPECT_EQ(log, (std::vector<std::string>{"0 begins", "1", "2", "0 ends", "3"}));
}

}  // namespace
}  // namespace zentrova::shell
