/*
 * Turns the bytes of a PDF content stream into operations, an operator with the operands written
 * before it, and gathers those bytes from a page's streams. A cheap pre-scan can count operators
 * first, so that a stream over the limit is refused before any operation is built. The parser then
 * walks the bytes once and hands operations to a sink as it reads them. Strings without escapes
 * are views into the input, so the bytes must outlive the operations. A per-thread handoff lets a
 * stream decoded earlier be taken over by the page fetch instead of being decoded twice.
 */
#include "pdf_kestrel/extractor/content_decode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <cstddef>
#include <algorithm>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/detector/content_mask.h"

namespace pdf_kestrel {

namespace {

bool is_ws(std::uint8_t c) { return is_content_space(c); }
bool is_name_delim(std::uint8_t c) { return is_ws(c) || is_delimiter(c); }
// Besides letters, the quote characters and the star belong here because the operators ', \" and
// T* are spelled with them.
bool is_keyword_byte(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '"' || c == '\'' || c == '*';
}
bool starts_number(std::uint8_t c) { return c == '+' || c == '-' || c == '.' || is_digit(c); }

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns the position after the string that opens at `i`, or the end of the bytes if it is not
// closed. A backslash skips the byte after it, so in "(a\)b)" the first ")" does not count and the
// result is 6.
std::size_t skip_literal(ByteView b, std::size_t i) {
  int depth = 1;
  ++i;
  while (i < b.size()) {
    i = next_string_mark(b, i);
    if (i >= b.size()) break;
    const std::uint8_t c = b[i++];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
  }
  // A backslash as the last byte moves `i` one past the end, hence the clamp.
  return std::min(i, b.size());
}

}  // namespace

// Integers and reals both answer here; booleans, names and other values give nothing.
std::optional<float> ContentObject::number() const {
  if (auto i = std::get_if<std::int64_t>(&value)) return static_cast<float>(*i);
  if (auto f = std::get_if<float>(&value)) return *f;
  return std::nullopt;
}
const Bytes* ContentObject::name() const {
  auto n = std::get_if<ContentName>(&value);
  return n ? &n->bytes : nullptr;
}
// The view may point into the parsed stream itself, so it must not be kept longer than those
// bytes.
std::optional<ByteView> ContentObject::string() const {
  auto s = std::get_if<ContentString>(&value);
  if (!s) return std::nullopt;
  return s->bytes();
}
// A borrowed view and a decoded copy with the same bytes are equal, but a hex string and a literal
// one are not, even when their bytes match.
bool ContentString::operator==(const ContentString& other) const {
  return hex_ == other.hex_ && std::ranges::equal(bytes(), other.bytes());
}
// Arrays and dictionaries are held by shared pointer, so a copied object shares its container with
// the source. The pointer returned here does not keep the container alive.
const ContentArray* ContentObject::array() const {
  auto a = std::get_if<std::shared_ptr<ContentArray>>(&value);
  return a ? a->get() : nullptr;
}
const ContentDict* ContentObject::dict() const {
  auto d = std::get_if<std::shared_ptr<ContentDict>>(&value);
  return d ? d->get() : nullptr;
}
// Keys are compared without their leading slash. The entries are searched in stream order, so with
// a duplicate key the first one wins.
const ContentObject* ContentObject::lookup(std::string_view key) const {
  const ContentDict* d = dict();
  if (!d) return nullptr;
  for (const auto& [k, v] : *d)
    if (as_text(k) == key) return &v;
  return nullptr;
}

// Called with the position right after BI, so the search also runs over the image's dictionary. It
// returns the position of the white space after EI; if no such EI is found, counting goes on from
// the first byte that is not white space.
std::size_t skip_inline_image_data(ByteView b, std::size_t position) {
  std::size_t p = position;
  while (p < b.size() && is_ws(b[p])) ++p;
  for (std::size_t w = p; w + 4 <= b.size(); ++w) {
    if (is_ws(b[w]) && b[w + 1] == 'E' && b[w + 2] == 'I' && is_ws(b[w + 3])) return w + 3;
  }
  return p;
}

// Counts no further than limit + 1, which is enough to tell that the limit is passed.
std::uint64_t count_content_operators(ByteView b, std::uint64_t limit) {
  // Adding 1 to the largest value would wrap to 0 and end the count before it starts.
  const std::uint64_t stop = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  std::uint64_t count = 0;
  std::size_t i = 0;
  while (i < b.size() && count < stop) {
    const std::uint8_t c = b[i];
    if (is_ws(c)) {
      ++i;
    } else if (c == '%') {
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
    } else if (c == '(') {
      i = skip_literal(b, i);
    } else if (c == '/') {
      ++i;
      while (i < b.size() && !is_name_delim(b[i])) ++i;
    } else if (c == '<' && i + 1 < b.size() && b[i + 1] == '<') {
      i += 2;
    } else if (c == '>' && i + 1 < b.size() && b[i + 1] == '>') {
      i += 2;
    } else if (c == '<') {
      while (i < b.size() && b[i] != '>') ++i;
      i = std::min(i + 1, b.size());
    } else if (starts_number(c)) {
      skip_number_token(b, b.size(), i);
    } else if (is_keyword_byte(c)) {
      const std::size_t s = i;
      while (i < b.size() && is_keyword_byte(b[i])) ++i;
      const std::string_view word = as_text(b.subspan(s, i - s));
      // These words are operands, so they do not count as operators.
      if (word == "true" || word == "false" || word == "null") continue;
      ++count;
      if (word == "BI" && (i == b.size() || is_ws(b[i]))) i = skip_inline_image_data(b, i);
    } else {
      ++i;
    }
  }
  return count;
}

namespace {

// Arrays and dictionaries are read by recursion; this bounds the stack that a deeply nested stream
// can use.
constexpr int kMaxNesting = 256;

// A cursor over the bytes that moves forward only. The methods that read a token expect the cursor
// on its first byte and leave it after the last one.
class Parser {
 public:
  explicit Parser(ByteView b) : b_(b) {}

