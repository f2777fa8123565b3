// Patent and non-patent citations, read through the buffer of their tag.
// Everything below the tag is read from the buffer, so an error inside a
// citation is reported at the citation itself.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

using Citations = std::vector<Citation>;

// The parts go in as raw JSON, so a test may pass an object, an array or a plain string. `text` is
// filled in because a citation of this kind fails without it.
std::string npl_with_parts(std::string_view parts) {
  return R"([{"type":"npl","text":"t","parts":)" + std::string(parts) + "}]";
}

TEST(CitationTag, ChoosesTheVariantAndReportsAtType) {
  // The tag alone chooses the variant: `publication_number` without a tag does not imply a patent.
  // A missing or repeated tag is reported at the citation, a bad one at the tag's own place, which
  // is `.type` in an object and element 0 in an array. Words match exactly, so a capital or a
  // trailing space is refused.
  expect_errors<Citations>({
      {R"([{"text":"t"}])", "missing field `type`", "[0]"},
      {R"([{"publication_number":"EP1","category":"X"}])", "missing field `type`", "[0]"},
      {R"([[]])", "missing field `type`", "[0]"},
      {R"([{"type":"patent"},{"type":"NPL"}])", "unknown variant `NPL`, expected `patent` or `npl`", "[1].type"},
      {R"([{"type":"Npl"}])", "unknown variant `Npl`, expected `patent` or `npl`", "[0].type"},
      {R"([{"type":"Patent"}])", "unknown variant `Patent`, expected `patent` or `npl`", "[0].type"},
      {R"([{"type":"patent "}])", "unknown variant `patent `, expected `patent` or `npl`", "[0].type"},
      {R"([{"type":1}])", "invalid type: integer `1`, expected variant identifier", "[0].type"},
      {R"([[7]])", "invalid type: integer `7`, expected variant identifier", "[0][0]"},
      {R"([["NPL","t"]])", "unknown variant `NPL`, expected `patent` or `npl`", "[0][0]"},
      {R"([{"type":"npl","text":"t","type":"npl"}])", "duplicate field `type`", "[0]"},
      {R"(["patent"])", "invalid type: string \"patent\", expected internally tagged enum Citation", "[0]"},
  });
  // Four accepted shapes: tag first, tag last, tag as the lone element of an array, and tag as the
  // lone key. With the tag last, the other members come before the variant is known and must still
  // reach the record.
  auto read = read_ok<Citations>(R"([{"type":"npl","text":"a","id":"n1"},{"id":"n1","text":"a","type":"npl"},)"
                                 R"(["patent"],{"type":"patent"}])");
  ASSERT_EQ(read.size(), 4u);
  // get_if gives null for another alternative instead of throwing, and the check below covers both
  // pointers before they are used.
  const auto* first = std::get_if<NplCitation>(&read[0].value);
  const auto* last_tag = std::get_if<NplCitation>(&read[1].value);
  ASSERT_TRUE(first && last_tag);
  EXPECT_EQ(first->text, last_tag->text);
  EXPECT_EQ(first->id, last_tag->id);
  EXPECT_EQ(read[2].tag(), Citation::patent);
  // A patent citation has no required field besides its tag. Its optional fields come out empty,
  // and its list fields as empty lists.
  const auto& bare = std::get<PatentCitation>(read[3].value);
  EXPECT_FALSE(bare.publication_number || bare.application_number || bare.doc_id || bare.text || bare.name ||
               bare.date || bare.cited_date || bare.cited_phase || bare.cited_by || bare.category ||
               bare.relevant_claims);
  EXPECT_TRUE(bare.also_cited_by.empty() && bare.passages.empty() && bare.classes.empty() &&
              bare.corresponding.empty());
}

