#include "commands/columnar/columnar_rows.h"

#include "columnar/columnar_state.h"
#include "columnar/sync_records.h"

namespace zentrova::commands::columnar {

using namespace kit;
using zentrova::columnar::ColumnarState;

namespace {

zentrova::columnar::ColumnarResult<Json> columnar_status(std::shared_ptr<ColumnarState> state,
                                                         const std::string& database) {
  auto status = zentrova::columnar::columnar_status(state->root(), database);
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

}  // namespace

std::vector<CommandRow> columnar_rows() {
  return {
      // Reads a few small files: short enough for a task thread.
      row("columnar_status", Mode::async,
          wrap(&columnar_status, state<ColumnarState>("state"), key<std::string>("database"))),
  };
}

}  // namespace zentrova::commands::columnar