  // Hands every operation to `sink` as soon as it is read.
  template <typename Sink>
  std::expected<void, std::string> run(Sink&& sink) {
    // One operation filled again for each operator: its operand list keeps its capacity from
    // one operator to the next, unless the sink takes it.
    Operation op;
    std::vector<ContentObject>& operands = op.operands;
    while (true) {
      skip_space();
      // Operands left over at the end, with no operator after them, are dropped.
      if (i_ >= b_.size()) break;
      const std::uint8_t c = b_[i_];
      if (is_keyword_byte(c)) {
        const std::size_t s = i_;
        while (i_ < b_.size() && is_keyword_byte(b_[i_])) ++i_;
        const std::string_view word = as_text(b_.subspan(s, i_ - s));
        if (word == "true" || word == "false") {
          operands.push_back({word == "true"});
          continue;
        }
        if (word == "null") {
          operands.push_back({});
          continue;
        }
        if (word == "BI") {
          auto image = inline_image();
          if (!image) return std::unexpected(image.error());
          sink(*image);
          // Operands written before BI do not belong to the image, whose only operand is its
          // dictionary.
          operands.clear();
          continue;
        }
        op.op.assign(word);
        op.inline_data_size = 0;
        sink(op);
        // The sink may have moved the operands out. Clearing brings the vector back to a known
        // empty state, and the next assign does the same for the operator's name.
        operands.clear();
        continue;
      }
      auto obj = object(0);
      if (!obj) return std::unexpected(obj.error());
      if (*obj) operands.push_back(std::move(**obj));
    }
    return {};
  }

 private:
  void skip_space() {
    while (i_ < b_.size()) {
      if (is_ws(b_[i_])) {
        ++i_;
      } else if (b_[i_] == '%') {
        while (i_ < b_.size() && b_[i_] != '\n' && b_[i_] != '\r') ++i_;
      } else {
        break;
      }
    }
  }

