/*
 * Builds the table of agent commands. Each row gives a command's name, its mode and a function
 * wrapped with keys that say where the arguments come from: shared state, a member of the request,
 * the raw body or an event channel. The start request is a whole record, so it has a key type of
 * its own here.
 */
#include "commands/agent/agent_rows.h"

#include <memory>
#include <string>

#include "commands/agent/agent_spawn.h"
#include "commands/agent/attachments.h"
#include "commands/agent/session_start.h"
#include "shell/runtime.h"
#include "store/state/store_state.h"

namespace zentrova::commands::agent {

namespace {

using kit::channel;
using kit::key;
using kit::Mode;
using kit::on_blocking_pool;
using kit::raw_args;
using kit::row;
using kit::state;
using kit::wrap;
using Text = std::string;
using State = std::shared_ptr<AgentState>;

// The start request, read with the record's own reader.
struct SpawnKey {
  using type = AgentSpawn;
  std::string_view name;
  // Fails in three ways: the payload cannot be searched, the member is absent, or the record's
  // reader refuses it. The last two are reported as invalid arguments under the command's name.
  std::expected<type, std::string> read(kit::Call& c) const {
    auto m = kit::payload_member(c, name);
    if (!m) return std::unexpected(m.error());
    if (!*m)
      return std::unexpected(kit::invalid_args(
          name, c.request.name, fmt::format("command {} missing required key {}", c.request.name, name)));
    auto spawn = agent_spawn_from_json(**m);
    if (!spawn) return std::unexpected(kit::invalid_args(name, c.request.name, spawn.error()));
    return std::move(*spawn);
  }
  void document(kit::RowDoc& d) const { d.args.push_back({name, "unknown", false}); }
};

std::expected<Json, std::string> start_agent(State agents, std::shared_ptr<harness::HarnessState> harness,
                                             std::shared_ptr<store::StoreState> store, AgentSpawn spawn,
                                             std::shared_ptr<shell::Channel> events) {
  // The harness is handed on as a plain pointer; the shared_ptr parameter keeps it alive until
  // this call returns.
  StartPlaces places{agents, harness.get(), store->media_blob_dir(), &shell::Runtime::get().io()};
  // Both callbacks hold their own share of the channel, so it stays alive for as long as they are
  // kept, even after this function has returned.
  auto started = prepare_agent_session(
      spawn, places, [events](std::string record) { return events->send_text(std::move(record)); },
      [events](std::function<void()> resume) { events->when_ready(std::move(resume)); });
  if (!started) return std::unexpected(started.error());
  return spawn_result_json(*started);
}

}  // namespace

// The start's file work and its waits run on the blocking pool.
std::vector<kit::CommandRow> agent_rows() {
  // Keys are listed in the order of the function's parameters, so changing a signature means
  // changing its row too.
  return {
      row("start_agent", Mode::async,
          on_blocking_pool(wrap(&start_agent, state<AgentState>("state"), state<harness::HarnessState>("harness"),
                                state<store::StoreState>("store"), SpawnKey{"spawn"}, channel("onEvent")))),
      row("stop_agent", Mode::inline_,
          wrap([](State s, Text id) { stop_agent(*s, id); }, state<AgentState>("state"), key<Text>("sessionId"))),
      row("send_agent_line", Mode::inline_,
          wrap([](State s, Text id, Text line) { return send_agent_line(*s, id, std::move(line)); },
               state<AgentState>("state"), key<Text>("sessionId"), key<Text>("line"))),
      row("write_agent_attachment", Mode::sync,
          wrap([](State s, kit::RawArgs::type raw) { return write_agent_attachment(*s, raw.first, raw.second); },
               state<AgentState>("state"), raw_args())),
  };
}

}  // namespace zentrova::commands::agent
