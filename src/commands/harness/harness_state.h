#pragma once
// The managed state of every harness command: the harness folder, the
// per-kind install locks, the running sign-ins, the recent sign-in probe
// outcomes and the account lists of "accounts.json", with the operations
// that read and change the accounts.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/harness/records.h"
#include "commands/kit/harness_kind.h"

namespace zentrova::commands::harness {

using AccountList = Registry;

inline constexpr std::string_view kHarnessLogTarget = "zentrova_desktop_lib::commands::harness";

// A map shared between tasks; every operation holds the lock only for its
// single insert, look-up or removal.
template <class K, class V>
class ConcurrentMap {
 public:
  void insert(K key, V value) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(std::move(key), std::move(value));
  }
  std::optional<V> get(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Takes the entry out and hands it over; none when there was none.
  std::optional<V> take(const K& key) {
    std::lock_guard lock(mutex_);
    auto node = map_.extract(key);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  }
  bool erase(const K& key) {
    std::lock_guard lock(mutex_);
    return map_.erase(key) > 0;
  }
  bool contains(const K& key) const {
    std::lock_guard lock(mutex_);
    return map_.contains(key);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }
  // The entry under `key`, made by `make` first when there is none; two
  // callers racing for a new key get the same entry.
  template <class Make>
  V get_or_insert(const K& key, Make make) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(key, make()).first;
    return it->second;
  }
  std::vector<K> keys() const {
    std::lock_guard lock(mutex_);
    std::vector<K> out;
    out.reserve(map_.size());
    for (const auto& [k, v] : map_) out.push_back(k);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<K, V> map_;
};

// (kind word, account id); an absent id is the empty text, so "no account"
// and an empty id are the same key.
using AccountKey = std::pair<std::string, std::string>;
AccountKey harness_account_key(HarnessKind kind, const std::optional<std::string>& account);

// Who an account is signed in as.
struct AccountIdentity {
  std::optional<std::string> email;
  std::optional<std::string> plan;
  bool operator==(const AccountIdentity&) const = default;
};
// Absent members are left out; neither gives {}.
Json identity_json(const AccountIdentity& identity);

// The result of one sign-in probe.
struct AuthOutcome {
  enum class State { signed_in, signed_out, unknown };
  State state = State::unknown;
  std::optional<AccountIdentity> identity;  // only when signed in
};
struct CachedAuth {
  std::chrono::steady_clock::time_point at;
  AuthOutcome outcome;
};

// A wake-up that is kept when nobody waits yet, so a stop given before the
// sign-in's task starts waiting is not lost.
class StopNotifier {
 public:
  void notify();
  // Waits until notified (consuming the wake-up), or the limit passed: false.
  bool wait_for(std::chrono::milliseconds limit);
  // Runs `woken` once, on the notifying thread, at the next wake-up (at once,
  // here, when one is kept). One watcher at a time; `unwatch` drops it.
  void watch(std::function<void()> woken);
  void unwatch();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::function<void()> watcher_;
};

// Lines for a running sign-in's standard input. The queue closes when its
// last sender goes, which ends the task that feeds the program.
class CodeQueue {
 public:
  // False once closed: the line is dropped.
  bool push(std::string line);
  // The next line, or none once closed and drained, or when the limit passed.
  std::optional<std::string> pop_for(std::chrono::milliseconds limit);
  bool closed() const;
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

class CodeSender {
 public:
  explicit CodeSender(std::shared_ptr<CodeQueue> queue);
  CodeSender(CodeSender&&) noexcept = default;
  CodeSender& operator=(CodeSender&&) noexcept = default;
  ~CodeSender();
  // False once the reader has closed the queue.
  bool send(std::string line) const { return queue_->push(std::move(line)); }

 private:
  std::shared_ptr<CodeQueue> queue_;
};

struct LoginHandle {
  std::shared_ptr<CodeSender> codes;
  std::shared_ptr<StopNotifier> stop;
  // 0 when not known; the sign-in's task clears it once the program ended.
  std::shared_ptr<std::atomic<std::uint32_t>> pid;
};

// A first-come, first-served lock over the account lists. Holders never
// write the file or run a program while holding it; they take a copy (with
// its place in line, so that a later copy is never overwritten by an
// earlier one) and save after releasing.
class AccountsLock {
 public:
  struct Copy {
    AccountList lists;
    std::uint64_t sequence = 0;
  };
  class Guard {
   public:
    Guard(Guard&&) noexcept;
    ~Guard();
    AccountList& operator*() const { return owner_->lists_; }
    AccountList* operator->() const { return &owner_->lists_; }
    Copy copy() const;

   private:
    friend class AccountsLock;
    explicit Guard(AccountsLock* owner) : owner_(owner) {}
    AccountsLock* owner_;
  };

  explicit AccountsLock(AccountList lists) : lists_(std::move(lists)) {}
  Guard lock();
  // How many holders have waited for or held the lock; for tests.
  std::uint64_t acquisitions() const;

