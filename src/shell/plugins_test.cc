// The page's log messages: one bounded line each, at a bounded rate.
#include "shell/plugins.h"

#include <gtest/gtest.h>

namespace zentrova::shell {
namespace {

using namespace std::chrono_literals;

TEST(PageLog, AMessageIsOneBoundedLine) {
  EXPECT_EQ(page_log_line("plain ü"), "plain ü");
  EXPECT_EQ(page_log_line("a\n2026-12-18 [error] forged\r\nb"), "a\\n2026-12-18 [error] forged\\r\\nb");
  EXPECT_EQ(page_log_line(std::string("t\x1b[31m\0x\x7f\\", 10)), "t\\x1b[31m\\x00x\\x7f\\\\");
  auto big = page_log_line(std::string(5 << 20, 'z'));
  EXPECT_EQ(big, std::string(kPageLogBytes, 'z') + "… (" + std::to_string((5 << 20) - kPageLogBytes) + " more bytes)");
  // Cut before a character that would not fit whole.
  auto cut = page_log_line(std::string(kPageLogBytes - 1, 'z') + "ü");
  EXPECT_EQ(cut, std::string(kPageLogBytes - 1, 'z') + "… (2 more bytes)");
}

TEST(PageLog, ABurstThenASteadyRate) {
  PageLogRate rate;
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < PageLogRate::kBurst; ++i) ASSERT_EQ(rate.admit(t), 0u) << i;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(rate.admit(t));
  // A second later, the steady rate's worth, and the first says how many went unlogged.
  t += 1s;
  EXPECT_EQ(rate.admit(t), 1000u);
  for (int i = 1; i < PageLogRate::kPerSecond; ++i) EXPECT_EQ(rate.admit(t), 0u) << i;
  EXPECT_FALSE(rate.admit(t));
}

}  // namespace
}  // namespace zentrova::shell