  // One object at the cursor; nothing for bytes that are skipped ("{", "}", stray ")").
  std::expected<std::optional<ContentObject>, std::string> object(int depth) {
    if (depth > kMaxNesting) return std::unexpected("content stream nests arrays or dictionaries too deeply");
    const std::uint8_t c = b_[i_];
    if (c == '(') return std::optional<ContentObject>(ContentObject{literal()});
    if (c == '/') {
      const std::size_t s = ++i_;
      while (i_ < b_.size() && !is_name_delim(b_[i_])) ++i_;
      return std::optional<ContentObject>(
          ContentObject{ContentName{decode_pdf_name_escapes(b_.subspan(s, i_ - s))}});
    }
    if (c == '<' && i_ + 1 < b_.size() && b_[i_ + 1] == '<') {
      i_ += 2;
      auto dict = std::make_shared<ContentDict>();
      while (true) {
        skip_space();
        if (i_ >= b_.size()) return std::unexpected("unterminated dictionary in content stream");
        if (b_[i_] == '>' && i_ + 1 < b_.size() && b_[i_ + 1] == '>') {
          i_ += 2;
          break;
        }
        if (b_[i_] != '/') return std::unexpected("dictionary key is not a name in content stream");
        auto key = object(depth + 1);
        if (!key) return std::unexpected(key.error());
        skip_space();
        // A closing >> straight after a key is an error here, since otherwise the key would have
        // no value to pair with.
        if (i_ >= b_.size() || (b_[i_] == '>' && i_ + 1 < b_.size() && b_[i_ + 1] == '>'))
          return std::unexpected("dictionary key without a value in content stream");
        auto value = value_object(depth + 1);
        if (!value) return std::unexpected(value.error());
        // The check for a slash above guarantees that the key is a name, so name() is not null.
        // Duplicate keys are all kept, in order.
        dict->emplace_back(*(**key).name(), std::move(*value));
      }
      return std::optional<ContentObject>(ContentObject{std::move(dict)});
    }
    if (c == '>' && i_ + 1 < b_.size() && b_[i_ + 1] == '>') return std::unexpected("unbalanced >> in content stream");
    if (c == '<') return std::optional<ContentObject>(ContentObject{ContentString::decoded(hex(), true)});
    if (c == '[') {
      ++i_;
      auto array = std::make_shared<ContentArray>();
      while (true) {
        skip_space();
        if (i_ >= b_.size()) return std::unexpected("unterminated array in content stream");
        if (b_[i_] == ']') {
          ++i_;
          break;
        }
        if (is_keyword_byte(b_[i_])) {
          // Inside arrays only true, false and null mean something; other words are dropped.
          const std::size_t s = i_;
          while (i_ < b_.size() && is_keyword_byte(b_[i_])) ++i_;
          const std::string_view w = as_text(b_.subspan(s, i_ - s));
          if (w == "true" || w == "false") array->push_back({w == "true"});
          if (w == "null") array->push_back({});
          continue;
        }
        auto item = object(depth + 1);
        if (!item) return std::unexpected(item.error());
        if (*item) array->push_back(std::move(**item));
      }
      return std::optional<ContentObject>(ContentObject{std::move(array)});
    }
    if (c == ']') return std::unexpected("unbalanced ] in content stream");
    if (starts_number(c)) return std::optional<ContentObject>(number_or_ref());
    ++i_;  // "{", "}", ")", a lone ">" and other bytes carry nothing
    return std::optional<ContentObject>();
  }

  // Reads a dictionary value. An unknown word, or a byte that carries nothing, becomes null, where
  // an array would drop it: the key has already been read and needs some value to keep the pairs
  // in step.
  std::expected<ContentObject, std::string> value_object(int depth) {
    if (is_keyword_byte(b_[i_])) {
      const std::size_t s = i_;
      while (i_ < b_.size() && is_keyword_byte(b_[i_])) ++i_;
      const std::string_view w = as_text(b_.subspan(s, i_ - s));
      if (w == "true" || w == "false") return ContentObject{w == "true"};
      return ContentObject{};
    }
    auto o = object(depth);
    if (!o) return std::unexpected(o.error());
    return o->value_or(ContentObject{});
  }

