#include "app/app.h"

#include <pthread.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <future>

#include "base/home_dir.h"
#include "app/build_settings.h"
#include "app/window_state.h"
#include "base/child_process.h"
#include "base/private_files.h"
#include "base/log.h"
#include "commands/window/window_commands.h"
#include "shell/deep_link.h"
#include "shell/page_extension.h"
#include "shell/runtime.h"
#include "shell/scheme.h"
#include "shell/single_instance.h"
#include "shell/updater/semver.h"
#include "shell/window.h"
#include "columnar/columnar_state.h"
#include "commands/ai/ai_state.h"
#include "commands/browser/browser_state.h"
#include "commands/columnar/boot_gc.h"
#include "commands/files/save_stream.h"
#include "commands/harness/harness_state.h"
#include "commands/harness/removal.h"
#include "commands/agent/agent_state.h"
#include "commands/agent/session_start.h"
#include "commands/harness/session_gc.h"
#include "commands/mcp/mcp_state.h"
#include "commands/secrets/secret_commands.h"
#include "commands/updater/updater_commands.h"
#include "store/state/lifecycle.h"
#include "commands/store/store_commands.h"

namespace zentrova::shell {
const AssetTable& frontend_assets();
}

namespace zentrova::app {
namespace {

constexpr const char* kTarget = "zentrova_desktop_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kKeyringDeadline{2000};
// Far more than a killed browser or program needs to go and its session to
// delete its folder; bounds an exit that something holds up.
constexpr std::chrono::seconds kExitCleanupLimit{10};

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The context is built on a thread of its own with a large stack, the way the
// generated tables are safest to assemble, and joined at once.
AppContext build_context_on_big_stack(Flavour flavour) {
  struct Job {
    std::optional<AppContext> context;
    Flavour flavour;
    bool failed = false;
  } job{std::nullopt, flavour};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "app-context");
        try {
          j->context = generated_context(shell::frontend_assets(), j->flavour);
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) fatal("the generated application context panicked during creation");
  return std::move(*job.context);
}

// Looking up the sign-in token's entry initialises libsecret's default store
// before any command can reach it. The answer is not used. The lookup runs on
// a thread of its own from before the display is opened, so the keyring's
// answer and the window's start overlap; the wait for it comes just before
// the main loop can run a command.
class KeyringTouch {
 public:
  explicit KeyringTouch(const std::shared_ptr<commands::secrets::SecretsState>& secrets)
      : deadline_(std::chrono::steady_clock::now() + kKeyringDeadline) {
    // Without a usable session bus there is no keyring; asking would make D-Bus
    // try to launch a bus of its own.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        !bus || !*bus || std::string_view(bus) == "disabled:")
      return;
    auto done = std::make_shared<std::promise<void>>();
    answered_ = done->get_future();
    std::thread([secrets, done] {
      (void)secrets->store->get(secrets->service, std::string(commands::secrets::kAllowedSecretKeys[0]));
      done->set_value();
    }).detach();
  }

  // A keyring that never answers must not hold up the start: past the
  // deadline the start goes on, and the thread ends whenever the call does.
  void wait() {
    if (!answered_.valid()) return;
    if (answered_.wait_until(deadline_) == std::future_status::timeout)
      base::logger(kTarget)->warn("keyring: the secret service did not answer within {} ms; starting without it",
                                  kKeyringDeadline.count());
    answered_ = {};
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::future<void> answered_;
};

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

void resolve_bcmaps() {
  auto dir = executable_dir() / "resources" / "bcmaps";
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    setenv("PDF_KESTREL_BCMAPS_DIR", dir.c_str(), 1);
  } else {
    base::logger(kTarget)->warn("bcmaps resource missing; CJK PDF decoding degraded");
  }
}

Application* g_app = nullptr;

// The development program's defaults: written only where nothing is stored yet.
void write_dev_kv_defaults(store::StoreState& state, const DevOptions& dev) {
  auto log = base::logger(kTarget);
  for (const auto& [key, value] : dev.kv_defaults) {
    auto stored = store::store_kv_get(state, key);
    if (stored && *stored) continue;
    if (auto r = store::store_kv_set(state, key, value); !r) log->warn("[dev] kv default not written key={}", key);
  }
}

// A WebDriver session drives the main web view: the shell hands it that view
// instead of making a new one.
void allow_automation(Application& app, WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                     const auto& context = static_cast<Application*>(data)->context;
                     auto* info = webkit_application_info_new();
                     // WebDriver matches a session's browserName and
                     // browserVersion against these.
                     webkit_application_info_set_name(info, "Zentrova");
                     if (auto v = shell::updater::SemVer::parse(context.version))
                       webkit_application_info_set_version(info, v->major, v->minor, v->patch);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                        auto* a = static_cast<Application*>(d);
                                        return a->main_window ? a->main_window->web_view() : nullptr;
                                      }),
                                      data);
                   }),
                   &app);
}

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

