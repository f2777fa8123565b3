#include "commands/secrets/secret_commands.h"

#include <algorithm>

namespace zentrova::commands::secrets {

std::shared_ptr<SecretsState> make_secrets_state(std::string service) {
  return std::make_shared<SecretsState>(SecretsState{std::move(service), make_keyring_store()});
}

std::expected<void, AppError> ensure_allowed_secret_key(std::string_view key) {
  if (std::ranges::find(kAllowedSecretKeys, key) == kAllowedSecretKeys.end())
    return std::unexpected(AppError::secret_key_not_allowed(std::string(key)));
  return {};
}

std::expected<std::optional<std::string>, AppError> keyring_get_allowed(SecretsState& state, const std::string& key) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return std::unexpected(ok.error());
  auto got = state.store->get(state.service, key);
  if (!got) return std::unexpected(AppError::keyring(got.error()));
  return std::move(*got);
}

std::expected<std::optional<std::string>, AppError> secret_get(SecretsState& state, const std::string& key) {
  auto got = keyring_get_allowed(state, key);
  if (!got || !*got || key == kAllowedSecretKeys[0]) return got;
  return std::optional<std::string>(kStoredMarker);
}

std::expected<void, AppError> secret_set(SecretsState& state, const std::string& key, const std::string& value) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return ok;
  auto done = state.store->set(state.service, key, value);
  if (!done) return std::unexpected(AppError::keyring(done.error()));
  return {};
}

std::expected<void, AppError> secret_delete(SecretsState& state, const std::string& key) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return ok;
  auto done = state.store->remove(state.service, key);
  if (!done) return std::unexpected(AppError::keyring(done.error()));
  return {};
}

}  // namespace zentrova::commands::secrets