  // In "(a(b)c)" the depth goes 1, 2, 1, 0 and the view is "a(b)c". The first backslash ends this
  // quick path, because from there on the value differs from the bytes in the stream.
  ContentString literal() {
    int depth = 1;
    ++i_;
    // A string without escapes reads as the bytes between its parentheses (nested balanced
    // ones included): it is handed out as a view of them.
    const std::size_t start = i_;
    std::size_t j = start;
    while (j < b_.size()) {
      j = next_string_mark(b_, j);
      if (j >= b_.size()) break;
      const std::uint8_t c = b_[j];
      if (c == '\\') break;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      ++j;
    }
    // Reaching the end without a closing parenthesis is accepted: the string is then all the
    // remaining bytes.
    if (j == b_.size() || b_[j] != '\\') {
      i_ = std::min(j + 1, b_.size());
      return ContentString::borrowed(b_.subspan(start, j - start));
    }
    // Escapes: the bytes before the first one are taken as they are, the rest decoded.
    Bytes out;
    // Most strings end at the first ")": one allocation of that size instead of a doubling per push.
    if (const void* close = std::memchr(b_.data() + j, ')', b_.size() - j))
      out.reserve(static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - (b_.data() + start)));
    out.insert(out.end(), b_.begin() + static_cast<std::ptrdiff_t>(start), b_.begin() + static_cast<std::ptrdiff_t>(j));
    // Decoding goes on at the backslash with `depth` as it stands, since the parentheses before
    // that point are already counted.
    i_ = j;
    while (i_ < b_.size()) {
      std::uint8_t c = b_[i_++];
      if (c == '\\') {
        if (i_ >= b_.size()) break;
        c = b_[i_++];
        switch (c) {
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          // A backslash before a line end continues the string on the next line and adds nothing;
          // CR LF counts as one line end.
          case '\r':
            if (i_ < b_.size() && b_[i_] == '\n') ++i_;
            break;
          case '\n': break;
          default:
            if (c >= '0' && c <= '7') {
              int v = c - '0';
              // At most three octal digits are read, so \0053 is byte 5 followed by the character
              // 3. Values above 255 keep their low eight bits: \400 is 256 and gives 0.
              for (int k = 0; k < 2 && i_ < b_.size() && b_[i_] >= '0' && b_[i_] <= '7'; ++k) v = v * 8 + (b_[i_++] - '0');
              out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            } else {
              // For other characters just the backslash goes, which also covers escaped
              // parentheses and the escaped backslash.
              out.push_back(c);
            }
        }
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      out.push_back(c);
    }
    return ContentString::decoded(std::move(out), false);
  }

  // Digits are paired across anything that is not a hex digit, so <4 8 6> gives the bytes 48 and
  // 60: an odd last digit is taken as the high half, with 0 for the low one.
  Bytes hex() {
    Bytes out;
    ++i_;
    int pending = -1;
    while (i_ < b_.size() && b_[i_] != '>') {
      const int v = hex_value(b_[i_++]);
      if (v < 0) continue;
      if (pending < 0) {
        pending = v;
      } else {
        out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
        pending = -1;
      }
    }
    if (pending >= 0) out.push_back(static_cast<std::uint8_t>(pending * 16));
    // Steps over the closing >, which is absent when the stream ends inside the string.
    if (i_ < b_.size()) ++i_;
    return out;
  }

