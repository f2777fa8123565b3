// Writes the front end's view of the command table
// (frontend/src/commandTable.generated.ts): every row's name and the keys its
// readers take, with their TypeScript types, and the shell's granted plugin
// commands. The front end's hand-written catalogue (frontend/src/commands.ts)
// is checked against this file by the type checker, and the ctest
// `command_catalogue_current` fails when the file no longer matches the rows.
//
//   build/src/app/zentrova-command-catalogue > frontend/src/commandTable.generated.ts
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "shell/plugins.h"

namespace {

using zentrova::commands::kit::CommandRow;

std::string args_type(const CommandRow& r) {
  if (r.doc.raw) return "RawBody";
  if (r.doc.args.empty()) return "NoArgs";
  std::string out = "{ ";
  for (std::size_t i = 0; i < r.doc.args.size(); ++i) {
    const auto& a = r.doc.args[i];
    if (i) out += "; ";
    out += a.optional ? fmt::format("{}?: {} | null", a.key, a.ts_type) : fmt::format("{}: {}", a.key, a.ts_type);
  }
  return out + " }";
}

}  // namespace

int main() {
  std::vector<const CommandRow*> rows;
  const auto& shipped = zentrova::app::shipped_command_table().rows();
  const auto& window = zentrova::app::window_plugin_command_table().rows();
  for (const auto& r : shipped) rows.push_back(&r);
  for (const auto& r : window) rows.push_back(&r);
  std::ranges::sort(rows, {}, &CommandRow::name);
  std::set<std::string_view> answered;

  std::string out =
      "// Generated from the back end's command table by zentrova-command-catalogue (src/app/command_catalogue.cc):\n"
      "// do not edit. Regenerate with\n"
      "//   build/src/app/zentrova-command-catalogue > frontend/src/commandTable.generated.ts\n"
      "import type { Channel } from \"./bridge\";\n\n"
      "/** A raw body (the payload read whole), its headers in the call's options. */\n"
      "export type RawBody = ArrayBuffer | Uint8Array;\n"
      "/** A command that reads nothing from the payload. */\n"
      "export type NoArgs = Record<string, never>;\n\n"
      "/** What each row of the table reads: its keys and the types their readers take. */\n"
      "export interface TableArgs {\n";
  for (const auto* r : rows) {
    answered.insert(r->name);
    out += fmt::format("  \"{}\": {};\n", r->name, args_type(*r));
  }
  out += "}\n\n/** The shell's own plugin commands the page may call (their arguments are the shell's). */\nexport type ShellPluginCommand =\n";
  bool first = true;
  for (auto name : zentrova::shell::granted_plugin_commands()) {
    if (answered.contains(name)) continue;
    out += fmt::format("  {} \"{}\"\n", first ? " " : "|", name);
    first = false;
  }
  out.back() = ';';
  out += "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