TEST(PatentCitations, FieldsDatesAndNestedRecords) {
  // `date` takes a partial date and `cited_date` a full one, so 2020-03 fails for the latter while
  // 2020-02 is read for `date` below. Month 13 is refused, and so is 29 February in 2019. In the
  // long array the tag is not counted: 17 elements are written, and 16 remain for 15 fields. Empty
  // lists stand at fields 10 and 13 to 15, because a null there would fail before the length is
  // checked.
  expect_errors<Citations>({
      {R"([{"type":"patent","publication_date":"2020"}])",
       "unknown field `publication_date`, expected " +
           expected_keys({"publication_number", "application_number", "doc_id", "text", "name", "date", "cited_date",
                          "cited_phase", "cited_by", "also_cited_by", "category", "relevant_claims", "passages",
                          "classes", "corresponding"}),
       "[0]"},
      {R"([{"type":"patent","date":"0000"}])", "Invalid partial ISO date 0000", "[0]"},
      {R"([{"type":"patent","date":"2020-13"}])", "Invalid partial ISO date 2020-13", "[0]"},
      {R"([{"type":"patent","date":"2020-1"}])", "Invalid partial ISO date 2020-1", "[0]"},
      {R"([{"type":"patent","cited_date":"2020-03"}])", "Invalid ISO date 2020-03", "[0]"},
      {R"([{"type":"patent","cited_date":"2019-02-29"}])", "Invalid ISO date 2019-02-29", "[0]"},
      {R"([{"type":"patent","cited_date":20200101}])", "invalid type: integer `20200101`, expected a string", "[0]"},
      {R"([{"type":"patent","publication_number":1}])", "invalid type: integer `1`, expected a string", "[0]"},
      {R"([{"type":"patent","also_cited_by":null}])", "invalid type: null, expected a sequence", "[0]"},
      {R"([{"type":"patent","classes":"A61K"}])", "invalid type: string \"A61K\", expected a sequence", "[0]"},
      {R"([{"type":"patent","passages":[{"page":1}]}])",
       "unknown field `page`, expected " + expected_keys({"category", "relevant_claims", "location"}), "[0]"},
      {R"([{"type":"patent","corresponding":[{"patent_doc":{"doc_number":"1"}}]}])", "missing field `country`",
       "[0]"},
      // Only the outer "type" is a tag; inside, it is an unknown key.
      {R"([{"type":"patent","corresponding":[{"type":"patent"}]}])",
       "unknown field `type`, expected " +
           expected_keys({"category", "claims", "passage", "patent_doc", "npl_text", "npl_parts"}),
       "[0]"},
      {R"([{"type":"patent","corresponding":[{"patent_doc":["EP","1"]}]}])",
       "invalid length 2, expected struct DocumentRef with 7 elements", "[0]"},
      {R"([{"type":"patent","corresponding":[{"patent_doc":["EP","1","B1",null,null,null,null,null]}]}])",
       "invalid length 8, expected 7 elements in sequence", "[0]"},
      {R"([["patent",null,null,null,null,null,null,null,null,null,[],null,null,[],[],[],null]])",
       "invalid length 16, expected 15 elements in sequence", "[0]"},
  });
  // The three citations give `date` in each accepted precision: year, month and day. 2020 is a
  // leap year, so its 29 February is read where the one of 2019 was refused above.
  auto read = read_ok<Citations>(R"([{"type":"patent","date":"2020","cited_date":"2020-02-29","also_cited_by":[],)"
                                 R"("corresponding":[{"patent_doc":["EP","1","B1"]}],"passages":[{"location":"p. 3"}]},)"
                                 R"({"type":"patent","date":"2020-02"},{"type":"patent","date":"2020-02-03"}])");
  ASSERT_EQ(read.size(), 3u);
  const auto& first = std::get<PatentCitation>(read[0].value);
  ASSERT_TRUE(first.date && first.cited_date);
  EXPECT_EQ(first.date->text(), "2020");
  EXPECT_EQ(first.cited_date->text(), "2020-02-29");
  ASSERT_EQ(first.corresponding.size(), 1u);
  ASSERT_TRUE(first.corresponding[0].patent_doc.has_value());
  EXPECT_EQ(first.corresponding[0].patent_doc->kind, "B1");
  EXPECT_FALSE(first.corresponding[0].patent_doc->name.has_value());
  ASSERT_EQ(first.passages.size(), 1u);
  EXPECT_EQ(first.passages[0].location, "p. 3");
  // text() gives the date back at the precision it was read with; no day is filled in.
  EXPECT_EQ(std::get<PatentCitation>(read[1].value).date->text(), "2020-02");
  EXPECT_EQ(std::get<PatentCitation>(read[2].value).date->text(), "2020-02-03");
}