void ensure_dir(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
}

}  // namespace

void Application::emit(const std::string& event, const Json& payload) {
  if (bridge) bridge->emit(event, payload);
}

Json Application::plugin_config(std::string_view section) const { return app_plugin_config(context, section); }

void Application::run_exit_path() { on_exit_event(*this); }

std::vector<std::string> navigation_allow_list() {
  return {std::string(shell::kAppOrigin), std::string("https://") + std::string(shell::kAppScheme) + ".localhost",
          std::string(build::kRemoteBrowserOrigin)};
}

void attach_bridge(Application& app, const CommandTable& table) {
  app.plugins = std::make_unique<shell::PluginHost>();
  app.plugins->main = app.main_window.get();
  app.plugins->open_url = [](const std::string& url) {
    return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr) != FALSE;
  };
  app.bridge = std::make_unique<shell::Bridge>(
      app.main_window->web_view(), std::string(shell::kAppOrigin),
      [&app, &table](shell::CommandRequest r) { return dispatch_command(table, app, std::move(r)); },
      [&app](shell::CommandRequest r) {
        const auto& window = window_plugin_command_table();
        if (window.find(r.name) && shell::is_granted(r.name)) return dispatch_command(window, app, std::move(r));
        return shell::handle_plugin_command(*app.plugins, std::move(r));
      });
  app.plugins->bridge = app.bridge.get();
  app.plugins->deep_links = app.states.get<shell::DeepLinks>().get();
}

// Later starts waiting for a busy main loop; each holds at most its cut
// argument list, so the first copy's memory stays bounded under a flood.
constexpr std::size_t kMaxWaitingStarts = 16;

std::expected<shell::SingleInstanceStart, shell::ShellError> claim_single_instance(
    Application& app, const std::vector<std::string>& argv, const std::string& cwd,
    const std::optional<std::string>& bus_address) {
  auto links = std::make_shared<shell::DeepLinks>(deep_link_schemes(app.context));
  links->start_with(argv);
  app.states.manage(links);
  auto start = shell::start_single_instance(
      app.context.identifier, bus_address, argv, cwd,
      shell::hand_to_main(kMaxWaitingStarts, [&app, links](std::vector<std::string> args, std::string) {
        links->receive(args, app.bridge.get());
        shell::bring_to_front(app.main_window.get(), commands::window::MAXIMIZE_PENDING);
      }));
  if (start && start->guard) app.states.manage(start->guard);
  return start;
}

std::expected<void, shell::DeepLinkError> register_deep_links(const Application& app) {
  shell::HandlerRegistration r;
  r.identifier = app.context.identifier;
  r.name = app.context.product_name.empty() ? "Zentrova" : app.context.product_name;
  r.schemes = deep_link_schemes(app.context);
  std::error_code ec;
  r.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(shell::DeepLinkError{"cannot locate the program: " + ec.message()});
  auto data_home = base_data_dir(app.env, base::passwd_home_dir);
  auto config_home = shell::config_home_dir(app.env, base::passwd_home_dir);
  if (!data_home || !config_home) return std::unexpected(shell::DeepLinkError{"no home directory"});
  r.data_home = *data_home;
  r.config_home = *config_home;
  return shell::register_scheme_handler(r);
}

