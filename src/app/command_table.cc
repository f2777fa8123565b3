// The application's commands: the one place the command table is assembled.
// The application answers `get_config` itself; every other row comes from its
// family, in a fixed order.
#include "app/app.h"
#include "commands/agent/agent_rows.h"
#include "commands/ai/ai_rows.h"
#include "commands/browser/browser_rows.h"
#include "commands/columnar/columnar_rows.h"
#include "commands/files/files_rows.h"
#include "commands/harness/harness_rows.h"
#include "commands/mcp/mcp_rows.h"
#include "commands/pdf/pdf_rows.h"
#include "commands/secrets/secrets_rows.h"
#include "commands/store/store_rows.h"
#include "commands/updater/updater_rows.h"
#include "commands/window/window_rows.h"

namespace zentrova::app {

namespace {

using namespace commands::kit;

// The configuration is the application's own; a host that is not the
// application has none to give.
struct SelfArg {
  using type = Application*;
  std::expected<type, std::string> read(Call& c) const {
    if (auto* a = dynamic_cast<Application*>(&c.host)) return a;
    return std::unexpected(fmt::format("command `{}` needs the application", c.request.name));
  }
  void document(RowDoc&) const {}
};

}  // namespace

std::vector<CommandRow> shipped_command_rows() {
  std::vector<CommandRow> rows{
      row("get_config", Mode::inline_, wrap([](Application* a) { return get_config(a->context, a->env, a->dev.browser_reach); }, SelfArg{})),
  };
  append_rows(rows, commands::window::window_rows());
  append_rows(rows, commands::files::files_rows());
  append_rows(rows, commands::updater::updater_rows());
  append_rows(rows, store::store_rows());
  append_rows(rows, commands::harness::harness_rows());
  append_rows(rows, commands::secrets::secrets_rows());
  append_rows(rows, commands::ai::ai_rows());
  append_rows(rows, commands::mcp::mcp_rows());
  append_rows(rows, commands::columnar::columnar_rows());
  append_rows(rows, commands::pdf::pdf_rows());
  append_rows(rows, commands::browser::browser_rows());
  append_rows(rows, commands::agent::agent_rows());
  return rows;
}

const CommandTable& window_plugin_command_table() {
  static const CommandTable table(commands::window::window_plugin_rows());
  return table;
}

const CommandTable& shipped_command_table() {
  static const CommandTable table(shipped_command_rows());
  return table;
}

}  // namespace zentrova::app
