/*
 * Decodes the compact binary CMap format into code maps. walk_records steps a BcmapCursor through
 * the records, turns delta-coded items back into absolute codes, CIDs and destinations, and hands
 * them to a RecordSink; UnicodeSink and CidSink each keep one kind of mapping and ignore the
 * other. The two read functions at the end run the walk with a fresh sink and return its map with
 * the name of the CMap it extends, without following that name. Records carry no byte length, so
 * each item must be consumed exactly, and the first error discards the map.
 */
#include "fonts/bcmap_format.h"

#include <algorithm>

#include <fmt/format.h>

#include "fonts/utf8.h"

namespace pdf_kestrel {

std::string BcmapError::message() const {
  switch (kind) {
    case Kind::HeaderEof: return "unexpected EOF in bcmap header";
    case Kind::Eof: return "unexpected EOF in bcmap";
    case Kind::InvalidText:
      return fmt::format("invalid utf-8 sequence of {} bytes from index {} in bcmap text", length, position);
    case Kind::UnknownRecord: return "unknown bcmap record type";
  }
  return "bcmap error";
}

namespace {

BcmapError eof() { return {BcmapError::Kind::Eof, 0, 0}; }

// Position and length of the first invalid UTF-8 sequence (its maximal invalid subpart), if any.
std::optional<std::pair<std::size_t, std::size_t>> first_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // need counts the continuation bytes; lo and hi narrow only the first of them. That rejects
    // overlong forms (E0 below A0, F0 below 90), surrogates (ED above 9F) and values above 10FFFF
    // (F4 above 8F).
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return std::pair{i, std::size_t{1}};
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      // j - i covers the lead and the continuation bytes accepted so far: E2 82 41 gives index 0,
      // length 2.
      if (j >= s.size() || p[j] < l || p[j] > h) return std::pair{i, j - i};
    }
    i = j;
  }
  return std::nullopt;
}

}  // namespace

// Seven bits per byte, highest group first, with the top bit set on all but the last byte: 81 00
// is (1 << 7) | 0 = 128. Bits pushed beyond 32 are lost without an error.
BcmapResult<std::uint32_t> bcmap_read_number(BcmapCursor& c) {
  std::uint32_t v = 0;
  while (true) {
    if (c.at_end()) return std::unexpected(eof());
    const std::uint8_t b = c.data[c.pos++];
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return v;
  }
}

BcmapResult<std::int64_t> bcmap_read_signed_number(BcmapCursor& c) {
  auto n = bcmap_read_number(c);
  if (!n) return std::unexpected(n.error());
  const std::int64_t v = *n;
  // The low bit is the sign: 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2. The 64-bit type keeps v + 1 from
  // wrapping at FFFFFFFF.
  return (v & 1) ? -((v + 1) / 2) : v / 2;
}

// Collects the groups of bcmap_read_number in a big-endian string, so values wider than 32 bits
// fit. With width 2, 81 00 goes from 00 01 to 00 80.
BcmapResult<HexBytes> bcmap_read_hex_number(BcmapCursor& c, std::size_t width) {
  HexBytes out(width, 0);
  while (true) {
    if (c.at_end()) return std::unexpected(eof());
    const std::uint8_t b = c.data[c.pos++];
    // Shift the whole string left by seven bits, then put the group in the low bits.
    for (std::size_t i = 0; i < width; ++i) {
      const std::uint8_t next = i + 1 < width ? out[i + 1] : 0;
      out[i] = static_cast<std::uint8_t>((out[i] << 7) | (next >> 1));
    }
    if (width > 0) out[width - 1] |= static_cast<std::uint8_t>(b & 0x7F);
    if ((b & 0x80) == 0) return out;
  }
}

BcmapResult<HexBytes> bcmap_read_signed_hex_number(BcmapCursor& c, std::size_t width) {
  auto h = bcmap_read_hex_number(c, width);
  if (!h) return h;
  HexBytes& v = *h;
  const bool negative = width > 0 && (v[width - 1] & 1);
  // Runs from the last byte up, so v[i - 1] still has its old low bit to carry down.
  for (std::size_t i = width; i-- > 0;) {
    const std::uint8_t carry = i > 0 ? static_cast<std::uint8_t>(v[i - 1] << 7) : 0;
    v[i] = static_cast<std::uint8_t>((v[i] >> 1) | carry);
  }
  // Inverting n gives -n - 1, which agrees with bcmap_read_signed_number: 03 halves to 01 and
  // inverts to FE, or -2. Adding the result with bcmap_add_hex then subtracts, since the top carry
  // is dropped.
  if (negative) {
    for (auto& b : v) b = static_cast<std::uint8_t>(~b);
  }
  return h;
}

