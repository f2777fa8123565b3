#pragma once
// The secret commands: the front end's sign-in token and the user's provider
// keys, read, stored and deleted in the keyring under a fixed set of names.
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/kit/app_error.h"
#include "commands/secrets/keyring.h"

namespace zentrova::commands::secrets {

using kit::AppError;

// The only entry names the commands accept, compared byte for byte.
inline constexpr std::array<std::string_view, 4> kAllowedSecretKeys = {"session_token", "anthropic_api_key",
                                                                       "openai_api_key", "gemini_api_key"};

// What `secret_get` answers for a stored provider key: the page never reads a
// provider key back, it only learns that one is there.
inline constexpr std::string_view kStoredMarker = "stored";

// The managed state of the family: the keyring service (the application
// identifier) and the store the entries live in.
struct SecretsState {
  std::string service;
  std::shared_ptr<SecretStore> store;
};

// The state over the system keyring.
std::shared_ptr<SecretsState> make_secrets_state(std::string service);

std::expected<void, AppError> ensure_allowed_secret_key(std::string_view key);

// The blocking bodies: each checks the key first and touches the store only
// for an allowed one.
std::expected<std::optional<std::string>, AppError> secret_get(SecretsState& state, const std::string& key);
// `origin` binds a provider key to the one other place it may be sent: an
// https origin, or http on 127.0.0.1 or localhost (a local model server).
// Storing without one clears an earlier binding.
std::expected<void, AppError> secret_set(SecretsState& state, const std::string& key, const std::string& value,
                                         const std::optional<std::string>& origin = std::nullopt);
std::expected<void, AppError> secret_delete(SecretsState& state, const std::string& key);

// The origin a provider key is bound to, none when it has none.
std::expected<std::optional<std::string>, AppError> bound_origin(SecretsState& state, const std::string& key);

// The stored text itself, for the back end's own use of a provider key.
std::expected<std::optional<std::string>, AppError> keyring_get_allowed(SecretsState& state, const std::string& key);

// Connector credentials: one entry per device connector, user "connector:<id>",
// the value a JSON text the front end writes and reads back. The id is checked
// so that these commands reach no entry but a connector's, and the fixed names
// above stay closed.
std::expected<std::optional<std::string>, AppError> connector_secret_get(SecretsState& state, const std::string& connector);
std::expected<void, AppError> connector_secret_set(SecretsState& state, const std::string& connector, const std::string& value);
std::expected<void, AppError> connector_secret_delete(SecretsState& state, const std::string& connector);

}  // namespace zentrova::commands::secrets
