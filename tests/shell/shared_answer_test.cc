// Large raw answers through the page's web-process extension in the real web
// view under Xvfb: the extension is loaded from where the build puts it
// beside the programs, before the first page of this process loads.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/app.h"
#include "app/test_commands.h"
#include "shell/page_extension.h"
#include "shell/scheme.h"
#include "shell/window.h"
#include "e2e_window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::shell {
const AssetTable& e2e_pages();
const AssetTable& frontend_assets();
}  // namespace zentrova::shell

namespace zentrova::app {
namespace {

int answer_files() { return test::open_memory_files("zentrova-shared-answer"); }

class SharedAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
#ifndef ZENTROVA_PAGE_EXTENSION_DIR
    ZENTROVA_MISSING() << "the page extension is not built (no webkit2gtk-web-extension-4.1)";
#else
    ASSERT_TRUE(shell::use_page_extension(shell::main_web_context(), ZENTROVA_PAGE_EXTENSION_DIR,
                                          shell::kAppOrigin));
#endif
    ASSERT_TRUE(test::open_e2e_window(app_, "bridge.html"));
    attach_bridge(app_, test_command_table());
    ASSERT_TRUE(wait_loaded());
  }

  bool wait_loaded() { return test::wait_page_loaded(app_); }

  nlohmann::json eval(const std::string& expression) { return test::eval_in_window(app_, expression); }

  Application app_;
};

TEST_F(SharedAnswerTest, ALargeRawAnswerCrossesThroughSharedMemoryByteExact) {
  for (int mib : {64, 5}) {
    SCOPED_TRACE(mib);
    nlohmann::json r = eval(fmt::format("window.largeAnswer({})", mib));
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["length"], (mib << 20) + 1);
    EXPECT_EQ(r["same"], true);
    EXPECT_EQ(r["buffer"], "ArrayBuffer");
    EXPECT_EQ(r["types"], nlohmann::json{"application/x-zentrova-shared-answer"});
    // The memory is freed once collected.
    EXPECT_TRUE(test::pump_main_loop_until([] { return answer_files() == 0; }, test::kHangLimit)) << answer_files();
  }
  // Below the threshold the scheme is fast enough.
  nlohmann::json small = eval("window.largeAnswer(3).then((r) => [r.same, r.types])");
  EXPECT_EQ(small, (nlohmann::json{true, {"application/octet-stream"}}));
}

TEST_F(SharedAnswerTest, AnAnswerIsCollectedOnceAndOnlyByThePageThatAskedForIt) {
  nlohmann::json twice = eval("window.collectTwice()");
  EXPECT_EQ(twice, (nlohmann::json{{"first", "collected"}, {"second", "no answer waits in shared memory under this id"}}));
  EXPECT_EQ(eval("window.collectTicket('{\"id\":\"00112233\",\"length\":5}')"),
            "no answer waits in shared memory under this id");

  // An answer left uncollected waits only as long as its page.
  nlohmann::json ticket = eval("window.keepTicket()");
  ASSERT_TRUE(ticket.is_string()) << ticket.dump();
  EXPECT_EQ(answer_files(), 1);
  auto page = app_.bridge->current_page();
  webkit_web_view_reload(app_.main_window->web_view());
  ASSERT_TRUE(test::pump_main_loop_until([&] { return app_.bridge->current_page() != page; }, test::kHangLimit));
  ASSERT_TRUE(wait_loaded());
  EXPECT_EQ(answer_files(), 0);
  EXPECT_EQ(eval(fmt::format("window.collectTicket({})", nlohmann::json(ticket).dump())),
            "no answer waits in shared memory under this id");
  // The page's own answers still cross.
  EXPECT_EQ(eval("window.largeAnswer(5).then((r) => r.same)"), true);
}

}  // namespace
}  // namespace zentrova::app