 private:
  void unlock();
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::uint64_t copies_ = 0;
  AccountList lists_;
};

// Where installs fetch the pinned packages from, and what they trust.
struct HarnessInstallSettings {
  // Origin of the package registry, without a trailing "/".
  std::string registry = "https://registry.npmjs.org";
  // When set, the registry's integrity value for the kind's pinned package
  // must be exactly this: the registry alone then cannot swap the build.
  std::optional<std::string> claude_integrity;
  std::optional<std::string> codex_integrity;
  // Set by tests only: a PEM file of one more certificate authority that TLS
  // trusts. The program never sets it.
  std::optional<std::filesystem::path> extra_ca_file;

  const std::optional<std::string>& pinned_integrity(HarnessKind kind) const {
    return kind == HarnessKind::claude ? claude_integrity : codex_integrity;
  }
};

// What the sign-in probes compare with and how long programs may take.
struct HarnessProbeSettings {
  // Claude's "authMethod" for a sign-in through its vendor's website.
  std::string claude_web_method = "claude.ai";
  // The member of Codex's identity token that holds the plan.
  std::string codex_auth_claim = "https://api.openai.com/auth";
  std::chrono::milliseconds probe_limit{15000};
  std::chrono::milliseconds sign_out_limit{15000};
};

class HarnessState {
 public:
  // Reads <harness>/accounts.json; a missing or unreadable file gives empty
  // lists. Nothing is created or logged.
  static std::shared_ptr<HarnessState> load(const std::filesystem::path& harness);

  explicit HarnessState(std::filesystem::path harness, AccountList lists = {});

  const std::filesystem::path dir;
  // Kind word to the lock that installation and removal of that program hold.
  ConcurrentMap<std::string, std::shared_ptr<std::mutex>> install_locks;
  ConcurrentMap<AccountKey, LoginHandle> logins;
  ConcurrentMap<AccountKey, CachedAuth> auth_cache;
  AccountsLock accounts;
  // Set at start-up, before any command runs.
  HarnessInstallSettings install_settings;
  HarnessProbeSettings probe_settings;
  // Variables every agent session and one-shot run gets after the checked
  // ones the page sent. Empty in the shipped program; tests steer their
  // stand-in program with it, since the page may no longer set such names.
  std::map<std::string, std::string> stand_in_env;
  // How many agent sessions are running now, of either kind; start-up
  // points it at the session registry.
  std::function<std::size_t()> running_agent_sessions = [] { return std::size_t{0}; };

  // Saves a copy taken under `accounts`; saves run one at a time, and a copy
  // older than one already written is dropped (the file already holds a
  // later state).
  std::expected<void, std::string> save(const AccountsLock::Copy& copy);

 private:
  std::mutex save_mutex_;
  std::uint64_t written_ = 0;
  bool any_written_ = false;
};

// Writes the lists to <harness>/accounts.json through "accounts.json.part".
std::expected<void, std::string> save_account_list(const std::filesystem::path& harness, const AccountList& lists);

// The kind's list in `lists`.
std::vector<Account>& accounts_of(AccountList& lists, HarnessKind kind);
// "no <kind word> account <id>".
std::string no_account_error(HarnessKind kind, std::string_view id);

// <harness>/accounts/<kind word>.
std::filesystem::path harness_accounts_dir(const HarnessState& state, HarnessKind kind);
std::filesystem::path harness_accounts_dir(const std::filesystem::path& harness, HarnessKind kind);

// An id that may name a folder under the accounts folder: non-empty ASCII
// letters and digits, so it can neither climb out nor name another folder.
bool is_safe_account_id(std::string_view id);

// Deletes <accounts folder of kind>/<id> with its content when the id is
// safe, never the stored path, which a damaged file could point anywhere. A
// failure other than a missing folder is logged.
void delete_account_folder(const std::filesystem::path& harness, HarnessKind kind, const std::string& id);

// Creates `path` (its missing parents too) as a folder readable by the owner
// alone: account folders hold the programs' stored credentials.
std::expected<void, std::string> create_private_dir(const std::filesystem::path& path);

// None without an account (or with an empty id); otherwise the account's
// folder, made again when it was deleted.
std::expected<std::optional<std::filesystem::path>, std::string> harness_account_dir(
    HarnessState& state, HarnessKind kind, const std::optional<std::string>& account);

// Marks an account signed in with the identity a probe reported; an
// identity's missing member keeps the stored one. Failures are logged.
void confirm_account(HarnessState& state, HarnessKind kind, const std::optional<std::string>& account,
                     const std::optional<AccountIdentity>& identity);

// Stops the running sign-in of the key, if any.
void cancel_harness_login(HarnessState& state, HarnessKind kind, const std::optional<std::string>& account);

// At start, before `HarnessState::load`: accounts still pending were never
// signed in; they leave the file and their folders go.
void clear_pending_accounts(const std::filesystem::path& harness);

}  // namespace zentrova::commands::harness
