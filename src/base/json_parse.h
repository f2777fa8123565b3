#pragma once
// Parsing JSON text from outside with a bound on nesting. The JSON library's
// writer and our own walkers recurse, so text such as 2 MiB of "[" must be
// refused while it is read, before any of them sees the value.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentrova::base {

struct JsonParseFailure {
  bool too_deep = false;  // nesting beyond the bound; otherwise a syntax error
  std::string message;    // the reader's text for a syntax error
};

namespace detail {

// The library's own tree builder, writing into a given value, with the depth
// held to the bound as it goes instead of in a scan of its own.
template <class Json>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  DepthLimitedBuilder(Json& into, int max_depth) : Base(into, false), max_depth_(max_depth) {}

  bool start_object(std::size_t n) { return deeper() && Base::start_object(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool start_array(std::size_t n) { return deeper() && Base::start_array(n); }
  bool end_array() { return --depth_, Base::end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    failure_.message = ex.what();
    return Base::parse_error(position, token, ex);
  }

  JsonParseFailure failure() const { return failure_; }

 private:
  bool deeper() {
    if (++depth_ <= max_depth_) return true;
    failure_.too_deep = true;
    return false;
  }
  int max_depth_;
  int depth_ = 0;
  JsonParseFailure failure_;
};

}  // namespace detail

// Parses one JSON text into `into` (in place, so that an array's new element
// is built where it stays), with arrays and objects nested at most
// `max_depth` deep, the root container counting as the first level. On
// failure `into` is null. Never throws.
template <class Json>
std::optional<JsonParseFailure> parse_json_within(std::string_view text, Json& into, int max_depth) {
  detail::DepthLimitedBuilder<Json> builder(into, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const typename Json::exception& e) {
    into = nullptr;
    return JsonParseFailure{false, e.what()};
  }
  if (ok) return std::nullopt;
  into = nullptr;
  return builder.failure();
}

}  // namespace zentrova::base
