#pragma once
// The managed state of the columnar commands: the cache root, the settings
// of the one HTTP client every download goes through, one lock per column,
// the time of each database's last revalidation, and which generation
// folders are in use.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/http_client.h"

namespace zentrova::columnar {

// Counts the users of each generation folder (a sync filling it, a read, a
// revalidation, a local build), so that a collection keeps a folder that is
// in use even when it is neither current nor previous (a first sync has no
// "state.json" yet). Taking a folder into use and a collection's decision on
// the same database hold the database's lock, so neither sees the other half done.
class GenerationUsers {
 public:
  class Use {
   public:
    Use() = default;
    Use(Use&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), database_(std::move(o.database_)), version_(o.version_) {}
    Use& operator=(Use&& o) noexcept;
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() { release(); }
    void release();

   private:
    friend class GenerationUsers;
    Use(GenerationUsers* owner, std::string database, std::int64_t version)
        : owner_(owner), database_(std::move(database)), version_(version) {}
    GenerationUsers* owner_ = nullptr;
    std::string database_;
    std::int64_t version_ = 0;
  };

  // The folder stays in use until the returned value is destroyed.
  Use use(std::string_view database, std::int64_t version);

  // Runs `decide` with the versions of the database in use, holding the
  // database's lock throughout, so that no folder comes into use meanwhile.
  template <class F>
  auto with_database(std::string_view database, F&& decide) {
    auto entry = database_entry(database);
    std::lock_guard hold(entry->decision);
    std::set<std::int64_t> in_use;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [version, count] : entry->users)
        if (count > 0) in_use.insert(version);
    }
    return decide(static_cast<const std::set<std::int64_t>&>(in_use));
  }

 private:
  struct Database {
    std::mutex decision;
    std::map<std::int64_t, std::uint32_t> users;  // guarded by the owner's mutex_
  };
  std::shared_ptr<Database> database_entry(std::string_view database);
  void release(const std::string& database, std::int64_t version);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Database>> databases_;
};

class ColumnarState {
 public:
  // Creates the root and its parents; a failure costs only the cache's data.
  explicit ColumnarState(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // Redirects (up to 10, http and https only), 30 s to connect, and 60 s
  // without a byte ends a transfer: one dead server would otherwise hold its
  // column's lock for ever.
  const base::HttpOptions& client() const { return client_; }

  // "<database>/<version>/<attribute>".
  static std::string column_key(std::string_view database, std::int64_t version, std::string_view attribute);
  // Held while the column is fetched and stored, so that one column is never
  // replaced twice at once. Made on first use and kept.
  std::shared_ptr<std::mutex> column_lock(const std::string& key);

  // Held while a command re-reads, changes and rewrites a generation's
  // "meta.json": a sync, a read and a revalidation of one generation each
  // rewrite the whole file, and without it one would drop the other's column.
  // One per generation folder, made on first use and kept.
  std::shared_ptr<std::mutex> meta_lock(std::string_view database, std::int64_t version);

  std::optional<std::int64_t> revalidated_at(const std::string& database) const;
  void set_revalidated_at(const std::string& database, std::int64_t millis);
  // Checks the throttle and stores `now` in one step, so that of two
  // revalidations started together only one runs. False (nothing stored)
  // when the last one began less than `interval` ago and `force` is false.
  bool claim_revalidation(const std::string& database, std::int64_t now, std::int64_t interval, bool force);

  GenerationUsers& generations() { return generations_; }

 private:
  std::filesystem::path root_;
  base::HttpOptions client_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> column_locks_;
  std::unordered_map<std::string, std::int64_t> revalidated_at_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> meta_locks_;
  GenerationUsers generations_;
};

}  // namespace zentrova::columnar
