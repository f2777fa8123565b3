/*
 * Checks which role each start gets, what reaches the first copy and what a failed hand-over
 * reports. In the bus tests a first start() takes the name and its result must stay alive, because
 * dropping the guard gives the name up; later start() calls in the same process then play the
 * second copy. Received collects what the owner's handler is given on the guard's thread, while
 * raw GDBus connections act as other callers or as another holder of the name. The plain tests
 * cover name derivation, starts without a usable bus and the window calls of bring_to_front.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "missing.h"

namespace zentrova::shell {
namespace {

using Role = SingleInstanceStart::Role;

TEST(SingleInstance, NamesFromTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* bus_name;
    const char* path;
  };
  // The "/rooted.id" case already starts with a slash: its path becomes "/rooted/id", not
  // "//rooted/id", so the root is added only where it is lacking. The bus name is the identifier
  // unchanged plus the suffix.
  const Case cases[] = {
      {"com.zentrova.desktop", "com.zentrova.desktop.SingleInstance", "/com/zentrova/desktop"},
      // "-" is not allowed in an object path; the bus name keeps it.
      {"com.my-app.desk-top", "com.my-app.desk-top.SingleInstance", "/com/my_app/desk_top"},
      {"/rooted.id", "/rooted.id.SingleInstance", "/rooted/id"},
  };
  for (const auto& c : cases) {
    auto names = single_instance_names(c.identifier);
    EXPECT_EQ(names.bus_name, c.bus_name);
    EXPECT_EQ(names.object_path, c.path);
  }
}

// What the first copy's handler was given.
struct Received {
  // The handler runs on the guard's thread while the test thread counts, so both go through this
  // lock. The tests index `calls` without it only after the forwarding start has returned, when
  // the handler is done.
  std::mutex mutex;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;
  // The returned function keeps a pointer to this object, so it must outlive the guard. The tests
  // declare their Received before the start result, which makes it the later of the two to be
  // destroyed. Returning true accepts the start; false would make the forwarding copy fail.
  SecondStartHandler handler() {
    return [this](std::vector<std::string> argv, std::string cwd) {
      std::lock_guard lock(mutex);
      calls.emplace_back(std::move(argv), std::move(cwd));
      return true;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class SingleInstanceBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) ZENTROVA_MISSING() << "dbus-daemon is not available";
  }
  // Without `into` the handler is an empty function, which suits starts that are expected to
  // forward: only the owner's handler is ever given a later start's arguments.
  std::expected<SingleInstanceStart, ShellError> start(const std::vector<std::string>& argv, const std::string& cwd,
                                                       Received* into = nullptr) {
    return start_single_instance(kId, bus_.address(), argv, cwd, into ? into->handler() : SecondStartHandler{});
  }
  // Opens a connection separate from any the guard holds. The caller owns the reference and must
  // release it with g_object_unref. A failure is recorded here but does not end the test, so the
  // result can be null and callers assert on it before use.
  GDBusConnection* raw_connection() {
    GError* error = nullptr;
    // The message-bus flag makes GDBus introduce itself to the bus and obtain a unique name;
    // without that step the bus would not route calls to or from this connection.
    auto* c = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(c) << (error ? error->message : "");
    g_clear_error(&error);
    return c;
  }
  static constexpr std::string_view kId = "com.zentrova.desktop";
  // GoogleTest builds a new fixture object for each test, so a name claimed through one test's
  // bus_ does not carry over into the next.
  test::DbusSession bus_;
};

TEST_F(SingleInstanceBus, FirstStartOwnsAndALaterStartForwards) {
  Received received;
  // `first` has to stay in scope with its guard, or the starts below would find the name free and
  // become owners themselves.
  auto first = start({"/usr/bin/zentrova-desktop"}, "/home/u", &received);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->role, Role::owner);
  ASSERT_TRUE(first->guard);
  EXPECT_EQ(first->guard->names().bus_name, "com.zentrova.desktop.SingleInstance");

  // An argument that is not UTF-8 cannot travel as a D-Bus string; it keeps
  // its place as "".
  auto second = start({"/usr/bin/zentrova-desktop", "zentrova://auth/callback?code=1", "\xff\xfe", "x y"}, "/tmp");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->role, Role::forwarded);
  EXPECT_FALSE(second->guard);
  // The first copy's handler has run before the forwarder got its reply.
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.calls[0].first,
            (std::vector<std::string>{"/usr/bin/zentrova-desktop", "zentrova://auth/callback?code=1", "", "x y"}));
  EXPECT_EQ(received.calls[0].second, "/tmp");

  // An empty working directory is a valid value: the start is still forwarded and the handler sees
  // "" rather than a substitute path.
  auto third = start({"/usr/bin/zentrova-desktop"}, "");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role, Role::forwarded);
  ASSERT_EQ(received.count(), 2u);
  EXPECT_EQ(received.calls[1].second, "");

  // Dropping the guard gives the name up; the next start owns it.
  first->guard.reset();
  // Follows the reset with no wait in between, so the name must be released by the time the
  // guard's destructor returns. A late release would turn this start into a forwarder.
  auto fourth = start({"/usr/bin/zentrova-desktop"}, "/", &received);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->role, Role::owner);
}

TEST_F(SingleInstanceBus, CallsOutsideTheMethodGetADBusError) {
  Received received;
  auto owner = start({"zentrova-desktop"}, "/", &received);
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->role, Role::owner);
  GDBusConnection* c = raw_connection();
  ASSERT_TRUE(c);
  struct Case {
    const char* what;
    const char* path;
    const char* interface;
    const char* method;
    // g_variant_new gives a floating reference, which the call below consumes. Each entry can
    // therefore be sent once, and needs no unref here.
    GVariant* args;
    // Null accepts any error name, for the cases where only the fact of a D-Bus error is checked
    // and not which one it is.
    const char* error_name;
  };
  const char* bus = "com.zentrova.desktop.SingleInstance";
  const char* path = "/com/zentrova/desktop";
  const char* iface = "org.SingleInstance.DBus";
  // The "^as" format takes a null-terminated array of C strings, so a lone null stands for an
  // array of no strings. The argument types are then right, and only the order, method, interface
  // or path of a case is wrong.
  const char* none[] = {nullptr};
  Case cases[] = {
      {"wrong signature", path, iface, "ExecuteCallback", g_variant_new("(s)", "zentrova://x"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"arguments swapped", path, iface, "ExecuteCallback", g_variant_new("(s^as)", "/", none),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"no arguments", path, iface, "ExecuteCallback", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
      {"other method", path, iface, "Execute", g_variant_new("(^ass)", none, "/"),
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"other interface", path, "org.example.Other", "ExecuteCallback", g_variant_new("(^ass)", none, "/"),
       nullptr},
      {"other path", "/com/zentrova", iface, "ExecuteCallback", g_variant_new("(^ass)", none, "/"), nullptr},
  };
  for (auto& k : cases) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(c, bus, k.path, k.interface, k.method, k.args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_FALSE(reply) << k.what;
    if (reply) g_variant_unref(reply);
    ASSERT_TRUE(error) << k.what;
    // This yields a name only for an error that came back as a D-Bus reply. A local failure such
    // as the 10-second timeout has none, so it fails the check below instead of passing as a
    // refusal. The returned string is ours to free.
    gchar* name = g_dbus_error_get_remote_error(error);
    EXPECT_TRUE(name) << k.what << ": " << error->message;
    if (k.error_name && name) {
      EXPECT_STREQ(name, k.error_name) << k.what;
    }
    g_free(name);
    g_clear_error(&error);
  }
  // None of the refused calls may have reached the handler, not even the ones whose method name
  // was right.
  EXPECT_EQ(received.count(), 0u);

  // The well-formed call is answered with an empty reply.
  const char* argv[] = {"zentrova-desktop", "zentrova://ok", nullptr};
  GError* error = nullptr;
  // Asking for the unit type makes the call itself fail if the reply carries any value, so a
  // non-null reply here already proves it is empty.
  GVariant* reply = g_dbus_connection_call_sync(c, bus, path, iface, "ExecuteCallback",
                                                g_variant_new("(^ass)", argv, "/"), G_VARIANT_TYPE_UNIT,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_TRUE(reply) << (error ? error->message : "");
  g_variant_unref(reply);
  EXPECT_EQ(received.count(), 1u);
  g_object_unref(c);
}

// A flood of arguments is cut to what a start can sensibly hand over.
TEST_F(SingleInstanceBus, ForwardedArgumentsAreCutToASaneSize) {
  Received received;
  auto owner = start({"zentrova-desktop"}, "/", &received);
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->role, Role::owner);
  // The two long arguments sit on either side of the length limit: 8193 bytes is one too many and
  // arrives as "", while 8192 bytes arrives whole. The emptied one keeps its slot, so later
  // positions do not shift.
  std::vector<std::string> argv{"zentrova-desktop", std::string(8193, 'a'), std::string(8192, 'b')};
  for (int i = 0; argv.size() < 100; ++i) argv.push_back("zentrova://x/" + std::to_string(i));
  auto second = start(argv, std::string(9000, '/'));
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(second->role, Role::forwarded);
  ASSERT_EQ(received.count(), 1u);
  const auto& [got, cwd] = received.calls[0];
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], argv[2]);
  EXPECT_EQ(got[63], argv[63]);
  // The 9000-byte directory is over the limit and is replaced by an empty one as a whole, not
  // shortened to a path that would name some other place.
  EXPECT_EQ(cwd, "");
}

// A later start run with a flood of arguments cuts them before building its
// message, so the first copy never reads more than the cut leaves. The name
// is held here by a plain connection that notes the size of what arrives.
TEST_F(SingleInstanceBus, AFloodIsCutBeforeItTravels) {
  GDBusConnection* owner = raw_connection();
  ASSERT_TRUE(owner);
  struct Seen {
    std::atomic<gsize> bytes{0};
    std::atomic<gsize> args{0};
  } seen;
  // GDBus takes plain function pointers, so the lambda captures nothing and reaches `seen` through
  // the user-data pointer given at registration.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        // Measures the serialized arguments as they arrived, before anything on this side could
        // shorten them.
        s->bytes = g_variant_get_size(parameters);
        GVariant* argv = g_variant_get_child_value(parameters, 0);
        s->args = g_variant_n_children(argv);
        g_variant_unref(argv);
        // Hands the invocation back to GDBus, which frees it. The null value means an empty reply,
        // and that reply is what lets the later start finish as forwarded.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
      "<arg type='as' name='argv' direction='in'/><arg type='s' name='cwd' direction='in'/>"
      "</method></interface></node>",
      nullptr);
  ASSERT_TRUE(node);
  GError* error = nullptr;
  // The object is registered before the name is requested, so anyone who finds the name taken also
  // finds the method served.
  guint id = g_dbus_connection_register_object(owner, "/com/zentrova/desktop", node->interfaces[0], &vtable, &seen,
                                               nullptr, &error);
  ASSERT_TRUE(id) << (error ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(
      owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "com.zentrova.desktop.SingleInstance", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_TRUE(reply) << (error ? error->message : "");
  g_variant_unref(reply);

  // 64 MiB: many short arguments and some over the length limit.
  std::vector<std::string> flood{"zentrova-desktop"};
  // Lengths alternate between 1023 and 1024 bytes, so 65536 arguments come to just under 64 MiB
  // while each one alone is within the length limit. Only the cut on their number can shrink this
  // flood.
  for (int i = 0; i < 65536; ++i) flood.push_back(std::string(i % 2 ? 1024 : 1023, 'a' + i % 26));
  // Index 3 is among the first 64, so the length limit and the limit on the number apply to the
  // same message.
  flood[3] = std::string(9000, 'x');
  std::atomic<bool> done{false};
  // Begins as an error because a default-constructed result would count as a successful, unguarded
  // start.
  std::expected<SingleInstanceStart, ShellError> second = std::unexpected(ShellError{"not run"});
  // The owner's method runs on this thread's main context while the later
  // start waits for its reply.
  std::thread later([&] {
    second = start(flood, std::string(9000, '/'));
    // The flag must be set before the wakeup. In the other order the loop below could wake, still
    // see false, and block again with nothing left to wake it.
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  later.join();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->role, Role::forwarded);
  EXPECT_EQ(seen.args.load(), 64u);
  // Of the 64 kept arguments one is emptied and 62 hold at most 1024 bytes, so the text is about
  // 63 KB; the bound leaves room for the array's framing.
  EXPECT_LT(seen.bytes.load(), 128u * 1024);
  // The registration holds a pointer to the local `seen`, so it is removed before that goes out of
  // scope.
  g_dbus_connection_unregister_object(owner, id);
  g_dbus_node_info_unref(node);
  g_object_unref(owner);
}

// Starts wait for the main loop in a queue of bounded length: while the loop
// is busy, a start past the bound fails rather than grow the first copy's
// memory, and once the loop has run the waiting ones, starts go through again.
TEST_F(SingleInstanceBus, StartsWaitingForABusyMainLoopAreBounded) {
  // Needs no lock: the callback runs only when this thread iterates the main context, which
  // happens in the loops below.
  std::vector<std::string> ran;
  auto owner = start_single_instance(kId, bus_.address(), {"zentrova-desktop"}, "/",
                                     hand_to_main(2, [&ran](std::vector<std::string> argv, std::string) {
                                       ran.push_back(argv.back());
                                     }));
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->role, Role::owner);
  // A forwarded start returns once its arguments are queued, not once they are handled. That is
  // why two succeed here while nothing iterates the loop, and the third meets the limit of 2.
  EXPECT_TRUE(start({"zentrova-desktop", "zentrova://a"}, "/"));
  EXPECT_TRUE(start({"zentrova-desktop", "zentrova://b"}, "/"));
  auto refused = start({"zentrova-desktop", "zentrova://c"}, "/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("busy with earlier starts"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(ran.empty());  // nothing runs off the main loop
  // Iterates without blocking until nothing is ready, which runs the two waiting starts in the
  // order they came and frees their places.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"zentrova://a", "zentrova://b"}));
  EXPECT_TRUE(start({"zentrova-desktop", "zentrova://d"}, "/"));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran.back(), "zentrova://d");
}

TEST_F(SingleInstanceBus, AForwardThatCannotBeDeliveredFailsTheStart) {
  // Something else holds our name but serves nothing.
  GDBusConnection* squatter = raw_connection();
  ASSERT_TRUE(squatter);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "com.zentrova.desktop.SingleInstance", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_TRUE(reply);
  g_variant_unref(reply);
  // The name is taken, so this start tries to forward, but no object answers at the path. The
  // result must be an error and not role unguarded, since the arguments reached nobody.
  auto r = start({"zentrova-desktop", "zentrova://x"}, "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("failed to forward arguments to the running instance: "))
      << r.error().message;
  g_object_unref(squatter);
}

TEST(SingleInstance, WithoutAUsableBusEachStartRunsAlone) {
  struct Case {
    std::optional<std::string> address;
    std::string warning_prefix;
  };
  const std::string unavailable = "single-instance: D-Bus session bus unavailable, launching normally: ";
  const std::string invalid = "single-instance: invalid D-Bus session address, launching normally: ";
  // An empty address counts as unset. The next two are rejected as addresses, one for its form and
  // one for its transport, while the last is a well-formed address with nothing listening behind
  // it.
  const Case cases[] = {
      {std::nullopt, unavailable + "DBUS_SESSION_BUS_ADDRESS is not set"},
      {"", unavailable + "DBUS_SESSION_BUS_ADDRESS is not set"},
      {"not an address", invalid},
      {"nosuchtransport:x=1", invalid},
      {"unix:path=/nonexistent/zentrova/bus", unavailable},
  };
  for (const auto& c : cases) {
    auto r = start_single_instance("com.zentrova.desktop", c.address, {"zentrova-desktop"}, "/", {});
    ASSERT_TRUE(r) << c.warning_prefix;
    EXPECT_EQ(r->role, Role::unguarded);
    EXPECT_FALSE(r->guard);
    EXPECT_TRUE(r->warning.starts_with(c.warning_prefix)) << r->warning;
    // Both prefixes have the same length, so this one comparison shows for either kind that some
    // text follows the prefix.
    EXPECT_GT(r->warning.size(), invalid.size()) << "the warning names the cause";
  }
}

// A bus that accepts connections and never answers: the start waits about
// two seconds for it, then runs on its own.
TEST(SingleInstance, ABusThatNeverAnswersDoesNotHoldUpTheStart) {
  test::TempDataDir dir;
  test::SilentBus bus(dir.path());
  ASSERT_TRUE(bus.ok());
  auto began = std::chrono::steady_clock::now();
  auto r = start_single_instance("com.zentrova.desktop", bus.address(), {"zentrova-desktop"}, "/", {});
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->role, Role::unguarded);
  EXPECT_EQ(r->warning,
            "single-instance: D-Bus session bus unavailable, launching normally: the session bus did not answer "
            "within 2000 ms");
  // The wait itself is about two seconds; the wide margin keeps a slow machine from failing the
  // test while still catching a start that hangs.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(SingleInstance, BringToFrontMakesEveryCallAndTakesThePendingMaximize) {
  std::atomic<bool> pending{true};
  test::FakeWindow w;
  bring_to_front(&w, pending);
  EXPECT_EQ(w.requests, (std::vector<std::string>{"unminimize", "show", "maximize", "focus"}));
  EXPECT_FALSE(pending.load());

  // Taken once: the next second start does not maximize again.
  w.requests.clear();
  bring_to_front(&w, pending);
  EXPECT_EQ(w.requests, (std::vector<std::string>{"unminimize", "show", "focus"}));

  // A refusing window still gets every call.
  test::FakeWindow refusing;
  // Every request now reports failure, yet the same four calls must be seen, focus last, so no
  // call depends on the success of an earlier one.
  refusing.fail_requests = true;
  pending = true;
  bring_to_front(&refusing, pending);
  EXPECT_EQ(refusing.requests, (std::vector<std::string>{"unminimize", "show", "maximize", "focus"}));
  // A null window must be accepted without being dereferenced; reaching the end of the test is the
  // check.
  bring_to_front(nullptr, pending);
}

}  // namespace
}  // namespace zentrova::shell
