/*
 * Builds the table that ties the harness commands' names to the functions that carry them out. A
 * row holds a name, a mode and a small lambda, wrapped together with the sources of its arguments.
 * When a command runs, the lambda receives the shared harness state and the page's values, fills
 * in defaults, and passes them to the harness function, whose result or error text becomes the
 * answer. Installing and signing in also get a channel, through which they report events while
 * they run.
 */
#include "commands/harness/harness_rows.h"

#include <memory>
#include <optional>
#include <string>

#include "commands/harness/account_commands.h"
#include "commands/harness/detect.h"
#include "commands/harness/install.h"
#include "commands/harness/login.h"
#include "commands/harness/removal.h"
#include "shell/runtime.h"

namespace zentrova::commands::harness {

namespace {

using kit::key;
using kit::channel;
using kit::Mode;
using kit::on_blocking_pool;
using kit::opt;
using kit::row;
using kit::state;
using kit::wrap;
using Text = std::string;
using State = std::shared_ptr<HarnessState>;

// Every row passes its kind through here, so a command sent without a kind acts on Claude.
HarnessKind kind_or_claude(const std::optional<HarnessKind>& kind) { return kind.value_or(HarnessKind::claude); }

}  // namespace

// The bodies wait on the accounts lock and on the sign-out program, so they
// run on the blocking pool rather than on a task thread.
std::vector<kit::CommandRow> harness_rows() {
  // The sources after a lambda stand in the order of its parameters: the first fills the first
  // parameter, and so on. A new parameter therefore needs its source at the same position. `opt`
  // goes with a std::optional parameter, `key` with a plain one that has no default.
  return {
      row("list_harness_accounts", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind) {
                // Starts as an array, so a kind without accounts is answered with an empty list
                // and not with null.
                Json out = Json::array();
                for (const auto& a : list_harness_accounts(*s, kind_or_claude(kind))) out.push_back(account_json(a));
                return out;
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind")))),
      row("add_harness_account", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, std::optional<Text> label) {
                auto added = add_harness_account(*s, kind_or_claude(kind), label);
                // Both returns spell out the same expected type, because a lambda without a
                // declared return type must deduce one type from all its returns. The error text
                // is passed on unchanged.
                if (!added) return std::expected<Json, std::string>(std::unexpect, added.error());
                return std::expected<Json, std::string>(account_json(*added));
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), opt<Text>("label")))),
      row("remove_harness_account", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, Text account) {
                // The sessions are counted when the command runs, not when the table is built, and
                // the count covers sessions of either kind. Until start-up sets the function, it
                // reports 0.
                return remove_harness_account(*s, kind_or_claude(kind), account, s->running_agent_sessions(),
                                              shell::Runtime::get().io());
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), key<Text>("account")))),
      row("set_harness_account_enabled", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, Text account, bool enabled) {
                // Neither the account nor the flag has a default here; only the kind may be left
                // out.
                return set_harness_account_enabled(*s, kind_or_claude(kind), account, enabled);
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), key<Text>("account"), key<bool>("enabled")))),
      row("install_harness", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, std::shared_ptr<shell::Channel> events) {
                // A page that has gone no longer hears of the install, which runs on.
                InstallSink sink = [events](const Json& e) {
                  // The lambda holds its own reference to the channel, so the channel lives as
                  // long as any copy of the sink. The result of the send is dropped on purpose: a
                  // failed send must not stop the install.
                  if (events) (void)events->send(e);
                };
                // The runtime is asked for its io_context inside the body, here and in the other
                // rows that need it, so building the table does not touch the runtime.
                return install_harness(*s, kind_or_claude(kind), sink, shell::Runtime::get().io());
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), channel("onEvent")))),
      row("detect_harness", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, std::optional<Text> account, std::optional<bool> fresh) {
                // A missing `fresh` counts as false.
                return detect_harness(*s, kind_or_claude(kind), account, fresh.value_or(false),
                                      shell::Runtime::get().io());
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), opt<Text>("account"), opt<bool>("fresh")))),
      row("start_harness_login", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, std::optional<Text> account,
                 std::shared_ptr<shell::Channel> events) {
                // Unlike the install's sink, this one reports back: it gives false when there is
                // no channel or the send failed, so the sign-in can tell that its events no longer
                // arrive.
                LoginSink sink = [events](const Json& e) { return events && events->send(e); };
                return start_harness_login(*s, kind_or_claude(kind), account, std::move(sink),
                                           shell::Runtime::get().io());
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), opt<Text>("account"), channel("onEvent")))),
      // The two below only touch the sign-in's map, queue and notifier.
      row("submit_harness_login_code", Mode::sync,
          wrap(
              [](State s, std::optional<HarnessKind> kind, std::optional<Text> account, Text code) {
                return submit_harness_login_code(*s, kind_or_claude(kind), account, code);
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), opt<Text>("account"), key<Text>("code"))),
      row("cancel_harness_login", Mode::sync,
          wrap([](State s, std::optional<HarnessKind> kind,
                  std::optional<Text> account) { cancel_harness_login(*s, kind_or_claude(kind), account); },
               state<HarnessState>("state"), opt<HarnessKind>("kind"), opt<Text>("account"))),
      row("logout_harness", Mode::async,
          on_blocking_pool(wrap(
              [](State s, std::optional<HarnessKind> kind, std::optional<Text> account) {
                // An absent account is passed on as absent. This table gives defaults just to the
                // kind and to `fresh`, so what "no account" means is decided by the called
                // function.
                return logout_harness(*s, kind_or_claude(kind), account, shell::Runtime::get().io());
              },
              state<HarnessState>("state"), opt<HarnessKind>("kind"), opt<Text>("account")))),
      row("remove_harness", Mode::async,
          on_blocking_pool(wrap([](State s, std::optional<HarnessKind> kind) { return remove_harness(*s, kind_or_claude(kind)); },
                                state<HarnessState>("state"), opt<HarnessKind>("kind")))),
  };
}

}  // namespace zentrova::commands::harness