TEST(NplCitations, TextRequiredAndShortArraysCountToIt) {
  // The 2 is not the number of elements found: `["npl"]` has none after its tag and gives the same
  // message as an array with two.
  const std::string short_array = "invalid length 2, expected struct NplCitation with 13 elements";
  // A null `text` is a type error, not a missing field. The content row gives the citation its own
  // `text`, because leaving that out would yield the same message and path as the block's missing
  // `text`.
  expect_errors<Citations>({
      {R"([{"type":"npl"}])", "missing field `text`", "[0]"},
      {R"([{"type":"npl","text":null}])", "invalid type: null, expected a string", "[0]"},
      // `text` sits at position 2 behind two fields with defaults, so every
      // array that stops before it names that position.
      {R"([["npl"]])", short_array, "[0]"},
      {R"([["npl",null]])", short_array, "[0]"},
      {R"([["npl",null,[]]])", short_array, "[0]"},
      {R"([{"type":"npl","text":"t","inline_ids":null}])", "invalid type: null, expected a sequence", "[0]"},
      {R"([{"type":"npl","text":"t","cited_date":"2020"}])", "Invalid ISO date 2020", "[0]"},
      {R"([{"type":"npl","text":"t","content":[{"type":"text"}]}])", "missing field `text`", "[0]"},
      {R"([{"type":"npl","text":"t","corresponding":[{"npl_parts":{"pages":"1"}}]}])",
       "unknown field `pages`, expected one of `npl_type`, `url`, `medium`, `authors`, `title`, `serial_title`, "
       "`book_title`, `volume`, `issue`, `pages_first`, `pages_last`, `further_pages`, `article_id`, "
       "`publication_date`, `publication_end_date`, `edition`, `imprint_name`, `imprint_place`, `isbn`, `issn`, "
       "`doi`, `xp_number`, `database`, `accession_number`, `retrieved_date`, `abstract_number`, `availability`, "
       "`notes`",
       "[0]"},
  });
  // The positional citation ends at its required `text`, so the fields after it take their
  // defaults. In the third citation the inner `type` belongs to the content block and is separate
  // from the citation's tag.
  auto read = read_ok<Citations>(R"([{"type":"npl","text":"only"},["npl",null,[],"positional"],)"
                                 R"({"type":"npl","text":"t","parts":null,"content":[{"type":"text","text":"x"}]}])");
  ASSERT_EQ(read.size(), 3u);
  const auto& only = std::get<NplCitation>(read[0].value);
  EXPECT_EQ(only.text, "only");
  EXPECT_FALSE(only.parts);
  EXPECT_FALSE(only.id || only.cited_date || only.category);
  EXPECT_TRUE(only.inline_ids.empty() && only.content.empty() && only.passages.empty() &&
              only.corresponding.empty() && only.also_cited_by.empty());
  EXPECT_EQ(std::get<NplCitation>(read[1].value).text, "positional");
  const auto& with_content = std::get<NplCitation>(read[2].value);
  // Null parts read as none, just like the absent ones above; the empty forms `{}` and `[]`,
  // tested below, give a present record instead.
  EXPECT_FALSE(with_content.parts);
  EXPECT_EQ(with_content.content.size(), 1u);
}

