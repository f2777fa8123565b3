// How records reach the page: in batches of bounded size, one batch with the
// page at a time, and senders told to hold off while too much waits for it.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "test_support.h"

namespace zentrova::shell {
namespace {

constexpr std::string_view kOpen = "window.__ZENTROVA_IPC__&&window.__ZENTROVA_IPC__.deliver(";

// A page whose scripts wait until the test lets the page run them.
struct HeldPage {
  struct Script {
    std::string text;
    std::function<void()> done;
  };
  std::deque<Script> scripts;
  std::shared_ptr<Page> page = std::make_shared<Page>([this](std::string script, std::function<void()> done) {
    scripts.push_back({std::move(script), std::move(done)});
  });

  bool wait_script() {
    return test::pump_main_loop_until([&] { return !scripts.empty(); });
  }
  // Runs the oldest script: answers its records' indexes.
  std::vector<std::int64_t> run_one() {
    auto s = std::move(scripts.front());
    scripts.pop_front();
    std::string_view t(s.text);
    EXPECT_TRUE(t.starts_with(kOpen) && t.ends_with(")"));
    auto batch = nlohmann::json::parse(t.substr(kOpen.size(), t.size() - kOpen.size() - 1));
    std::vector<std::int64_t> indexes;
    for (const auto& entry : batch) indexes.push_back(entry[1]["index"].get<std::int64_t>());
    s.done();
    return indexes;
  }
};

std::string record(std::size_t bytes) { return nlohmann::json(std::string(bytes, 'r')).dump(); }

TEST(PageDelivery, BatchesAreBoundedAndTheNextWaitsForThePage) {
  HeldPage held;
  Channel channel(held.page, 7);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(channel.send_text(record(1000)));
  ASSERT_TRUE(channel.send_text(record(Page::kBatchBytes * 2)));  // goes alone
  ASSERT_TRUE(channel.send_text(record(10)));
  std::vector<std::int64_t> arrived;
  std::vector<std::size_t> sizes;
  while (arrived.size() < 3002) {
    ASSERT_TRUE(held.wait_script());
    // Nothing more is sent while the page has a script to run.
    test::pump_main_loop_until([] { return false; }, std::chrono::milliseconds(5));
    ASSERT_EQ(held.scripts.size(), 1u);
    sizes.push_back(held.scripts.front().text.size());
    auto batch = held.run_one();
    if (batch.size() > 1) EXPECT_LE(sizes.back(), Page::kBatchBytes + kOpen.size() + 2);
    arrived.insert(arrived.end(), batch.begin(), batch.end());
  }
  for (std::size_t i = 0; i < arrived.size(); ++i) ASSERT_EQ(arrived[i], static_cast<std::int64_t>(i));
  EXPECT_GE(sizes.size(), 3 * (1u << 20) / Page::kBatchBytes);  // 3 MB of small records took many batches
  EXPECT_TRUE(std::ranges::any_of(sizes, [](std::size_t s) { return s > 2 * Page::kBatchBytes; }));
  EXPECT_EQ(held.page->waiting_bytes(), 0u);
}

TEST(PageDelivery, AFullPageHoldsSendersOffUntilHalfOfItHasGone) {
  HeldPage held;
  Channel channel(held.page, 1);
  int woken = 0;
  channel.when_ready([&] { ++woken; });
  EXPECT_EQ(woken, 1);  // not full: at once
  const std::size_t each = 64 * 1024;
  while (held.page->waiting_bytes() < Page::kFullBytes) ASSERT_TRUE(channel.send_text(record(each)));
  channel.when_ready([&] { ++woken; });
  EXPECT_EQ(woken, 1);
  while (woken == 1) {
    ASSERT_TRUE(held.wait_script());
    std::size_t before = held.page->waiting_bytes();
    held.run_one();
    // Woken only once no more than half the limit waits.
    if (woken == 1) EXPECT_GT(held.page->waiting_bytes(), Page::kFullBytes / 2) << "before " << before;
  }
  EXPECT_LE(held.page->waiting_bytes(), Page::kFullBytes / 2);
}

// "Delivered" means the page has run the batch that held the last record
// sent before the wait, whatever other channels send after it.
TEST(PageDelivery, DeliveredWaitsForTheLastRecordSentBefore) {
  HeldPage held;
  Channel mine(held.page, 1), other(held.page, 2);
  bool delivered = false;
  mine.when_delivered([&] { delivered = true; });
  EXPECT_TRUE(delivered);  // nothing waits: at once
  delivered = false;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(mine.send_text(record(64 * 1024)));
  mine.when_delivered([&] { delivered = true; });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(other.send_text(record(64 * 1024)));
  std::size_t runs = 0;
  while (!delivered) {
    ASSERT_TRUE(held.wait_script());
    held.run_one();
    ++runs;
    ASSERT_LE(runs, 40u);
  }
  // 40 records of 64 KiB took 10 batches or so; the other channel's are still there.
  EXPECT_GE(runs, 40u * 64 * 1024 / Page::kBatchBytes);
  EXPECT_GT(held.page->waiting_bytes(), 30u * 64 * 1024);
  bool at_close = false;
  other.when_delivered([&] { at_close = true; });
  held.page->close();
  EXPECT_TRUE(at_close);
  while (!held.scripts.empty()) held.scripts.front().done(), held.scripts.pop_front();
}

TEST(PageDelivery, AGonePageWakesItsWaitersAndRefusesRecords) {
  HeldPage held;
  Channel channel(held.page, 1);
  while (held.page->waiting_bytes() < Page::kFullBytes) ASSERT_TRUE(channel.send_text(record(1 << 20)));
  bool woken = false;
  channel.when_ready([&] { woken = true; });
  EXPECT_FALSE(woken);
  held.page->close();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(channel.send_text(record(1)));
  bool again = false;
  channel.when_ready([&] { again = true; });
  EXPECT_TRUE(again);
  // A script the page was running when it went answers into nothing.
  while (!held.scripts.empty()) held.scripts.front().done(), held.scripts.pop_front();
}

}  // namespace
}  // namespace zentrova::shell
