#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <string>
#include <vector>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::stream_object;

std::string deflated(const std::string& text) {
  Pl_Buffer buffer("deflated");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  flate.finish();
  auto out = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
}

// What qpdf's own filter pipeline makes of the stream: its output when it reports success, else
// the raw bytes.
DecodedStream through_qpdf(Object stream) {
  Pl_Buffer buffer("oracle");
  bool ok = false;
  try {
    ok = stream.pipeStreamData(&buffer, 0, qpdf_dl_generalized, true, false);
  } catch (...) {
  }
  if (ok) {
    auto out = buffer.getBufferSharedPointer();
    const auto* data = out ? out->getBuffer() : nullptr;
    return {data ? Bytes(data, data + out->getSize()) : Bytes{}, true, false};
  }
  return {*raw_stream(stream, std::numeric_limits<std::size_t>::max()), false, false};
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The zlib stream with another window size (2^(8 + cinfo) bytes) in its header, the header's check
// made good again: the deflate data itself is left as it is.
std::string with_declared_window(std::string packed, int cinfo) {
  const unsigned cmf = static_cast<unsigned>(cinfo << 4 | 8);
  const unsigned level = static_cast<unsigned char>(packed[1]) & 0xC0;
  packed[0] = static_cast<char>(cmf);
  packed[1] = static_cast<char>(level | (31 - ((cmf << 8 | level) % 31)) % 31);
  return packed;
}

// Every Flate stream decodes to what qpdf's pipeline gives, whether or not it is whole, plain
// and sound: damaged, cut short, followed by other bytes, with a smaller window, with a wrong
// size hint, or expanding far beyond its own size.
TEST(DecodeStream, FlateStreamsDecodeAsQpdfsFilterDecodesThem) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "BT /F1 12 Tf 72 " + std::to_string(700 - i % 600) + " Td (Line " + std::to_string(i) + ") Tj ET\n";
  const std::string packed = deflated(text);
  std::string damaged = packed;
  damaged.back() = static_cast<char>(damaged.back() ^ 1);  // the checksum
  std::string small_window = packed;
  small_window[0] = 0x68;  // a 16 KiB window declared, its header check made good again
  small_window[1] = static_cast<char>((static_cast<unsigned char>(packed[1]) & 0xE0) |
                                      (31 - (((0x68 << 8) | (static_cast<unsigned char>(packed[1]) & 0xE0)) % 31)));
  // A block of 20,000 bytes without repeats of its own, twice: its second copy is matches 20,000
  // bytes back, far past any window below 32 KiB that a header may declare.
  std::string far_matches;
  for (std::uint32_t x = 1; far_matches.size() < 20000;) {
    x = x * 1103515245u + 12345u;
    far_matches += static_cast<char>(x >> 24);
  }
  far_matches += far_matches;
  const std::string far_packed = deflated(far_matches);
  const std::string blank(3 << 20, ' ');
  const struct {
    const char* name;
    std::string entries;
    std::string data;
  } cases[] = {
      {"plain", "/Filter /FlateDecode", packed},
      {"in an array", "/Filter [/FlateDecode]", packed},
      {"followed by other bytes", "/Filter /FlateDecode", packed + "\r\ntrailing bytes"},
      {"damaged checksum", "/Filter /FlateDecode", damaged},
      {"smaller window", "/Filter /FlateDecode", small_window},
      {"256-byte window, matches beyond it", "/Filter /FlateDecode", with_declared_window(far_packed, 0)},
      {"4 KiB window, matches beyond it", "/Filter /FlateDecode", with_declared_window(far_packed, 4)},
      {"16 KiB window, matches beyond it", "/Filter /FlateDecode", with_declared_window(far_packed, 6)},
      {"32 KiB window, matches within it", "/Filter /FlateDecode", with_declared_window(far_packed, 7)},
      {"64 KiB window, more than zlib holds", "/Filter /FlateDecode", with_declared_window(far_packed, 8)},
      {"cut short", "/Filter /FlateDecode", packed.substr(0, packed.size() / 2)},
      {"size hint too small", "/Filter /FlateDecode /Length1 10", packed},
      {"size hint one byte short", "/Filter /FlateDecode /Length1 " + std::to_string(text.size() - 1), packed},
      {"size hint exact", "/Filter /FlateDecode /Length1 " + std::to_string(text.size()), packed},
      {"size hint a little large", "/Filter /FlateDecode /Length1 " + std::to_string(text.size() + 1000), packed},
      {"size hint twice the size", "/Filter /FlateDecode /Length1 " + std::to_string(2 * text.size()), packed},
      {"size hint exact, damaged", "/Filter /FlateDecode /Length1 " + std::to_string(text.size()), damaged},
      {"size hint exact, cut short", "/Filter /FlateDecode /Length1 " + std::to_string(text.size()),
       packed.substr(0, packed.size() / 2)},
      {"size hint too large", "/Filter /FlateDecode /Length1 2000000000", packed},
      {"expands a thousandfold", "/Filter /FlateDecode", deflated(blank)},
      {"with parameters", "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>", packed},
      {"not deflated", "/Filter /FlateDecode", text.substr(0, 100)},
      {"empty", "/Filter /FlateDecode", ""},
  };
  std::vector<std::string> objects = testing::pages_document(1);
  const int first = static_cast<int>(objects.size()) + 1;
  for (const auto& c : cases) objects.push_back(stream_object(c.entries, c.data));
  auto doc = load_pdf_document(as_bytes(testing::build_pdf(objects)));
  ASSERT_TRUE(doc);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Object stream = *doc->object(ObjectId{first + static_cast<int>(i), 0});
    const DecodedStream expected = through_qpdf(stream);
    const auto got = decode_stream(stream, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(got) << cases[i].name;
    EXPECT_EQ(got->decoded, expected.decoded) << cases[i].name;
    EXPECT_FALSE(got->truncated) << cases[i].name;
    EXPECT_EQ(got->bytes.size(), expected.bytes.size()) << cases[i].name;
    EXPECT_TRUE(got->bytes == expected.bytes) << cases[i].name;
    // Raw bytes read beforehand decode the same way.
    const auto over_raw = decode_stream(stream, std::numeric_limits<std::size_t>::max(),
                                        *raw_stream(stream, std::numeric_limits<std::size_t>::max()));
    ASSERT_TRUE(over_raw) << cases[i].name;
    EXPECT_EQ(over_raw->decoded, expected.decoded) << cases[i].name;
    EXPECT_TRUE(over_raw->bytes == expected.bytes) << cases[i].name;
  }
  auto decoded_case = [&](std::string_view name) {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      if (cases[i].name == name) return text_of(decode_stream(*doc->object(ObjectId{first + static_cast<int>(i), 0}), SIZE_MAX)->bytes);
    ADD_FAILURE() << "no case " << name;
    return std::string();
  };
  EXPECT_EQ(decoded_case("plain"), text);
  for (const char* name : {"size hint exact", "size hint a little large", "size hint twice the size"})
    EXPECT_EQ(decoded_case(name), text) << name;
  EXPECT_EQ(decoded_case("expands a thousandfold").size(), blank.size());
  // A declared window smaller than the matches is no damage: those streams decode whole.
  for (const char* name : {"256-byte window, matches beyond it", "4 KiB window, matches beyond it",
                           "16 KiB window, matches beyond it", "32 KiB window, matches within it"})
    EXPECT_TRUE(decoded_case(name) == far_matches) << name;
}