BcmapResult<HexBytes> bcmap_read_bytes(BcmapCursor& c, std::size_t width) {
  // With pos past the end the subtraction wraps to a huge value, and only the second test catches
  // that. On failure the cursor stays put.
  if (c.data.size() - c.pos < width || c.pos > c.data.size()) return std::unexpected(eof());
  HexBytes out(c.data.begin() + static_cast<std::ptrdiff_t>(c.pos),
               c.data.begin() + static_cast<std::ptrdiff_t>(c.pos + width));
  c.pos += width;
  return out;
}

BcmapResult<std::string> bcmap_read_text(BcmapCursor& c) {
  auto k = bcmap_read_number(c);
  if (!k) return std::unexpected(k.error());
  std::string s;
  // Every character takes at least one byte, so the remaining data bounds the reservation.
  s.reserve(std::min<std::size_t>(*k, c.data.size() - c.pos));
  for (std::uint32_t i = 0; i < *k; ++i) {
    auto b = bcmap_read_number(c);
    if (!b) return std::unexpected(b.error());
    // Each character is itself a variable-length number, cut to one UTF-8 byte; the bytes are
    // checked together below.
    s.push_back(static_cast<char>(*b & 0xFF));
  }
  if (auto bad = first_invalid_utf8(s)) return std::unexpected(BcmapError{BcmapError::Kind::InvalidText, bad->first, bad->second});
  return s;
}

void bcmap_add_hex(HexBytes& a, const HexBytes& b) {
  unsigned carry = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    const unsigned s = a[i] + (i < b.size() ? b[i] : 0u) + carry;
    a[i] = static_cast<std::uint8_t>(s & 0xFF);
    carry = s >> 8;
  }
}

void bcmap_increment_hex(HexBytes& a) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (++a[i] != 0) return;
  }
}

std::string decode_bcmap_destination(const HexBytes& dest) {
  std::string out;
  // An odd length cannot be split into 16-bit units, so each byte is one Latin-1 character.
  if (dest.size() % 2 == 1) {
    for (std::uint8_t b : dest) append_utf8(out, b);
    return out;
  }
  for (std::size_t i = 0; i + 1 < dest.size(); i += 2) {
    const char32_t u = static_cast<char32_t>((dest[i] << 8) | dest[i + 1]);
    // Surrogates are dropped unit by unit and not joined, so D8 35 DC 00 yields an empty string.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    append_utf8(out, u);
  }
  return out;
}

// Only entries are merged; code_width and identity keep this map's values. Apply a base before the
// CMap that extends it, as the last one applied wins.
void CidCMap::extend_with(const CidCMap& other) {
  for (const auto& [code, cid] : other.entries) entries.insert_or_assign(code, cid);
}

