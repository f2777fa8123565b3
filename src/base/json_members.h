#pragma once
// A record's JSON members declared once, as a table of keys and struct
// members in the order the JSON holds them. The record is written from the
// table, and a reader of the record may walk the same table, so a key, its
// position and what an absent value writes are stated in one place.
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zentrova::base {

// What the JSON holds for an optional member that is none.
enum class WhenNone { null, left_out };

template <class Record, class Value>
struct JsonMember {
  std::string_view key;
  Value Record::*member;
  WhenNone when_none = WhenNone::null;
};

template <class Record, class Value>
constexpr JsonMember<Record, Value> json_member(std::string_view key, Value Record::*member,
                                                WhenNone when_none = WhenNone::null) {
  return {key, member, when_none};
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsTextMap = false;
template <class T>
inline constexpr bool kIsTextMap<std::map<std::string, T>> = true;

// The JSON of one value: a record through its own `to_json` (a member, or a
// function beside the record's type), a list or a map element by element,
// anything else as the JSON library writes it.
template <class Json, class V>
Json json_value(const V& value) {
  if constexpr (requires { { value.to_json() } -> std::convertible_to<Json>; }) {
    return value.to_json();
  } else if constexpr (requires { { to_json(value) } -> std::convertible_to<Json>; }) {
    return to_json(value);
  } else if constexpr (kIsList<V>) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(json_value<Json>(e));
    return out;
  } else if constexpr (kIsTextMap<V>) {
    Json out = Json::object();
    for (const auto& [key, e] : value) out[key] = json_value<Json>(e);
    return out;
  } else {
    return Json(value);
  }
}

// `record` as a JSON object with the members of the table, in its order.
template <class Json, class Record, class... Values>
Json json_object(const Record& record, const std::tuple<JsonMember<Record, Values>...>& members) {
  Json out = Json::object();
  auto write = [&]<class V>(const JsonMember<Record, V>& m) {
    const V& value = record.*m.member;
    if constexpr (kIsOptional<V>) {
      if (value) out[std::string(m.key)] = json_value<Json>(*value);
      else if (m.when_none == WhenNone::null) out[std::string(m.key)] = nullptr;
    } else {
      out[std::string(m.key)] = json_value<Json>(value);
    }
  };
  std::apply([&](const auto&... m) { (write(m), ...); }, members);
  return out;
}

}  // namespace zentrova::base