// Under a cap a stream gives at most the cap's bytes: all of them when it fits exactly, its first
// bytes and the truncation when it does not.
TEST(DecodeStream, TheCapCutsTheDecodedBytes) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "(word " + std::to_string(i) + ") Tj\n";
  std::vector<std::string> objects = testing::pages_document(1);
  const int id = static_cast<int>(objects.size()) + 1;
  objects.push_back(stream_object("/Filter /FlateDecode", deflated(text)));
  auto doc = load_pdf_document(as_bytes(testing::build_pdf(objects)));
  ASSERT_TRUE(doc);
  const Object stream = *doc->object(ObjectId{id, 0});
  const struct {
    std::size_t cap;
    std::size_t size;
    bool truncated;
  } cases[] = {
      {text.size() + 1, text.size(), false},
      {text.size(), text.size(), false},
      {text.size() - 1, text.size() - 1, true},
      {100, 100, true},
      {0, 0, true},
  };
  for (const auto& c : cases) {
    const auto got = decode_stream(stream, c.cap);
    ASSERT_TRUE(got) << c.cap;
    EXPECT_TRUE(got->decoded) << c.cap;
    EXPECT_EQ(got->truncated, c.truncated) << c.cap;
    EXPECT_EQ(text_of(got->bytes), text.substr(0, c.size)) << c.cap;
  }
}

// Raw bytes are equal only when all of them are: not a prefix, not a longer run, not one byte off.
TEST(DecodeStream, RawBytesCompareWhole) {
  const std::string data = deflated(std::string(5000, 'a') + "tail");
  std::vector<std::string> objects = testing::pages_document(1);
  const int id = static_cast<int>(objects.size()) + 1;
  objects.push_back(stream_object("/Filter /FlateDecode", data));
  objects.push_back("<< /Type /Font >>");
  auto doc = load_pdf_document(as_bytes(testing::build_pdf(objects)));
  ASSERT_TRUE(doc);
  const Object stream = *doc->object(ObjectId{id, 0});
  std::string last_changed = data, first_changed = data;
  last_changed.back() = static_cast<char>(last_changed.back() ^ 1);
  first_changed.front() = static_cast<char>(first_changed.front() ^ 1);
  const struct {
    const char* name;
    std::string bytes;
    bool equal;
  } cases[] = {
      {"the same", data, true},
      {"last byte changed", last_changed, false},
      {"first byte changed", first_changed, false},
      {"a prefix", data.substr(0, data.size() - 1), false},
      {"one byte more", data + "x", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_stream_equals(stream, as_bytes(c.bytes)), c.equal) << c.name;
  EXPECT_FALSE(raw_stream_equals(*doc->object(ObjectId{id + 1, 0}), {})) << "not a stream";
}

}  // namespace
}  // namespace pdf_kestrel
