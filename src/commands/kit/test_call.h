#pragma once
// Calls to a family's rows from a test, through the real dispatch and
// argument reading, as from the page.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::kit {

// One answered call: its status and the JSON body.
struct RowAnswer {
  int status = 0;
  Json body;
};

// Dispatches one JSON call and waits for its answer, from whichever thread
// (task, blocking pool) gives it; a call left unanswered fails the test.
inline RowAnswer call_row(const CommandTable& table, CommandHost& host, std::string name, Json payload,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto answered = std::make_shared<std::promise<RowAnswer>>();
  CommandRequest r;
  r.name = std::move(name);
  r.payload = std::move(payload);
  r.responder = shell::Responder([answered](int status, std::string, std::string body) {
    answered->set_value(RowAnswer{status, Json::parse(body)});
  });
  EXPECT_TRUE(dispatch_command(table, host, std::move(r)));
  auto future = answered->get_future();
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  return future.get();
}

}  // namespace zentrova::commands::kit