namespace {

std::uint32_t value_of(const HexBytes& b) {
  std::uint32_t v = 0;
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}
// Map keys are 16 bits, so a longer code is keyed by its last two bytes: 01 23 45 becomes 2345.
std::uint16_t low16(const HexBytes& b) { return static_cast<std::uint16_t>(value_of(b) & 0xFFFF); }

// Receives the decoded items of every data record.
struct RecordSink {
  virtual ~RecordSink() = default;
  virtual void data_width(std::size_t) {}
  virtual void cid_char(const HexBytes& code, std::uint32_t cid) = 0;
  virtual void cid_range(const HexBytes& first, const HexBytes& last, std::uint32_t cid) = 0;
  virtual void uni_char(const HexBytes& code, const HexBytes& dest) = 0;
  virtual void uni_range(const HexBytes& first, const HexBytes& last, const HexBytes& dest) = 0;
};

// Declares var in the current scope and returns its error from the calling function. It expands to
// several statements, so it needs a braced block.
#define BC_TRY(var, expr)                                  \
  auto var = (expr);                                       \
  if (!var) return std::unexpected(var.error());

// Reads `first + hex` into `last`.
BcmapResult<HexBytes> plus_hex(BcmapCursor& c, const HexBytes& first, std::size_t w) {
  BC_TRY(d, bcmap_read_hex_number(c, w));
  HexBytes last = first;
  bcmap_add_hex(last, *d);
  return last;
}

// Codes are stored as the gap after prev: prev + 1 + number, so 21 with gap 5 gives 27. With
// skip_hex no byte is read and the code is prev + 1.
BcmapResult<HexBytes> after(BcmapCursor& c, const HexBytes& prev, std::size_t w, bool skip_hex) {
  HexBytes v = prev;
  bcmap_increment_hex(v);
  if (!skip_hex) {
    BC_TRY(d, bcmap_read_hex_number(c, w));
    bcmap_add_hex(v, *d);
  }
  return v;
}

// The first code of an item: whole in the first item, else after the previous last code.
BcmapResult<HexBytes> item_start(BcmapCursor& c, bool first, const HexBytes& prev_end, std::size_t w, bool skip_hex) {
  if (first) return bcmap_read_bytes(c, w);
  return after(c, prev_end, w, skip_hex);
}

BcmapResult<std::optional<std::string>> walk_records(ByteSpan bytes, RecordSink& sink) {
  if (bytes.empty()) return std::unexpected(BcmapError{BcmapError::Kind::HeaderEof, 0, 0});
  BcmapCursor c{bytes, 1};
  std::optional<std::string> usecmap;
  while (!c.at_end()) {
    const std::uint8_t b = c.data[c.pos++];
    const int type = b >> 5;
    if (type == 7) {
      const int kind = b & 0x1F;
      if (kind == 0) {
        BC_TRY(t, bcmap_read_text(c));
      } else if (kind == 1) {
        BC_TRY(t, bcmap_read_text(c));
        usecmap = std::move(*t);
      }
      continue;
    }
    // Without a known layout the end of the record cannot be found, so the walk has to stop.
    if (type == 6) return std::unexpected(BcmapError{BcmapError::Kind::UnknownRecord, c.pos - 1, 1});
    const bool seq = (b & 0x10) != 0;
    // The low four bits hold the width less one, giving 1 to 16 bytes: 61 is type 3, no sequence
    // flag, width 2.
    const std::size_t w = (b & 0x0F) + 1u;
    sink.data_width(w);
    BC_TRY(count, bcmap_read_number(c));
    // Delta state, started afresh in each record. prev_a is the last item's first or only code;
    // prev_b is its last code for ranges, but its destination for type 4.
    HexBytes prev_a, prev_b;
    std::int64_t prev_cid = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
      const bool first = i == 0;
      switch (type) {
        case 0:
        case 1: {
          // Types 0 and 1 give the sink nothing; they are decoded only to bring the cursor to the
          // next record. The sequence flag is not applied to them.
          BC_TRY(s, item_start(c, first, prev_b, w, false));
          HexBytes start = std::move(*s);
          BC_TRY(end, plus_hex(c, start, w));
          if (type == 1) {
            BC_TRY(cid, bcmap_read_number(c));
          }
          prev_a = std::move(start);
          prev_b = std::move(*end);
          break;
        }
        case 2: {
          HexBytes code;
          std::int64_t cid = 0;
          if (first) {
            BC_TRY(s, bcmap_read_bytes(c, w));
            code = std::move(*s);
            BC_TRY(n, bcmap_read_number(c));
            cid = *n;
          } else {
            BC_TRY(s, after(c, prev_a, w, seq));
            code = std::move(*s);
            BC_TRY(d, bcmap_read_signed_number(c));
            // The stored number is the signed difference from prev_cid + 1, so consecutive CIDs
            // store zeros. After 101, a stored 2 decodes to 1 and gives 103.
            cid = prev_cid + 1 + *d;
          }
          sink.cid_char(code, static_cast<std::uint32_t>(cid));
          prev_a = std::move(code);
          prev_cid = cid;
          break;
        }
        case 3: {
          BC_TRY(s, item_start(c, first, prev_b, w, seq));
          HexBytes start = std::move(*s);
          BC_TRY(end, plus_hex(c, start, w));
          BC_TRY(cid, bcmap_read_number(c));
          sink.cid_range(start, *end, *cid);
          prev_a = std::move(start);
          prev_b = std::move(*end);
          break;
        }
        case 4: {
          HexBytes code, dest;
          if (first) {
            // In types 4 and 5 w is the width of the destination; codes have two bytes.
            BC_TRY(s, bcmap_read_bytes(c, 2));
            code = std::move(*s);
            BC_TRY(d, bcmap_read_bytes(c, w));
            dest = std::move(*d);
          } else {
            BC_TRY(s, after(c, prev_a, 2, seq));
            code = std::move(*s);
            BC_TRY(d, bcmap_read_signed_hex_number(c, w));
            // The destination is delta-coded too: after 00 20, a difference of 0 gives 00 21.
            dest = prev_b;
            bcmap_increment_hex(dest);
            bcmap_add_hex(dest, *d);
          }
          sink.uni_char(code, dest);
          prev_a = std::move(code);
          prev_b = std::move(dest);
          break;
        }
        case 5: {
          BC_TRY(s, item_start(c, first, prev_b, 2, seq));
          HexBytes start = std::move(*s);
          BC_TRY(end, plus_hex(c, start, 2));
          BC_TRY(dest, bcmap_read_bytes(c, w));
          sink.uni_range(start, *end, *dest);
          prev_a = std::move(start);
          prev_b = std::move(*end);
          break;
        }
      }
    }
  }
  return usecmap;
}

