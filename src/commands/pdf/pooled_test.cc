/*
 * Tests both layers of the pool helpers: first the guard alone, then whole jobs sent through
 * answer_from_pool. For the jobs, a responder callback fulfils a promise with the status, the body
 * and whether it ran off the calling thread, and the test waits on that promise.
 */
#include "commands/pdf/pooled.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace zentrova::commands::pdf {
namespace {

TEST(Pooled, GuardTurnsAnythingThrownIntoText) {
  EXPECT_EQ(guard_panics([] { return 7; }), 7);
  EXPECT_EQ(guard_panics([]() -> int { throw std::out_of_range("index 9 out of range"); }).error(),
            "index 9 out of range");
  EXPECT_EQ(guard_panics([]() -> int { throw std::string("thrown text"); }).error(), "thrown text");
  EXPECT_EQ(guard_panics([]() -> int { throw "literal"; }).error(), "literal");
  // An int matches none of the typed handlers, so the catch-all supplies the fixed text.
  EXPECT_EQ(guard_panics([]() -> int { throw 42; }).error(), "unknown panic");
}

// What the pool answers, and from which thread.
std::pair<std::string, bool> answered_from_pool(auto job) {
  std::promise<std::pair<std::string, bool>> answered;
  const auto caller = std::this_thread::get_id();
  answer_from_pool(shell::Responder([&](int status, std::string, std::string body) {
                     answered.set_value({std::to_string(status) + " " + body, std::this_thread::get_id() != caller});
                   }),
                   std::move(job));
  // Blocks until the responder has been called, so a job that never answered would hang here.
  return answered.get_future().get();
}

// A job that throws past its own guard still answers the call, in the row's
// error shape, and the pool thread lives on.
TEST(Pooled, JobsAnswerFromThePoolEvenWhenTheyThrow) {
  EXPECT_EQ(answered_from_pool([]() -> store::StoreResult<Json> { return Json{{"pages", Json::array()}}; }),
            std::make_pair(std::string(R"(200 {"pages":[]})"), true));
  // The row's error type is StoreError, so failed_job wraps the thrown text as kind io.
  EXPECT_EQ(answered_from_pool([]() -> store::StoreResult<Json> { throw std::runtime_error("job failed"); }).first,
            R"(400 {"kind":"io","message":"job failed"})");
  EXPECT_EQ(answered_from_pool([]() -> std::expected<Json, std::string> { throw 1; }).first,
            R"(400 "unknown panic")");
  // Nothing is thrown here: the guard succeeds and the refusal travels in the inner expected,
  // through kit::answer.
  EXPECT_EQ(answered_from_pool([]() -> std::expected<Json, std::string> { return std::unexpected("refused"); }).first,
            R"(400 "refused")");
}

}  // namespace
}  // namespace zentrova::commands::pdf
