#include "columnar/records.h"

#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "base/json_repeats.h"
#include "base/json_type_text.h"

namespace zentrova::columnar {

namespace {

// ---- writing ----

Json optional_value(const auto& v) { return v ? Json(*v) : Json(nullptr); }

// ---- reading ----

// A repeated key anywhere in a record file is refused.
std::expected<Json, std::string> parse_strict(std::string_view text) {
  auto value = base::parse_json_refusing_repeats<Json>(text);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

std::string invalid_type(const Json& v, std::string_view expected) { return base::invalid_json_type(v, expected); }

// The fields of one record in either of its two forms.
class Fields {
 public:
  static std::expected<Fields, std::string> open(const Json& j, std::string_view name, std::size_t count) {
    if (j.is_array()) {
      if (j.size() < count)
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), name,
                                           count));
      if (j.size() > count)
        return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
    } else if (!j.is_object()) {
      return std::unexpected(invalid_type(j, fmt::format("struct {}", name)));
    }
    return Fields(j);
  }
  // None when the object form lacks the key.
  const Json* get(std::size_t index, std::string_view key) const {
    if (j_.is_array()) return &j_[index];
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }

 private:
  explicit Fields(const Json& j) : j_(j) {}
  const Json& j_;
};

// Reads fields one after another and keeps the first failure; once failed,
// later reads answer defaults and are not looked at.
class Reading {
 public:
  explicit Reading(const Fields& f) : f_(f) {}
  bool failed() const { return error_.has_value(); }
  std::string error() const { return error_.value_or(""); }
  void fail(std::string e) {
    if (!error_) error_ = std::move(e);
  }

  template <class Read>
  using ValueOf = typename std::invoke_result_t<Read, const Json&>::value_type;

  template <class Read>
  ValueOf<Read> required(std::size_t i, std::string_view key, Read read) {
    using T = ValueOf<Read>;
    if (failed()) return T{};
    const Json* v = f_.get(i, key);
    if (!v) {
      fail(fmt::format("missing field `{}`", key));
      return T{};
    }
    auto r = read(*v);
    if (!r) {
      fail(r.error());
      return T{};
    }
    return std::move(*r);
  }
  template <class Read>
  std::optional<ValueOf<Read>> optional(std::size_t i, std::string_view key, Read read) {
    if (failed()) return std::nullopt;
    const Json* v = f_.get(i, key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = read(*v);
    if (!r) {
      fail(r.error());
      return std::nullopt;
    }
    return std::move(*r);
  }

 private:
  const Fields& f_;
  std::optional<std::string> error_;
};

std::expected<std::int64_t, std::string> as_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
  }
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::uint64_t, std::string> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<bool, std::string> as_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(v, "a boolean"));
}

std::expected<std::string, std::string> as_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(v, "a string"));
}

template <class R>
std::expected<R, std::string> finish(const Reading& r, R value) {
  if (r.failed()) return std::unexpected(r.error());
  return value;
}

std::expected<DbState, std::string> read_db_state(const Json& j) {
  auto f = Fields::open(j, "DbState", 2);
  if (!f) return std::unexpected(f.error());
  Reading r(*f);
  DbState s;
  s.current_version = r.optional(0, "currentVersion", as_i64);
  s.previous_version = r.optional(1, "previousVersion", as_i64);
  return finish(r, s);
}

std::expected<AttributeMeta, std::string> read_attribute_meta(const Json& j) {
  auto f = Fields::open(j, "AttributeMeta", 5);
  if (!f) return std::unexpected(f.error());
  Reading r(*f);
  AttributeMeta m;
  m.key = r.required(0, "key", as_string);
  m.etag = r.optional(1, "etag", as_string);
  m.fetched_at = r.required(2, "fetchedAt", as_i64);
  m.size = r.required(3, "size", as_u64);
  m.empty = r.required(4, "empty", as_bool);
  return finish(r, std::move(m));
}

std::expected<std::map<std::string, AttributeMeta>, std::string> read_attributes(const Json& j) {
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  std::map<std::string, AttributeMeta> out;
  for (const auto& [name, value] : j.items()) {
    auto m = read_attribute_meta(value);
    if (!m) return std::unexpected(m.error());
    out.insert_or_assign(name, std::move(*m));
  }
  return out;
}