  // Tries an integer first, then a reference built on that integer, and falls back to a float for
  // tokens with a point or outside the 64-bit range.
  ContentObject number_or_ref() {
    const std::size_t s = i_;
    skip_number_token(b_, b_.size(), i_);
    if (i_ == s) ++i_;
    std::string_view t = as_text(b_.subspan(s, i_ - s));
    const bool real = t.find('.') != std::string_view::npos;
    if (!real) {
      std::string_view digits = t;
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      std::int64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The whole token has to be consumed; a lone sign fails here and is dealt with below as a
      // real.
      if (r.ec == std::errc{} && r.ptr == digits.data() + digits.size()) {
        // "n g R" is a reference (not expected in content, but harmless).
        std::size_t j = i_;
        while (j < b_.size() && is_ws(b_[j])) ++j;
        std::size_t g = j;
        while (g < b_.size() && is_digit(b_[g])) ++g;
        std::size_t k = g;
        while (k < b_.size() && is_ws(b_[k])) ++k;
        // R must be followed by a delimiter or the end. Without that test the tail of "0 0 1 RG"
        // would read as the reference "0 1 R", and the colour operator would be lost.
        if (j > i_ && g > j && k > g && k < b_.size() && b_[k] == 'R' && (k + 1 == b_.size() || is_name_delim(b_[k + 1]))) {
          std::int64_t gen = 0;
          std::from_chars(reinterpret_cast<const char*>(b_.data() + j), reinterpret_cast<const char*>(b_.data() + g), gen);
          i_ = k + 1;
          return ContentObject{ContentRef{v, gen}};
        }
        return ContentObject{v};
      }
    }
    // Reals, and integers too long for 64 bits, as 32-bit floats. Most operands of a page are
    // short reals, read in place.
    if (const ShortDecimal d = read_short_decimal(as_bytes(t)); d.shape == DecimalShape::Short) {
      return ContentObject{static_cast<float>(d.value)};
    }
    std::string text(t);
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    // A sign or a point without digits counts as 0, so the operand keeps its place in the list.
    if (text.empty() || text == "-" || text == "." || text == "-.") return ContentObject{0.0f};
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) d = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return ContentObject{static_cast<float>(d)};
  }

  // Reads from after BI to after EI. The result carries the dictionary as its operand and the
  // length of the data, but not the data bytes.
  std::expected<Operation, std::string> inline_image() {
    Operation op{"BI", {}, 0};
    auto dict = std::make_shared<ContentDict>();
    while (true) {
      skip_space();
      // A stream that ends before ID is no error: the image is returned with the keys read so far
      // and a data size of 0.
      if (i_ >= b_.size()) break;
      // Tested before the check for a key, because ID would otherwise be skipped as a stray word.
      if (b_[i_] == 'I' && i_ + 1 < b_.size() && b_[i_ + 1] == 'D' && (i_ + 2 == b_.size() || is_ws(b_[i_ + 2]))) {
        i_ += 2;
        if (i_ < b_.size()) ++i_;  // the single white-space byte after ID
        const std::size_t data_start = i_;
        std::size_t end = b_.size();
        std::size_t resume = b_.size();
        // "EI" between white space ends the data; the white space after "ID" may precede it.
        for (std::size_t w = data_start == 0 ? 0 : data_start - 1; w + 3 <= b_.size(); ++w) {
          if (is_ws(b_[w]) && b_[w + 1] == 'E' && b_[w + 2] == 'I' && (w + 3 == b_.size() || is_ws(b_[w + 3]))) {
            // The search starts one byte before the data, so `w` can lie before `data_start`. In
            // "ID EI" the data starts at 3 and the match is at 2; the end is raised to 3 and the
            // size is 0. In "ID abc EI" the end is 6 and the size 3.
            end = std::max(w, data_start);
            resume = w + 3;
            break;
          }
        }
        op.inline_data_size = end >= data_start ? end - data_start : 0;
        i_ = resume;
        break;
      }
      if (b_[i_] != '/') {
        // Not a key: the image is malformed; skip the token and go on looking for ID.
        if (is_keyword_byte(b_[i_])) {
          while (i_ < b_.size() && is_keyword_byte(b_[i_])) ++i_;
          continue;
        }
        auto junk = object(1);
        if (!junk) return std::unexpected(junk.error());
        continue;
      }
      auto key = object(1);
      if (!key) return std::unexpected(key.error());
      skip_space();
      // The stream ended after a key; the key is dropped and the image returned.
      if (i_ >= b_.size()) break;
      auto value = value_object(1);
      if (!value) return std::unexpected(value.error());
      dict->emplace_back(*(**key).name(), std::move(*value));
    }
    op.operands.push_back(ContentObject{std::move(dict)});
    return op;
  }

