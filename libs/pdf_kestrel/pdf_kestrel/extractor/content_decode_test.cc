#include "pdf_kestrel/extractor/content_decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <set>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

std::uint64_t count(std::string_view s) { return count_content_operators(as_bytes(s), kMaxContentOperations); }

TEST(ContentPreScan, CountsOperatorsNotOperands) {
  struct Case {
    std::string content;
    std::uint64_t operators;
  };
  const Case cases[] = {
      {"true false null 1 2 re", 1},
      {"T* (x) ' 1 2 (y) \"", 3},
      {"(a (b) \\) c) Tj", 1},
      {"BI /W 1 /H 1 ID Tj EI Q", 2},
      {"BI/W 1 /H 1 ID x EI Q", 5},  // no skip after "BI/": BI, ID, x, EI and Q all count
      {"BI /W 1 ID xEIx Tj EI Q", 2},
      {"% Tj comment\nBT ET", 2},
      {"<54 6a> Tj /Tj Tj", 2},
      {"q 1 0 0 1 0 0 cm d0", 3},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count(c.content), c.operators) << c.content;
}

TEST(ContentPreScan, RefusesStreamsOverTheLimit) {
  std::string ops;
  ops.reserve(3'000'010);
  for (int i = 0; i < 1'000'000; ++i) ops += "n\n";
  auto exact = decode_content_stream(as_bytes(ops), kMaxContentOperations);
  ASSERT_EQ(exact.kind, ContentDecodeOutcome::Kind::Operations);
  EXPECT_EQ(exact.operations.size(), 1'000'000u);
  ops += "n\n";
  EXPECT_EQ(decode_content_stream(as_bytes(ops), kMaxContentOperations).kind,
            ContentDecodeOutcome::Kind::TooManyOperations);
  EXPECT_EQ(decode_content_stream(as_bytes(""), kMaxContentOperations).operations.size(), 0u);
}

// Operators set as closely as they can be (one byte apart): a stream of a few bytes must still be
// refused under a small limit.
TEST(ContentPreScan, RefusesDenseShortStreamsOverASmallLimit) {
  struct Case {
    std::string_view content;
    std::uint64_t limit;
    ContentDecodeOutcome::Kind kind;
  };
  using Kind = ContentDecodeOutcome::Kind;
  const Case cases[] = {
      {"", 0, Kind::Operations},
      {"n", 0, Kind::TooManyOperations},
      {"n", 1, Kind::Operations},
      {"n n", 1, Kind::TooManyOperations},
      {"n n", 2, Kind::Operations},
      {"n n n", 2, Kind::TooManyOperations},
      {"q(x)Q", 1, Kind::TooManyOperations},
      {"q(x)Q", 2, Kind::Operations},
      {"true n", 1, Kind::Operations},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_content_stream(as_bytes(c.content), c.limit).kind, c.kind) << c.content << " / " << c.limit;
}

TEST(ContentParser, ReadsOperandsOfEveryKind) {
  auto ops = parse_content_operations(
      as_bytes("/F1 12 Tf [(a\\051b) -250 <41 4> ] TJ << /MCID 3 /Alt (x) >> BDC 1.5 -.5 +2 Td true null d0 %c\n"
               "/A#20B gs 99999999999999999999 w"));
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), 7u);
  EXPECT_EQ((*ops)[0].op, "Tf");
  EXPECT_EQ(*(*ops)[0].operands[0].name(), to_bytes("F1"));
  EXPECT_EQ((*ops)[0].operands[1].number(), 12.0f);
  const ContentArray* tj = (*ops)[1].operands[0].array();
  ASSERT_TRUE(tj);
  ASSERT_EQ(tj->size(), 3u);
  EXPECT_EQ(as_text(*(*tj)[0].string()), "a)b");
  EXPECT_EQ((*tj)[1].number(), -250.0f);
  EXPECT_EQ(as_text(*(*tj)[2].string()), "A@");
  ASSERT_TRUE((*ops)[2].operands[0].lookup("MCID"));
  EXPECT_EQ((*ops)[2].operands[0].lookup("MCID")->number(), 3.0f);
  EXPECT_EQ((*ops)[3].operands.size(), 3u);
  EXPECT_EQ((*ops)[3].operands[1].number(), -0.5f);
  EXPECT_EQ((*ops)[4].op, "d");  // "d0" is the keyword d and the number 0
  EXPECT_EQ((*ops)[4].operands.size(), 2u);
  // The 0 of "d0" is left over as the first operand of the next operator.
  ASSERT_EQ((*ops)[5].operands.size(), 2u);
  EXPECT_EQ((*ops)[5].operands[0].number(), 0.0f);
  ASSERT_TRUE((*ops)[5].operands[1].name());
  EXPECT_EQ(*(*ops)[5].operands[1].name(), to_bytes("A B"));
  EXPECT_GT((*ops)[6].operands[0].number().value_or(0), 1e19f);
}

