// Extracted molecules and their computed properties.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// The ten required properties as one object, without the member named
// `left_out` and with the members `extra` added.
std::string properties_without(std::string_view left_out, std::string_view extra = "") {
  // Each entry is a complete member as JSON text, beginning with the quote of its key; the
  // comparison below relies on that.
  static constexpr std::string_view kFields[] = {
      R"("molecular_weight":180)", R"("molecular_formula":"C6H12O6")", R"("logp":-3.2)", R"("hbd":5)",
      R"("hba":6)", R"("tpsa":110.4)", R"("rotatable_bonds":1)", R"("num_rings":1)",
      R"("num_aromatic_rings":0)", R"("heavy_atom_count":12)"};
  std::string out = "{";
  for (auto f : kFields) {
    // Skipping the opening quote and taking one character more than the name compares the key
    // together with its closing quote. For `hbd` that is `hbd"`, so a name that is merely the
    // start of a key removes nothing. An empty name keeps the ten members.
    if (!left_out.empty() && f.substr(1, left_out.size() + 1) == std::string(left_out) + "\"") continue;
    // A comma is needed once something follows the opening brace, that is, when out is longer than
    // one character. This also holds when the first member is the one left out.
    out.append(out.size() > 1 ? "," : "").append(f);
  }
  // The extra text is added as it stands. Leaving out a key and passing it here with another value
  // replaces it, at the end of the object.
  if (!extra.empty()) out.append(out.size() > 1 ? "," : "").append(extra);
  return out + "}";
}

// Bare members without braces, so that tests can append more before closing the object.
constexpr std::string_view kMolecule = R"("smiles":"C","role":"active","source":"example","claim_numbers":[1])";

TEST(Chemistry, RequiredFieldsInDeclarationOrder) {
  // With both required fields absent, `molecules` is named first; once it is present,
  // `has_markush` is. A null does not count as absent for them: it gives a type error at the key,
  // not a missing field at the record.
  expect_errors<MoleculeExtraction>({
      {R"({})", "missing field `molecules`", "."},
      {R"({"has_markush":false})", "missing field `molecules`", "."},
      {R"({"molecules":[]})", "missing field `has_markush`", "."},
      {R"({"has_markush":null,"molecules":[]})", "invalid type: null, expected a boolean", "has_markush"},
      {R"({"has_markush":false,"molecules":[{"smiles":"C"}]})", "missing field `role`", "molecules[0]"},
      {R"({"has_markush":false,"molecules":null})", "invalid type: null, expected a sequence", "molecules"},
  });
  // -2 is an integer, so the message speaks of a wrong value instead of a wrong type, and the path
  // counts past the valid 1 to claim_numbers[1].
  expect_errors<Molecule>({
      {R"({"smiles":"C","role":"salt","source":"example"})", "missing field `claim_numbers`", "."},
      {R"({"role":"salt","source":"example","claim_numbers":[]})", "missing field `smiles`", "."},
      {R"({"smiles":"C","role":"salt","source":"example","claim_numbers":[1,-2]})",
       "invalid value: integer `-2`, expected u32", "claim_numbers[1]"},
  });
  // The optional fields may be left out of an object.
  auto none = read_ok<MoleculeExtraction>(R"({"molecules":[],"has_markush":false})");
  EXPECT_TRUE(none.molecules.empty());
  EXPECT_FALSE(none.markush_scaffold_smiles.has_value());
  auto molecule = read_ok<Molecule>(R"({"smiles":"C","role":"salt","source":"example","claim_numbers":[]})");
  EXPECT_TRUE(molecule.claim_numbers.empty());
  EXPECT_FALSE(molecule.name || molecule.properties || molecule.inchi_key || molecule.validation_error);
}

TEST(Chemistry, PositionalFormNeedsEveryElement) {
  // No field has a default, so optional fields do not shorten the array.
  expect_errors<MoleculeExtraction>({
      {R"([[],false])", "invalid length 2, expected struct MoleculeExtraction with 3 elements", "."},
      {R"([[["C",null,"active","example",[],null,null,null,null]],false,null])",
       "invalid length 9, expected struct Molecule with 10 elements", "[0][0]"},
  });
  // The last two elements, inchi and inchi_key, must be written out even when null: 11 elements
  // lack one of them and 10 lack both.
  expect_errors<MolecularProperties>({
      {R"([180,"C6H12O6",-3.2,5,6,110.4,1,1,0,12,null])",
       "invalid length 11, expected struct MolecularProperties with 12 elements", "."},
      {R"([180,"C6H12O6",-3.2,5,6,110.4,1,1,0,12])",
       "invalid length 10, expected struct MolecularProperties with 12 elements", "."},
  });
  // A complete nesting: 3 elements outside, 10 in the molecule and 12 in the properties, which are
  // the molecule's seventh element.
  auto all = read_ok<MoleculeExtraction>(R"([[["C",null,"active","example",[],null,)"
                                         R"([180,"C6H12O6",-3.2,5,6,110.4,1,1,0,12,null,null],null,null,null]],)"
                                         R"(false,null])");
  ASSERT_EQ(all.molecules.size(), 1u);
  ASSERT_TRUE(all.molecules[0].properties.has_value());
  EXPECT_EQ(all.molecules[0].properties->heavy_atom_count, 12u);
  EXPECT_FALSE(all.molecules[0].properties->inchi || all.molecules[0].properties->inchi_key);
}

