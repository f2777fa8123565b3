/*
 * Checks reference following, stream loading and identity CID maps on a small PDF built in memory,
 * and number conversion on objects parsed on their own. The tests reach the fixture's objects by
 * number, and a number comes from the place in the list. New objects therefore belong at the end:
 * one inserted earlier would shift the references and the expectations.
 */
#include "pdf_kestrel/reader/object_access.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/fonts/base_encodings.h"
#include "pdf_kestrel/fonts/font_dicts.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::stream_object;

Document fixture() {
  std::vector<std::string> objs = testing::pages_document(1);  // objects 1-4
  objs.push_back("<< /A 1 >>");                                           // 5
  objs.push_back("[1 2 3]");                                              // 6
  objs.push_back("/Identity");                                            // 7
  // The dictionary names FlateDecode over bytes that are not zlib data, so decoding fails and the
  // raw bytes have to come back.
  objs.push_back(stream_object("/Filter /FlateDecode", "not flate at all"));  // 8
  objs.push_back("<< /CIDToGIDMap 7 0 R >>");                             // 9
  objs.push_back("<< /CIDToGIDMap 8 0 R >>");                             // 10
  // The list ends at object 11, so 99 has no target.
  objs.push_back("<< /CIDToGIDMap 99 0 R >>");                            // 11
  const std::string pdf = build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

TEST(ObjectUtils, DerefFollowsOneReferenceOfTheRightKind) {
  Document doc = fixture();
  // The reference is parsed inside an array and taken out as its item. Passing the document's qpdf
  // ties it to the file whose objects it names.
  auto ref = [&](int n) { return Object::parse(&doc.qpdf(), "[" + std::to_string(n) + " 0 R]").getArrayItem(0); };
  EXPECT_TRUE(deref_dict(doc, ref(5)));
  EXPECT_FALSE(deref_dict(doc, ref(6)));
  EXPECT_TRUE(deref_array(doc, ref(6)));
  EXPECT_FALSE(deref_array(doc, ref(5)));  // a reference to a dictionary
  EXPECT_FALSE(deref_array(doc, ref(99)));
  EXPECT_TRUE(deref_array(doc, Object::parse("[1 2 3]")));
  EXPECT_FALSE(deref_array(doc, Object::parse("<< /A [1] >>")));
  EXPECT_TRUE(deref_dict(doc, Object::parse("<< /B 2 >>")));
  EXPECT_FALSE(deref_dict(doc, Object::newInteger(3)));
  // Undecodable content comes back raw.
  auto raw = load_stream_content(doc, ObjectId{8, 0});
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(raw->begin(), raw->end()), "not flate at all");
  // Object 5 is a dictionary without stream data, so there are no raw bytes to fall back to.
  EXPECT_FALSE(load_stream_content(doc, ObjectId{5, 0}));
  EXPECT_TRUE(cid_to_gid_map_is_identity(*doc.object(9), doc));    // reference to the name Identity
  EXPECT_FALSE(cid_to_gid_map_is_identity(*doc.object(10), doc));   // a map stream
  EXPECT_FALSE(cid_to_gid_map_is_identity(*doc.object(11), doc));   // a reference that does not resolve
  EXPECT_FALSE(cid_to_gid_map_is_identity(Object::parse("<< /CIDToGIDMap /Other >>"), doc));
  // A missing entry counts as identity, unlike an entry that is present but unusable.
  EXPECT_TRUE(cid_to_gid_map_is_identity(Object::newDictionary(), doc));
}

// The comparison is exact: 0.1 must come back as 0.1f, the nearest float. Strings and arrays are
// not searched for a number, so (12) and [1] give nothing.
TEST(ObjectUtils, NumbersAsF32) {
  struct Case {
    const char* object;
    std::optional<float> value;
  } cases[] = {{"12", 12.0f}, {"-3.25", -3.25f}, {"0.1", 0.1f}, {"/Twelve", std::nullopt},
               {"(12)", std::nullopt}, {"null", std::nullopt}, {"[1]", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(as_f32(Object::parse(c.object)), c.value) << c.object;
  // A default-constructed handle holds no object and must give nothing rather than throw.
  EXPECT_EQ(as_f32(Object()), std::nullopt);
}

}  // namespace
}  // namespace pdf_kestrel