// A real operand is the 32-bit float of the double std::from_chars reads from its text (a leading
// '+' left out), whether it is short enough to be read in place or not.
TEST(ContentParser, RealOperandsRoundAsTheFullParseDoes) {
  auto full = [](std::string text) {
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return static_cast<float>(v);
  };
  std::vector<std::string> operands{"0.1", "-0.3", "+.5", "9.", "-.25", "-0.0", "0.000000000000001",
                                    "1.23456789012345", "1.234567890123456", "99999999999999.9",
                                    "612.0000000000001", "0.30000000000000004", ".000000000000000000001",
                                    "16777217.0", "340282356779733661637539395458142568448.0"};
  std::mt19937_64 random(5);
  for (int k = 0; k < 3000; ++k) {
    std::string text = (random() % 3 == 0 ? "-" : "") + std::to_string(random() % 1'000'000'000);
    text.resize(1 + static_cast<std::size_t>(random() % text.size()));
    const std::string fraction = std::to_string(random());
    text += "." + fraction.substr(0, static_cast<std::size_t>(random() % (fraction.size() + 1)));
    operands.push_back(text);
  }
  std::string content;
  for (const std::string& operand : operands) content += operand + " w\n";
  auto ops = parse_content_operations(as_bytes(content));
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), operands.size());
  for (std::size_t k = 0; k < operands.size(); ++k) {
    ASSERT_EQ((*ops)[k].operands.size(), 1u) << operands[k];
    const std::optional<float> read = (*ops)[k].operands[0].number();
    ASSERT_TRUE(read) << operands[k];
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*read), std::bit_cast<std::uint32_t>(full(operands[k]))) << operands[k];
  }
}

// A literal without escapes is read in place, as a view of the stream's own bytes; one with
// escapes has them decoded into bytes of its own. Either way the operand reads the same.
TEST(ContentParser, LiteralStringsWithoutEscapesAreViewsOfTheStream) {
  struct Case {
    std::string content;
    std::string text;
    bool view;
  };
  const Case cases[] = {
      {"(plain text) Tj", "plain text", true},
      {"(a (nested (twice)) b) Tj", "a (nested (twice)) b", true},
      {"() Tj", "", true},
      {"(line\r\nbreak) Tj", "line\r\nbreak", true},
      {"(a\\051b) Tj", "a)b", false},
      {"(ab (c\\) d) e) Tj", "ab (c) d) e", false},
      {"(end \\\\) Tj", "end \\", false},
      {"<41 42> Tj", "AB", false},
      // Long strings, whose plain stretches are passed a word at a time.
      {"(" + std::string(37, 'x') + ") Tj", std::string(37, 'x'), true},
      {"(" + std::string(21, 'x') + "(" + std::string(9, 'y') + ")" + std::string(13, 'z') + ") Tj",
       std::string(21, 'x') + "(" + std::string(9, 'y') + ")" + std::string(13, 'z'), true},
      {"(" + std::string(19, 'x') + "\\)" + std::string(11, 'y') + ") Tj",
       std::string(19, 'x') + ")" + std::string(11, 'y'), false},
  };
  for (const Case& c : cases) {
    const ByteView bytes = as_bytes(c.content);
    // A decoded string lives as long as its operation: what it reads is taken inside the call.
    std::optional<std::string> text;
    bool borrowed = false, inside = false;
    auto parsed = decode_content_stream(bytes, kMaxContentOperations, [&](Operation& op) {
      ASSERT_EQ(op.operands.size(), 1u);
      const std::optional<ByteView> seen = op.operands[0].string();
      ASSERT_TRUE(seen);
      text = std::string(as_text(*seen));
      borrowed = std::get<ContentString>(op.operands[0].value).is_borrowed();
      inside = seen->data() >= bytes.data() && seen->data() + seen->size() <= bytes.data() + bytes.size();
    });
    ASSERT_EQ(parsed.kind, ContentDecodeOutcome::Kind::Operations) << c.content;
    EXPECT_EQ(text, c.text) << c.content;
    EXPECT_EQ(borrowed, c.view) << c.content;
    EXPECT_EQ(inside, c.view) << c.content;
  }
}

TEST(ContentParser, SkipsInlineImageData) {
  const std::string s = "q BI /W 2 /H 1 /CS /G /BPC 8 ID \x01" "EI\x02 EI Q";
  auto ops = parse_content_operations(as_bytes(s));
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), 3u);
  EXPECT_EQ((*ops)[1].op, "BI");
  EXPECT_EQ((*ops)[1].operands[0].lookup("W")->number(), 2.0f);
  EXPECT_EQ((*ops)[1].inline_data_size, 4u);
  EXPECT_EQ((*ops)[2].op, "Q");
}

