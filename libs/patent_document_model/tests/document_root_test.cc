// Reading a whole patent document: the five required keys, what a missing
// key leaves, the value kinds of the root fields and where errors point.

#include "patent_document_model/document_root.h"

#include <gtest/gtest.h>

#include <string>

namespace pdm {
namespace {

// A small valid document is the base for most cases: one member is spliced in, the whole text is
// parsed, and the result is reduced to "ok" or to the message with its path. Comparing that one
// string pins the wording of an error and the place it points to together. Further tests cover the
// defaults left by missing keys, the order in which missing keys are reported, the form that gives
// the document as an array, and text after the end. Key counts and positions refer to the key
// table of the document type, so a new root field means changing them here too.
constexpr std::string_view kMinimal =
    R"({"publication_number":"EP1234567B1","country":"EP","doc_number":"1234567","kind":"B1","sources":{}})";

// A macro and not a constant, so that the compiler can join it with the literals around it. The
// order matters as well: a later test expects the stored status values to be positions in this
// list.
#define STATUS_LABELS \
  "`In-force`, `In-force - Challenged`, `Filed`, `Examination`, `Intention to grant`, `Intention to reject`, `Withdrawn`, `Abandoned`, `Rejected`, `Expired`, `Lapsed`, `Revoked`, `In-force - Limited`"

// The minimal document with `member` ("key":value) added after its first brace.
std::string with(std::string_view member) {
  std::string text(kMinimal);
  // Index 1 is just behind the opening brace, so the member is read before the five required keys,
  // and its own error is met before theirs.
  text.insert(1, std::string(member) + ",");
  return text;
}

// "ok", or the reader's message, " at " and the failing path.
std::string outcome(std::string_view text) {
  auto doc = parse_patent_document(text);
  if (doc) return "ok";
  // An error at the root itself has the path ".".
  return doc.error().reader_error.message + " at " + doc.error().path.display();
}

TEST(PatentDocumentRoot, FiveRequiredKeysAndEveryDefault) {
  auto doc = parse_patent_document(kMinimal);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->publication_number, "EP1234567B1");
  EXPECT_EQ(doc->country, "EP");
  EXPECT_EQ(doc->doc_number, "1234567");
  EXPECT_EQ(doc->kind, "B1");
  EXPECT_FALSE(doc->doc_id || doc->family_id || doc->is_representative || doc->status || doc->end_date ||
               doc->title || doc->language || doc->publication_date || doc->grant_date || doc->upc ||
               doc->unitary_effect || doc->upp || doc->page_count || doc->molecules || doc->correspondence ||
               doc->family_abstract || doc->pre_correction_claims);
  // These three are plain booleans that default to false, unlike the optional is_representative
  // above, which can also be unset.
  EXPECT_FALSE(doc->end_date_bound || doc->rule_47 || doc->no_opposition_filed);
  EXPECT_TRUE(doc->title_content.empty() && doc->claims.empty() && doc->citations.empty() &&
              doc->legal_events.empty() && doc->exemplary_claims.empty() && doc->abstract.empty());
  EXPECT_TRUE(doc->translations.title.empty() && doc->translations.claims.empty());
  EXPECT_FALSE(doc->sources.docdb || doc->sources.ep_full_text);
  EXPECT_EQ(PatentDocument::kKeys.size(), 154u);
  EXPECT_EQ(PatentDocument::kKeys[153], "sources");
}

TEST(PatentDocumentRoot, RequiredKeysInTableOrder) {
  // With several keys missing, only the first in table order is named. In the next case both kind
  // and sources are absent, and kind is reported.
  EXPECT_EQ(outcome("{}"), "missing field `publication_number` at .");
  EXPECT_EQ(outcome(R"({"publication_number":"x","country":"EP","doc_number":"1"})"), "missing field `kind` at .");
  EXPECT_EQ(outcome(R"({"publication_number":"x","country":"EP","doc_number":"1","kind":"A"})"),
            "missing field `sources` at .");
  // A null counts as a value of the wrong type, not as a missing key, so the path leads to sources
  // and not to the root.
  EXPECT_EQ(outcome(R"({"sources":null,"publication_number":"x","country":"EP","doc_number":"1","kind":"A"})"),
            "invalid type: null, expected struct Sources at sources");
}

TEST(PatentDocumentRoot, ValueKindsOfRootFields) {
  struct Row {
    std::string_view member;
    std::string_view outcome;
  };
  // Optional fields accept null, but defaulted ones such as rule_47 and claims refuse it and get
  // their default only when the key is left out. Integers must fit u32, whose largest value is
  // 4294967295, and 12.0 is refused although it is whole. A status may be a plain label or an
  // object with that label as its single key and null as its value.
  for (const Row& row : {
           Row{R"("publication_date":"2021-03-04")", "ok"},
           Row{R"("publication_date":"2021-03")", "Invalid ISO date 2021-03 at publication_date"},
           Row{R"("publication_date":"20210304")", "Invalid ISO date 20210304 at publication_date"},
           Row{R"("language":"de")", "ok"},
           Row{R"("language":"deu")", "ok"},
           Row{R"("language":"DE")", "Invalid language code DE at language"},
           Row{R"("language":"deut")", "Invalid language code deut at language"},
           Row{R"("language":"d1")", "Invalid language code d1 at language"},
           Row{R"("page_count":12)", "ok"},
           Row{R"("page_count":4294967295)", "ok"},
           Row{R"("page_count":4294967296)", "invalid value: integer `4294967296`, expected u32 at page_count"},
           Row{R"("page_count":-1)", "invalid value: integer `-1`, expected u32 at page_count"},
           Row{R"("page_count":12.0)", "invalid type: floating point `12.0`, expected u32 at page_count"},
           Row{R"("page_count":"12")", "invalid type: string \"12\", expected u32 at page_count"},
           Row{R"("is_representative":null)", "ok"},
           Row{R"("rule_47":null)", "invalid type: null, expected a boolean at rule_47"},
           Row{R"("claims":null)", "invalid type: null, expected a sequence at claims"},
           Row{R"("exemplary_claims":[1,3,-3])", "invalid value: integer `-3`, expected u32 at exemplary_claims[2]"},
           Row{R"("status":"Revoked")", "ok"},
           Row{R"("status":{"Lapsed":null})", "ok"},
           Row{R"("status":{"Lapsed":true})", "invalid type: boolean `true`, expected unit at status.Lapsed"},
           Row{R"("status":3)", "expected value at status"},
           Row{R"("status":"revoked")", "unknown variant `revoked`, expected one of " STATUS_LABELS " at status"},
           Row{R"("status":"In-force - challenged")",
               "unknown variant `In-force - challenged`, expected one of " STATUS_LABELS " at status"},
           Row{R"("status":{})", "expected value at status"},
           Row{R"("status":{"Lapsed":null,"Revoked":null})", "expected value at status"},
           Row{R"("family":[{"publication_number":"x","country":"EP","kind":"A","status":"lapsed"}])",
               "unknown variant `lapsed`, expected one of " STATUS_LABELS " at family[0].status"},
           Row{R"("title":null,"title":"T")", "duplicate field `title` at ."},
           Row{R"("Title":"T")", "unknown field `Title`, expected one of `publication_number`, `country`, "},
           Row{R"("publicationNumber":"x")", "unknown field `publicationNumber`, expected one of `publication_number`, "},
           Row{R"("legal_events":[{"sequence_number":1}])", "missing field `providing_office` at legal_events[0]"},
           Row{R"("sources":{"ep_full_text":{"last_updated":"2024-01-02","doc_added":"2024-01-02"}})",
               "unknown field `doc_added`, expected `last_updated` or `path` at sources.ep_full_text.doc_added"},
       }) {
    const std::string got = outcome(with(row.member));
    // An expected text ending in ", " is only the start of the message, since an unknown root key
    // makes the reader list every known one.
    if (row.outcome.ends_with(", ")) {
      EXPECT_TRUE(got.starts_with(row.outcome)) << row.member << "\n" << got;
    } else {
      EXPECT_EQ(got, row.outcome) << row.member;
    }
  }
  auto doc = parse_patent_document(with(R"("exemplary_claims":[1,3],"publication_date":"2021-03-04","t\u0069tle":"T")"));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->exemplary_claims, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(doc->publication_date->text(), "2021-03-04");
  EXPECT_EQ(doc->title, "T");

  // Positions count from 0 in the list of labels: Lapsed is 10, Revoked 11 and In-force - Limited
  // 12.
  for (auto [member, position] : {std::pair{R"("status":"Revoked")", 11}, std::pair{R"("status":{"Lapsed":null})", 10},
                                  std::pair{R"("status":"In-force - Limited")", 12}}) {
    auto with_status = parse_patent_document(with(member));
    ASSERT_TRUE(with_status && with_status->status) << member;
    EXPECT_EQ(static_cast<int>(with_status->status->value), position) << member;
  }
}

TEST(PatentDocumentRoot, UnknownKeyListsAll154KeysInOrder) {
  auto doc = parse_patent_document(with(R"("titel":1)"));
  ASSERT_FALSE(doc);
  const std::string& message = doc.error().reader_error.message;
  EXPECT_TRUE(message.ends_with("`molecules`, `sources`")) << message;
  // Each name stands between two backticks: the unknown key once, plus the 154 known ones, makes
  // 155 names.
  EXPECT_EQ(std::count(message.begin(), message.end(), '`'), 2 * 155);
  EXPECT_EQ(doc.error().path.display(), "titel");
}

TEST(PatentDocumentRoot, PositionalFormNeedsAll154Elements) {
  // Every optional position null, every defaulted one its empty value.
  std::string array = R"(["EP1","EP","1","B1")";
  // The opening text fills positions 0 to 3, and this loop fills 4 to 152. Position 153, sources,
  // is left for the cases below to add or omit.
  for (std::size_t i = 4; i < 153; ++i) {
    const bool defaulted = PatentDocument::kPresence[i] == Presence::defaulted;
    const std::string_view key = PatentDocument::kKeys[i];
    const bool flag = key == "end_date_bound" || key == "rule_47" || key == "no_opposition_filed";
    // A defaulted field needs an empty value of its own type, because null is refused there: false
    // for the flags, an object for translations, an array for the rest.
    array += !defaulted ? ",null" : flag ? ",false" : key == "translations" ? ",{}" : ",[]";
  }
  // Sources is given by position too, as an array within the array.
  auto whole = parse_patent_document(array + R"(,[["2024-01-02"]]])");
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_FALSE(whole->rule_47);
  EXPECT_EQ(whole->publication_number, "EP1");
  // Closing the array here leaves out sources, so it has 153 elements.
  auto short_by_one = parse_patent_document(array + "]");
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().reader_error.message,
            "invalid length 153, expected struct PatentDocument with 154 elements");
  EXPECT_EQ(outcome(R"(["EP1","EP","1"])"),
            "invalid length 3, expected struct PatentDocument with 154 elements at .");
}

TEST(PatentDocumentRoot, TrailingTextAfterTheDocument) {
  auto doc = parse_patent_document(std::string(kMinimal) + " \n x");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display_with_causes(),
            "Trailing characters after the patent document: trailing characters at line 2 column 2");
  EXPECT_TRUE(parse_patent_document(std::string(kMinimal) + " \n\t"));
  EXPECT_EQ(outcome("\"EP1\""), "invalid type: string \"EP1\", expected struct PatentDocument at .");
}

}  // namespace
}  // namespace pdm
