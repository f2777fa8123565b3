// Every record accepts exactly its own keys, in declaration order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "patent_document_model/records.h"

namespace {

// Holds a hand-written table of the keys each record accepts and checks the library's own key
// lists and key lookup against it. The first test compares names, number and order of keys with
// the table, and the second tries each key and some near misses on the lookup function that comes
// with each list. The table is kept apart from the library's declarations, so a key that is
// renamed, moved, added or dropped there fails here until the table is changed too. Both tests
// read the lists from record_key_sets and change nothing, so their order does not matter.
const std::map<std::string, std::vector<std::string>>& expected_key_sets() {
  // The table is built on the first call and lives until the program ends, which is why a
  // reference to it can be returned. The order of the rows means nothing, since the map sorts by
  // record name, but the order of the keys within a row is what the test compares. A record name
  // entered twice keeps its first row and silently drops the second. Empty has a row with no keys,
  // because a record without fields must still be listed.
  static const std::map<std::string, std::vector<std::string>> sets{
      {"Text", {"text", "marks", "underline_style", "overline_style", "script_level", "change"}},
      {"Empty", {}},
      {"Page", {"n"}},
      {"Reference", {"ids", "content"}},
      {"Patcit", {"id", "dnum", "dnum_type", "content"}},
      {"Nplcit", {"id", "url", "content"}},
      {"Image", {"id", "file", "width", "height", "kind", "alt", "inline", "change"}},
      {"Formula", {"id", "num", "display", "math", "image", "source_file", "content", "change"}},
      {"MathNode", {"name", "attrs", "text", "children"}},
      {"Chemistry", {"id", "num", "image", "cdx_file", "mol_file", "change"}},
      {"List", {"id", "ordered", "style", "items"}},
      {"ListItem", {"id", "num", "content"}},
      {"DefinitionList", {"id", "items"}},
      {"DefinitionItem", {"term", "content"}},
      {"Table", {"id", "num", "frame", "page_wide", "orientation", "style", "title", "image", "groups"}},
      {"TableGroup", {"widths", "chars", "head", "body"}},
      {"Cell", {"id", "char", "colspan", "rowspan", "align", "valign", "content"}},
      {"Pre", {"content"}},
      {"Heading", {"id", "level", "content"}},
      {"Paragraph", {"id", "num", "content"}},
      {"Section", {"name", "label", "end"}},
      {"ClaimText", {"depth", "content"}},
      {"Claim", {"number", "id", "content"}},
      {"ClaimSet", {"id", "language", "heading", "basis", "claims"}},
      {"Translations", {"title", "abstract", "description", "claims", "claims_heading", "amended_claims", "amended_claims_heading", "amended_claims_basis"}},
      {"PatentCitation", {"publication_number", "application_number", "doc_id", "text", "name", "date", "cited_date", "cited_phase", "cited_by", "also_cited_by", "category", "relevant_claims", "passages", "classes", "corresponding"}},
      {"NplCitation", {"id", "inline_ids", "text", "content", "parts", "cited_date", "cited_phase", "cited_by", "also_cited_by", "category", "relevant_claims", "passages", "corresponding"}},
      {"CitedPassage", {"category", "relevant_claims", "location"}},
      {"PageRange", {"first", "last"}},
      {"NplParts", {"npl_type", "url", "medium", "authors", "title", "serial_title", "book_title", "volume", "issue", "pages_first", "pages_last", "further_pages", "article_id", "publication_date", "publication_end_date", "edition", "imprint_name", "imprint_place", "isbn", "issn", "doi", "xp_number", "database", "accession_number", "retrieved_date", "abstract_number", "availability", "notes"}},
      {"CorrespondingDocument", {"category", "claims", "passage", "patent_doc", "npl_text", "npl_parts"}},
      {"DocumentRef", {"country", "doc_number", "kind", "name", "date", "dnum", "doc_id"}},
      {"SearchReport", {"lang", "office", "date_produced", "pages", "date_mailed", "date_search_completed", "date_supplementary_search", "date_search_correction", "search_office", "search_office_code", "srep_type", "file_reference", "fields_searched", "citations", "citations_note", "patent_families", "written_opinion", "search_opinion", "incomplete_search", "search_limitations", "declaration", "claims_not_searched", "unity_of_invention", "unity", "earlier_search", "figure_to_publish", "figure_to_publish_info", "abstract_modified", "title_modified"}},
      {"ReportPage", {"id", "file", "width", "height", "orientation", "page"}},
      {"ReportCitation", {"id", "category", "claims", "passage", "patent_doc", "npl_text", "npl_parts", "corresponding", "cited_phase", "cited_by"}},
      {"ReportFamily", {"cited_doc", "cited_doc_date", "members"}},
      {"SearchLimitation", {"sequence", "reason_type", "claims_searched", "claims_searched_incompletely", "claims_not_searched", "reason"}},
      {"UnityOfInvention", {"inventions", "fee_case", "fee_claims", "supplementary", "fee_protest"}},
      {"FamilyMember", {"publication_number", "country", "kind", "status", "is_representative", "is_family_representative", "application_number"}},
      {"FamilyAbstract", {"publication_number", "source", "language", "blocks"}},
      {"Figure", {"id", "file", "num", "width", "height", "kind", "format", "orientation", "page", "is_representative"}},
      {"Priority", {"publication_number", "date", "linkage_type", "active_indicator", "doc_id", "original_number"}},
      {"PriorityClaim", {"number", "country", "date", "kind"}},
      {"ApplicationPublication", {"country", "doc_number", "kind", "date"}},
      {"SpcRegistration", {"country", "number", "date", "level", "region"}},
      {"LegalEventParty", {"party_type", "names"}},
      {"LegalEvent", {"sequence_number", "event_id", "providing_office", "date", "code", "class", "class_description", "st27_code", "date_effective", "description_english", "description_original", "text", "gazette_num", "gazette_date", "reference_country", "reference_number", "reference_kind", "reference_name", "reference_date", "publication_kind", "publication_date", "reference_text", "withdrawal_date", "filing_date", "lapse_country", "lapse_date", "reinstatement_country", "reinstatement_date", "fee_payment_country", "fee_payment_date", "fee_payment_year", "designated_states", "extension_states", "paid_states", "spc_number", "spc_filing_date", "expiry_date", "extension_date", "spc_product", "spc_registrations", "spc_text", "classification_scheme", "classification_office", "classification_edition", "classification_date", "classification_symbol", "parties", "conveyance", "lent_from"}},
      {"ClassificationEntry", {"symbol", "writer", "role", "version", "edition", "level", "position", "value", "action_date", "status", "data_source", "office", "scheme_origination", "link_group"}},
      {"StateEntry", {"country", "status", "date", "withdrawal_date", "end_date"}},
      {"Upc", {"opt_out"}},
      {"UpcOptOut", {"filed", "withdrawn", "registration_date", "registration_case_number", "withdrawal_date", "withdrawal_case_number"}},
      {"Opponent", {"name", "suffix", "synonyms", "id", "reference", "street", "city", "country", "county", "state", "postal_code", "pobox", "representative", "serial_number", "date", "kind", "deemed_not_filed_date", "inadmissible_date"}},
      {"Licensee", {"name", "suffix", "synonyms", "id", "reference", "street", "city", "country", "county", "state", "postal_code", "pobox", "representative", "serial_number", "date", "kind", "designated_states"}},
      {"Examiner", {"name", "role", "department"}},
      {"Party", {"name", "standardized_name", "suffix", "synonyms", "id", "reference", "street", "city", "country", "county", "state", "postal_code", "pobox", "nationality", "residence", "capacity", "assignee_type", "deceased", "representatives", "designated_states", "extension_states", "transfer_date"}},
      {"Sources", {"docdb", "ep_full_text", "us_full_text", "inpadoc"}},
      {"Source", {"last_updated", "path"}},
      {"DocdbSource", {"last_updated", "path", "doc_added", "date_of_last_exchange"}},
      {"Locarno", {"edition", "classification"}},
      {"Pct", {"filing_number", "filing_date", "publication_number", "publication_date", "publication_bulletin", "filing_language", "publication_language", "national_phase_date", "national_phase_commencement_date", "prior_art_effect_date", "designated_states", "elected_states"}},
      {"RelatedDocument", {"relationship", "application_number", "publication_number", "date", "status", "child_application_number", "publication_date", "pct_filing_number", "pct_filing_date", "international_filing_date"}},
      {"PreviouslyFiledApplication", {"number", "date", "country", "kind"}},
      {"PublicNotification", {"inspection_place", "party", "text"}},
      {"UnitaryPatentProtection", {"request_date", "decision_date", "decision", "withdrawal_date", "registration_date", "effect_date", "member_states", "upc_actions", "lapse_dispatch_date", "lapse_dispatch_kind", "lapse_effect_date", "lapse_effect_kind", "inventors", "proprietors", "agents", "limitation_procedures", "intention_to_license_date", "intention_to_license_withdrawal_date", "interruption_date", "interruption_kind", "resumption_date", "place_of_business_country", "legal_means", "authority_communications", "licensing_commitments", "renewal_fees", "public_notification", "revocation_procedures", "reestablishment", "licensees"}},
      {"UppReestablishment", {"request_date", "request_kind", "decision_date", "decision", "revocation_date"}},
      {"LegalMeansEntry", {"date", "number", "countries"}},
      {"AuthorityCommunication", {"sequence", "date", "name", "organization"}},
      {"LicensingCommitment", {"sequence", "date", "country"}},
      {"RenewalFees", {"ordinal_year", "payment_date", "penalty_start_date", "penalty_date"}},
      {"UpcAction", {"date", "action_type", "case_number", "spc_country", "spc_number", "decisions"}},
      {"UpcDecision", {"date", "reference", "decision", "appeals"}},
      {"UpcAppeal", {"date", "case_number", "decision_date", "decision_reference", "decision_outcome"}},
      {"Botanic", {"latin_name", "variety"}},
      {"HagueRegistration", {"number", "registration_date", "filing_date", "publication_date"}},
      {"SequenceListing", {"file", "format", "carriers"}},
      {"CpcSet", {"group_number", "writer", "symbols", "entries"}},
      {"CorrectionRelationship", {"corrected_document", "corrected_date", "corrected_country", "corrected_kind", "correction_type", "description"}},
      {"CorrectionInfo", {"correction_code", "cancellation_date", "inid_codes", "standard_notes", "affected_parts"}},
      {"LangText", {"lang", "text"}},
      {"TermOfGrant", {"disclaimer_date", "terminal_disclaimer", "length", "extension", "term_extension_expiry_date", "term_extension_application_date", "continued_prosecution", "prior_disclosure_affidavit", "lapses", "validation_lapses"}},
      {"Lapse", {"country", "date"}},
      {"LimitationDecision", {"kind", "date", "bulletin_number", "sequence"}},
      {"LimitationProcedure", {"sequence", "filings", "rejection", "allowed"}},
      {"LimitationFiling", {"date", "kind", "decision", "payment_date"}},
      {"LimitationRejection", {"kind", "dispatch_date", "legal_effect_date"}},
      {"LimitationAllowed", {"dispatch_date", "translation_date", "payment_date"}},
      {"RevocationProcedure", {"date", "kind", "decision", "payment_date", "language", "dispatch_date", "legal_effect_date"}},
      {"PetitionForReview", {"review_number", "appeal_number", "petitioner_code", "date", "decision_date", "decision_kind"}},
      {"MicroorganismDeposit", {"institution", "file_number", "date"}},
      {"MolecularProperties", {"molecular_weight", "molecular_formula", "logp", "hbd", "hba", "tpsa", "rotatable_bonds", "num_rings", "num_aromatic_rings", "heavy_atom_count", "inchi", "inchi_key"}},
      {"MoleculeExtraction", {"molecules", "has_markush", "markush_scaffold_smiles"}},
      {"Molecule", {"smiles", "name", "role", "source", "claim_numbers", "canonical_smiles", "properties", "inchi_key", "is_valid", "validation_error"}},
  };
  return sets;
}

// Works from the library's lists towards the table. The size check and the lookup by name
// complement each other: a row left behind after its record is gone changes the count, and a
// renamed record keeps the count but is not found.
TEST(RecordKeySets, EveryRecordHasItsKeysInOrder) {
  const auto& want = expected_key_sets();
  auto sets = pdm::record_key_sets();
  // A mismatch ends the test here, so after adding a record, give it a row first; differences in
  // single keys are not shown until the counts agree.
  ASSERT_EQ(sets.size(), want.size());
  for (const auto& set : sets) {
    // The map is searched by std::string, so the record's name is converted explicitly before the
    // lookup.
    auto it = want.find(std::string(set.record));
    // This has to be fatal, because the iterator is dereferenced below and the end iterator points
    // at no row. The record's name is printed, as the loop would otherwise not show which one was
    // missing.
    ASSERT_NE(it, want.end()) << set.record;
    // The keys are copied into the same type the table uses, so the two can be compared as whole
    // vectors. That comparison covers length, spelling and order at once: for PageRange, "last"
    // before "first" would fail although both keys are there.
    std::vector<std::string> got(set.keys.begin(), set.keys.end());
    // A difference here does not stop the loop, so one run reports all records whose keys have
    // changed.
    EXPECT_EQ(got, it->second) << set.record;
  }
}

// The lookup returns a key's position in declaration order, or -1 for a text that is no key of the
// record. Near misses are built from each real key, which means a new record is covered as soon as
// the library lists it.
TEST(RecordKeySets, KeysMatchExactlyAndNothingElse) {
  for (const auto& set : pdm::record_key_sets()) {
    // For a record without keys this loop does not run, and the check on "type" below is the only
    // one made.
    for (std::size_t i = 0; i < set.keys.size(); ++i) {
      // A string copy is needed because the key is extended and shortened below, and its first
      // letter is changed in a second copy.
      const std::string key(set.keys[i]);
      // The position has to agree with the list, so this ties the lookup to the declaration order.
      // In PageRange "first" must give 0 and "last" must give 1.
      EXPECT_EQ(set.field_from_key(key), static_cast<int>(i)) << set.record << "." << key;
      std::string upper = key;
      // Subtracting 32 turns a lower-case ASCII letter into its capital, for example 'n' (110)
      // into 'N' (78). It relies on keys starting with a lower-case letter, as those in the table
      // do. Reading the first character also needs a key that is not empty.
      upper[0] = static_cast<char>(upper[0] - 32);
      EXPECT_EQ(set.field_from_key(upper), -1) << set.record << "." << upper;
      // One blank at the end is enough to make it another key, so the lookup must not trim its
      // input.
      EXPECT_EQ(set.field_from_key(key + " "), -1) << set.record;
      // Dropping the last byte catches a lookup that accepts a prefix. For the one-letter key "n"
      // of Page this tries the empty string. The check assumes that no record has two keys that
      // differ by one final letter: a record with both "id" and "ids" would fail here, since the
      // shortened "ids" is a real key.
      EXPECT_EQ(set.field_from_key(key.substr(0, key.size() - 1)), -1) << set.record;
    }
    // The tag of a tagged value never reaches a record's keys.
    EXPECT_EQ(set.field_from_key("type"), -1) << set.record;
  }
  // Calls the lookup on the record type itself instead of through the list. The position belongs
  // to the record: "is_representative" is the tenth key of Figure, so 9, while in FamilyMember the
  // same key stands at 4. A field inserted before it in Figure changes this number as well as the
  // table row.
  EXPECT_EQ(pdm::Figure::field_from_key("is_representative"), 9);
  // This is the wording for what was expected, with the word "struct" before the record's name, so
  // renaming the record changes it too.
  EXPECT_EQ(pdm::Figure::kExpected, "struct Figure");
}

}  // namespace