namespace {

// The main window and its page come first: the web view starts its web process
// and the page's load at once, and the rest of the setup runs meanwhile. The
// page's calls are dispatched from the main loop, which runs only once the
// whole setup is over, so none reaches a command before its state exists.
std::expected<void, shell::ShellError> open_main_window(Application& app) {
  const auto& data = app.data_dir;
  auto store = std::make_shared<WindowStateStore>(data / "window-state.json",
                                                  load_window_state(data / "window-state.json"));
  app.states.manage(store);

  shell::WindowOptions options;
  options.label = "main";
  options.title = app.context.product_name.empty() ? "Zentrova" : app.context.product_name;
  // The root rather than /index.html, which the route table would answer with
  // "Page not found"; the scheme serves index.html for it.
  options.url = std::string(shell::kAppOrigin) + "/";
  options.controlled_by_automation = app.dev.automation;
  options.guard = std::make_shared<shell::NavigationGuard>(
      navigation_allow_list(), shell::apps_domain_url(effective_apps_domain(app.context, app.env)));
  // Checked as the opener command checks what the page hands it: web and mail addresses only.
  options.on_new_window = [&app](std::string_view url) {
    if (app.plugins && app.plugins->open_url && shell::opener_allows(url)) app.plugins->open_url(std::string(url));
  };
  options.on_event = [&app, store](shell::WindowEvent event) {
    if (app.main_window) on_main_window_event(*store, *app.main_window, event);
    if (event == shell::WindowEvent::destroyed) gtk_main_quit();
  };
  auto window = shell::MainWindow::create(std::move(options));
  if (!window) return std::unexpected(window.error());
  app.main_window = std::move(*window);
  if (!app.dialogs && !app.dev.dialog_answers.empty()) {
    auto scripted = std::make_shared<shell::ScriptedFileDialogs>();
    for (const auto& answer : app.dev.dialog_answers) scripted->push_answer(answer);
    app.dialogs = scripted;
  }
  if (!app.dialogs)
    app.dialogs = shell::native_file_dialogs([&app]() -> GtkWindow* {
      return app.main_window ? GTK_WINDOW(app.main_window->gtk_window()) : nullptr;
    });
  attach_bridge(app, shipped_command_table());

  if (auto g = store->geometry()) {
    if (restore_window_geometry(*app.main_window, *g)) commands::window::MAXIMIZE_PENDING.exchange(true);
  }
  shell::Runtime::get().after(std::chrono::seconds(3), [&app] {
    shell::run_on_main([&app] { commands::window::show_window_fallback(app.main_window.get()); });
  });
  return {};
}

}  // namespace

