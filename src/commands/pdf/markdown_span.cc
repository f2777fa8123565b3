/*
 * Turns JSON into span records, taking either a keyed object or a positional array. Both forms
 * store their values through set_field, which picks the member by its position in kFields, so that
 * table, kRequired and the switch have to change together. The text entry refuses repeated keys
 * while parsing and then follows the same path as the tree entry, which the list reader also
 * applies to each element. The first failure ends a reading and its text becomes the error.
 */
#include "commands/pdf/markdown_span.h"

#include <array>

#include <fmt/format.h>

#include "base/json_repeats.h"

namespace zentrova::commands::pdf {

namespace {

// Declaration order: the array form's order, and the order in which missing
// required fields are named.
constexpr std::array<std::string_view, 7> kFields = {"text", "x", "y", "width", "height", "baseline", "fontHeight"};
// Counts from the front of kFields: positions 0 to 4 must be given, baseline (5) and fontHeight
// (6) may be absent.
constexpr std::size_t kRequired = 5;

std::expected<double, std::string> number(const Json& v) { return kit::JsonReader<double>::read(v); }

std::expected<std::optional<double>, std::string> optional_number(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return number(v);
}

// Stores field `index` of the span from `v`.
std::optional<std::string> set_field(MarkdownSpanIn& span, std::size_t index, const Json& v) {
  // The result is turned round: empty means the field was stored, a string is the error.
  auto failed = [](const auto& r) { return r ? std::nullopt : std::optional<std::string>(r.error()); };
  switch (index) {
    case 0: {
      auto t = kit::JsonReader<std::string>::read(v);
      if (t) span.text = std::move(*t);
      return failed(t);
    }
    case 5:
    case 6: {
      auto n = optional_number(v);
      // *n is itself an optional, so a JSON null empties the member and still counts as success.
      if (n) (index == 5 ? span.baseline : span.font_height) = *n;
      return failed(n);
    }
    default: {
      auto n = number(v);
      // Width is position 3, so index - 1 = 2 picks &span.width. An index past 6 would run off
      // this array; both callers stay below kFields.size().
      if (n) *std::array{&span.x, &span.y, &span.width, &span.height}[index - 1] = *n;
      return failed(n);
    }
  }
}

std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i] == name) return i;
  return std::nullopt;
}

}  // namespace

std::expected<MarkdownSpanIn, std::string> read_markdown_span(const Json& value) {
  MarkdownSpanIn span;
  if (value.is_object()) {
    std::array<bool, kFields.size()> seen{};
    for (const auto& [name, member] : value.items()) {
      auto index = field_index(name);
      if (!index) continue;
      if (auto failure = set_field(span, *index, member)) return std::unexpected(*failure);
      seen[*index] = true;
    }
    // Runs after the whole object is read, so a wrong type in a present field is reported before a
    // missing one.
    for (std::size_t i = 0; i < kRequired; ++i)
      if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
    return span;
  }
  if (value.is_array()) {
    // Checked before any value is read; the upper bound also keeps i within what set_field can
    // take.
    if (value.size() < kRequired || value.size() > kFields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected a span of {} to {} values", value.size(), kRequired, kFields.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto failure = set_field(span, i, value[i])) return std::unexpected(*failure);
    return span;
  }
  return std::unexpected(kit::invalid_type(value, "a span (an object or an array)"));
}

std::expected<MarkdownSpanIn, std::string> read_markdown_span_text(std::string_view text) {
  // A known field of the span object itself named twice is refused; repeated
  // keys the span ignores, or inside ignored values, pass.
  auto value = base::parse_json_refusing_repeats<Json>(
      text, [](std::size_t depth, std::string_view key) { return depth == 0 && field_index(key).has_value(); });
  if (!value) return std::unexpected(std::move(value.error().message));
  return read_markdown_span(*value);
}

}  // namespace zentrova::commands::pdf

namespace zentrova::commands::kit {

std::expected<std::vector<pdf::MarkdownSpanIn>, std::string> JsonReader<std::vector<pdf::MarkdownSpanIn>>::read(
    const Json& j) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence of spans"));
  std::vector<pdf::MarkdownSpanIn> spans;
  spans.reserve(j.size());
  for (const auto& item : j) {
    auto span = pdf::read_markdown_span(item);
    // One bad span fails the whole list, and the error does not say which element it was.
    if (!span) return std::unexpected(span.error());
    spans.push_back(std::move(*span));
  }
  return spans;
}

}  // namespace zentrova::commands::kit
