/*
 * Provides the shared reading steps for JSON input: error building, checks for leftover text,
 * lenient numbers and a buffered form of a value. TextReader works on the raw text, and
 * read_buffered stores a value of unknown shape as a flat list of entries, which the BufferReader
 * overloads then decode by kind. Failures are recorded in the reader and signalled by false, so a
 * caller has to stop at the first false and take the error from the reader.
 */
#include "patent_document_model/document.h"

namespace pdm {

DocumentReadError reading_error(TextReader& r) {
  // Has to run before the error and path are copied, so that its effect reaches both the copies
  // and the message.
  r.place();
  DocumentReadError e;
  e.reader_error = r.error();
  e.path = r.path();
  e.message = fmt::format("{} at {}", e.reader_error.display(), e.path.display());
  return e;
}

// Only white space may follow the root value; a negative peek means the end of the text. The
// caller's message becomes the main text and the reader's own error its cause, whereas
// reading_error puts the reader's error first and adds the path.
std::expected<void, DocumentReadError> check_document_end(TextReader& r, std::string_view trailing_message) {
  if (r.peek_ws() < 0) return {};
  r.fail_peek("trailing characters");
  DocumentReadError e;
  e.reader_error = r.error();
  e.message = std::string(trailing_message);
  e.causes.push_back(e.reader_error.display());
  return std::unexpected(std::move(e));
}

std::expected<void, ReaderError> check_json(std::string_view text) {
  TextReader r(text);
  // skip_value walks the value without building anything. fail_peek records the error and returns
  // false, so its negation leads into the error branch when text is left over.
  if (!r.skip_value() || (r.peek_ws() >= 0 && !r.fail_peek("trailing characters"))) {
    r.place();
    return std::unexpected(r.error());
  }
  return {};
}

// Accepts null, which clears `v`, or a number, whose kind is kept. Everything else fails and
// leaves `v` as it was.
bool read_lenient_number(TextReader& r, std::optional<LenientNumber>& v) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 'n') {
    // The peeked letter already decides for null, so only the rest of the word has to match.
    r.eat();
    if (!r.read_ident("ull")) return false;
    v.reset();
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    JsonNumber n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case JsonNumber::Kind::unsigned_int: v = LenientNumber::from_unsigned(n.u); break;
      case JsonNumber::Kind::signed_int: v = LenientNumber::from_signed(n.i); break;
      case JsonNumber::Kind::floating: v = LenientNumber::from_float(n.f); break;
    }
    return true;
  }
  if (c == '[' || c == '{') {
    // Entered before it is refused, like any value read without a type.
    if (!r.enter()) return false;
    r.fail_unplaced(fmt::format("invalid type: {}, expected a JSON number", c == '[' ? "sequence" : "map"));
    r.leave();
    r.place_after_close(c == '[' ? ']' : '}');
    return false;
  }
  return r.fail_invalid_type("a JSON number");
}

}  // namespace pdm

#include "patent_document_model/tagged.h"

namespace pdm {

// Names the buffered value for "invalid type" messages. Lists and objects are named without their
// content, and a key entry is described as a map.
std::string BufferedValue::found() const {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return b ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_int: return found_unsigned(u);
    case Kind::signed_int: return found_integer(i);
    case Kind::floating: return found_float(f);
    case Kind::text: return found_string(s);
    case Kind::list: return "sequence";
    case Kind::object: return "map";
    case Kind::key: break;
  }
  return "map";
}

namespace {
// A buffer above this many entries goes back to the heap after use rather
// than staying with the thread.
constexpr std::size_t kKeptBufferEntries = std::size_t{1} << 16;
// One spare buffer per thread lets later reads reuse memory that is already allocated.
thread_local BufferedText spare_buffer;
}  // namespace

// The spare may still hold entries of its last use. clear() drops them but keeps the capacity of
// `values`. A second lease on the same thread, taken while this one lives, finds the spare already
// moved out.
BufferedTextLease::BufferedTextLease() : buffer_(std::move(spare_buffer)) {
  buffer_.values.clear();
  buffer_.unescaped.clear();
}

BufferedTextLease::~BufferedTextLease() {
  // A buffer with room for exactly 65536 entries is still kept. With nested leases the inner one
  // returns its buffer first, and the outer one may then replace it.
  if (buffer_.values.capacity() <= kKeptBufferEntries) spare_buffer = std::move(buffer_);
}

