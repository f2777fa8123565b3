/*
 * Hands out the locks, throttle times and usage counts that commands on the column cache share,
 * and sets the HTTP limits for downloads. The per-column and per-generation locks are looked up
 * under one briefly held mutex and returned as shared pointers, so a long download blocks nobody
 * else's lookup. Counting a generation's users goes through an entry per database, whose decision
 * mutex is taken before mutex_. The handle returned by use() gives its count back when released,
 * moved over or destroyed, so the GenerationUsers object must outlive it.
 */
#include "columnar/columnar_state.h"

#include <fmt/format.h>

namespace zentrova::columnar {

GenerationUsers::Use& GenerationUsers::Use::operator=(Use&& o) noexcept {
  if (this != &o) {
    // The old folder is given back first, while database_ and version_ still name it.
    release();
    // Emptying the source's owner makes its destructor do nothing, so one use() is counted down
    // once.
    owner_ = std::exchange(o.owner_, nullptr);
    database_ = std::move(o.database_);
    version_ = o.version_;
  }
  return *this;
}

void GenerationUsers::Use::release() {
  // Clearing owner_ before the call makes a repeated release, or the destructor after one,
  // harmless.
  if (auto* owner = std::exchange(owner_, nullptr)) owner->release(database_, version_);
}

std::shared_ptr<GenerationUsers::Database> GenerationUsers::database_entry(std::string_view database) {
  std::lock_guard lock(mutex_);
  auto& entry = databases_[std::string(database)];
  if (!entry) entry = std::make_shared<Database>();
  return entry;
}

GenerationUsers::Use GenerationUsers::use(std::string_view database, std::int64_t version) {
  auto entry = database_entry(database);
  // Waits for a collection that is deciding on this database right now.
  std::lock_guard hold(entry->decision);
  // Taken only now: database_entry locks and frees mutex_ itself, and waiting for the decision
  // while holding it would stall every database.
  std::lock_guard lock(mutex_);
  ++entry->users[version];
  return Use(this, std::string(database), version);
}

void GenerationUsers::release(const std::string& database, std::int64_t version) {
  // The decision mutex is not taken here, so a handle can be dropped from within a with_database
  // callback.
  std::lock_guard lock(mutex_);
  auto it = databases_.find(database);
  if (it == databases_.end()) return;
  auto& users = it->second->users;
  // A count of 2 drops to 1 and stays; a count of 1 reaches 0 and the version is erased.
  if (auto u = users.find(version); u != users.end() && --u->second == 0) users.erase(u);
}

ColumnarState::ColumnarState(std::filesystem::path root) : root_(std::move(root)) {
  std::error_code ignored;
  std::filesystem::create_directories(root_, ignored);
  client_.max_redirects = 10;
  client_.connect_timeout = std::chrono::seconds(30);
  client_.stall_limit = std::chrono::seconds(60);
}

std::string ColumnarState::column_key(std::string_view database, std::int64_t version, std::string_view attribute) {
  return fmt::format("{}/{}/{}", database, version, attribute);
}

std::shared_ptr<std::mutex> ColumnarState::column_lock(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& m = column_locks_[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

std::shared_ptr<std::mutex> ColumnarState::meta_lock(std::string_view database, std::int64_t version) {
  std::lock_guard lock(mutex_);
  auto& m = meta_locks_[std::string(database) + "/" + std::to_string(version)];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

bool ColumnarState::claim_revalidation(const std::string& database, std::int64_t now, std::int64_t interval,
                                       bool force) {
  std::lock_guard lock(mutex_);
  auto it = revalidated_at_.find(database);
  // With an interval of 1000 and a last run at 5000, a call at 5999 is refused and one at 6000
  // goes ahead.
  if (!force && it != revalidated_at_.end() && now - it->second < interval) return false;
  revalidated_at_[database] = now;
  return true;
}

std::optional<std::int64_t> ColumnarState::revalidated_at(const std::string& database) const {
  std::lock_guard lock(mutex_);
  auto it = revalidated_at_.find(database);
  if (it == revalidated_at_.end()) return std::nullopt;
  return it->second;
}

void ColumnarState::set_revalidated_at(const std::string& database, std::int64_t millis) {
  std::lock_guard lock(mutex_);
  revalidated_at_[database] = millis;
}

}  // namespace zentrova::columnar