  ByteView b_;
  std::size_t i_ = 0;
};

}  // namespace

// An error discards the operations read before it. On success, unescaped strings in the result
// still point into `bytes`.
std::expected<std::vector<Operation>, std::string> parse_content_operations(ByteView bytes) {
  std::vector<Operation> ops;
  auto parsed = Parser(bytes).run([&](Operation& op) { ops.push_back(std::move(op)); });
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return ops;
}

// Over the limit, `each` is not called at all. On a decode error it has already received the
// operations before the bad spot, so a caller that needs all or nothing must collect them first,
// as the overload below does.
ContentDecodeOutcome decode_content_stream(ByteView bytes, std::uint64_t limit,
                                           const std::function<void(Operation&)>& each) {
  ContentDecodeOutcome out;
  // Each operator the pre-scan counts is a run of keyword bytes, and two runs are parted by at
  // least one other byte: a stream of n bytes holds at most (n + 1) / 2 of them, so a stream too
  // short to pass the limit is not scanned twice.
  const bool may_pass_limit = (static_cast<std::uint64_t>(bytes.size()) + 1) / 2 > limit;
  if (may_pass_limit && count_content_operators(bytes, limit) > limit) {
    out.kind = ContentDecodeOutcome::Kind::TooManyOperations;
    return out;
  }
  auto parsed = Parser(bytes).run(each);
  if (!parsed) {
    out.kind = ContentDecodeOutcome::Kind::DecodeFailed;
    out.error = std::move(parsed.error());
  }
  return out;
}

ContentDecodeOutcome decode_content_stream(ByteView bytes, std::uint64_t limit) {
  std::vector<Operation> ops;
  ContentDecodeOutcome out = decode_content_stream(bytes, limit, [&](Operation& op) { ops.push_back(std::move(op)); });
  // After a failed decode the partial list is left out of the outcome.
  if (out.kind == ContentDecodeOutcome::Kind::Operations) out.operations = std::move(ops);
  return out;
}

// Estimates the width of a shown string without font metrics, taking half the font size per code.
// Ten one-byte codes with two spaces, at size 12 with tc 0 and tw 1, give 60 + 2 = 62.
float approx_string_advance(std::optional<ByteView> shown, bool two_byte_codes, float font_size, float tc, float tw) {
  if (!shown) return 0;
  const std::size_t per_code = two_byte_codes ? 2 : 1;
  // Rounds up, so a stray last byte still counts: 5 bytes of two-byte codes make 3 codes.
  const std::size_t codes = (shown->size() + per_code - 1) / per_code;
  std::size_t spaces = 0;
  // Word spacing applies to the one-byte code 32; a byte 0x20 inside a two-byte code is not a
  // space.
  if (!two_byte_codes)
    for (std::uint8_t b : *shown) spaces += b == 0x20;
  const float n = static_cast<float>(codes);
  return n * 0.5f * font_size + n * tc + static_cast<float>(spaces) * tw;
}

