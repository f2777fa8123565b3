// The real web view under Xvfb: the custom scheme serves embedded pages with
// the security policy, and the navigation guard refuses outside addresses.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/navigation.h"
#include "shell/scheme.h"
#include "shell/window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::shell {
// Declared here by hand; the test pages behind it are the ones SetUpTestSuite gives to the scheme.
const AssetTable& e2e_pages();
namespace {

// Each test opens a window of its own on the shared web context. The window's callbacks fill
// decisions_ and downloads_ while the main loop runs, so a test pumps the loop until the entry it
// expects is there before it reads them.
class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) return;
    // Registered once for the suite, since the scheme belongs to the web context and not to a
    // window. Scripts get neither 'unsafe-inline' nor 'unsafe-eval', which the first test relies
    // on; only styles may be inline.
    register_app_scheme(main_web_context(), e2e_pages(),
                        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'");
    ready_ = true;
  }
  void SetUp() override {
    // Returning from here with a skip or a fatal failure keeps GoogleTest from running the test
    // body, so no test touches GTK without a display.
    if (!ready_) ZENTROVA_MISSING() << "no X server for the web view";
  }

  std::unique_ptr<MainWindow> open(std::string url) {
    WindowOptions o;
    o.url = std::move(url);
    o.guard = std::make_shared<NavigationGuard>(std::vector<std::string>{std::string(kAppOrigin)}, std::nullopt);
    // Both callbacks hold `this`, so a window must be gone before the fixture is; the tests keep
    // theirs in a local. The addresses are copied into strings, as a view need not outlast the
    // call.
    o.on_navigation_decided = [this](std::string_view u, bool allowed) { decisions_.emplace_back(u, allowed); };
    o.on_download_refused = [this](std::string_view u) { downloads_.emplace_back(u); };
    auto w = MainWindow::create(std::move(o));
    EXPECT_TRUE(w);
    return w ? std::move(*w) : nullptr;
  }

  std::string eval(MainWindow& w, const std::string& script) {
    // The result is JSON text: a string comes back with its quotes, a number such as 404 without.
    return test::evaluate_in_page(w.web_view(), script, test::kHangLimit);
  }

  bool wait_loaded(MainWindow& w) {
    return test::pump_main_loop_until([&] { return !webkit_web_view_is_loading(w.web_view()); },
                                      test::kHangLimit);
  }

  static inline bool ready_ = false;
  std::vector<std::pair<std::string, bool>> decisions_;
  std::vector<std::string> downloads_;
};

TEST_F(WebViewTest, ServesEmbeddedPagesUnderThePolicy) {
  auto w = open(std::string(kAppOrigin) + "/index.html");
  ASSERT_TRUE(w && wait_loaded(*w));
  EXPECT_EQ(eval(*w, "document.body.textContent.trim()"), "\"navigation test\"");
  EXPECT_EQ(eval(*w, "window.fileScriptRan === true"), "true");
  // The policy refuses inline scripts and evaluation of text as code.
  EXPECT_EQ(eval(*w, "window.inlineRan === undefined"), "true");
  EXPECT_EQ(eval(*w, "window.evalRan"), "false");
  // A history URL is answered with the entry page; a missing file is not.
  webkit_web_view_load_uri(w->web_view(), (std::string(kAppOrigin) + "/library/folders/1").c_str());
  ASSERT_TRUE(wait_loaded(*w));
  EXPECT_EQ(eval(*w, "document.body.textContent.trim()"), "\"navigation test\"");
  EXPECT_EQ(eval(*w, "fetch('/assets/missing.js').then(r => r.status)"), "404");
  // The encoded slash makes "..%2Fpage.js" one path segment, so the URL parser does not fold the
  // ".." away and the scheme handler has to refuse it itself.
  EXPECT_EQ(eval(*w, "fetch('/assets/..%2Fpage.js').then(r => r.status)"), "404");
}

TEST_F(WebViewTest, RefusesNavigationOutsideTheAllowList) {
  auto w = open(std::string(kAppOrigin) + "/index.html");
  ASSERT_TRUE(w && wait_loaded(*w));
  // The comma expression gives the evaluation a plain value to return, whatever becomes of the
  // navigation.
  eval(*w, "(location.href = 'https://evil.example/', true)");
  // Without this wait the loop below could pass with no decision to look at.
  ASSERT_TRUE(test::pump_main_loop_until(
      [&] {
        return std::ranges::any_of(decisions_, [](auto& d) { return d.first.starts_with("https://evil.example"); });
      },
      test::kHangLimit));
  for (auto& [u, allowed] : decisions_) {
    if (u.starts_with("https://evil.example")) {
      EXPECT_FALSE(allowed);
    }
  }
  wait_loaded(*w);
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(w->web_view())).starts_with(std::string(kAppOrigin)));
  EXPECT_EQ(eval(*w, "document.body.textContent.trim()"), "\"navigation test\"");
}

TEST_F(WebViewTest, DownloadsThePageStartsAreRefused) {
  auto w = open(std::string(kAppOrigin) + "/index.html");
  ASSERT_TRUE(w && wait_loaded(*w));
  // A link with "download", and a download asked of the view itself.
  eval(*w, "(() => { const a = document.createElement('a'); a.href = '/assets/page.js'; a.download = 'page.js'; "
           "document.body.appendChild(a); a.click(); return true; })()");
  // Waiting for the first refusal before asking for the second download keeps the order in
  // downloads_ known.
  ASSERT_TRUE(test::pump_main_loop_until([&] { return downloads_.size() == 1; }, test::kHangLimit));
  EXPECT_EQ(downloads_[0], std::string(kAppOrigin) + "/assets/page.js");
  webkit_web_view_download_uri(w->web_view(), (std::string(kAppOrigin) + "/assets/page.js?again").c_str());
  ASSERT_TRUE(test::pump_main_loop_until([&] { return downloads_.size() == 2; }, test::kHangLimit));
  // A refused download must also leave the page in place.
  EXPECT_EQ(eval(*w, "document.body.textContent.trim()"), "\"navigation test\"");
}

}  // namespace
}  // namespace zentrova::shell
