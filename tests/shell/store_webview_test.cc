// The store commands from the real web view under Xvfb: the shipped command
// table with the real store state, driven by a page of our own origin.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "commands/kit/dispatch.h"
#include "shell/scheme.h"
#include "store/state/lifecycle.h"
#include "store/testing/temp_dir.h"
#include "e2e_window.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::shell {
const AssetTable& e2e_pages();
const AssetTable& frontend_assets();
}  // namespace zentrova::shell

namespace zentrova::app {
namespace {

namespace fs = std::filesystem;

class StoreWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
    app_.states.manage(store::make_store_state(tmp_ / "store", tmp_ / "columnar"));
    ASSERT_TRUE(test::open_e2e_window(app_, "store.html"));
    attach_bridge(app_, shipped_command_table());
    ASSERT_TRUE(test::pump_main_loop_until(
        [&] { return !webkit_web_view_is_loading(app_.main_window->web_view()); }, test::kHangLimit));
  }

  // Every file below the data folder whose name holds the database's id.
  std::vector<std::string> files_of(const std::string& id) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp_.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename().string().find(id) != std::string::npos)
        out.push_back(fs::relative(it->path(), tmp_.path()).string());
    return out;
  }

  store::testing::TempDir tmp_;
  Application app_;
};

TEST_F(StoreWebViewTest, PageCreatesQueriesMutatesTrashesRestoresAndPurges) {
  nlohmann::json r = nlohmann::json::parse(
      test::evaluate_in_page(app_.main_window->web_view(), "window.storeScenario()", test::kHangLimit));
  ASSERT_TRUE(r.is_object()) << r.dump();
  using nlohmann::json;
  const json& entry = r["entry"];
  const std::string id = entry["id"];
  EXPECT_EQ(entry["name"], "Prior art");
  EXPECT_EQ(entry["pinned"], false);
  EXPECT_EQ(entry["counts"], (json{{"paper", 0}, {"patent", 0}, {"product", 0}, {"standard", 0}}));
  EXPECT_EQ(entry["createdAt"], entry["updatedAt"]);
  const json registry_event{{"db", id}, {"registry", true}};
  EXPECT_EQ(r["createdEvents"], json::array({registry_event}));

  EXPECT_EQ(r["database"]["_id"], id);
  EXPECT_EQ(r["database"]["name"], "Prior art");
  ASSERT_EQ(r["pages"].size(), 1u) << r["pages"].dump();
  EXPECT_EQ(r["pages"][0]["name"], "Patents");
  EXPECT_EQ(r["unknownQuery"], (json{{"kind", "io"}, {"message", "unknown local query: no_such_query"}}));
  EXPECT_EQ(r["afterRename"]["name"], "Renamed");
  EXPECT_EQ(r["unknownMutation"], (json{{"kind", "io"}, {"message", "unsupported local mutation: no:such"}}));

  // A second trash keeps the first stamp; a restore brings the entry back.
  EXPECT_TRUE(r["trashed"]["deletedAt"].is_number_integer()) << r["trashed"].dump();
  EXPECT_EQ(r["trashedAgain"], r["trashed"]);
  EXPECT_EQ(r["restored"], (json{{"moved", false}}));
  ASSERT_EQ(r["listAfterRestore"].size(), 1u);
  EXPECT_EQ(r["listAfterRestore"][0]["name"], "Renamed");
  EXPECT_FALSE(r["listAfterRestore"][0].contains("deletedAt"));

  // A wrong fence deletes nothing; the right one takes every file of the database.
  EXPECT_EQ(r["wrongFence"], false);
  EXPECT_EQ(r["listAfterWrongFence"], json::array({id}));
  const auto owned = files_of(id);
  EXPECT_TRUE(std::ranges::any_of(owned, [&](const std::string& f) { return f.ends_with(id + ".sqlite"); }))
      << ::testing::PrintToString(owned);

  r = nlohmann::json::parse(
      test::evaluate_in_page(app_.main_window->web_view(), "window.storeRest()", test::kHangLimit));
  ASSERT_TRUE(r.is_object()) << r.dump();
  EXPECT_EQ(r["purged"], true);
  EXPECT_EQ(r["listAfterPurge"], json::array());
  EXPECT_EQ(files_of(id), std::vector<std::string>{});
  EXPECT_EQ(r["queryAfterPurge"], (json{{"kind", "io"}, {"message", "unknown local database: " + id}}));
  EXPECT_EQ(r["registryId"], (json{{"kind", "io"}, {"message", "invalid path segment: registry"}}));

  // Create, rename, three trashes, restore and both purges each told every view;
  // the refused calls told none.
  EXPECT_EQ(r["events"], json(std::vector<json>(8, registry_event)));
}

}  // namespace
}  // namespace zentrova::app
