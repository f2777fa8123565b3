// The keyring store against a real Secret Service: gnome-keyring on a
// private session bus, its home and XDG folders inside a temporary folder;
// the connector credential commands over it; and the same calls with no
// session bus at all.
#include "commands/secrets/keyring.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "commands/kit/test_host.h"
#include "commands/secrets/secret_commands.h"
#include "commands/secrets/secrets_rows.h"
#include "test_support.h"
#include "missing.h"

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

// One daemon and bus for the suite: libsecret and GIO keep one connection to
// the session bus per process, so a bus of each test's own would leave the
// next test talking to a closed one. The test that locks the keyring comes last.
class RealKeyring : public ::testing::Test {
 protected:
  struct Keyring {
    PrivateHome home;
    test::DbusSession bus;
    std::optional<test::ChildProcess> daemon;
    std::string failure;  // why it did not start
  };

  static void SetUpTestSuite() {
    if (!have_program("gnome-keyring-daemon")) return;
    keyring_ = new Keyring;
    auto& k = *keyring_;
    if (!k.bus.ok()) {
      k.failure = "the private session bus did not start";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", k.bus.address().c_str(), 1);
    auto env = k.home.env;
    env["DBUS_SESSION_BUS_ADDRESS"] = k.bus.address();
    k.daemon.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                              "printf 'test-password' | exec gnome-keyring-daemon --foreground "
                                              "--unlock --components=secrets"},
                     env);
    GDBusConnection* watcher = g_dbus_connection_new_for_address_sync(
        k.bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool up = watcher && test::wait_until([&] { return name_has_owner(watcher, "org.freedesktop.secrets"); },
                                          test::kHangLimit);
    if (watcher) g_object_unref(watcher);
    if (!up) k.failure = "the keyring daemon did not start: " + k.daemon->output();
  }

  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  void SetUp() override {
    if (!keyring_) ZENTROVA_MISSING() << "gnome-keyring-daemon is not installed";
    ASSERT_TRUE(keyring_->failure.empty()) << keyring_->failure;
  }

  // As a screen locker or the user's "lock keyring" does.
  bool lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return g_clear_error(&error), false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool ok = false;
    if (collection) {
      GList* objects = g_list_append(nullptr, collection);
      ok = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
      g_list_free(objects);
      g_object_unref(collection);
    }
    g_clear_error(&error);
    g_object_unref(service);
    return ok;
  }

  static inline Keyring* keyring_ = nullptr;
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

// The connector commands through the real dispatch: each connector's JSON
// text lives in its own entry under the application's service, comes back
// byte for byte, and goes with its connector alone.
TEST_F(RealKeyring, ConnectorCredentialsKeepOneEntryPerConnector) {
  kit::TestHost host;
  host.states.manage(std::make_shared<SecretsState>(SecretsState{kService, store_}));
  kit::CommandTable table{secrets_rows()};
  auto call = [&](const char* name, kit::Json payload) { return host.call(table, name, std::move(payload)); };
  const std::string first = "l0c" + std::string(28, 'a') + "1";
  const std::string second = "l0c" + std::string(28, 'a') + "2";
  const std::string headers = R"({"headers":{"X-Token":"h-s3cr3t","X-City":"Zürich"}})";
  const std::string tokens = R"({"tokens":{"access":"a-1","refresh":"r-1","expiresAt":1766000000000}})";

  EXPECT_EQ(call("connector_secret_get", {{"connector", first}}).body, kit::Json());
  for (auto [id, value] : {std::pair{first, headers}, std::pair{second, tokens}}) {
    auto stored = call("connector_secret_set", {{"connector", id}, {"value", value}});
    ASSERT_EQ(stored.status, 200) << stored.body.dump();
  }
  EXPECT_EQ(call("connector_secret_get", {{"connector", first}}).body, kit::Json(headers));
  EXPECT_EQ(store_->get(kService, "connector:" + first).value(), headers);
  EXPECT_EQ(store_->get(kService, first).value(), std::nullopt);

  // A new text replaces the entry rather than adding another.
  const std::string replaced = R"({"headers":{"X-Token":"h-n3w"}})";
  ASSERT_EQ(call("connector_secret_set", {{"connector", first}, {"value", replaced}}).status, 200);
  EXPECT_EQ(call("connector_secret_get", {{"connector", first}}).body, kit::Json(replaced));

  ASSERT_EQ(call("connector_secret_delete", {{"connector", first}}).status, 200);
  EXPECT_EQ(call("connector_secret_get", {{"connector", first}}).body, kit::Json());
  EXPECT_EQ(call("connector_secret_get", {{"connector", second}}).body, kit::Json(tokens));
  EXPECT_EQ(call("connector_secret_delete", {{"connector", first}}).status, 200);
  ASSERT_EQ(call("connector_secret_delete", {{"connector", second}}).status, 200);
  EXPECT_EQ(store_->get(kService, "connector:" + second).value(), std::nullopt);
}

// A locked keyring is not an empty one: every call fails with the client's
// own message, which never carries the secret.
TEST_F(RealKeyring, ALockedKeyringFailsRatherThanAnsweringNothing) {
  auto stored = store_->set(kService, "openai_api_key", "o-s3cr3t");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(lock_default_collection());

  auto got = store_->get(kService, "openai_api_key");
  ASSERT_FALSE(got.has_value()) << (*got ? **got : "null");
  EXPECT_EQ(got.error(), "the keyring is locked");
  EXPECT_EQ(got.error().find("o-s3cr3t"), std::string::npos);
  auto set = store_->set(kService, "openai_api_key", "o-n3w");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().find("o-n3w"), std::string::npos);
  EXPECT_FALSE(store_->remove(kService, "openai_api_key").has_value());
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
