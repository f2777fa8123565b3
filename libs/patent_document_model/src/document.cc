#include "patent_document_model/document.h"

namespace pdm {

DocumentReadError reading_error(TextReader& r) {
  r.place();
  DocumentReadError e;
  e.reader_error = r.error();
  e.path = r.path();
  e.message = fmt::format("{} at {}", e.reader_error.display(), e.path.display());
  return e;
}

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
  if (!r.skip_value() || (r.peek_ws() >= 0 && !r.fail_peek("trailing characters"))) {
    r.place();
    return std::unexpected(r.error());
  }
  return {};
}

bool read_lenient_number(TextReader& r, std::optional<LenientNumber>& v) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek("EOF while parsing a value");
  if (c == 'n') {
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
