#include "shell/single_instance.h"

#include "shell/runtime.h"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "shell/runtime.h"

namespace zentrova::shell {
namespace {

constexpr const char* kTarget = "zentrova_desktop_lib::shell";
// org.freedesktop.DBus.RequestName: fail rather than queue for the name.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr guint32 kExists = 3;
constexpr int kCallTimeoutMs = 25000;
// What a start may hand over: a program takes a few links and paths, so
// anything beyond is cut (with a warning) rather than kept.
constexpr std::size_t kMaxForwardedArgs = 64;
constexpr std::size_t kMaxForwardedArgBytes = 8192;

// A bus that accepts the connection and then never answers must not hold up
// the start: claiming the name has this long, then the start runs alone.
constexpr std::chrono::milliseconds kClaimDeadline{2000};

// Cancels `cancellable()` once the time is up, unless destroyed before.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

std::string introspection_xml() {
  return fmt::format(
      "<node><interface name='{}'><method name='{}'>"
      "<arg type='as' name='argv' direction='in'/><arg type='s' name='cwd' direction='in'/>"
      "</method></interface></node>",
      kSingleInstanceInterface, kSingleInstanceMethod);
}

std::string take_message(GError*& error) {
  std::string out = error ? error->message : "unknown error";
  g_clear_error(&error);
  return out;
}

// One argument as it is handed over: one longer than the limit would be a
// different link cut short, so it keeps its place as "".
std::string_view forwardable(std::string_view arg, std::size_t& too_long) {
  if (arg.size() <= kMaxForwardedArgBytes) return arg;
  ++too_long;
  return {};
}

void log_cut(std::size_t total, std::size_t kept, std::size_t too_long) {
  if (total > kept || too_long)
    base::logger(kTarget)->warn("single-instance: forwarded arguments cut count={} kept={} too_long={}", total, kept,
                                too_long);
}

// GVariant strings must be UTF-8; an argument that is not goes as "" and
// keeps its place (no link is ever made of it).
std::string utf8_or_empty(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) ? s : std::string();
}

// The uid behind a caller's unique name, asked of the bus daemon.
std::optional<guint32> caller_uid(GDBusConnection* connection, const char* sender) {
  if (!sender) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return uid;
}

}  // namespace

struct SingleInstance::Impl {
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  SecondStartHandler handler;

  ~Impl() {
    if (connection && registration) g_dbus_connection_unregister_object(connection, registration);
    if (loop) {
      // Quit from inside the loop: a quit before the thread has entered
      // g_main_loop_run would be forgotten.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (context) g_main_context_unref(context);
  }

  static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // GDBus has already answered calls of another method, interface, path or
    // argument signature with an error; this is ExecuteCallback with (as, s).
    auto* self = static_cast<Impl*>(data);
    if (caller_uid(connection, sender) != static_cast<guint32>(::getuid())) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only processes of this user may hand over a start");
      return;
    }
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> argv;
    std::size_t total = g_variant_iter_n_children(iter), too_long = 0;
    const gchar* arg = nullptr;
    while (argv.size() < kMaxForwardedArgs && g_variant_iter_next(iter, "&s", &arg))
      argv.emplace_back(forwardable(arg, too_long));
    g_variant_iter_free(iter);
    std::size_t cwd_too_long = 0;
    std::string dir(forwardable(cwd ? cwd : "", cwd_too_long));
    log_cut(total, argv.size(), too_long);
    // The handler only queues work for the main thread, so the caller's
    // reply does not wait on the window.
    if (self->handler && !self->handler(std::move(argv), std::move(dir))) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.LimitsExceeded",
                                                 "the running instance is busy with earlier starts");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl, SingleInstanceNames names)
    : impl_(std::move(impl)), names_(std::move(names)) {}

SingleInstance::~SingleInstance() = default;

SecondStartHandler hand_to_main(std::size_t limit,
                                std::function<void(std::vector<std::string>, std::string)> on_main) {
  auto waiting = std::make_shared<std::atomic<std::size_t>>(0);
  auto run = std::make_shared<std::function<void(std::vector<std::string>, std::string)>>(std::move(on_main));
  return [limit, waiting, run](std::vector<std::string> argv, std::string cwd) {
    if (waiting->fetch_add(1) >= limit) {
      waiting->fetch_sub(1);
      base::logger(kTarget)->warn("single-instance: a later start was refused, {} still wait for the main loop",
                                  limit);
      return false;
    }
    run_on_main([waiting, run, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
      waiting->fetch_sub(1);
      (*run)(std::move(argv), std::move(cwd));
    });
    return true;
  };
}

SingleInstanceNames single_instance_names(std::string_view identifier) {
  SingleInstanceNames names;
  names.bus_name = std::string(identifier) + ".SingleInstance";
  std::string path(identifier);
  for (auto& c : path) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  names.object_path = std::move(path);
  return names;
}

