/*
 * Binds the keyring operations to command names, so the page can call them through the dispatch
 * table. Each row reads its arguments from the payload by name, takes the shared SecretsState, and
 * calls one blocking function. The key and connector checks are left to those functions, so a row
 * adds no rule of its own. Reads pass through value_or_null, because their optional text needs a
 * JSON form; writes and deletes hand their result back as it is.
 */
#include "commands/secrets/secrets_rows.h"

#include "commands/secrets/secret_commands.h"

namespace zentrova::commands::secrets {

using namespace kit;

namespace {

// A stored value answers as its text, a missing one as null.
template <typename Got>
std::expected<Json, AppError> value_or_null(Got got) {
  // The outer layer is failure and the inner one absence; the error must be taken first, since
  // reading *got on a failed result is undefined.
  if (!got) return std::unexpected(got.error());
  // An entry that holds an empty string still answers "", not null, because the test is on the
  // optional and not on its text.
  return *got ? Json(**got) : Json();
}

}  // namespace

// Every keyring call is a blocking D-Bus round trip: the rows run on the
// blocking pool, never on a task thread or the main thread.
std::vector<CommandRow> secrets_rows() {
  // The strings in key and opt are the payload's field names, so renaming one breaks the page's
  // calls. Only "origin" may be left out; secret_set then receives none and clears an earlier
  // binding.
  return {
      row("secret_get", Mode::async,
          on_blocking_pool(wrap([](std::shared_ptr<SecretsState> s, const std::string& key) { return value_or_null(secret_get(*s, key)); },
                                state<SecretsState>("state"), key<std::string>("key")))),
      row("secret_set", Mode::async,
          on_blocking_pool(wrap([](std::shared_ptr<SecretsState> s, const std::string& key, const std::string& value,
                                   const std::optional<std::string>& origin) { return secret_set(*s, key, value, origin); },
                                state<SecretsState>("state"), key<std::string>("key"), key<std::string>("value"),
                                opt<std::string>("origin")))),
      row("secret_delete", Mode::async,
          on_blocking_pool(wrap([](std::shared_ptr<SecretsState> s, const std::string& key) { return secret_delete(*s, key); },
                                state<SecretsState>("state"), key<std::string>("key")))),
      row("connector_secret_get", Mode::async,
          on_blocking_pool(wrap(
              [](std::shared_ptr<SecretsState> s, const std::string& connector) { return value_or_null(connector_secret_get(*s, connector)); },
              state<SecretsState>("state"), key<std::string>("connector")))),
      row("connector_secret_set", Mode::async,
          on_blocking_pool(wrap([](std::shared_ptr<SecretsState> s, const std::string& connector,
                                   const std::string& value) { return connector_secret_set(*s, connector, value); },
                                state<SecretsState>("state"), key<std::string>("connector"), key<std::string>("value")))),
      row("connector_secret_delete", Mode::async,
          on_blocking_pool(wrap([](std::shared_ptr<SecretsState> s, const std::string& connector) {
                                  return connector_secret_delete(*s, connector);
                                },
                                state<SecretsState>("state"), key<std::string>("connector")))),
  };
}

}  // namespace zentrova::commands::secrets
