// The keyring store against a real Secret Service: gnome-keyring on a
// private session bus, its home and XDG folders inside a temporary folder;
// and the same calls with no session bus at all.
#include "commands/secrets/keyring.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

#include "test_support.h"

namespace zentrova::commands::secrets {
namespace {

constexpr const char* kService = "com.zentrova.desktop";

bool have_program(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (std::filesystem::exists(std::filesystem::path(dir) / name)) return true;
  return false;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Every folder the bus, the daemon and libsecret may write to points into the
// temporary folder before the bus starts, so nothing reaches the real home.
struct PrivateHome {
  test::TempDataDir dir;
  std::map<std::string, std::string> env;
  PrivateHome() {
    auto sub = [this](const char* name) {
      auto p = dir.path() / name;
      std::filesystem::create_directories(p);
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
      return p.string();
    };
    env = {{"HOME", sub("home")},
           {"XDG_DATA_HOME", sub("data")},
           {"XDG_CONFIG_HOME", sub("config")},
           {"XDG_CACHE_HOME", sub("cache")},
           {"XDG_RUNTIME_DIR", sub("run")}};
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  }
};

class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    ASSERT_TRUE(bus_.ok());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    auto env = home_.env;
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    daemon_.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                             "printf 'test-password' | exec gnome-keyring-daemon --foreground "
                                             "--unlock --components=secrets"},
                    env);
    GDBusConnection* watcher = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(watcher, nullptr);
    bool up = test::wait_until([&] { return name_has_owner(watcher, "org.freedesktop.secrets"); },
                               std::chrono::seconds(20));
    g_object_unref(watcher);
    ASSERT_TRUE(up) << daemon_->output();
  }

  PrivateHome home_;
  test::DbusSession bus_;
  std::optional<test::ChildProcess> daemon_;
  std::shared_ptr<SecretStore> store_ = make_keyring_store();
};

TEST_F(RealKeyring, EntriesLiveByServiceAndUser) {
  EXPECT_EQ(store_->get(kService, "gemini_api_key").value(), std::nullopt);
  EXPECT_TRUE(store_->remove(kService, "gemini_api_key").has_value());

  ASSERT_TRUE(store_->set(kService, "gemini_api_key", "g-1").has_value());
  ASSERT_TRUE(store_->set(kService, "session_token", "s-1").has_value());
  ASSERT_TRUE(store_->set("another.service", "gemini_api_key", "other").has_value());
  EXPECT_EQ(store_->get(kService, "gemini_api_key").value(), "g-1");
  ASSERT_TRUE(store_->set(kService, "gemini_api_key", "g-2").has_value());
  EXPECT_EQ(store_->get(kService, "gemini_api_key").value(), "g-2");
  EXPECT_EQ(store_->get("another.service", "gemini_api_key").value(), "other");

  EXPECT_TRUE(store_->remove(kService, "gemini_api_key").has_value());
  EXPECT_EQ(store_->get(kService, "gemini_api_key").value(), std::nullopt);
  EXPECT_EQ(store_->get(kService, "session_token").value(), "s-1");
}

// No Secret Service to reach: every call fails with the client's own message,
// which never carries the secret.
TEST(NoKeyring, CallsFailWithTheClientsMessage) {
  PrivateHome home;
  auto address = "unix:path=" + (home.dir.path() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  auto store = make_keyring_store();
  auto got = store->get(kService, "session_token");
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().empty());
  auto set = store->set(kService, "session_token", "s3cr3t-value");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().find("s3cr3t-value"), std::string::npos);
  EXPECT_FALSE(store->remove(kService, "session_token").has_value());
}

}  // namespace
}  // namespace zentrova::commands::secrets
