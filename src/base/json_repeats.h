#pragma once
// Reading JSON text into records that refuse a member named twice. The tree
// the JSON library builds keeps only one value of a repeated key, so the
// repeat has to be caught while the text is read, not in the tree afterwards.
#include <cstddef>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zentrova::base {

struct JsonRepeatFailure {
  bool repeated = false;  // a watched key named twice; otherwise a syntax error
  std::string message;    // "duplicate field `k`", or the reader's text
};

namespace detail {

template <class Json, class Watched>
class RepeatRefusingBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  RepeatRefusingBuilder(Json& into, Watched& watched) : Base(into, false), watched_(watched) {}

  bool start_object(std::size_t n) {
    open_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    open_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    open_.emplace_back();
    return Base::start_array(n);
  }
  bool end_array() {
    open_.pop_back();
    return Base::end_array();
  }
  bool key(typename Json::string_t& k) {
    if (watched_(open_.size() - 1, std::string_view(k)) && !open_.back().insert(k).second) {
      failure_ = {true, fmt::format("duplicate field `{}`", k)};
      return false;
    }
    return Base::key(k);
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    failure_ = {false, ex.what()};
    return Base::parse_error(position, token, ex);
  }

  const JsonRepeatFailure& failure() const { return failure_; }

 private:
  Watched& watched_;
  // The keys seen so far in each open container (arrays hold none), so the
  // depth of a key is the number of containers around its object.
  std::vector<std::set<std::string, std::less<>>> open_;
  JsonRepeatFailure failure_;
};

}  // namespace detail

// Parses `text`, refusing a key that appears twice in one object when
// `watched(depth, key)` holds; depth 0 is the top-level value's own members.
template <class Json, class Watched>
std::expected<Json, JsonRepeatFailure> parse_json_refusing_repeats(std::string_view text, Watched watched) {
  Json value;
  detail::RepeatRefusingBuilder<Json, Watched> builder(value, watched);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonRepeatFailure{false, e.what()});
  }
  if (builder.failure().message.empty()) return std::unexpected(JsonRepeatFailure{false, "invalid JSON"});
  return std::unexpected(builder.failure());
}

// Every key of every object is watched.
template <class Json>
std::expected<Json, JsonRepeatFailure> parse_json_refusing_repeats(std::string_view text) {
  return parse_json_refusing_repeats<Json>(text, [](std::size_t, std::string_view) { return true; });
}

}  // namespace zentrova::base
