#pragma once
// The store the secret commands keep their entries in: one secret text per
// (service, user), as the system keyring lays it out. The keyring itself is
// one implementation; tests put a stand-in in its place.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zentrova::commands::secrets {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // None when the entry does not exist; an error text for every other failure.
  virtual std::expected<std::optional<std::string>, std::string> get(const std::string& service,
                                                                     const std::string& user) = 0;
  virtual std::expected<void, std::string> set(const std::string& service, const std::string& user,
                                               const std::string& secret) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual std::expected<void, std::string> remove(const std::string& service, const std::string& user) = 0;
};

// How long one keyring call may take, an unlock prompt the user answers
// included.
inline constexpr std::chrono::milliseconds kKeyringCallLimit{30000};

// The Secret Service on the D-Bus session bus, through libsecret. Its calls
// block on D-Bus: run them on the blocking pool. Each is cancelled once it
// has taken `limit`, and fails with "the keyring did not answer within N s",
// so a keyring that never answers holds up no command for longer.
std::shared_ptr<SecretStore> make_keyring_store(std::chrono::milliseconds limit = kKeyringCallLimit);

}  // namespace zentrova::commands::secrets
