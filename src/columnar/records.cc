/*
 * Converts the columnar state records to JSON and back, with one constant table per record type
 * driving both directions. Reading from text goes through a strict parse, then `read_record`,
 * which checks the value's shape with `Fields` and pulls the members through `Reading` in table
 * order. `reader_of` picks a converter from each member's C++ type and comes back to `read_record`
 * for nested records, so lists and maps of records need no code of their own. Failures travel as
 * plain message strings, and the first one wins.
 */
#include "columnar/records.h"

#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/json_repeats.h"
#include "base/json_type_text.h"

namespace zentrova::columnar {

namespace {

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
  // Accepts an object, or an array of exactly `count` elements. For `DbState` with its two
  // members, an array of one gives "invalid length 1, expected struct DbState with 2 elements",
  // and one of three gives "invalid length 3, expected fewer elements in array". Keys of an object
  // that the table does not name are ignored.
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
    // No bounds check is needed, as `open` has matched the array's length to the table's. The key
    // plays no part in this form.
    if (j_.is_array()) return &j_[index];
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }

 private:
  // Private, so that a `Fields` comes only from `open` and its shape has been checked.
  explicit Fields(const Json& j) : j_(j) {}
  // Not owned: the JSON value must outlive this object.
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
    // Later failures are dropped, so the message names the earliest fault.
    if (!error_) error_ = std::move(e);
  }

  // The type a reader yields on success, for example `std::int64_t` for `as_i64`.
  template <class Read>
  using ValueOf = typename std::invoke_result_t<Read, const Json&>::value_type;

  // An explicit null counts as present here: it goes to the reader, which refuses it as a wrong
  // type rather than reporting a missing field.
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
  // A missing key and a null both give none. The array form has no missing positions, so null is
  // its only way to say none. A value of the wrong type is still a failure.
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

// The library counts unsigned numbers as integers too, so the first test has to exclude them. Its
// parser stores non-negative integers as unsigned: 5 takes the second branch and fits, while
// 9223372036854775808 is one past the limit and is refused. A number written as 3.0 is a float and
// is refused as a wrong type.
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
  // Reached only by numbers stored as signed. A -1 is refused instead of wrapping round to a huge
  // value.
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

// Drops the partly filled record on failure, so the defaults that failed reads left in it never
// reach a caller.
template <class R>
std::expected<R, std::string> finish(const Reading& r, R value) {
  if (r.failed()) return std::unexpected(r.error());
  return value;
}

using base::json_member;

// A record's name, as its errors give it, and its members.
template <class... Members>
struct RecordTable {
  std::string_view name;
  std::tuple<Members...> members;
};

// Lets the member types be deduced, so the tables need not spell them out.
template <class... Members>
constexpr RecordTable<Members...> record_table(std::string_view name, Members... members) {
  return {name, {members...}};
}

// Each record's members in the order the files write them and an array
// form lists them; the records are written from these tables and read back
// through them.
template <class R>
constexpr auto kRecord = nullptr;

// The order here is also the meaning of the array form: `[4,2]` reads as current version 4 and
// previous version 2. Reordering a table would change how such arrays are understood.
template <>
constexpr auto kRecord<DbState> = record_table("DbState", json_member("currentVersion", &DbState::current_version),
                                               json_member("previousVersion", &DbState::previous_version));

// Carries no attribute name, because the map in `GenerationMeta` is keyed by it. A column built
// locally has no `etag`.
template <>
constexpr auto kRecord<AttributeMeta> = record_table(
    "AttributeMeta", json_member("key", &AttributeMeta::key), json_member("etag", &AttributeMeta::etag),
    json_member("fetchedAt", &AttributeMeta::fetched_at), json_member("size", &AttributeMeta::size),
    json_member("empty", &AttributeMeta::empty));

template <>
constexpr auto kRecord<GenerationMeta> = record_table(
    "GenerationMeta", json_member("exportVersion", &GenerationMeta::export_version),
    json_member("complete", &GenerationMeta::complete), json_member("lastSyncedAt", &GenerationMeta::last_synced_at),
    json_member("lastRevalidatedAt", &GenerationMeta::last_revalidated_at),
    json_member("attributes", &GenerationMeta::attributes));

template <>
constexpr auto kRecord<SnapshotEntry> = record_table(
    "SnapshotEntry", json_member("attribute", &SnapshotEntry::attribute), json_member("key", &SnapshotEntry::key));

// `entries` is a list, so the order in which the columns were recorded survives a round trip.
template <>
constexpr auto kRecord<ManifestSnapshot> = record_table(
    "ManifestSnapshot", json_member("exportVersion", &ManifestSnapshot::export_version),
    json_member("savedAt", &ManifestSnapshot::saved_at), json_member("entries", &ManifestSnapshot::entries));

template <>
constexpr auto kRecord<ManifestEntry> = record_table(
    "ManifestEntry", json_member("attribute", &ManifestEntry::attribute), json_member("key", &ManifestEntry::key),
    json_member("url", &ManifestEntry::url));