struct UnicodeSink final : RecordSink {
  ToUnicodeMap map;
  void cid_char(const HexBytes&, std::uint32_t) override {}
  void cid_range(const HexBytes&, const HexBytes&, std::uint32_t) override {}
  void uni_char(const HexBytes& code, const HexBytes& dest) override {
    std::string text = decode_bcmap_destination(dest);
    if (!text.empty()) map.char_map.insert_or_assign(low16(code), std::move(text));
  }
  void uni_range(const HexBytes& first, const HexBytes& last, const HexBytes& dest) override {
    const std::u32string chars = chars_of(decode_bcmap_destination(dest));
    if (chars.empty()) return;
    const std::uint16_t lo = low16(first), hi = low16(last);
    if (chars.size() == 1) {
      map.ranges.push_back({lo, hi, static_cast<std::uint32_t>(chars[0])});
      return;
    }
    // Several characters are spread over the codes, one each.
    std::uint32_t code = lo;
    for (char32_t ch : chars) {
      map.char_map.insert_or_assign(static_cast<std::uint16_t>(code), utf8_of(ch));
      // Characters beyond the last code are dropped. If the range wrapped and hi is below lo, hi
      // is not met: code stops at FFFF and later characters overwrite each other there.
      if (code == hi) break;
      if (code < 0xFFFF) ++code;
    }
  }
};

struct CidSink final : RecordSink {
  CidCMap map;
  void data_width(std::size_t w) override { map.code_width = std::max<std::uint8_t>(map.code_width, static_cast<std::uint8_t>(w)); }
  void cid_char(const HexBytes& code, std::uint32_t cid) override {
    map.entries.insert_or_assign(low16(code), static_cast<std::uint16_t>(cid & 0xFFFF));
  }
  void cid_range(const HexBytes& first, const HexBytes& last, std::uint32_t cid) override {
    const std::uint16_t lo = low16(first), hi = low16(last);
    // plus_hex can wrap: FFF0 + FFFF gives FFEF, below the first code, and such a range is
    // ignored.
    if (lo > hi) return;
    std::uint32_t c = cid;
    // The counter is 32 bits wide because a 16-bit one would wrap at hi = FFFF and the loop would
    // not end.
    for (std::uint32_t code = lo; code <= hi; ++code) {
      map.entries.insert_or_assign(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(std::min<std::uint32_t>(c & 0xFFFF, 0xFFFF)));
      // The CID stops at FFFF instead of wrapping to 0: three codes from FFFE get FFFE, FFFF,
      // FFFF.
      if (c < 0xFFFF) ++c;
    }
  }
  void uni_char(const HexBytes&, const HexBytes&) override {}
  void uni_range(const HexBytes&, const HexBytes&, const HexBytes&) override {}
};

}  // namespace

BcmapResult<BcmapUnicodeRecords> read_bcmap_unicode_records(ByteSpan bytes) {
  UnicodeSink sink;
  auto use = walk_records(bytes, sink);
  if (!use) return std::unexpected(use.error());
  auto& rs = sink.map.ranges;
  // Records may list ranges in any order. Ranges with the same first code end up in no fixed
  // order.
  std::sort(rs.begin(), rs.end(), [](const CodeRange& a, const CodeRange& b) { return a.first_code < b.first_code; });
  return BcmapUnicodeRecords{std::move(sink.map), std::move(*use)};
}

BcmapResult<BcmapCidRecords> read_bcmap_cid_records(ByteSpan bytes) {
  CidSink sink;
  auto use = walk_records(bytes, sink);
  if (!use) return std::unexpected(use.error());
  return BcmapCidRecords{std::move(sink.map), std::move(*use)};
}

}  // namespace pdf_kestrel