// Joins the page's content streams in order. A missing page or a total over `cap` is an error,
// while a page without /Contents gives empty bytes. Entries that are not streams or cannot be
// decoded are passed over, so the rest of the page still reads.
std::expected<Bytes, std::string> fetch_page_content(const Document& document, ObjectId page_id, std::size_t cap) {
  auto page = document.object(page_id);
  if (!page) return std::unexpected("page object not found");
  auto contents = dict_get(*page, "/Contents");
  if (!contents) return Bytes{};
  std::vector<Object> streams;
  if (auto arr = as_array(*contents)) {
    streams = std::move(*arr);
  } else {
    streams.push_back(*contents);
  }
  Bytes out;
  for (std::size_t k = 0; k < streams.size(); ++k) {
    // An entry whose type cannot be read may throw; it is treated like one that is not a stream.
    try {
      if (!streams[k].isStream()) continue;
    } catch (...) {
      continue;
    }
    // Must come before the subtraction below, which would wrap if the size were above the cap.
    if (out.size() >= cap) return std::unexpected("content streams exceed the size cap");
    auto decoded = PageStreamHandoff::take_or_decode(streams[k], cap - out.size());
    if (!decoded) continue;
    if (decoded->truncated) return std::unexpected("content streams exceed the size cap");
    // The first stream is taken over, not copied: a page is mostly one stream.
    if (out.empty()) {
      out = std::move(decoded->bytes);
      continue;
    }
    // Separates tokens at the seam: a stream ending in "q" followed by one starting with "Q" would
    // otherwise read as the single word "qQ".
    out.push_back('\n');
    out.insert(out.end(), decoded->bytes.begin(), decoded->bytes.end());
  }
  return out;
}

namespace {
// One per thread: a handoff serves just the thread that created it.
thread_local PageStreamHandoff* active_handoff = nullptr;
}  // namespace

// Handoffs nest. The new one hides the outer one until its destructor restores it, so they must be
// destroyed in reverse order and on the thread that made them.
PageStreamHandoff::PageStreamHandoff() : outer_(active_handoff) { active_handoff = this; }
PageStreamHandoff::~PageStreamHandoff() { active_handoff = outer_; }

// Decodes a stream for a first reader and leaves a shared reference for take_or_decode. Without an
// active handoff, or for a stream without an id, the result is returned but not kept. A failed
// decode gives null.
std::shared_ptr<const DecodedStream> PageStreamHandoff::decode_kept(Object stream, std::size_t cap) {
  auto decoded = decode_stream(stream, cap);
  if (!decoded) return nullptr;
  auto shared = std::make_shared<DecodedStream>(std::move(*decoded));
  if (active_handoff)
    if (auto id = id_of(stream)) active_handoff->kept_.push_back({*id, cap, shared});
  return shared;
}

std::optional<DecodedStream> PageStreamHandoff::take_or_decode(Object stream, std::size_t cap) {
  if (active_handoff)
    if (auto id = id_of(stream)) {
      std::vector<Kept>& kept = active_handoff->kept_;
      for (auto it = kept.begin(); it != kept.end(); ++it) {
        const DecodedStream& d = *it->decoded;
        // The same cap would give the same result, truncated or not. With another cap, a kept
        // stream serves when it is complete and fits: 900 bytes decoded under a cap of 1000 answer
        // a request for 2000, but not one for 500.
        if (it->id != *id || !(it->cap == cap || (d.decoded && !d.truncated && d.bytes.size() <= cap))) continue;
        // The classifier is done with it by now; a copy only if it is still read elsewhere.
        DecodedStream out = it->decoded.use_count() == 1 ? std::move(*it->decoded) : d;
        // An entry is given out once, since its bytes may just have been moved away.
        kept.erase(it);
        return out;
      }
    }
  return decode_stream(stream, cap);
}

// Accepts one sign, digits, and one point with more digits, so "1.2.3" splits into "1.2" and ".3",
// and "1-2" into "1" and "-2". `pos` stays put if no number starts there. The pre-scan and the
// parser share this function, so they split numbers alike.
void skip_number_token(ByteView b, std::size_t end, std::size_t& pos) {
  end = std::min(end, b.size());
  if (pos < end && (b[pos] == '+' || b[pos] == '-')) ++pos;
  while (pos < end && is_digit(b[pos])) ++pos;
  if (pos < end && b[pos] == '.') {
    ++pos;
    while (pos < end && is_digit(b[pos])) ++pos;
  }
}

}  // namespace pdf_kestrel
