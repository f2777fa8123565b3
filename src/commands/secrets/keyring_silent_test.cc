// The keyring store against a Secret Service that never answers: a stand-in
// that owns the service's name on a private session bus and drops every call
// it gets, as a keyring stuck behind a closed prompt does. Its own test
// program: libsecret keeps one connection to the session bus per process.
#include "commands/secrets/keyring.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

#include "test_support.h"

namespace zentrova::commands::secrets {
namespace {

using namespace std::chrono_literals;

// Every call that reaches it is dropped: nothing, not even an error, goes back.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST(SilentKeyring, EveryCallEndsAtItsLimitWithAClearError) {
  test::TempDataDir home;
  test::DbusSession bus;
  ASSERT_TRUE(bus.ok());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  GDBusConnection* stand_in = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_TRUE(stand_in);
  GVariant* owned = g_dbus_connection_call_sync(stand_in, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_TRUE(owned);
  g_variant_unref(owned);
  g_dbus_connection_add_filter(stand_in, drop_calls, nullptr, nullptr);

  auto store = make_keyring_store(700ms);
  const std::string expected = "the keyring did not answer within 1 s";
  auto timed = [](auto call) {
    auto started = std::chrono::steady_clock::now();
    auto result = call();
    return std::pair(std::move(result), std::chrono::steady_clock::now() - started);
  };
  // D-Bus's own limit for a reply is 25 s: each of these ends well before it.
  auto [got, got_took] = timed([&] { return store->get("com.zentrova.desktop", "session_token"); });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), expected);
  EXPECT_LT(got_took, 5s);
  auto [set, set_took] = timed([&] { return store->set("com.zentrova.desktop", "session_token", "s"); });
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), expected);
  EXPECT_LT(set_took, 5s);
  auto [removed, removed_took] = timed([&] { return store->remove("com.zentrova.desktop", "session_token"); });
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), expected);
  EXPECT_LT(removed_took, 5s);
  g_object_unref(stand_in);
}

}  // namespace
}  // namespace zentrova::commands::secrets