TEST(ContentParser, RefusesBrokenStructure) {
  for (std::string bad : std::vector<std::string>{"] Tj", ">> Tj", "[1 2 Tj", "<< /A 1", "<< 1 2 >> BDC", "<< /A >> BDC",
                          std::string(300, '[') + std::string(300, ']') + " Tj"}) {
    EXPECT_FALSE(parse_content_operations(as_bytes(bad))) << bad;
    EXPECT_EQ(decode_content_stream(as_bytes(bad), kMaxContentOperations).kind,
              ContentDecodeOutcome::Kind::DecodeFailed)
        << bad;
  }
  // Lenient: unterminated strings end at the end, braces are skipped, trailing operands dropped.
  for (std::string ok : std::vector<std::string>{"(abc Tj", "<414 Tj", "{ 1 } pop", "1 2 3"}) {
    EXPECT_TRUE(parse_content_operations(as_bytes(ok))) << ok;
  }
}

TEST(ContentParser, OperatorNamesMatchByLengthAndBytes) {
  // Names that share a prefix, differ only in case or in a last byte, or run past three bytes.
  struct Case {
    std::string op;
    bool is_b, is_b_star, is_bdc, is_tj, is_tj_upper;
  };
  const Case cases[] = {
      {"B", true, false, false, false, false},   {"B*", false, true, false, false, false},
      {"BDC", false, false, true, false, false}, {"BD", false, false, false, false, false},
      {"Tj", false, false, false, true, false},  {"TJ", false, false, false, false, true},
      {"BDCX", false, false, false, false, false}, {"", false, false, false, false, false},
      {std::string("B\0", 2), false, false, false, false, false},
  };
  for (const Case& c : cases) {
    Operation op;
    op.op = c.op;
    EXPECT_EQ(op.is("B"), c.is_b) << c.op;
    EXPECT_EQ(op.is("B*"), c.is_b_star) << c.op;
    EXPECT_EQ(op.is("BDC"), c.is_bdc) << c.op;
    EXPECT_EQ(op.is("Tj"), c.is_tj) << c.op;
    EXPECT_EQ(op.name() == "TJ", c.is_tj_upper) << c.op;
  }
}

TEST(ContentDecode, ApproximateAdvance) {
  EXPECT_FLOAT_EQ(approx_string_advance(as_bytes("a b"), false, 10, 1, 2), 20);
  EXPECT_FLOAT_EQ(approx_string_advance(as_bytes("a b"), true, 10, 1, 2), 12);
  EXPECT_FLOAT_EQ(approx_string_advance(std::nullopt, false, 10, 1, 2), 0);
}

TEST(ContentDecode, FetchJoinsStreamsUnderTheCap) {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>",
                                testing::stream_object("", "BT"), testing::stream_object("", "ET")};
  const std::string pdf = testing::build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  auto content = fetch_page_content(*doc, ObjectId{3, 0}, kMaxPageContentBytes);
  ASSERT_TRUE(content);
  EXPECT_EQ(std::string(content->begin(), content->end()), "BT\nET");
  EXPECT_FALSE(fetch_page_content(*doc, ObjectId{3, 0}, 3));
}

// The classifier's decodings of a page's streams, handed to the fetch, give the fetch what it
// would read itself under every cap: a decoded stream, a stream given twice, and one whose
// decoding fails part way (a smaller cap stops it before it fails).
TEST(ContentDecode, HandedOnStreamsFetchAsTheyWouldBeRead) {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 4 0 R] >>",
                                testing::stream_object("/Filter /ASCIIHexDecode", "4254204554>"),
                                testing::stream_object("/Filter /ASCIIHexDecode", "712051ZZ>")};
  const std::string pdf = testing::build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  const ObjectId page{3, 0};
  auto streams = as_array(*dict_get(*doc->object(page), "/Contents"));
  ASSERT_TRUE(streams);
  std::vector<std::size_t> caps{kMaxPageContentBytes};
  for (std::size_t cap = 1; cap <= 40; ++cap) caps.push_back(cap);
  std::set<bool> outcomes;
  for (std::size_t cap : caps) {
    const auto read = fetch_page_content(*doc, page, cap);
    outcomes.insert(read.has_value());
    PageStreamHandoff handoff;
    for (const Object& stream : *streams) ASSERT_TRUE(PageStreamHandoff::decode_kept(stream, kMaxPageContentBytes));
    EXPECT_EQ(fetch_page_content(*doc, page, cap), read) << "cap " << cap;
  }
  EXPECT_EQ(outcomes.size(), 2u);  // some caps refuse the page, others read it
}

TEST(SmallServices, SkipNumberToken) {
  struct Case {
    std::string in;
    std::size_t end;
  };
  for (const Case& c : {Case{"-12.5x", 5}, Case{"+", 1}, Case{".5", 2}, Case{"7.", 2}, Case{"x", 0}, Case{"12 3", 2}}) {
    std::size_t pos = 0;
    skip_number_token(as_bytes(c.in), c.in.size(), pos);
    EXPECT_EQ(pos, c.end) << c.in;
  }
  std::size_t pos = 0;
  skip_number_token(as_bytes("123456"), 3, pos);
  EXPECT_EQ(pos, 3u);
}

}  // namespace
}  // namespace pdf_kestrel
