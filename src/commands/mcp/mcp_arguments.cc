/*
 * Walks a JSON schema and a value side by side and stops at the first misfit, which comes back as
 * a sentence naming the field; std::nullopt means the value fits. Control centres on check: it
 * tests type, enum and const, hands the value to the helper for its kind, and tries the combined
 * forms last. The helpers call check again for members, items and alternatives, with the depth one
 * greater and, below an object or array, a longer path. Nothing is kept between calls, and the
 * path serves only the messages.
 */
#include "commands/mcp/mcp_arguments.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "shell/bridge.h"

namespace zentrova::commands::mcp {

namespace {

// Schemas come from our own front end, but a cycle of anyOf inside anyOf
// costs nothing to bound.
constexpr int kMaxDepth = 64;

// The pointer leads into the schema and lives no longer than it does. Null means the keyword is
// absent; one written as JSON null still gives a pointer, so callers test its kind before reading
// it.
const Json* keyword(const Json& schema, std::string_view name) {
  auto it = schema.find(name);
  return it == schema.end() ? nullptr : &*it;
}

bool has_type(const Json& v, std::string_view type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  if (type == "integer") {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    // JSON has one number type, so a whole value passes however it was written: 3.0 fits
    // "integer", 2.5 does not. Infinity equals its own floor, hence the separate test for it.
    double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return true;  // a type name we do not know restricts nothing
}

// How the field is named in the answer: the argument's own name at the top,
// a path below it, "the arguments" for the whole.
std::string field_name(const std::string& path) {
  return path.empty() ? std::string("the arguments") : fmt::format("\"{}\"", path);
}

// A top-level key stands alone and deeper ones are joined by dots: "filter", then "filter.year".
std::string child_path(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is the bytes C3 A9, so
// only C3 counts and the length is 1.
std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Declared ahead because the helpers below and check call each other.
std::optional<std::string> check(const Json& schema, const Json& v, const std::string& path, int depth);

// Takes a single name or a list of names. In a list the first name that matches settles it, and
// the names passed on the way are collected for the message, as in "string or null".
std::optional<std::string> check_type(const Json& type, const Json& v, const std::string& path) {
  if (type.is_string()) {
    if (has_type(v, type.get<std::string>())) return std::nullopt;
    return fmt::format("{} must be of type {}", field_name(path), type.get<std::string>());
  }
  if (!type.is_array()) return std::nullopt;
  std::string names;
  for (const auto& t : type) {
    if (!t.is_string()) continue;
    if (has_type(v, t.get<std::string>())) return std::nullopt;
    names += (names.empty() ? "" : " or ") + t.get<std::string>();
  }
  // An empty list, or one holding no strings, restricts nothing.
  if (names.empty()) return std::nullopt;
  return fmt::format("{} must be of type {}", field_name(path), names);
}

// Missing members are reported before wrong ones: with "query" required, {"limit":"5"} is answered
// with "query" and not with "limit". Expects v to be an object, which check has made sure of.
std::optional<std::string> check_object(const Json& schema, const Json& v, const std::string& path, int depth) {
  const Json* properties = keyword(schema, "properties");
  if (properties && !properties->is_object()) properties = nullptr;
  if (const Json* required = keyword(schema, "required"); required && required->is_array())
    for (const auto& name : *required)
      if (name.is_string() && !v.contains(name.get<std::string>()))
        return fmt::format("{} is required", field_name(child_path(path, name.get<std::string>())));
  const Json* additional = keyword(schema, "additionalProperties");
  for (const auto& [key, value] : v.items()) {
    const std::string field = child_path(path, key);
    if (properties) {
      if (auto it = properties->find(key); it != properties->end()) {
        // A member listed in "properties" is judged by that schema alone; "additionalProperties"
        // applies only to the members left over.
        if (auto problem = check(*it, value, field, depth + 1)) return problem;
        continue;
      }
    }
    if (!additional) continue;
    if (additional->is_boolean()) {
      if (!additional->get<bool>()) return fmt::format("{} is not an argument of this tool", field_name(field));
      continue;
    }
    // Here "additionalProperties" is itself a schema that each leftover member must fit.
    if (auto problem = check(*additional, value, field, depth + 1)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> check_array(const Json& schema, const Json& v, const std::string& path, int depth) {
  if (const Json* min = keyword(schema, "minItems"); min && min->is_number() && v.size() < min->get<double>())
    return fmt::format("{} must have at least {} items", field_name(path), shell::json_text(*min));
  if (const Json* max = keyword(schema, "maxItems"); max && max->is_number() && v.size() > max->get<double>())
    return fmt::format("{} must have at most {} items", field_name(path), shell::json_text(*max));
  // One schema serves all the items; a list of schemas is passed over. The index joins the path,
  // so the second item of "ids" is named "ids[1]".
  if (const Json* items = keyword(schema, "items"); items && (items->is_object() || items->is_boolean()))
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto problem = check(*items, v[i], fmt::format("{}[{}]", path, i), depth + 1)) return problem;
  return std::nullopt;
}

// Tries the bounds in table order and reports the first that fails. The lambdas capture nothing,
// so they convert to plain function pointers and the table can be constexpr.
std::optional<std::string> check_number(const Json& schema, const Json& v, const std::string& path) {
  const double d = v.get<double>();
  struct Bound {
    std::string_view name;
    bool (*fails)(double value, double bound);
    std::string_view words;
  };
  static constexpr Bound kBounds[] = {
      {"minimum", [](double x, double b) { return x < b; }, "at least"},
      {"maximum", [](double x, double b) { return x > b; }, "at most"},
      {"exclusiveMinimum", [](double x, double b) { return x <= b; }, "greater than"},
      {"exclusiveMaximum", [](double x, double b) { return x >= b; }, "less than"},
  };
  for (const auto& bound : kBounds)
    if (const Json* b = keyword(schema, bound.name); b && b->is_number() && bound.fails(d, b->get<double>()))
      return fmt::format("{} must be {} {}", field_name(path), bound.words, shell::json_text(*b));
  return std::nullopt;
}

std::optional<std::string> check_string(const Json& schema, const Json& v, const std::string& path) {
  const std::size_t n = code_points(v.get_ref<const std::string&>());
  if (const Json* min = keyword(schema, "minLength"); min && min->is_number() && n < min->get<double>())
    return fmt::format("{} must be at least {} characters long", field_name(path), shell::json_text(*min));
  if (const Json* max = keyword(schema, "maxLength"); max && max->is_number() && n > max->get<double>())
    return fmt::format("{} must be at most {} characters long", field_name(path), shell::json_text(*max));
  return std::nullopt;
}

// allOf needs every schema to fit, anyOf at least one, oneOf exactly one. The path stays the same,
// since the alternatives describe the same value.
std::optional<std::string> check_alternatives(const Json& schema, const Json& v, const std::string& path,
                                              int depth) {
  if (const Json* all = keyword(schema, "allOf"); all && all->is_array())
    for (const auto& s : *all)
      if (auto problem = check(s, v, path, depth + 1)) return problem;
  for (std::string_view name : {"anyOf", "oneOf"}) {
    const Json* options = keyword(schema, name);
    if (!options || !options->is_array() || options->empty()) continue;
    std::size_t fits = 0;
    std::optional<std::string> first;
    for (const auto& s : *options) {
      // Each option is tried even after one has fitted, because oneOf needs the full count.
      auto problem = check(s, v, path, depth + 1);
      if (!problem) ++fits;
      else if (!first) first = std::move(problem);
    }
    // With no fit, the first option's problem stands for them all: true against string or number
    // is answered with "must be of type string".
    if (fits == 0) return first;
    if (name == "oneOf" && fits > 1) return fmt::format("{} fits more than one of its forms", field_name(path));
  }
  return std::nullopt;
}

std::optional<std::string> check(const Json& schema, const Json& v, const std::string& path, int depth) {
  // A schema may be a bare boolean: true accepts any value, false refuses every one.
  if (schema.is_boolean())
    return schema.get<bool>() ? std::nullopt : std::optional(fmt::format("{} is not allowed", field_name(path)));
  // A schema of any other kind, null included, restricts nothing. Depths 0 to 64 are checked;
  // below that the walk ends and the value counts as fitting.
  if (!schema.is_object() || depth > kMaxDepth) return std::nullopt;
  if (const Json* type = keyword(schema, "type"))
    if (auto problem = check_type(*type, v, path)) return problem;
  if (const Json* options = keyword(schema, "enum"); options && options->is_array()) {
    if (std::ranges::find(*options, v) == options->end()) {
      std::string listed;
      for (const auto& o : *options) listed += (listed.empty() ? "" : ", ") + shell::json_text(o);
      return fmt::format("{} must be one of {}", field_name(path), listed);
    }
  }
  // The pointer test asks only whether "const" is present, so a const of null is enforced too.
  if (const Json* only = keyword(schema, "const"); only && v != *only)
    return fmt::format("{} must be {}", field_name(path), shell::json_text(*only));
  // Bounds apply only to values of their own kind: "minLength" says nothing about a number, and
  // booleans and null have no bounds to check.
  std::optional<std::string> problem;
  if (v.is_object())
    problem = check_object(schema, v, path, depth);
  else if (v.is_array())
    problem = check_array(schema, v, path, depth);
  else if (v.is_number())
    problem = check_number(schema, v, path);
  else if (v.is_string())
    problem = check_string(schema, v, path);
  if (problem) return problem;
  return check_alternatives(schema, v, path, depth);
}

}  // namespace

// The empty path makes a misfit of the whole value read "the arguments".
std::optional<std::string> argument_problem(const Json& schema, const Json& arguments) {
  return check(schema, arguments, "", 0);
}

}  // namespace zentrova::commands::mcp