// Appends the value in document order, parents before children. `count` is the number of direct
// elements or members, `size` the number of entries including the value itself, so adding `size`
// to an index skips the whole value. [1,[2,3]] gives five entries: the outer list has count 2 and
// size 5, the inner one count 2 and size 3. {"a":1} has count 1 and size 3, as the key takes an
// entry too.
bool read_buffered(TextReader& r, BufferedText& out) {
  const int c = r.peek_ws();
  const std::size_t at = out.values.size();
  // This reference is lost once a nested read makes the vector grow. Lists and objects therefore
  // set their kind before the recursion and afterwards reach the entry through `at`.
  BufferedValue& v = out.values.emplace_back();
  switch (c) {
    case -1: return r.fail_peek("EOF while parsing a value");
    // Sets no kind, so a new entry has to start out as null.
    case 'n': r.eat(); return r.read_ident("ull");
    case 't': r.eat(); v.kind = BufferedValue::Kind::boolean; v.b = true; return r.read_ident("rue");
    case 'f': r.eat(); v.kind = BufferedValue::Kind::boolean; v.b = false; return r.read_ident("alse");
    case '"': {
      std::string_view s;
      bool scratch = false;
      if (!r.read_str(s, scratch)) return false;
      v.kind = BufferedValue::Kind::text;
      v.s = out.keep(s, scratch);
      return true;
    }
    case '[': {
      if (!r.enter()) return false;
      v.kind = BufferedValue::Kind::list;
      bool first = true;
      std::size_t i = 0;
      while (r.next_element(first) == 1) {
        r.push_element(i++);
        const bool ok = read_buffered(r, out);
        r.pop();
        if (!ok) break;
      }
      // Runs after failures as well, so that enter and leave stay paired. The closing bracket is
      // eaten only once failed() has ruled out an error.
      r.leave();
      if (r.failed()) return false;
      r.eat();
      out.values[at].count = i;
      out.values[at].size = out.values.size() - at;
      return true;
    }
    case '{': {
      if (!r.enter()) return false;
      v.kind = BufferedValue::Kind::object;
      bool first = true;
      std::string_view key;
      bool scratch = false;
      std::size_t members = 0;
      while (r.next_key(first, key, scratch) == 1) {
        if (!read_buffered_member(r, key, scratch, out)) break;
        ++members;
      }
      r.leave();
      if (r.failed()) return false;
      r.eat();
      out.values[at].count = members;
      out.values[at].size = out.values.size() - at;
      return true;
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    JsonNumber n;
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      case JsonNumber::Kind::unsigned_int: v.kind = BufferedValue::Kind::unsigned_int; v.u = n.u; break;
      case JsonNumber::Kind::signed_int: v.kind = BufferedValue::Kind::signed_int; v.i = n.i; break;
      case JsonNumber::Kind::floating: v.kind = BufferedValue::Kind::floating; v.f = n.f; break;
    }
    return true;
  }
  return r.fail_peek("expected value");
}

// Stores a key entry directly followed by the entries of its value. The kept copy of the view
// serves the path too, so the path does not depend on `key` while the value is read.
bool read_buffered_member(TextReader& r, std::string_view key, bool key_in_scratch, BufferedText& out) {
  const std::string_view kept = out.keep(key, key_in_scratch);
  BufferedValue& entry = out.values.emplace_back();
  entry.kind = BufferedValue::Kind::key;
  // `entry` must not be used after read_buffered below, which can move the entries.
  entry.s = kept;
  if (!r.expect_colon()) return false;
  r.push_member(kept, false);
  const bool ok = read_buffered(r, out);
  r.pop();
  return ok;
}

// This overload and those below decode the entry at `r.at` without converting between text,
// booleans and numbers. On failure the target keeps its old value.
bool read_value(BufferReader& r, std::string& v) {
  if (r.at->kind != BufferedValue::Kind::text) return r.fail_invalid_type("a string");
  v.assign(r.at->s);
  return true;
}

bool read_value(BufferReader& r, bool& v) {
  if (r.at->kind != BufferedValue::Kind::boolean) return r.fail_invalid_type("a boolean");
  v = r.at->b;
  return true;
}

namespace {
// An integer that is out of range is an invalid value, and any other kind an invalid type: for a
// u8, 256 is an invalid value and a text an invalid type. A signed entry is refused without a look
// at its number.
bool buffered_unsigned(BufferReader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  switch (r.at->kind) {
    case BufferedValue::Kind::unsigned_int:
      if (r.at->u <= max) {
        out = r.at->u;
        return true;
      }
      return r.fail_invalid_value(expected);
    case BufferedValue::Kind::signed_int: return r.fail_invalid_value(expected);
    default: return r.fail_invalid_type(expected);
  }
}
}  // namespace

bool read_value(BufferReader& r, std::uint8_t& v) {
  std::uint64_t u = 0;
  if (!buffered_unsigned(r, 0xFF, "u8", u)) return false;
  v = static_cast<std::uint8_t>(u);
  return true;
}

bool read_value(BufferReader& r, std::uint32_t& v) {
  std::uint64_t u = 0;
  if (!buffered_unsigned(r, 0xFFFFFFFFu, "u32", u)) return false;
  v = static_cast<std::uint32_t>(u);
  return true;
}

bool read_value(BufferReader& r, std::int64_t& v) {
  switch (r.at->kind) {
    case BufferedValue::Kind::unsigned_int:
      // 9223372036854775807 still fits; one more is refused as an invalid value.
      if (r.at->u <= static_cast<std::uint64_t>(INT64_MAX)) {
        v = static_cast<std::int64_t>(r.at->u);
        return true;
      }
      return r.fail_invalid_value("i64");
    case BufferedValue::Kind::signed_int: v = r.at->i; return true;
    default: return r.fail_invalid_type("i64");
  }
}

// Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
bool read_value(BufferReader& r, double& v) {
  switch (r.at->kind) {
    case BufferedValue::Kind::unsigned_int: v = static_cast<double>(r.at->u); return true;
    case BufferedValue::Kind::signed_int: v = static_cast<double>(r.at->i); return true;
    case BufferedValue::Kind::floating: v = r.at->f; return true;
    default: return r.fail_invalid_type("f64");
  }
}

// Buffered counterpart of read_lenient_number, with null clearing the value here too.
bool read_value(BufferReader& r, std::optional<LenientNumber>& v) {
  switch (r.at->kind) {
    case BufferedValue::Kind::null: v.reset(); return true;
    case BufferedValue::Kind::unsigned_int: v = LenientNumber::from_unsigned(r.at->u); return true;
    case BufferedValue::Kind::signed_int: v = LenientNumber::from_signed(r.at->i); return true;
    case BufferedValue::Kind::floating: v = LenientNumber::from_float(r.at->f); return true;
    default: return r.fail_invalid_type("a JSON number");
  }
}

}  // namespace pdm
