#pragma once
// Content streams: fetching a page's content under a size cap, a cheap
// operator-count pre-scan, and our own tokenizer and parser into operations.
//
// The parser refuses (a Parse failure of the page) exactly these inputs:
//   - a "]" or ">>" that closes nothing, or closes the other kind of bracket;
//   - an array or dictionary still open at the end of the stream;
//   - a dictionary key that is not a name, or a key without a value;
//   - arrays and dictionaries nested deeper than 256 levels.
// Everything else is read leniently: unterminated strings and names end at the
// end of the stream, bad hex digits are ignored, operands left without an
// operator at the end are dropped, and "{" "}" are skipped.
//
// A literal string without escapes is handed out as a view into the parsed bytes, not copied
// (a page of one long string would otherwise hold it twice): operations that keep such
// operands must keep the bytes they were parsed from alive as long.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <cstddef>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

struct ContentObject;
using ContentArray = std::vector<ContentObject>;
using ContentDict = std::vector<std::pair<Bytes, ContentObject>>;  // key without slash, in stream order

struct ContentName {
  Bytes bytes;  // escapes decoded, without the slash
  bool operator==(const ContentName&) const = default;
};
class ContentString {
 public:
  // A string read out of the stream as it stands; `source` must outlive the string.
  static ContentString borrowed(ByteView source) { return ContentString(Bytes{}, source, false); }
  // A string whose escapes or hex digits were decoded into bytes of its own.
  static ContentString decoded(Bytes bytes, bool hex) { return ContentString(std::move(bytes), std::nullopt, hex); }

  ByteView bytes() const { return view_ ? *view_ : ByteView(owned_); }
  bool hex() const { return hex_; }
  bool is_borrowed() const { return view_.has_value(); }
  bool operator==(const ContentString& other) const;

 private:
  ContentString(Bytes owned, std::optional<ByteView> view, bool hex)
      : owned_(std::move(owned)), view_(view), hex_(hex) {}
  Bytes owned_;
  std::optional<ByteView> view_;
  bool hex_ = false;
};
struct ContentRef {
  std::int64_t number = 0, generation = 0;
  bool operator==(const ContentRef&) const = default;
};

struct ContentObject {
  std::variant<std::monostate, bool, std::int64_t, float, ContentName, ContentString, std::shared_ptr<ContentArray>,
               std::shared_ptr<ContentDict>, ContentRef>
      value;

  bool is_null() const { return std::holds_alternative<std::monostate>(value); }
  // Integers (converted) and reals; every other kind is not a number.
  std::optional<float> number() const;
  const Bytes* name() const;
  // A string operand's bytes (a view into the parsed stream, or the string's own).
  std::optional<ByteView> string() const;
  const ContentArray* array() const;
  const ContentDict* dict() const;
  // Value of `key` (without slash) in a dictionary operand.
  const ContentObject* lookup(std::string_view key) const;
};

// An operator's name packed into one word: the length in the low byte (255 for a name of more
// than three bytes, which no known operator has), then the bytes. A dispatch over many names then
// compares integers, each literal name packed at compile time, rather than calling memcmp per name.
constexpr std::uint32_t pack_operator_name(std::string_view s) {
  const std::size_t n = s.size();
  if (n > 3) return 0xFF;
  std::uint32_t code = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) code |= std::uint32_t{static_cast<unsigned char>(s[i])} << (8 * (i + 1));
  return code;
}

class OpName {
 public:
  // A known operator's literal name.
  struct Literal {
    template <std::size_t N>
    consteval Literal(const char (&name)[N]) : code(pack_operator_name(std::string_view(name, N - 1))) {
      static_assert(N <= 4, "operators have at most three bytes");
    }
    std::uint32_t code;
  };
  explicit OpName(std::string_view name) : code_(pack_operator_name(name)) {}
  bool operator==(Literal other) const { return code_ == other.code; }

 private:
  std::uint32_t code_;
};

struct Operation {
  std::string op;
  OpName name() const { return OpName(op); }
  bool is(OpName::Literal other) const { return name() == other; }
  std::vector<ContentObject> operands;
  // For "BI": the raw image data between "ID" and "EI".
  std::size_t inline_data_size = 0;
};

struct ContentDecodeOutcome {
  enum class Kind { Operations, TooManyOperations, DecodeFailed };
  Kind kind = Kind::Operations;
  std::vector<Operation> operations;
  std::string error;  // DecodeFailed
};

inline constexpr std::uint64_t kMaxContentOperations = 1'000'000;
inline constexpr std::size_t kMaxPageContentBytes = 67'108'864;

ContentDecodeOutcome decode_content_stream(ByteView bytes, std::uint64_t limit);
// The same, handing each operation to `each` as it is read instead of keeping them all
// (`operations` stays empty). On a refusal `each` has seen the operations before it.
ContentDecodeOutcome decode_content_stream(ByteView bytes, std::uint64_t limit,
                                           const std::function<void(Operation&)>& each);
// Operator count of the pre-scan, stopping once it exceeds `limit`.
std::uint64_t count_content_operators(ByteView bytes, std::uint64_t limit);
std::size_t skip_inline_image_data(ByteView bytes, std::size_t position);
// Parses the whole stream; an error text on refusal.
std::expected<std::vector<Operation>, std::string> parse_content_operations(ByteView bytes);

// Estimated advance of a shown string in text-space units before horizontal scaling.
float approx_string_advance(std::optional<ByteView> shown, bool two_byte_codes, float font_size, float char_spacing,
                            float word_spacing);

// The page's content streams decoded and joined (a space between streams); an error text
// when a stream cannot be read or the joined size would exceed `cap`.
std::expected<Bytes, std::string> fetch_page_content(const Document& document, ObjectId page, std::size_t cap);

// A page's content streams inflated once for both of its readers. While a handoff lives on a
// thread, the decodings the page classifier makes through `decode_kept` are kept, and
// fetch_page_content takes them instead of decoding the streams again: a kept decoding is taken
// under the cap it was made with, or under any cap it fits whole when it decoded (a decoding
// that failed may have failed past a smaller cap). A handoff serves one page of one reading.
class PageStreamHandoff {
 public:
  PageStreamHandoff();
  ~PageStreamHandoff();
  PageStreamHandoff(const PageStreamHandoff&) = delete;
  PageStreamHandoff& operator=(const PageStreamHandoff&) = delete;

  // decode_stream(stream, cap), kept for the page's fetch when a handoff is active on this thread.
  static std::shared_ptr<const DecodedStream> decode_kept(Object stream, std::size_t cap);
  // The kept decoding of the stream that decode_stream(stream, cap) would give, else that call.
  static std::optional<DecodedStream> take_or_decode(Object stream, std::size_t cap);

 private:
  struct Kept {
    ObjectId id;
    std::size_t cap;
    std::shared_ptr<DecodedStream> decoded;
  };
  std::vector<Kept> kept_;
  PageStreamHandoff* outer_;
};

// Advances `pos` past one number token (sign, digits, optional fraction), never beyond `end`.
void skip_number_token(ByteView bytes, std::size_t end, std::size_t& pos);

}  // namespace pdf_kestrel
