#include "commands/secrets/keyring.h"

#include <libsecret/secret.h>

namespace zentrova::commands::secrets {
namespace {

// One schema of the two attributes; the schema name is not matched, so an
// entry written by another client with the same service and user is found.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = {
      "com.zentrova.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_message(GError* error) {
  std::string text = error->message ? error->message : "keyring failure";
  g_error_free(error);
  return text;
}

class KeyringStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& service,
                                                             const std::string& user) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(entry_schema(), nullptr, &error, "service", service.c_str(),
                                                "username", user.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(take_message(error));
    }
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> text(secret);
    secret_password_free(secret);
    return text;
  }

  std::expected<void, std::string> set(const std::string& service, const std::string& user,
                                       const std::string& secret) override {
    GError* error = nullptr;
    std::string label = user + " for " + service;
    gboolean ok = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, &error, "service", service.c_str(),
                                             "username", user.c_str(), nullptr);
    if (error) return std::unexpected(take_message(error));
    if (!ok) return std::unexpected(std::string("the keyring did not store the secret"));
    return {};
  }

  std::expected<void, std::string> remove(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(entry_schema(), nullptr, &error, "service", service.c_str(), "username",
                               user.c_str(), nullptr);
    if (error) return std::unexpected(take_message(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_keyring_store() { return std::make_shared<KeyringStore>(); }

}  // namespace zentrova::commands::secrets
