#include "commands/secrets/keyring.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include <fmt/format.h>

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

constexpr std::string_view kLocked = "the keyring is locked";

// One command's time with the keyring: libsecret's calls wait on D-Bus
// replies (and on a prompt) for as long as they take, so a watch cancels
// them once the limit has passed.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::milliseconds limit) : limit_(limit), cancellable_(g_cancellable_new()) {
    watch_ = std::jthread([this](std::stop_token stop) {
      std::mutex m;
      std::unique_lock lock(m);
      std::condition_variable_any never;
      never.wait_for(lock, stop, limit_, [] { return false; });
      if (stop.stop_requested()) return;
      expired_ = true;
      g_cancellable_cancel(cancellable_);
    });
  }
  ~CallLimit() {
    watch_.request_stop();
    watch_.join();
    g_object_unref(cancellable_);
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // The error's text, or the time limit's when that is what ended the call.
  std::string take_message(GError* error) const {
    std::string text = error->message ? error->message : "keyring failure";
    g_error_free(error);
    if (expired_) return fmt::format("the keyring did not answer within {} s", (limit_.count() + 999) / 1000);
    return text;
  }

 private:
  std::chrono::milliseconds limit_;
  GCancellable* cancellable_;
  std::atomic<bool> expired_{false};
  std::jthread watch_;
};

// The entries of `service` and `user`, locked ones included; free with
// g_list_free_full(items, g_object_unref).
std::expected<GList*, std::string> find_entries(const CallLimit& limit, const std::string& service,
                                                const std::string& user, SecretSearchFlags flags) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, limit.cancellable(), &error);
  if (!secrets) return std::unexpected(limit.take_message(error));
  GHashTable* attributes =
      secret_attributes_build(entry_schema(), "service", service.c_str(), "username", user.c_str(), nullptr);
  GList* items = secret_service_search_sync(secrets, entry_schema(), attributes, flags, limit.cancellable(), &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return std::unexpected(limit.take_message(error));
  }
  return items;
}

class KeyringStore final : public SecretStore {
 public:
  explicit KeyringStore(std::chrono::milliseconds limit) : limit_(limit) {}

  std::expected<std::optional<std::string>, std::string> get(const std::string& service,
                                                             const std::string& user) override {
    // Searched rather than looked up: a lookup answers nothing for an entry
    // it could not unlock, which would pass a locked keyring off as one
    // without the entry.
    CallLimit limit(limit_);
    auto found = find_entries(limit, service, user, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
    if (!found) return std::unexpected(found.error());
    GList* items = *found;
    if (!items) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(items->data);
    std::expected<std::optional<std::string>, std::string> out = std::unexpected(std::string(kLocked));
    if (!secret_item_get_locked(item)) {
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        out = std::optional<std::string>(std::string(bytes, size));
        secret_value_unref(value);
      } else {
        out = std::unexpected(std::string("the keyring did not give the secret"));
      }
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  std::expected<void, std::string> set(const std::string& service, const std::string& user,
                                       const std::string& secret) override {
    CallLimit limit(limit_);
    GError* error = nullptr;
    std::string label = user + " for " + service;
    gboolean ok = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), limit.cancellable(), &error, "service",
                                             service.c_str(), "username", user.c_str(), nullptr);
    if (error) return std::unexpected(limit.take_message(error));
    if (!ok) return std::unexpected(std::string("the keyring did not store the secret"));
    return {};
  }

  std::expected<void, std::string> remove(const std::string& service, const std::string& user) override {
    CallLimit limit(limit_);
    GError* error = nullptr;
    // False without an error means nothing was deleted: there was nothing to
    // delete, or the entry is behind a lock that stayed shut.
    gboolean removed = secret_password_clear_sync(entry_schema(), limit.cancellable(), &error, "service",
                                                  service.c_str(), "username", user.c_str(), nullptr);
    if (error) return std::unexpected(limit.take_message(error));
    if (removed) return {};
    auto left = find_entries(limit, service, user, SECRET_SEARCH_ALL);
    if (!left) return std::unexpected(left.error());
    const bool locked = *left != nullptr;
    g_list_free_full(*left, g_object_unref);
    if (locked) return std::unexpected(std::string(kLocked));
    return {};
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<SecretStore> make_keyring_store(std::chrono::milliseconds limit) {
  return std::make_shared<KeyringStore>(limit);
}

}  // namespace zentrova::commands::secrets
