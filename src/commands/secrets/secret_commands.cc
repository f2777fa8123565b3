/*
 * Checks keys, origins and connector ids before they reach the secret store, and turns the store's
 * error texts into AppErrors. A secret key must be on the allowed list; every allowed key but the
 * first may also have an origin bound to it, kept in a second entry that is written and removed
 * along with the key. Connector texts share the same service under prefixed entry names. All state
 * lives in the SecretsState passed in.
 */
#include "commands/secrets/secret_commands.h"

#include <algorithm>

#include "base/http_client.h"

namespace zentrova::commands::secrets {

namespace {

// The binding is an entry of its own beside the key's, same service.
std::string origin_entry(const std::string& key) { return key + ".origin"; }

// The first allowed key is the exception: it takes no origin, and secret_get hands back its text.
bool is_provider_key(std::string_view key) { return key != kAllowedSecretKeys[0]; }

// Returns the origin that url_origin extracts, not the text as given; every refusal carries the
// original text.
std::expected<std::string, AppError> checked_origin(const std::string& key, const std::string& text) {
  auto refused = std::unexpected(AppError{AppError::Kind::secret_origin_not_allowed, text});
  if (!is_provider_key(key)) return refused;
  auto origin = base::url_origin(text);
  if (!origin) return refused;
  auto parts = base::url_scheme_host(*origin);
  bool local = parts && (parts->host == "127.0.0.1" || parts->host == "localhost");
  if (!parts || (parts->scheme != "https" && !local)) return refused;
  return *origin;
}

// "l0c" and 29 of [a-z0-9]: a device connector's id, and nothing else.
std::expected<std::string, AppError> connector_entry(const std::string& id) {
  // The size test comes first, so substr(3) always has 29 characters to check; uppercase letters
  // and punctuation fail.
  bool ok = id.size() == 32 && id.starts_with("l0c") && std::ranges::all_of(id.substr(3), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!ok) return std::unexpected(AppError{AppError::Kind::invalid_connector_id, id});
  // The prefix keeps a connector's entry apart from one named by the bare id.
  return "connector:" + id;
}

}  // namespace

std::shared_ptr<SecretsState> make_secrets_state(std::string service) {
  return std::make_shared<SecretsState>(SecretsState{std::move(service), make_keyring_store()});
}

std::expected<void, AppError> ensure_allowed_secret_key(std::string_view key) {
  if (std::ranges::find(kAllowedSecretKeys, key) == kAllowedSecretKeys.end())
    return std::unexpected(AppError::secret_key_not_allowed(std::string(key)));
  return {};
}

// Returns the stored text itself, for provider keys too; secret_get is the variant that masks it.
std::expected<std::optional<std::string>, AppError> keyring_get_allowed(SecretsState& state, const std::string& key) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return std::unexpected(ok.error());
  auto got = state.store->get(state.service, key);
  if (!got) return std::unexpected(AppError::keyring(got.error()));
  return std::move(*got);
}

std::expected<std::optional<std::string>, AppError> secret_get(SecretsState& state, const std::string& key) {
  auto got = keyring_get_allowed(state, key);
  // Errors, absent entries and the first key pass through unchanged. A stored provider key answers
  // with the marker, so the caller learns that it exists but not its text.
  if (!got || !*got || !is_provider_key(key)) return got;
  return std::optional<std::string>(kStoredMarker);
}

// Without an origin, setting a provider key also drops the binding left by an earlier set.
std::expected<void, AppError> secret_set(SecretsState& state, const std::string& key, const std::string& value,
                                         const std::optional<std::string>& origin) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return ok;
  std::optional<std::string> bound;
  if (origin) {
    // Checked before anything is written, so a refused origin leaves both entries as they were.
    // The first key is refused with any origin.
    auto checked = checked_origin(key, *origin);
    if (!checked) return std::unexpected(checked.error());
    bound = *checked;
  }
  auto done = state.store->set(state.service, key, value);
  // The origin entry is touched only once the key itself has been stored.
  if (done && is_provider_key(key))
    done = bound ? state.store->set(state.service, origin_entry(key), *bound)
                 : state.store->remove(state.service, origin_entry(key));
  if (!done) return std::unexpected(AppError::keyring(done.error()));
  return {};
}

// An empty optional means that no origin is bound to the key.
std::expected<std::optional<std::string>, AppError> bound_origin(SecretsState& state, const std::string& key) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return std::unexpected(ok.error());
  auto got = state.store->get(state.service, origin_entry(key));
  if (!got) return std::unexpected(AppError::keyring(got.error()));
  return std::move(*got);
}

std::expected<void, AppError> secret_delete(SecretsState& state, const std::string& key) {
  if (auto ok = ensure_allowed_secret_key(key); !ok) return ok;
  auto done = state.store->remove(state.service, key);
  // Removing an absent entry succeeds, so a key without a binding, or a repeated delete, is no
  // error. If removing the key failed, its binding is kept.
  if (done && is_provider_key(key)) done = state.store->remove(state.service, origin_entry(key));
  if (!done) return std::unexpected(AppError::keyring(done.error()));
  return {};
}

std::expected<std::optional<std::string>, AppError> connector_secret_get(SecretsState& state, const std::string& connector) {
  auto entry = connector_entry(connector);
  if (!entry) return std::unexpected(entry.error());
  auto got = state.store->get(state.service, *entry);
  if (!got) return std::unexpected(AppError::keyring(got.error()));
  return std::move(*got);
}

std::expected<void, AppError> connector_secret_set(SecretsState& state, const std::string& connector, const std::string& value) {
  auto entry = connector_entry(connector);
  if (!entry) return std::unexpected(entry.error());
  if (auto done = state.store->set(state.service, *entry, value); !done) return std::unexpected(AppError::keyring(done.error()));
  return {};
}

// Deleting a connector that has no entry succeeds, but a malformed id is still an error.
std::expected<void, AppError> connector_secret_delete(SecretsState& state, const std::string& connector) {
  auto entry = connector_entry(connector);
  if (!entry) return std::unexpected(entry.error());
  if (auto done = state.store->remove(state.service, *entry); !done) return std::unexpected(AppError::keyring(done.error()));
  return {};
}

}  // namespace zentrova::commands::secrets