std::expected<void, shell::ShellError> setup_app(Application& app) {
  if (auto r = open_main_window(app); !r) return r;
  const auto& data = app.data_dir;
  auto log = base::logger(kTarget);
  app.states.manage(std::make_shared<commands::updater::UpdaterState>());
  if (auto r = register_deep_links(app); !r) log->warn("deep link registration failed: {}", r.error().message);
  resolve_bcmaps();
  auto columnar_state = std::make_shared<columnar::ColumnarState>(data / "columnar");
  app.states.manage(columnar_state);
  auto store_state = store::make_store_state(data / "store", data / "columnar");
  app.states.manage(store_state);
  if (store_state) write_dev_kv_defaults(*store_state, app.dev);
  // A browser profile never outlives the run that launched it.
  auto browsers = commands::browser::make_browser_state(data / "chrome");
  auto& dirs = browsers->settings.search_dirs;
  dirs.insert(dirs.begin(), app.dev.browser_dirs.begin(), app.dev.browser_dirs.end());
  browsers->settings.let_through = app.dev.browser_reach;
  app.states.manage(browsers);
  ensure_dir(data / "harness" / "sessions");
  commands::harness::clear_partial_harness_downloads(data / "harness");
  commands::harness::clear_pending_accounts(data / "harness");
  auto harness_state = commands::harness::HarnessState::load(data / "harness");
  harness_state->install_settings.registry = std::string(build::kHarnessRegistry);
  if (!build::kHarnessClaudeIntegrity.empty())
    harness_state->install_settings.claude_integrity = std::string(build::kHarnessClaudeIntegrity);
  if (!build::kHarnessCodexIntegrity.empty())
    harness_state->install_settings.codex_integrity = std::string(build::kHarnessCodexIntegrity);
  app.states.manage(harness_state);
  // No session can start yet: the page's calls wait for the main loop.
  commands::agent::clear_leftover_run_files(data / "harness" / "sessions");
  std::optional<std::string> home = app.env("HOME");
  if (!home || home->empty()) home = base::passwd_home_dir();
  shell::Runtime::get().spawn_blocking([sessions = data / "harness" / "sessions", home] {
    commands::harness::session_boot_gc(sessions, home ? std::optional<std::filesystem::path>(*home) : std::nullopt);
  });
  // Removal refuses while any agent session runs, of either kind.
  auto agents = commands::agent::AgentState::create(data / "harness" / "sessions");
  harness_state->running_agent_sessions = [agents] { return agents->running_session_count(); };
  app.states.manage(agents);
  commands::columnar::start_columnar_boot_gc(columnar_state);
  return {};
}

void on_exit_event(Application& app) {
  // The families that launch processes end them here, the browsers before the
  // agent sessions; a state not made yet has nothing to end.
  if (auto browsers = app.states.get<commands::browser::BrowserState>()) browsers->kill_all();
  if (auto agents = app.states.get<commands::agent::AgentState>()) agents->kill_all();
}

namespace {

// What a signal that ends the program does: what the window's close button does.
void request_exit(Application& app) {
  if (app.main_window) app.main_window->close_now();
  gtk_main_quit();
}

}  // namespace

void run_main_loop(Application& app) {
  struct ExitSignal {
    int number;
    const char* name;
    Application* app;
  };
  std::array<ExitSignal, 3> signals{
      {{SIGTERM, "SIGTERM", &app}, {SIGINT, "SIGINT", &app}, {SIGHUP, "SIGHUP", &app}}};
  std::vector<guint> sources;
  for (auto& sig : signals)
    sources.push_back(g_unix_signal_add(
        sig.number,
        [](gpointer data) -> gboolean {
          auto* heard = static_cast<ExitSignal*>(data);
          base::logger(kTarget)->info("exit requested by {}", heard->name);
          request_exit(*heard->app);
          // Kept until the clean-up is over: a second signal meanwhile is
          // heard and ignored rather than cutting it short.
          return G_SOURCE_CONTINUE;
        },
        &sig));
  gtk_main();
  finish_exit(app);
  for (auto id : sources) g_source_remove(id);
}

void finish_exit(Application& app) {
  // Exit requested, then exit: both reach the clean-up; the second finds nothing.
  on_exit_event(app);
  on_exit_event(app);
  auto deadline = std::chrono::steady_clock::now() + kExitCleanupLimit;
  bool ended = base::end_tied_children(deadline);
  if (auto browsers = app.states.get<commands::browser::BrowserState>())
    ended = browsers->sessions_in_flight.wait_idle(deadline) && ended;
  if (auto agents = app.states.get<commands::agent::AgentState>())
    ended = agents->session_tasks.wait_idle(deadline) && ended;
  if (!ended) base::logger(kTarget)->warn("exit clean-up unfinished after {} s", kExitCleanupLimit.count());
}