TEST(Chemistry, PropertiesObjectMayLeaveOutInchiButNotCounts) {
  auto props = read_ok<MolecularProperties>(properties_without(""));
  EXPECT_EQ(props.molecular_weight, 180.0);  // an integer taken as f64
  EXPECT_EQ(props.logp, -3.2);
  EXPECT_EQ(props.hbd, 5u);
  EXPECT_FALSE(props.inchi || props.inchi_key);

  // Keys are matched by case, so `logP` is unknown although `logp` is there. An unknown key is
  // part of the path, while a missing one leaves the path at the record.
  expect_errors<MolecularProperties>({
      {properties_without("tpsa"), "missing field `tpsa`", "."},
      {properties_without("molecular_weight"), "missing field `molecular_weight`", "."},
      {properties_without("", R"("logP":1)"),
       "unknown field `logP`, expected " +
           expected_keys({"molecular_weight", "molecular_formula", "logp", "hbd", "hba", "tpsa", "rotatable_bonds",
                          "num_rings", "num_aromatic_rings", "heavy_atom_count", "inchi", "inchi_key"}),
       "logP"},
  });
  // An error inside the properties names them.
  expect_errors<Molecule>({
      {"{" + std::string(kMolecule) + R"(,"properties":)" + properties_without("tpsa") + "}",
       "missing field `tpsa`", "properties"},
  });
}

TEST(Chemistry, NumberWidthsAndKinds) {
  // A whole number written with a point or an exponent is still floating point, and 2e0 is
  // reported by its value as 2.0. 4294967296 is 2^32, one more than a u32 can hold. An f64 accepts
  // an integer, but not a string, null or boolean.
  expect_errors<MolecularProperties>({
      {properties_without("hbd", R"("hbd":2.0)"), "invalid type: floating point `2.0`, expected u32", "hbd"},
      {properties_without("hbd", R"("hbd":2e0)"), "invalid type: floating point `2.0`, expected u32", "hbd"},
      {properties_without("hbd", R"("hbd":-1)"), "invalid value: integer `-1`, expected u32", "hbd"},
      {properties_without("hbd", R"("hbd":4294967296)"), "invalid value: integer `4294967296`, expected u32",
       "hbd"},
      {properties_without("hbd", R"("hbd":"2")"), "invalid type: string \"2\", expected u32", "hbd"},
      {properties_without("molecular_weight", R"("molecular_weight":"180")"),
       "invalid type: string \"180\", expected f64", "molecular_weight"},
      {properties_without("tpsa", R"("tpsa":null)"), "invalid type: null, expected f64", "tpsa"},
      {properties_without("tpsa", R"("tpsa":true)"), "invalid type: boolean `true`, expected f64", "tpsa"},
  });
  // The largest u32, 2^32 - 1, must still fit.
  EXPECT_EQ(read_ok<MolecularProperties>(properties_without("hbd", R"("hbd":4294967295)")).hbd, 4294967295u);
}

TEST(Chemistry, RoleAndSourceWords) {
  const std::string roles =
      expected_keys({"active", "intermediate", "metabolite", "salt", "prodrug", "scaffold", "example"});
  // The role is inserted as raw JSON, so a caller passes the quotes too and can give an object
  // instead.
  auto with_role = [](std::string_view role) {
    return R"({"smiles":"C","source":"example","claim_numbers":[],"role":)" + std::string(role) + "}";
  };
  expect_errors<Molecule>({
      {with_role(R"("Salt")"), "unknown variant `Salt`, expected " + roles, "role"},
      {with_role(R"("salts")"), "unknown variant `salts`, expected " + roles, "role"},
      {with_role(R"({"salt":1})"), "invalid type: integer `1`, expected unit", "role.salt"},
      {R"({"smiles":"C","role":"example","claim_numbers":[],"source":"claims"})",
       "unknown variant `claims`, expected " +
           expected_keys({"independent_claim", "dependent_claim", "example", "description"}),
       "source"},
  });
  // The plain word and the object with a null value are two spellings of one role and must compare
  // equal.
  auto plain = read_ok<Molecule>(with_role(R"("salt")"));
  auto object = read_ok<Molecule>(with_role(R"({"salt":null})"));
  EXPECT_EQ(plain.role, object.role);
  EXPECT_EQ(plain.role.value, MoleculeRole::salt);
  // "example" is a role word and a source word, at different positions.
  auto example = read_ok<Molecule>(with_role(R"("example")"));
  EXPECT_EQ(example.role.value, MoleculeRole::example);
  EXPECT_EQ(example.source.value, MoleculeSource::example);
}

TEST(Chemistry, ValidityFlagHasThreeStates) {
  // The members follow kMolecule directly, so a non-empty text starts with its own comma.
  auto flag = [](std::string_view members) {
    return read_ok<Molecule>("{" + std::string(kMolecule) + std::string(members) + "}").is_valid;
  };
  EXPECT_EQ(flag(""), std::nullopt);
  EXPECT_EQ(flag(R"(,"is_valid":null)"), std::nullopt);
  // An explicit false must stay distinct from an absent or null flag, so the expected side is a
  // filled optional.
  EXPECT_EQ(flag(R"(,"is_valid":false)"), std::optional<bool>{false});
  EXPECT_EQ(flag(R"(,"properties":null,"is_valid":true)"), std::optional<bool>{true});
}

}  // namespace
}  // namespace pdm::testing