TEST(NplCitations, PartsReadFromTheBuffer) {
  // No part is required, so an empty object and an empty array each yield a present record with
  // empty members.
  for (auto form : {"{}", "[]"}) {
    auto read = read_ok<Citations>(npl_with_parts(form));
    // The reference points into read, which lives until the end of the loop body. at(0) throws on
    // an empty list instead of reading past it.
    const auto& parts = std::get<NplCitation>(read.at(0).value).parts;
    ASSERT_TRUE(parts);
    EXPECT_FALSE(parts->npl_type || parts->isbn || parts->publication_date || parts->notes);
    EXPECT_TRUE(parts->authors.empty() && parts->further_pages.empty());
  }
  // The array stops after 14 of 28 elements, at `publication_date`. Lists sit at index 3
  // (`authors`) and 11 (`further_pages`); null can stand for the optional strings around them, but
  // not for a list.
  auto read = read_ok<Citations>(npl_with_parts(R"(["article","https://x","print",["A","B"],null,null,null,)"
                                                R"("12",null,"3",null,[{},["1","2"]],null,"2019-03"])"));
  const auto& parts = *std::get<NplCitation>(read.at(0).value).parts;
  EXPECT_EQ(parts.npl_type, "article");
  EXPECT_EQ(parts.authors, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(parts.volume, "12");
  EXPECT_EQ(parts.pages_first, "3");
  ASSERT_EQ(parts.further_pages.size(), 2u);
  EXPECT_EQ(parts.further_pages[1].last, "2");
  ASSERT_TRUE(parts.publication_date.has_value());
  EXPECT_EQ(parts.publication_date->text(), "2019-03");
  EXPECT_FALSE(parts.retrieved_date.has_value());

  // Four elements to start with and 25 from the loop (i from 4 to 28) make 29, one more than
  // NplParts has.
  std::string twenty_nine = "[null,null,null,[]";
  // Index 11 is `further_pages`, which refuses null. With a null there the type error would come
  // before the reader noticed the length, and the same goes for `authors` at index 3.
  for (int i = 4; i < 29; ++i) twenty_nine += i == 11 ? ",[]" : ",null";
  twenty_nine += "]";
  // Numbers are not turned into strings, so page 12 needs quotes. `retrieved_date` takes a partial
  // date, as its message shows, but 2019-3-04 still fails on the one-digit month. A bare string in
  // place of the parts is refused as a whole.
  expect_errors<Citations>({
      {npl_with_parts(R"({"ISBN":"1"})"), std::string("unknown field `ISBN`, expected one of `npl_type`, `url`, ") +
                                              "`medium`, `authors`, `title`, `serial_title`, `book_title`, `volume`, "
                                              "`issue`, `pages_first`, `pages_last`, `further_pages`, `article_id`, "
                                              "`publication_date`, `publication_end_date`, `edition`, "
                                              "`imprint_name`, `imprint_place`, `isbn`, `issn`, `doi`, `xp_number`, "
                                              "`database`, `accession_number`, `retrieved_date`, `abstract_number`, "
                                              "`availability`, `notes`",
       "[0]"},
      {npl_with_parts(R"({"authors":null})"), "invalid type: null, expected a sequence", "[0]"},
      {npl_with_parts(R"({"authors":["A",3]})"), "invalid type: integer `3`, expected a string", "[0]"},
      {npl_with_parts(R"({"pages_first":12})"), "invalid type: integer `12`, expected a string", "[0]"},
      {npl_with_parts(R"({"further_pages":null})"), "invalid type: null, expected a sequence", "[0]"},
      {npl_with_parts(R"({"further_pages":[{"from":"1"}]})"), "unknown field `from`, expected `first` or `last`",
       "[0]"},
      {npl_with_parts(R"({"publication_date":"0000"})"), "Invalid partial ISO date 0000", "[0]"},
      {npl_with_parts(R"({"retrieved_date":"2019-3-04"})"), "Invalid partial ISO date 2019-3-04", "[0]"},
      {npl_with_parts(R"("1999")"), "invalid type: string \"1999\", expected struct NplParts", "[0]"},
      {npl_with_parts(twenty_nine), "invalid length 29, expected 28 elements in sequence", "[0]"},
  });
}

}  // namespace
}  // namespace pdm::testing