std::expected<GenerationMeta, std::string> read_generation_meta_json(const Json& j) {
  auto f = Fields::open(j, "GenerationMeta", 5);
  if (!f) return std::unexpected(f.error());
  Reading r(*f);
  GenerationMeta m;
  m.export_version = r.required(0, "exportVersion", as_i64);
  m.complete = r.required(1, "complete", as_bool);
  m.last_synced_at = r.optional(2, "lastSyncedAt", as_i64);
  m.last_revalidated_at = r.optional(3, "lastRevalidatedAt", as_i64);
  m.attributes = r.required(4, "attributes", read_attributes);
  return finish(r, std::move(m));
}

std::expected<SnapshotEntry, std::string> read_snapshot_entry(const Json& j) {
  auto f = Fields::open(j, "SnapshotEntry", 2);
  if (!f) return std::unexpected(f.error());
  Reading r(*f);
  SnapshotEntry e;
  e.attribute = r.required(0, "attribute", as_string);
  e.key = r.required(1, "key", as_string);
  return finish(r, std::move(e));
}

template <class T, class Read>
std::expected<std::vector<T>, std::string> read_list(const Json& j, Read read) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& v : j) {
    auto e = read(v);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

std::expected<ManifestSnapshot, std::string> read_manifest_snapshot_json(const Json& j) {
  auto f = Fields::open(j, "ManifestSnapshot", 3);
  if (!f) return std::unexpected(f.error());
  Reading r(*f);
  ManifestSnapshot s;
  s.export_version = r.required(0, "exportVersion", as_i64);
  s.saved_at = r.required(1, "savedAt", as_i64);
  s.entries = r.required(2, "entries", [](const Json& v) { return read_list<SnapshotEntry>(v, read_snapshot_entry); });
  return finish(r, std::move(s));
}

template <class R, class Read>
std::expected<R, std::string> parse_with(std::string_view text, Read read) {
  auto j = parse_strict(text);
  if (!j) return std::unexpected(j.error());
  return read(*j);
}

}  // namespace

Json to_json(const DbState& s) {
  Json j = Json::object();
  j["currentVersion"] = optional_value(s.current_version);
  j["previousVersion"] = optional_value(s.previous_version);
  return j;
}

Json to_json(const AttributeMeta& m) {
  Json j = Json::object();
  j["key"] = m.key;
  j["etag"] = optional_value(m.etag);
  j["fetchedAt"] = m.fetched_at;
  j["size"] = m.size;
  j["empty"] = m.empty;
  return j;
}

Json to_json(const GenerationMeta& m) {
  Json j = Json::object();
  j["exportVersion"] = m.export_version;
  j["complete"] = m.complete;
  j["lastSyncedAt"] = optional_value(m.last_synced_at);
  j["lastRevalidatedAt"] = optional_value(m.last_revalidated_at);
  Json attributes = Json::object();
  for (const auto& [name, meta] : m.attributes) attributes[name] = to_json(meta);
  j["attributes"] = std::move(attributes);
  return j;
}

Json to_json(const SnapshotEntry& e) {
  Json j = Json::object();
  j["attribute"] = e.attribute;
  j["key"] = e.key;
  return j;
}

Json to_json(const ManifestSnapshot& s) {
  Json j = Json::object();
  j["exportVersion"] = s.export_version;
  j["savedAt"] = s.saved_at;
  Json entries = Json::array();
  for (const auto& e : s.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  return j;
}

Json to_json(const ManifestEntry& e) {
  Json j = Json::object();
  j["attribute"] = e.attribute;
  j["key"] = e.key;
  j["url"] = optional_value(e.url);
  return j;
}

std::expected<DbState, std::string> parse_db_state(std::string_view text) {
  return parse_with<DbState>(text, read_db_state);
}
std::expected<GenerationMeta, std::string> parse_generation_meta(std::string_view text) {
  return parse_with<GenerationMeta>(text, read_generation_meta_json);
}
std::expected<ManifestSnapshot, std::string> parse_manifest_snapshot(std::string_view text) {
  return parse_with<ManifestSnapshot>(text, read_manifest_snapshot_json);
}

std::expected<ManifestEntry, std::string> read_manifest_entry(const Json& j) {
  auto f = Fields::open(j, "ManifestEntry", 3);
  if (!f) return std::unexpected(f.error());
  Reading r(*f);
  ManifestEntry e;
  e.attribute = r.required(0, "attribute", as_string);
  e.key = r.required(1, "key", as_string);
  e.url = r.optional(2, "url", as_string);
  return finish(r, std::move(e));
}

std::expected<std::vector<ManifestEntry>, std::string> read_manifest_entries(const Json& value) {
  return read_list<ManifestEntry>(value, read_manifest_entry);
}

}  // namespace zentrova::columnar
