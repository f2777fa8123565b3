/*
 * Builds the command rows that let the page save files. The two commands that show a dialog take
 * the responder and answer through a callback, so their handlers return while the dialog is still
 * open. The stream commands share one SaveStreamState: a write or a close needs a stream opened
 * earlier, while an abort without one does nothing.
 */
#include "commands/files/files_rows.h"

#include "commands/files/save_file.h"
#include "commands/files/save_stream.h"

namespace zentrova::commands::files {
namespace {

using namespace kit;

// Runs `body` with the application's dialogs; before start-up has placed
// them there is nothing to show a dialog with.
template <class F>
void with_dialogs(CommandHost* host, shell::Responder& responder, F body) {
  auto* dialogs = host->file_dialogs();
  if (!dialogs) return responder.reject(to_rejection(AppError::shell("file dialogs are not available")));
  // `body` runs before this returns, so the rows' lambdas can capture by reference. The callback
  // may run much later and therefore holds its own copy of the responder.
  body(*dialogs, [responder](std::expected<bool, AppError> result) mutable { answer(responder, std::move(result)); });
}

}  // namespace

std::vector<CommandRow> files_rows() {
  return {
      row("save_file", Mode::async,
          wrap_later(
              [](CommandHost* h, std::string name, std::vector<std::uint8_t> data, shell::Responder r) {
                with_dialogs(h, r, [&](shell::FileDialogs& d, SaveDone done) {
                  save_file(d, name, std::move(data), std::move(done));
                });
              },
              app_arg(), key<std::string>("fileName"), key<std::vector<std::uint8_t>>("data"))),
      row("save_stream_open", Mode::async,
          wrap_later(
              [](CommandHost* h, std::shared_ptr<SaveStreamState> s, std::string name, shell::Responder r) {
                with_dialogs(h, r, [&](shell::FileDialogs& d, SaveDone done) {
                  save_stream_open_with_dialog(d, s, name, std::move(done));
                });
              },
              app_arg(), state<SaveStreamState>("state"), key<std::string>("fileName"))),
      row("save_stream_write", Mode::sync,
          wrap(
              [](std::shared_ptr<SaveStreamState> s, RawArgs::type raw) {
                // Keeps "no raw body" apart from an empty one: zero raw bytes give an empty span,
                // which is a valid write, while other payloads leave this unset and
                // save_stream_write refuses them. The span borrows from `raw`, which lives until
                // the call returns.
                std::optional<std::span<const std::uint8_t>> body;
                if (auto* bytes = std::get_if<Bytes>(&raw.first))
                  body.emplace(reinterpret_cast<const std::uint8_t*>(bytes->data.data()), bytes->data.size());
                return save_stream_write(*s, body);
              },
              state<SaveStreamState>("state"), raw_args())),
      row("save_stream_close", Mode::sync,
          wrap([](std::shared_ptr<SaveStreamState> s) { return save_stream_close(*s); },
               state<SaveStreamState>("state"))),
      row("save_stream_abort", Mode::sync,
          wrap([](std::shared_ptr<SaveStreamState> s) { save_stream_abort(*s); }, state<SaveStreamState>("state"))),
  };
}

}  // namespace zentrova::commands::files
