// The reader's error texts, positions and paths, checked on small records.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "patent_document_model/document.h"
#include "patent_document_model/records.h"
#include "patent_document_model/sample_records.h"
#include "test_support.h"

namespace {

using pdm::sample::Inner;
using pdm::sample::Nested;
using pdm::sample::Nothing;
using pdm::sample::Sample;

using pdm::testing_support::Case;
using pdm::testing_support::error_of;

// Feeds small JSON texts to the document reader and compares what comes back, either the exact
// error text or the fields of the record that was read. The parameterised cases and many plain
// tests go through error_of, which turns a read into one string holding message, line, column and
// path, or "ok" when the read succeeds. The remaining tests call read_document or check_json
// directly, because they need the record or the separate parts of the error. Nothing is shared
// between tests except the sample record types and the nest helper, so they can run in any order.
class SampleErrors : public testing::TestWithParam<Case> {};

// This one body serves the three tables below. It compares the whole string, so a changed word, a
// column that is off by one or a different path each fails the case. The input is printed on
// failure because the generated test names carry just an index.
TEST_P(SampleErrors, GivesTextPositionAndPath) {
  EXPECT_EQ(error_of<Sample>(GetParam().text), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, SampleErrors,
    testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0 at ."},
        Case{"   \n  ", "EOF while parsing a value at line 2 column 2 at ."},
        Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1 at ."},
        Case{"null", "invalid type: null, expected struct Sample at line 1 column 4 at ."},
        Case{"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3 at ."},
        Case{"nul", "EOF while parsing a value at line 1 column 3 at ."},
        Case{"nulL", "expected ident at line 1 column 4 at ."},
        Case{"{", "EOF while parsing an object at line 1 column 1 at ?"},
        Case{"{\"name\"", "EOF while parsing an object at line 1 column 7 at ."},
        Case{"{\"name\" 1}", "expected `:` at line 1 column 9 at ."},
        Case{"{\"name\":\"a\",}", "trailing comma at line 1 column 13 at ?"},
        Case{"{\"name\":\"a\",", "EOF while parsing a value at line 1 column 12 at ?"},
        Case{"{\"name\":\"a\" \"count\":1}", "expected `,` or `}` at line 1 column 13 at ?"},
        Case{"{1:2}", "key must be a string at line 1 column 2 at ?"},
        Case{"{\"na\\qme\":1}", "invalid escape at line 1 column 6 at ?"},
        Case{"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0 at name"},
        Case{"{\"name\":\"ab", "EOF while parsing a string at line 1 column 11 at name"},
        Case{"{\"name\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 16 at name"},
        Case{"{\"name\":\"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 21 at name"},
        Case{"{\"name\":\"\\udc00\"}", "invalid unicode code point at line 1 column 15 at name"},
        // A hex escape fails at its first byte that is not a hex digit.
        Case{"{\"name\":\"\\u12\"}", "invalid escape at line 1 column 14 at name"},
        Case{"{\"name\":\"\\uzzzz\"}", "invalid escape at line 1 column 12 at name"},
        Case{"{\"name\":\"\\u00zz\"}", "invalid escape at line 1 column 14 at name"},
        Case{"{\"name\":\"\\u00", "EOF while parsing a string at line 1 column 13 at name"},
        Case{"{\"name\":\"a\xff\"}", "invalid unicode code point at line 1 column 11 at name"},
        Case{"{\"name\":\"a\xc3\"}", "invalid unicode code point at line 1 column 11 at name"},
        Case{"{\"count\":01}", "invalid number at line 1 column 11 at count"},
        Case{"{\"count\":-}", "invalid number at line 1 column 11 at count"},
        Case{"{\"count\":1.}", "invalid number at line 1 column 12 at count"},
        Case{"{\"count\":1e}", "invalid number at line 1 column 12 at count"},
        Case{"{\"ratio\":1e400}", "number out of range at line 1 column 14 at ratio"},
        Case{"{\"name\":@}", "expected value at line 1 column 9 at name"}));

INSTANTIATE_TEST_SUITE_P(
    Records, SampleErrors,
    testing::Values(
        Case{"{}", "missing field `name` at line 1 column 2 at ."},
        Case{"{\"name\":\"a\"}", "missing field `count` at line 1 column 12 at ."},
        // The first missing field in declaration order is named, not the first absent in the text.
        Case{"{\"count\":1}", "missing field `name` at line 1 column 11 at ."},
        Case{"{\"foo\":1}",
             "unknown field `foo`, expected one of `name`, `count`, `note`, `tags`, `flag`, `shade`, `small`, "
             "`big`, `ratio`, `when`, `lang`, `partial`, `size`, `inner`, `items`, `names`, `boxed`, `last` "
             "at line 1 column 6 at foo"},
        Case{"{\"Name\":1}",
             "unknown field `Name`, expected one of `name`, `count`, `note`, `tags`, `flag`, `shade`, `small`, "
             "`big`, `ratio`, `when`, `lang`, `partial`, `size`, `inner`, `items`, `names`, `boxed`, `last` "
             "at line 1 column 7 at Name"},
        // Unknown keys fail before their value is read: the broken value is never looked at.
        Case{"{\"type\":@}",
             "unknown field `type`, expected one of `name`, `count`, `note`, `tags`, `flag`, `shade`, `small`, "
             "`big`, `ratio`, `when`, `lang`, `partial`, `size`, `inner`, `items`, `names`, `boxed`, `last` "
             "at line 1 column 7 at type"},
        Case{"{\"note\":null,\"note\":null}", "duplicate field `note` at line 1 column 19 at ."},
        Case{"{\"name\":null}", "invalid type: null, expected a string at line 1 column 12 at name"},
        Case{"{\"tags\":null}", "invalid type: null, expected a sequence at line 1 column 12 at tags"},
        Case{"{\"flag\":null}", "invalid type: null, expected a boolean at line 1 column 12 at flag"},
        Case{"{\"name\":[1]}", "invalid type: sequence, expected a string at line 1 column 8 at name"},
        Case{"{\"name\":{}}", "invalid type: map, expected a string at line 1 column 8 at name"},
        Case{"{\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 11 at count"},
        Case{"{\"count\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 19 at count"},
        Case{"{\"count\":2.0}", "invalid type: floating point `2.0`, expected u32 at line 1 column 12 at count"},
        Case{"{\"count\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12 at count"},
        Case{"{\"count\":\"7\"}", "invalid type: string \"7\", expected u32 at line 1 column 12 at count"},
        Case{"{\"small\":256}", "invalid value: integer `256`, expected u8 at line 1 column 12 at small"},
        Case{"{\"big\":9223372036854775808}",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26 at big"},
        Case{"{\"big\":0.5}", "invalid type: floating point `0.5`, expected i64 at line 1 column 10 at big"},
        Case{"{\"ratio\":true}", "invalid type: boolean `true`, expected f64 at line 1 column 13 at ratio"},
        Case{"{\"items\":[{\"a\":\"x\"},{\"a\":\"y\"},{}]}", "missing field `a` at line 1 column 32 at items[2]"},
        Case{"{\"items\":[{\"a\":\"x\"},{\"b\":7}]}", "invalid type: integer `7`, expected a string at line 1 column 26 at items[1].b"},
        Case{"{\"tags\":[\"a\" \"b\"]}", "expected `,` or `]` at line 1 column 14 at tags"},
        Case{"{\"items\":[{\"a\":\"x\"},]}", "trailing comma at line 1 column 21 at items"},
        Case{"{\"items\":[", "EOF while parsing a list at line 1 column 10 at items"},
        Case{"{\"items\":[{\"a\":\"x\"}", "EOF while parsing a list at line 1 column 19 at items"},
        Case{"{\"names\":{\"k\":1}}", "invalid type: integer `1`, expected a string at line 1 column 15 at names.k"},
        Case{"{\"names\":[]}", "invalid type: sequence, expected a map at line 1 column 9 at names"},
        Case{"{\"inner\":\"x\"}", "invalid type: string \"x\", expected struct Inner at line 1 column 12 at inner"},
        Case{"{\"boxed\":{\"c\":1}}", "unknown field `c`, expected `a` or `b` at line 1 column 13 at boxed.c"},
        Case{"{\"na\\u006de\":1}", "invalid type: integer `1`, expected a string at line 1 column 14 at name"}));

// A record may also be written as an array whose elements follow declaration order. With "a", 1
// and null given, the fields from tags at index 3 to boxed at index 16 take their defaults, and
// last at index 17 is the first that cannot, hence length 17. Too many elements are noticed at the
// first byte of the extra one, column 81 here, and a comma after the final element is reported at
// the bracket behind it. Inside an array the path names the index, as in [1].
INSTANTIATE_TEST_SUITE_P(
    Positional, SampleErrors,
    testing::Values(
        Case{"[]", "invalid length 0, expected struct Sample with 18 elements at line 1 column 2 at ."},
        Case{"[\"a\"]", "invalid length 1, expected struct Sample with 18 elements at line 1 column 5 at ."},
        // Defaulted fields between the end and the first required one are skipped over in the count.
        Case{"[\"a\",1,null]", "invalid length 17, expected struct Sample with 18 elements at line 1 column 12 at ."},
        Case{"[\"a\",\"b\"]", "invalid type: string \"b\", expected u32 at line 1 column 8 at [1]"},
        Case{"[\"a\",1,null,[],true,null,null,null,null,null,null,null,null,null,[],{},null,\"z\",1]",
             "trailing characters at line 1 column 81 at ."},
        Case{"[\"a\",1,null,[],true,null,null,null,null,null,null,null,null,null,[],{},null,\"z\",]",
             "trailing comma at line 1 column 81 at ."},
        Case{"[\"a\" 1]", "expected `,` or `]` at line 1 column 6 at ."},
        Case{"{\"inner\":[]}", "invalid length 0, expected struct Inner with 2 elements at line 1 column 11 at inner"},
        Case{"{\"inner\":[\"x\"]}", "invalid length 1, expected struct Inner with 2 elements at line 1 column 14 at inner"}));

// The same field b is left out twice, once per form, since the two forms have different rules for
// absence.
TEST(Reader, OptionalSeparatesObjectAndPositionalForms) {
  // An optional field may be missing from an object, but its element must be there in an array.
  auto from_object = pdm::read_document<Inner>(R"({"a":"x"})");
  // The fatal assertion must come before the arrow operator is used, because a failed read holds
  // no record to look into.
  ASSERT_TRUE(from_object);
  EXPECT_FALSE(from_object->b.has_value());
  auto from_array = pdm::read_document<Inner>(R"(["x",null])");
  ASSERT_TRUE(from_array);
  EXPECT_FALSE(from_array->b.has_value());
  // The count stops at 1 because b, although it may be null, has no default to fill its place in
  // an array. Giving it one would make this text readable and change the length reported for such
  // arrays.
  EXPECT_EQ(error_of<Inner>(R"(["x"])"), "invalid length 1, expected struct Inner with 2 elements at line 1 column 5 at .");
}

// Three spellings of one record must produce equal fields, so a single list of expectations serves
// them all. When a field is added to the sample record, each of the three texts and the list need
// it, and the array text needs it at its declared position.
TEST(Reader, ObjectAndPositionalFormsAndKeyOrderGiveTheSameRecord) {
  // This text carries the lenient spellings: a date with a leading blank and a one-digit month, a
  // size of 300.0, an item written as an array, and a map with the key "k" twice. Adjacent raw
  // strings are joined with nothing between them, so each piece has to end in its own comma.
  const char* forward =
      R"({"name":"n","count":7,"note":"x","tags":["a","b"],"flag":false,"shade":"dark blue","small":255,)"
      R"("big":-9223372036854775808,"ratio":0.25,"when":" 2024-1-05","lang":"deu","partial":"2024-07",)"
      R"("size":300.0,"inner":{"a":"i"},"items":[["p","q"]],"names":{"k":"v","k":"w"},"boxed":{"a":"b"},"last":"z"})";
  // Keys run backwards here, and the nested forms are swapped: the item is an object, inner is an
  // array with an explicit null for b, and shade is an object with one key and a null value
  // instead of a bare word.
  const char* reversed =
      R"({"last":"z","boxed":{"a":"b"},"names":{"k":"w"},"items":[{"b":"q","a":"p"}],"inner":["i",null],)"
      R"("size":300,"partial":"2024-07","lang":"deu","when":"2024-01-05","ratio":0.25,"big":-9223372036854775808,)"
      R"("small":255,"shade":{"dark blue":null},"flag":false,"tags":["a","b"],"note":"x","count":7,"name":"n"})";
  // The outer record is an array while its nested records are objects, which shows that the form
  // is chosen afresh at each level. The order of the 18 elements is the meaning, so two swapped
  // elements would land in the wrong fields.
  const char* positional =
      R"(["n",7,"x",["a","b"],false,"dark blue",255,-9223372036854775808,0.25,"2024-01-05","deu","2024-07",)"
      R"(300,{"a":"i"},[{"a":"p","b":"q"}],{"k":"w"},{"a":"b"},"z"])";
  for (const char* text : {forward, reversed, positional}) {
    auto s = pdm::read_document<Sample>(text);
    ASSERT_TRUE(s) << s.error().display_with_causes();
    EXPECT_EQ(s->name, "n");
    EXPECT_EQ(s->count, 7u);
    EXPECT_EQ(s->note, "x");
    EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(s->flag);
    EXPECT_EQ(s->shade->value, pdm::sample::Shade::dark_blue);
    EXPECT_EQ(*s->small, 255);
    // The value sits at the lower end of the i64 range and has no positive counterpart, so a
    // reader that parsed the digits as i64 and then negated them would overflow.
    EXPECT_EQ(*s->big, INT64_MIN);
    EXPECT_EQ(*s->ratio, 0.25);
    // The first text said " 2024-1-05", so this line also checks that the date is kept in its
    // padded form and not as it was typed.
    EXPECT_EQ(s->when->text(), "2024-01-05");
    EXPECT_EQ(s->lang->text(), "deu");
    EXPECT_EQ(s->partial->text(), "2024-07");
    // Both 300 and 300.0 have to compare equal to the unsigned value, which means the reader turns
    // the whole float into an integer before storing it.
    EXPECT_EQ(*s->size, pdm::LenientNumber::from_unsigned(300));
    EXPECT_EQ(s->inner->a, "i");
    ASSERT_EQ(s->items.size(), 1u);
    EXPECT_EQ(s->items[0].b, "q");
    // In a map a repeated key is allowed and the later value wins, so "v" is replaced by "w". A
    // repeated field of a record is an error instead, as the duplicate "note" case shows.
    EXPECT_EQ(s->names.at("k"), "w");
    ASSERT_TRUE(s->boxed);
    EXPECT_EQ(s->boxed->a, "b");
    EXPECT_EQ(s->last, "z");
  }
}

// The object names just the three fields that have neither a default nor an absent state: name,
// count and last. Everything else must be filled in by the reader.
TEST(Reader, DefaultsApplyWhenLeftOutOrCutOff) {
  auto s = pdm::read_document<Sample>(R"({"name":"n","count":1,"last":"z"})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->flag);  // its declared default, not false
  EXPECT_TRUE(s->tags.empty());
  EXPECT_FALSE(s->shade);
  EXPECT_FALSE(s->boxed);
  auto empty = pdm::read_document<Nested>("{}");
  ASSERT_TRUE(empty);
  // An array may stop early when the remaining fields have defaults, so for this record the empty
  // array reads as well as the empty object.
  EXPECT_TRUE(pdm::read_document<Nested>("[]"));
  EXPECT_TRUE(pdm::read_document<Nothing>("{}"));
  EXPECT_EQ(error_of<Nothing>(R"({"x":1})"), "unknown field `x`, there are no fields at line 1 column 4 at x");
  // With no fields declared, even the first element is one too many, and the error stands at that
  // element, column 2.
  EXPECT_EQ(error_of<Nothing>("[1]"), "trailing characters at line 1 column 2 at .");
}

// Blanks, tabs and newlines after the document are accepted, and any other byte there is refused.
// This error is wrapped in a message of its own, with the reader's error as its cause and no path,
// because the record itself was already complete.
TEST(Reader, TrailingTextIsItsOwnError) {
  EXPECT_EQ(error_of<Nested>("{} \n\t "), "ok");
  EXPECT_EQ(error_of<Nested>("{}{}"),
            "Trailing characters after the patent document: trailing characters at line 1 column 3");
  // Two braces and 4998 blanks make 5000 bytes, so the stray letter is byte 5001 and the reported
  // column must match that.
  std::string long_line = "{}" + std::string(4998, ' ') + "x";
  auto r = pdm::read_document<Nested>(long_line);
  ASSERT_FALSE(r);
  // The plain display gives the outer message alone; the position appears once the causes are
  // included.
  EXPECT_EQ(r.error().display(), "Trailing characters after the patent document");
  EXPECT_EQ(r.error().display_with_causes(),
            "Trailing characters after the patent document: trailing characters at line 1 column 5001");
}

// Returns opening text only, and the caller must append one "]}" per level to close it. Each level
// adds exactly ten bytes, which the column check in the nesting test relies on. Zero levels give
// an empty string.
std::string nest(int levels) {
  std::string t;
  for (int i = 0; i < levels; ++i) t += "{\"child\":[";
  return t;
}

// The budget allows 127 open containers and refuses the 128th at its opening bracket. Both sides
// of that limit are checked, for records and for free-form JSON.
TEST(Reader, NestingBudgetCountsEveryContainer) {
  // Each level is an object and a list: 63 pairs plus the innermost object is 127 containers.
  std::string ok = nest(63) + "{}";
  for (int i = 0; i < 63; ++i) ok += "]}";
  EXPECT_EQ(error_of<Nested>(ok), "ok");
  // Sixty-four pairs already make 128 containers, so the list of the last pair is the one refused
  // and the innermost object is not reached.
  std::string deep = nest(64) + "{}";
  for (int i = 0; i < 64; ++i) deep += "]}";
  auto r = pdm::read_document<Nested>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reader_error.message, "recursion limit exceeded");
  // At ten bytes per level the 64th list opens at column 640, which is where reading has to stop.
  EXPECT_EQ(r.error().reader_error.column, 64u * 10);
  // The any-value reader uses the same budget.
  EXPECT_TRUE(pdm::check_json(std::string(127, '[') + std::string(127, ']')));
  EXPECT_EQ(pdm::check_json(std::string(128, '[') + std::string(128, ']')).error().display(),
            "recursion limit exceeded at line 1 column 128");
  // Hostile depth fails fast without exhausting the stack.
  EXPECT_FALSE(pdm::check_json(std::string(1'000'000, '[')));
}

// A number without a fractional part is stored as an integer even when written as a float, as long
// as the float is small enough to hold each integer exactly. Other numbers keep their floating
// kind.
TEST(Reader, LenientNumbers) {
  struct L {
    const char* text;
    pdm::LenientNumber want;
  };
  // The rows come in pairs around the limits. 9007199254740991.0 is 2^53 - 1 and becomes an
  // integer, while 2^53 stays floating. The largest unsigned 64-bit value stays an integer, and
  // one more no longer fits and becomes floating. Both spellings of minus zero become unsigned 0,
  // so the sign is dropped there, while -12.0 is held as signed.
  const L cases[] = {
      {"300", pdm::LenientNumber::from_unsigned(300)},
      {"300.0", pdm::LenientNumber::from_unsigned(300)},
      {"-0.0", pdm::LenientNumber::from_unsigned(0)},
      {"-0", pdm::LenientNumber::from_unsigned(0)},
      {"-12.0", pdm::LenientNumber::from_signed(-12)},
      {"-12", pdm::LenientNumber::from_signed(-12)},
      {"18446744073709551615", pdm::LenientNumber::from_unsigned(UINT64_MAX)},
      {"9007199254740991.0", pdm::LenientNumber::from_unsigned(9007199254740991ull)},
      {"300.5", {pdm::LenientNumber::Kind::floating, 0, 0, 300.5}},
      {"9007199254740992.0", {pdm::LenientNumber::Kind::floating, 0, 0, 9007199254740992.0}},
      {"18446744073709551616", {pdm::LenientNumber::Kind::floating, 0, 0, 18446744073709551616.0}},
  };
  for (const auto& c : cases) {
    // The three required fields come first so that the outcome depends on size alone. The closing
    // brace is added after the number, since the raw string leaves the object open.
    auto s = pdm::read_document<Sample>(std::string(R"({"name":"n","count":1,"last":"z","size":)") + c.text + "}");
    ASSERT_TRUE(s) << c.text << ": " << s.error().display();
    EXPECT_EQ(*s->size, c.want) << c.text;
  }
  // Null means that the number is absent, which is not the same as a stored zero.
  auto absent = pdm::read_document<Sample>(R"({"name":"n","count":1,"last":"z","size":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->size);
  // These texts leave out the required fields on purpose: the bad size fails first, before the
  // closing brace where a missing name would be noticed.
  const Case refused[] = {
      {R"({"size":"300"})", "invalid type: string \"300\", expected a JSON number at line 1 column 13 at size"},
      {R"({"size":true})", "invalid type: boolean `true`, expected a JSON number at line 1 column 12 at size"},
      // Arrays and objects are entered before they are refused.
      {R"({"size":[]})", "invalid type: sequence, expected a JSON number at line 1 column 10 at size"},
      {R"({"size":[1]})", "invalid type: sequence, expected a JSON number at line 1 column 9 at size"},
      {R"({"size":{}})", "invalid type: map, expected a JSON number at line 1 column 10 at size"},
  };
  for (const auto& c : refused) EXPECT_EQ(error_of<Sample>(c.text), c.error);
}

// A variant is either a plain word or an object with exactly one key whose value is null. Matching
// is by exact spelling, so "Red" and a doubled blank are both refused.
TEST(Reader, EnumerationForms) {
  // The path gains the variant's name only while its value is being read, so 5 fails at shade.red
  // but the unknown "pink" fails at shade. After the null of "red" a closing brace is required,
  // and the comma at column 21 is reported as "expected value".
  const Case cases[] = {
      {R"({"shade":{"red":5}})", "invalid type: integer `5`, expected unit at line 1 column 17 at shade.red"},
      {R"({"shade":{"red":{}}})", "invalid type: map, expected unit at line 1 column 16 at shade.red"},
      {R"({"shade":{}})", "expected value at line 1 column 11 at shade"},
      {R"({"shade":{"red":null,"green":null}})", "expected value at line 1 column 21 at shade"},
      {R"({"shade":{"pink":null}})", "unknown variant `pink`, expected one of `red`, `green`, `dark blue` at line 1 column 16 at shade"},
      {R"({"shade":{1:null}})", "key must be a string at line 1 column 11 at shade"},
      {R"({"shade":{"red" null}})", "expected `:` at line 1 column 17 at shade"},
      {R"({"shade":{"red":nul}})", "expected ident at line 1 column 20 at shade.red"},
      {R"({"shade":0})", "expected value at line 1 column 10 at shade"},
      {R"({"shade":["red"]})", "expected value at line 1 column 10 at shade"},
      {R"({"shade":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `dark blue` at line 1 column 14 at shade"},
      {R"({"shade":"dark  blue"})", "unknown variant `dark  blue`, expected one of `red`, `green`, `dark blue` at line 1 column 21 at shade"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.text), c.error);
  // A JSON escape for a letter matches like the plain word.
  auto s = pdm::read_document<Sample>(R"({"name":"n","count":1,"last":"z","shade":"gr\u0065en"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->shade->value, pdm::sample::Shade::green);
}

// Some words belong to two enumerations, such as "In-force" and "example". Each type has to turn
// the word into its own enumerator, so the lookups must stay separate.
TEST(Reader, ModelEnumerationsReadTheirOwnWordsOnly) {
  EXPECT_EQ(pdm::PatentStatus::from_word("In-force")->value, pdm::PatentStatus::in_force);
  EXPECT_EQ(pdm::StateStatus::from_word("In-force")->value, pdm::StateStatus::in_force);
  EXPECT_EQ(pdm::MoleculeRole::from_word("example")->value, pdm::MoleculeRole::example);
  EXPECT_EQ(pdm::MoleculeSource::from_word("example")->value, pdm::MoleculeSource::example);
  // Each of these differs from a real word by case, a trailing blank or the blanks round the
  // hyphen, and the last is empty. They guard against trimming or case folding being added to the
  // lookup.
  for (const char* w : {"in-force", "In-Force", "In-force ", "In-force-Challenged", ""}) EXPECT_FALSE(pdm::PatentStatus::from_word(w)) << w;
  EXPECT_EQ(pdm::PatentStatus{pdm::PatentStatus::in_force_challenged}.label(), "In-force - Challenged");
  EXPECT_EQ(pdm::PatentStatus{pdm::PatentStatus::in_force_limited}.label().size(), 18u);
  EXPECT_EQ(pdm::StateStatus{pdm::StateStatus::unitary_effect}.label(), "Unitary effect");
  // The enumeration is written to JSON as its label, blanks and hyphen included, and not as a
  // number or an enumerator name.
  const auto json = pdm::PatentStatus{pdm::PatentStatus::in_force_challenged}.to_json_value<nlohmann::ordered_json>();
  EXPECT_EQ(json.dump(), "\"In-force - Challenged\"");

  // The error lists the accepted words of this type, so adding or reordering a status changes the
  // text expected here.
  EXPECT_EQ(error_of<pdm::StateEntry>(R"({"country":"DE","status":"in-force"})"),
            "unknown variant `in-force`, expected one of `Designated`, `In-force`, `Unitary effect`, `Not validated`, "
            "`Lapsed`, `Expired`, `Revoked`, `Abandoned` at line 1 column 35 at status");
  // A required enumeration refuses null; an optional one takes it as absent.
  EXPECT_EQ(error_of<pdm::StateEntry>(R"({"country":"DE","status":null})"), "expected value at line 1 column 26 at status");
  auto m = pdm::read_document<pdm::FamilyMember>(R"({"publication_number":"EP1","country":"EP","kind":"A1","status":null})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->status);
  // Being optional changes how null is treated and nothing more: the object form still works, and
  // its inner value is still checked under status.Filed.
  EXPECT_EQ(error_of<pdm::FamilyMember>(R"({"publication_number":"EP1","country":"EP","kind":"A1","status":{"Filed":5}})"),
            "invalid type: integer `5`, expected unit at line 1 column 74 at status.Filed");
}

TEST(Reader, ValueChecksNameTheValueAndItsField) {
  // A refused value is reported one byte past its closing quote: the date ends at column 20 and
  // the error says 21. A value of the wrong type is reported at its own last byte, as with 5 at
  // column 9. The last row passes through items, inner and boxed before it fails, which shows that
  // their path parts are removed again and just "lang" remains.
  const Case cases[] = {
      // A refused date is placed past the enclosing record's closing brace when that comes next.
      {R"({"when":"2023-02-29"})", "Invalid ISO date 2023-02-29 at line 1 column 21 at when"},
      {R"({"when":"2023-02-29" , "x":1})", "Invalid ISO date 2023-02-29 at line 1 column 21 at when"},
      {R"({"when":""})", "Invalid ISO date  at line 1 column 11 at when"},
      {R"({"when":5})", "invalid type: integer `5`, expected a string at line 1 column 9 at when"},
      {R"({"partial":"0000"})", "Invalid partial ISO date 0000 at line 1 column 18 at partial"},
      {R"({"lang":"EN"})", "Invalid language code EN at line 1 column 13 at lang"},
      {R"({"items":[{"a":"x"}],"inner":["a","b"],"boxed":{"a":"q"},"lang":"e1"})",
       "Invalid language code e1 at line 1 column 69 at lang"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.text), c.error);
}

// A whole float keeps ".0" so that a message can tell it from an integer. Plain digits are used up
// to 1e15 and an exponent from 1e16; at the small end 0.00012 is plain and 1e-7 is not.
TEST(Reader, FoundValuesAreWrittenReadably) {
  EXPECT_EQ(pdm::format_double(1.0), "1.0");
  EXPECT_EQ(pdm::format_double(12.5), "12.5");
  EXPECT_EQ(pdm::format_double(-0.0), "-0.0");
  EXPECT_EQ(pdm::format_double(0.1), "0.1");
  EXPECT_EQ(pdm::format_double(1e-7), "1e-7");
  EXPECT_EQ(pdm::format_double(0.00012), "0.00012");
  EXPECT_EQ(pdm::format_double(1e300), "1e300");
  EXPECT_EQ(pdm::format_double(1.5e17), "1.5e17");
  EXPECT_EQ(pdm::format_double(1e15), "1000000000000000.0");
  EXPECT_EQ(pdm::format_double(1e16), "1e16");
  // Quotes and backslashes are escaped, a newline gets its short form, and a control byte without
  // one is written as its hex value in braces.
  EXPECT_EQ(pdm::found_string("a\"b\\c\n\x01"), "string \"a\\\"b\\\\c\\n\\u{1}\"");
}

// Quoted input is cut to at most 200 bytes plus an ellipsis, so that a huge key or value cannot
// fill the error text. The cut moves back when it would split a letter.
TEST(Reader, QuotedTextsAreCutAtAReadableLength) {
  // 199 bytes, then a two-byte letter across the 200-byte limit.
  const std::string near = std::string(199, 'k') + "\xC3\xA9" + std::string(50, 'z');
  const std::string huge(1'000'000, 'k');
  // The first is what remains of a run of one-byte letters. The second is one byte shorter because
  // the two-byte letter would need bytes 200 and 201, and half of it would be invalid UTF-8.
  const std::string head200(200, 'k'), head199(199, 'k');
  struct Row {
    std::string text;
    std::string message;  // the reader's message
    std::string path;
  };
  // The limit is checked for an unknown key, an unknown variant, a string of the wrong type and a
  // refused date. An unknown key also appears in the path, so it has to be cut there too.
  const Row rows[] = {
      {"{\"" + huge + "\":1}", "unknown field `" + head200 + "\u2026`, expected one of", head200 + "\u2026"},
      {"{\"" + near + "\":1}", "unknown field `" + head199 + "\u2026`, expected one of", head199 + "\u2026"},
      {"{\"shade\":\"" + huge + "\"}", "unknown variant `" + head200 + "\u2026`, expected", "shade"},
      {"{\"count\":\"" + near + "\"}", "invalid type: string \"" + head199 + "\u2026\", expected u32", "count"},
      {"{\"when\":\"" + huge + "\"}", "Invalid ISO date " + head200 + "\u2026", "when"},
      // Up to the limit nothing is cut.
      {"{\"" + head200 + "\":1}", "unknown field `" + head200 + "`, expected one of", head200},
  };
  for (const auto& row : rows) {
    auto r = pdm::read_document<Sample>(row.text);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The rest of the message, such as the list of fields, is left out of the table.
    EXPECT_EQ(r.error().reader_error.message.rfind(row.message, 0), 0u) << r.error().reader_error.message.substr(0, 300);
    EXPECT_EQ(r.error().path.display(), row.path);
    // The input can be a million bytes long, yet the log line with message and path must stay
    // small.
    EXPECT_LT(r.error().display_for_log().size(), 2000u);
  }
}

TEST(Reader, LoggedErrorsEscapeControlCharacters) {
  // The control character is written as a JSON escape, because a raw one inside a string would be
  // refused as a syntax error. The reader decodes it, so the unknown key really contains the byte
  // 0x1b.
  auto r = pdm::read_document<Sample>("{\"a\\u001b[31m\":1}");
  ASSERT_FALSE(r);
  // The ordinary display keeps the byte as it is, so code that writes to a log or terminal has to
  // use the log form checked next.
  EXPECT_NE(r.error().display_with_causes().find('\x1b'), std::string::npos);
  EXPECT_EQ(r.error().display_for_log().find('\x1b'), std::string::npos);
  EXPECT_NE(r.error().display_for_log().find("a\\u{1b}[31m"), std::string::npos);
}

}  // namespace
