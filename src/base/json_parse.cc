#include "base/json_parse.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <simdjson.h>

namespace zentrova::base {
namespace {

using Json = nlohmann::ordered_json;
namespace dom = simdjson::dom;

// Texts up to this size are read by a parser kept per thread, so that its
// buffers are made once; a larger one gets a parser of its own, whose buffers
// (several times the text) go when it is read.
constexpr std::size_t kKeptParserBytes = std::size_t{1} << 20;

// Copies simdjson's reading into the library's value. False where the two
// would keep the text differently (then the library reads it again): deeper
// than the bound. The library keeps an integer without a sign unsigned and
// "-0" signed, where simdjson gives both as a signed 0: a zero seen here is
// looked at again in the text by the caller.
class Copier {
 public:
  explicit Copier(int max_depth) : max_depth_(max_depth) {}
  bool saw_zero() const { return saw_zero_; }

  bool copy(dom::element e, Json& into, int depth) {
    switch (e.type()) {
      case dom::element_type::OBJECT: return object(dom::object(e), into, depth + 1);
      case dom::element_type::ARRAY: return array(dom::array(e), into, depth + 1);
      case dom::element_type::STRING: into = std::string(std::string_view(e)); return true;
      case dom::element_type::INT64: {
        const std::int64_t v = int64_t(e);
        // The library keeps a number without a sign unsigned.
        if (v > 0) into = static_cast<std::uint64_t>(v);
        else if (v == 0) into = std::uint64_t{0}, saw_zero_ = true;
        else into = v;
        return true;
      }
      case dom::element_type::UINT64: into = std::uint64_t(e); return true;
      case dom::element_type::DOUBLE: {
        into = double(e);
        return true;
      }
      case dom::element_type::BOOL: into = bool(e); return true;
      case dom::element_type::NULL_VALUE: into = nullptr; return true;
    }
    return false;
  }

 private:
  // The object's storage is sized once: growing it member by member would
  // copy every member made so far (its keys are const, so the library's
  // vector cannot move them), nested values and all.
  bool object(dom::object o, Json& into, int depth) {
    if (depth > max_depth_) return false;
    into = Json(Json::value_t::object);
    auto& members = into.get_ref<Json::object_t&>();
    members.reserve(o.size());
    for (auto [key, value] : o) {
      Json v;
      if (!copy(value, v, depth)) return false;
      // A repeated key keeps its first place and takes the later value.
      auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
      if (found != members.end()) found->second = std::move(v);
      else members.emplace_back(std::string(key), std::move(v));
    }
    return true;
  }

  bool array(dom::array a, Json& into, int depth) {
    if (depth > max_depth_) return false;
    into = Json(Json::value_t::array);
    auto& elements = into.get_ref<Json::array_t&>();
    elements.reserve(a.size());
    for (dom::element e : a) {
      if (!copy(e, elements.emplace_back(), depth)) return false;
    }
    return true;
  }

  int max_depth_;
  bool saw_zero_ = false;
};

// Whether the text may hold the number "-0" (a token that ends there): only
// then is a zero of the copy possibly one the library keeps signed.
bool may_hold_negative_zero(std::string_view text) {
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    if (at + 2 == text.size()) return true;
    switch (text[at + 2]) {
      case ',': case ']': case '}': case ' ': case '\t': case '\r': case '\n': return true;
      default: break;
    }
  }
  return false;
}

bool read_fast(std::string_view text, Json& into, int max_depth) {
  thread_local dom::parser kept;
  std::unique_ptr<dom::parser> own;
  dom::parser* parser = &kept;
  if (text.size() > kKeptParserBytes) parser = (own = std::make_unique<dom::parser>()).get();
  // One level more than the bound, so that text just too deep still reads
  // here and the copy, which counts as the bound does, turns it down. The
  // kept parser grows to the largest text it has read and stays there.
  const auto depth = static_cast<std::size_t>(max_depth) + 1;
  if (parser->capacity() < text.size() || parser->max_depth() != depth)
    if (parser->allocate(std::max(text.size(), parser->capacity()), depth) != simdjson::SUCCESS) return false;
  dom::element root;
  if (parser->parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
  Copier copier(max_depth);
  if (!copier.copy(root, into, 0)) return false;
  return !copier.saw_zero() || !may_hold_negative_zero(text);
}

// Reads the text through the library's event interface without making a
// value, for its verdict alone: the first container past the bound, or the
// first syntax error with the library's message, whichever the text reaches
// first. (The library's parse callback would bound the depth as it builds,
// but its builder looks through a whole container each time one of its
// elements closes: a long array of objects would take quadratic time.)
class Verdict final : public nlohmann::json_sax<Json> {
 public:
  explicit Verdict(int max_depth) : max_depth_(max_depth) {}
  std::optional<JsonParseFailure> failure;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return deeper(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return deeper(); }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) override {
    failure = JsonParseFailure{false, ex.what()};
    return false;
  }

 private:
  bool deeper() {
    if (++depth_ <= max_depth_) return true;
    failure = JsonParseFailure{true, {}};
    return false;
  }
  int max_depth_;
  int depth_ = 0;
};

}  // namespace

std::optional<JsonParseFailure> parse_json_within(std::string_view text, Json& into, int max_depth) {
  if (read_fast(text, into, max_depth)) return std::nullopt;
  into = nullptr;
  // The slow road: the library's verdict first, then its own parser builds the value.
  try {
    Verdict verdict(max_depth);
    if (!Json::sax_parse(text.begin(), text.end(), &verdict) || verdict.failure)
      return verdict.failure.value_or(JsonParseFailure{false, "invalid JSON"});
    into = Json::parse(text.begin(), text.end());
    return std::nullopt;
  } catch (const Json::exception& e) {
    into = nullptr;
    return JsonParseFailure{false, e.what()};
  }
}

}  // namespace zentrova::base