int run(int argc, char** argv, Flavour flavour) {
  // First, while the process is small and has no other thread: the watcher
  // that ends what the program started if it goes without its clean-up is a
  // copy of it.
  base::start_child_watcher();
  // Before any thread or child exists: a write to a program that closed its
  // input must fail with EPIPE, not end the application.
  base::ignore_broken_pipe_signal();
  auto app = std::make_unique<Application>();
  app->context = build_context_on_big_stack(flavour);
  if (flavour == Flavour::development) {
    app->dev = parse_dev_options(std::vector<std::string>(argv, argv + argc));
    for (const auto& why : app->dev.rejected) std::fprintf(stderr, "zentrova: %s\n", why.c_str());
  }
  app->env = process_env();
  auto data = app_dirs(app->context, app->env);
  if (!data) fatal("missing data dir");
  app->data_dir = *data;
  g_app = app.get();
  // Before anything is written there: the folder holds the store, the local
  // databases, the logs and the caches, none of it for another local user.
  base::make_own_files_private();
  if (auto ec = base::make_private_tree(app->data_dir))
    std::fprintf(stderr, "zentrova: cannot make the data folder private: %s\n", ec.message().c_str());

  auto secrets = commands::secrets::make_secrets_state(app->context.identifier);
  base::init_app_logging(app_log_dir(app->data_dir).string());
  // First of the shell's plugins, before GTK: a start that hands over to the
  // running copy needs no display and opens no window.
  auto instance = claim_single_instance(*app, std::vector<std::string>(argv, argv + argc), current_dir(),
                                        shell::session_bus_address());
  if (!instance) fatal(instance.error().message);
  if (instance->role == shell::SingleInstanceStart::Role::forwarded) {
    spdlog::shutdown();
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Without a session bus that answers, nothing in this process (GTK's
  // accessibility bridge, the web view's processes, the keyring) may wait on
  // one or launch one of its own: it would hang the start or outlive the program.
  if (instance->role == shell::SingleInstanceStart::Role::unguarded) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  // NO_AT_BRIDGE keeps GTK off the accessibility bus, but the web view asks the
  // session bus for that bus's address itself when it starts its first web
  // process, and the asking launches the bus (which then outlives the program).
  // The web view asks only when AT_SPI_BUS_ADDRESS is unset or empty (an empty
  // WEBKIT_A11Y_BUS_ADDRESS does not stop it), so name a bus that cannot exist:
  // the web process finds none there and goes on without one.
  if (const char* bridge = std::getenv("NO_AT_BRIDGE"); bridge && *bridge) {
    if (const char* bus = std::getenv("AT_SPI_BUS_ADDRESS"); !bus || !*bus)
      setenv("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null/no-accessibility-bus", 1);
  }
  KeyringTouch keyring(secrets);
  app->states.manage(std::make_shared<commands::files::SaveStreamState>());
  app->states.manage(secrets);
  app->states.manage(std::make_shared<commands::ai::AiState>());
  app->states.manage(std::make_shared<commands::mcp::McpState>());

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "zentrova: cannot open a display (DISPLAY and WAYLAND_DISPLAY name none that works)\n");
    // The lookup's thread must not be mid-call while the program's exit tears down what it uses.
    keyring.wait();
    return 1;
  }
  auto* web_context = shell::main_web_context();
  shell::register_app_scheme(web_context, *app->context.assets, content_security_policy(app->context, "/index.html"));
  shell::use_page_extension(web_context, executable_dir() / "resources" / "web-extensions", shell::kAppOrigin);
  if (app->dev.automation) allow_automation(*app, web_context);

  struct Setup {
    Application* app;
    KeyringTouch* keyring;
  } setup{app.get(), &keyring};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Setup*>(p);
        if (auto r = setup_app(*s->app); !r) {
          std::fprintf(stderr, "error while running the application: setup failed: %s\n", r.error().message.c_str());
          std::_Exit(101);
        }
        s->keyring->wait();
        return G_SOURCE_REMOVE;
      },
      &setup, nullptr);
  run_main_loop(*app);
  spdlog::shutdown();
  std::fflush(stdout);
  // The runtime's threads and the web view's process are torn down by exit.
  std::_Exit(0);
}

}  // namespace zentrova::app