std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  return std::nullopt;
}

std::expected<SingleInstanceStart, ShellError> start_single_instance(std::string_view identifier,
                                                                     const std::optional<std::string>& bus_address,
                                                                     const std::vector<std::string>& argv,
                                                                     const std::string& cwd,
                                                                     SecondStartHandler on_second_start) {
  auto log = base::logger(kTarget);
  auto unguarded = [&](std::string warning) {
    log->warn("{}", warning);
    SingleInstanceStart start;
    start.role = SingleInstanceStart::Role::unguarded;
    start.warning = std::move(warning);
    return start;
  };
  auto names = single_instance_names(identifier);
  GError* error = nullptr;

  if (!bus_address || bus_address->empty())
    return unguarded("single-instance: D-Bus session bus unavailable, launching normally: "
                     "DBUS_SESSION_BUS_ADDRESS is not set");
  if (!g_dbus_is_supported_address(bus_address->c_str(), &error))
    return unguarded("single-instance: invalid D-Bus session address, launching normally: " + take_message(error));

  Deadline deadline(kClaimDeadline);
  auto bus_trouble = [&] {
    std::string why = deadline.passed() ? fmt::format("the session bus did not answer within {} ms", kClaimDeadline.count())
                                        : take_message(error);
    g_clear_error(&error);
    return unguarded("single-instance: D-Bus session bus unavailable, launching normally: " + why);
  };
  auto impl = std::make_unique<SingleInstance::Impl>();
  impl->handler = std::move(on_second_start);
  impl->context = g_main_context_new();
  // Method calls are dispatched in the context that is the thread default
  // while the object is registered: the guard's own, served by its thread.
  g_main_context_push_thread_default(impl->context);
  impl->connection = g_dbus_connection_new_for_address_sync(
      bus_address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.cancellable(), &error);
  if (impl->connection) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml().c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {&SingleInstance::Impl::method_call, nullptr, nullptr, {}};
    // Served before the name is claimed, so that a start that sees the name
    // taken can always reach the method.
    impl->registration = g_dbus_connection_register_object(impl->connection, names.object_path.c_str(),
                                                           node->interfaces[0], &vtable, impl.get(), nullptr, &error);
  }
  g_main_context_pop_thread_default(impl->context);
  if (!impl->connection || !impl->registration) return bus_trouble();

  GVariant* reply = g_dbus_connection_call_sync(
      impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", names.bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(kClaimDeadline.count()), deadline.cancellable(), &error);
  if (!reply) return bus_trouble();
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);

  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    impl->loop = g_main_loop_new(impl->context, FALSE);
    impl->thread = std::thread([loop = impl->loop, context = impl->context] {
      pthread_setname_np(pthread_self(), "single-instance");
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    SingleInstanceStart start;
    start.role = SingleInstanceStart::Role::owner;
    start.guard = std::make_shared<SingleInstance>(std::move(impl), std::move(names));
    return start;
  }
  if (answer != kExists)
    return unguarded(fmt::format(
        "single-instance: D-Bus session bus unavailable, launching normally: unexpected RequestName reply {}",
        answer));

  // Another copy holds the name: hand this start over to it.
  g_dbus_connection_unregister_object(impl->connection, impl->registration);
  impl->registration = 0;
  // Cut here, before anything is copied into the message: the first copy
  // cuts again, but by then a flood would already have been read whole.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  std::size_t too_long = 0, kept = std::min(argv.size(), kMaxForwardedArgs);
  for (std::size_t i = 0; i < kept; ++i)
    g_variant_builder_add(&args, "s", utf8_or_empty(std::string(forwardable(argv[i], too_long))).c_str());
  log_cut(argv.size(), kept, too_long);
  std::size_t cwd_too_long = 0;
  std::string dir = utf8_or_empty(std::string(forwardable(cwd, cwd_too_long)));
  reply = g_dbus_connection_call_sync(impl->connection, names.bus_name.c_str(), names.object_path.c_str(),
                                      std::string(kSingleInstanceInterface).c_str(),
                                      std::string(kSingleInstanceMethod).c_str(),
                                      g_variant_new("(ass)", &args, dir.c_str()), G_VARIANT_TYPE_UNIT,
                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply)
    return std::unexpected(ShellError{"failed to forward arguments to the running instance: " + take_message(error)});
  g_variant_unref(reply);
  SingleInstanceStart start;
  start.role = SingleInstanceStart::Role::forwarded;
  return start;
}

void bring_to_front(WindowOps* main, std::atomic<bool>& maximize_pending) {
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  if (maximize_pending.exchange(false)) (void)main->maximize();
  (void)main->set_focus();
}

}  // namespace zentrova::shell