// A type without its own table does not compile here, since the fallback `nullptr` has no
// `members`.
template <class R>
Json write_record(const R& record) {
  return base::json_object<Json>(record, kRecord<R>.members);
}

// Declared ahead because the two sides are mutually recursive: `reader_of` names this function,
// whose definition reaches `reader_of` through `read_member`.
template <class R>
std::expected<R, std::string> read_record(const Json& j);

// One bad element fails the whole list, and the elements read so far are dropped. An empty array
// gives an empty list.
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

template <class T, class Read>
std::expected<std::map<std::string, T>, std::string> read_map(const Json& j, Read read) {
  // Only an object will do; the array form is accepted for records, not for maps.
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  std::map<std::string, T> out;
  for (const auto& [name, value] : j.items()) {
    auto e = read(value);
    if (!e) return std::unexpected(e.error());
    out.insert_or_assign(name, std::move(*e));
  }
  return out;
}

// The reader of a member's value, chosen by its type.
template <class V>
auto reader_of() {
  // Matches are on the exact type, so a member of another integer type would fall through to
  // `read_record` and fail to compile. The branches return different types, which only `if
  // constexpr` allows under one `auto`.
  if constexpr (std::is_same_v<V, std::int64_t>) {
    return as_i64;
  } else if constexpr (std::is_same_v<V, std::uint64_t>) {
    return as_u64;
  } else if constexpr (std::is_same_v<V, bool>) {
    return as_bool;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return as_string;
  } else if constexpr (base::kIsList<V>) {
    using E = typename V::value_type;
    return [](const Json& j) { return read_list<E>(j, reader_of<E>()); };
  } else if constexpr (base::kIsTextMap<V>) {
    using E = typename V::mapped_type;
    // For the attributes of a `GenerationMeta`, `E` is `AttributeMeta`, and each map value is read
    // by `read_record<AttributeMeta>`.
    return [](const Json& j) { return read_map<E>(j, reader_of<E>()); };
  } else {
    return read_record<V>;
  }
}

// The member's C++ type decides whether it may be left out: making a field `std::optional` also
// makes its key optional in the files.
template <class R, class V>
void read_member(Reading& r, std::size_t index, const base::JsonMember<R, V>& m, R& into) {
  if constexpr (base::kIsOptional<V>) {
    into.*m.member = r.optional(index, m.key, reader_of<typename V::value_type>());
  } else {
    into.*m.member = r.required(index, m.key, reader_of<V>());
  }
}

// Members are read in the table's order and the first failure is kept, so
// a record with two faults reports the earlier member's.
template <class R>
std::expected<R, std::string> read_record(const Json& j) {
  constexpr auto& members = kRecord<R>.members;
  // Taken from the table, so adding a member also changes the length that the array form must
  // have.
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(members)>>;
  auto f = Fields::open(j, kRecord<R>.name, count);
  if (!f) return std::unexpected(f.error());
  // Refers to `*f`, which therefore has to stay alive until `finish` has run.
  Reading r(*f);
  R out;
  // A fold over the comma operator runs strictly left to right, and this is what gives the table's
  // order. Members after a failure are still visited, but `Reading` answers them with defaults.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_member(r, I, std::get<I>(members), out), ...);
  }(std::make_index_sequence<count>{});
  return finish(r, std::move(out));
}

// The parsed JSON lives only for this call, which is enough because the readers copy values out of
// it.
template <class R>
std::expected<R, std::string> parse_record(std::string_view text) {
  auto j = parse_strict(text);
  if (!j) return std::unexpected(j.error());
  return read_record<R>(*j);
}

}  // namespace

Json to_json(const DbState& s) { return write_record(s); }
Json to_json(const AttributeMeta& m) { return write_record(m); }
Json to_json(const GenerationMeta& m) { return write_record(m); }
Json to_json(const SnapshotEntry& e) { return write_record(e); }
Json to_json(const ManifestSnapshot& s) { return write_record(s); }
Json to_json(const ManifestEntry& e) { return write_record(e); }

std::expected<DbState, std::string> parse_db_state(std::string_view text) { return parse_record<DbState>(text); }
std::expected<GenerationMeta, std::string> parse_generation_meta(std::string_view text) {
  return parse_record<GenerationMeta>(text);
}
std::expected<ManifestSnapshot, std::string> parse_manifest_snapshot(std::string_view text) {
  return parse_record<ManifestSnapshot>(text);
}

// Starts from a value already parsed, so refusing repeated keys is up to whoever parsed the text.
std::expected<ManifestEntry, std::string> read_manifest_entry(const Json& j) { return read_record<ManifestEntry>(j); }

// All or nothing: the first entry that cannot be read fails the call, with that entry's message
// and no position.
std::expected<std::vector<ManifestEntry>, std::string> read_manifest_entries(const Json& value) {
  return read_list<ManifestEntry>(value, read_record<ManifestEntry>);
}

}  // namespace zentrova::columnar
