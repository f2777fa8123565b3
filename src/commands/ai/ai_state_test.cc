// The one-permit notifier, the id map, and `cancel_ai_request` through the
// real dispatch.
#include "commands/ai/ai_state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/ai/ai_rows.h"
#include "commands/kit/test_host.h"
#include "commands/secrets/secret_commands.h"
#include "hang_limit.h"

namespace zentrova::commands::ai {
namespace {

using kit::Json;

TEST(CancelSignal, SignalsWithNobodyWaitingLeaveOnePendingCancellation) {
  CancelSignal s;
  s.signal();
  s.signal();
  EXPECT_TRUE(s.pending());
  int first = 0, second = 0;
  // The callback runs inside wait() on this thread, so its effect can be checked on the next line.
  s.wait([&] { ++first; });
  EXPECT_EQ(first, 1);  // consumed at once
  EXPECT_FALSE(s.pending());
  auto id = s.wait([&] { ++second; });
  EXPECT_EQ(second, 0);  // the second signal added nothing
  s.signal();
  EXPECT_EQ(second, 1);
  // signal() takes the waiter off the list before it runs the callback, so the id is no longer
  // found.
  EXPECT_FALSE(s.withdraw(id));  // already woken
  EXPECT_FALSE(s.pending());
}

TEST(CancelSignal, OneSignalWakesOneWaiterAndAWithdrawnWaitNeverRuns) {
  CancelSignal s;
  int a = 0, b = 0;
  s.wait([&] { ++a; });
  auto second = s.wait([&] { ++b; });
  // Waiters are kept oldest first, so this signal goes to `a` and leaves `b` queued.
  s.signal();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(s.withdraw(second));
  // The withdrawal emptied the list, so this signal finds nobody and becomes the pending one.
  s.signal();
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(s.pending());  // kept for the next request under the id
}

TEST(CancelSignal, ASignalFromAnotherThreadWakesTheWaiter) {
  CancelSignal s;
  std::promise<std::thread::id> woken;
  s.wait([&] { woken.set_value(std::this_thread::get_id()); });
  std::thread other([&] { s.signal(); });
  auto f = woken.get_future();
  ASSERT_EQ(f.wait_for(test::kHangLimit), std::future_status::ready);
  // The id is compared before the join, because a joined std::thread reports the empty id and the
  // check would then fail.
  EXPECT_EQ(f.get(), other.get_id());
  other.join();
}

TEST(AiState, OneNotifierPerIdUntilDropped) {
  AiState state;
  // Holding `a` keeps the first notifier alive after the drop, so the one made later cannot get
  // the same address and the last comparison means something.
  auto a = state.cancel_signal("r1");
  EXPECT_EQ(state.cancel_signal("r1"), a);
  EXPECT_NE(state.cancel_signal("r2"), a);
  state.drop_cancel_signal("r1");
  // Dropping an id that was never used does nothing.
  state.drop_cancel_signal("never");
  EXPECT_FALSE(state.has_entry("r1"));
  EXPECT_TRUE(state.has_entry("r2"));
  EXPECT_NE(state.cancel_signal("r1"), a);
}

// A cancel that comes before its request is kept under the id, so the
// request ends as soon as it starts waiting.
TEST(CancelAiRequestRow, CancelBeforeTheRequestIsKeptUnderTheId) {
  kit::TestHost host;
  auto state = std::make_shared<AiState>();
  host.states.manage(state);
  kit::CommandTable table(ai_rows());
  // Sends one cancel through the dispatch and returns its status and body. `out` is read as soon
  // as dispatch_command returns, so the command has to answer before that.
  auto cancel = [&](Json payload) {
    std::pair<int, std::string> out;
    kit::CommandRequest r;
    r.name = "cancel_ai_request";
    r.payload = std::move(payload);
    r.responder = shell::Responder([&](int status, std::string, std::string body) { out = {status, body}; });
    EXPECT_TRUE(kit::dispatch_command(table, host, std::move(r)));
    return out;
  };
  EXPECT_EQ(cancel({{"id", "req-7"}}), (std::pair<int, std::string>{200, "null"}));
  // A repeated cancel is answered the same way, although the notifier already holds its one
  // pending cancellation.
  EXPECT_EQ(cancel({{"id", "req-7"}}).second, "null");
  ASSERT_TRUE(state->has_entry("req-7"));
  int aborted = 0;
  state->cancel_signal("req-7")->wait([&] { ++aborted; });
  EXPECT_EQ(aborted, 1);
  // The wait above used up the cancellation; had the second cancel been counted separately, one
  // would still be pending here.
  EXPECT_FALSE(state->cancel_signal("req-7")->pending());
  EXPECT_EQ(cancel({}).second,
            Json("invalid args `id` for command `cancel_ai_request`: command cancel_ai_request missing required key id")
                .dump());
}

// The proxy's row: reading failures reject the call; a later failure goes
// to the channel and the call answers null.
TEST(ProxyAiRequestRow, ReadFailuresRejectAndLaterOnesAnswerNull) {
  kit::TestHost host;
  host.states.manage(std::make_shared<AiState>());
  host.states.manage(std::make_shared<secrets::SecretsState>());
  kit::CommandTable table(ai_rows());
  auto call = [&](std::map<std::string, std::string> headers) {
    // The answer may come from another thread after the dispatch has returned, so it is passed
    // through a promise and waited for.
    std::promise<std::pair<int, std::string>> answered;
    kit::CommandRequest r;
    r.name = "proxy_ai_request";
    r.payload = shell::Bytes{""};
    r.headers = std::move(headers);
    r.responder = shell::Responder([&](int status, std::string, std::string body) { answered.set_value({status, body}); });
    EXPECT_TRUE(kit::dispatch_command(table, host, std::move(r)));
    auto f = answered.get_future();
    EXPECT_EQ(f.wait_for(test::kHangLimit), std::future_status::ready);
    return f.get();
  };
  auto missing = call({{"channel", "__CHANNEL__:1"}});
  EXPECT_NE(missing.first, 200);
  EXPECT_EQ(missing.second, Json("missing provider header").dump());
  auto later = call({{"channel", "__CHANNEL__:1"},
                     {"provider", "OpenAI"},
                     {"path", "/v1"},
                     {"method", "POST"},
                     {"request-headers", "e30="}});
  EXPECT_EQ(later, (std::pair<int, std::string>{200, "null"}));
}

}  // namespace
}  // namespace zentrova::commands::ai
