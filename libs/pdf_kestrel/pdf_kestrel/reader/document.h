#pragma once
// The object-model layer over qpdf. Everything above it (repairs, extraction,
// fonts) reaches PDF objects through this header; no qpdf exception escapes it.
//
// Objects are qpdf's `QPDFObjectHandle` values; use the helpers below rather
// than the handle's throwing accessors on content read from a file.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

using Object = QPDFObjectHandle;

struct ObjectId {
  int number = 0;
  int generation = 0;
  auto operator<=>(const ObjectId&) const = default;
};

// What went wrong inside the reader, before it becomes a PdfError.
enum class ReaderErrorKind {
  Io,
  Password,               // wrong or missing password, decryption failure
  UnsupportedEncryption,  // a security handler or an encryption feature the reader lacks
  NotImplemented,         // any other unsupported feature
  Structure,              // cross-reference, offsets, object streams, object ids
  BadHeader,              // no "%PDF-" header
  Parse,
};

struct ReaderError {
  ReaderErrorKind kind = ReaderErrorKind::Parse;
  std::string message;
};

// Decompressed object streams larger than this are skipped: their objects resolve as not found.
inline constexpr std::size_t kObjectStreamBound = 8'388'608;

struct LoadOptions {
  std::optional<std::string> password;
  // qpdf's own reconstruction of damaged files; off so that our repairs run first.
  bool attempt_recovery = false;
};

struct DecodedStream {
  Bytes bytes;
  bool decoded = false;    // false: `bytes` are the raw (still encoded) bytes
  bool truncated = false;  // the cap was reached; `bytes` hold the first `cap` bytes
};

// The page tree as walked, each node at most once.
struct PageTree {
  std::vector<Object> pages;  // leaves in page order
  // Nodes met a second time (a /Kids entry pointing back up, a page listed twice): passed over.
  std::size_t repeated_nodes = 0;
  // Nodes the reader failed to parse: passed over.
  std::size_t unreadable_nodes = 0;
};

class Document {
 public:
  // Loads from `bytes`, which the document keeps alive.
  static std::expected<Document, ReaderError> load(Bytes bytes, const LoadOptions& options = {});
  // The same over bytes the caller shares: a retry or a second load reads the one buffer.
  static std::expected<Document, ReaderError> load(std::shared_ptr<Bytes> bytes, const LoadOptions& options = {});
  // The same bytes read again with the same options into a reader of its own, for another
  // thread: one reader's objects are read by one thread at a time. The bytes are shared, not
  // copied. Nothing when the document was changed in memory after loading or loaded through the
  // reader's own reconstruction (whose objects depend on the order they are first read in).
  // A page written inline gets its object id on a walk of the page tree, which is not made here.
  std::optional<Document> reopened() const;
  bool reopenable() const;
  // The same reading as `reopened` gives, over the open file the bytes were read from, which must
  // hold them still: it keeps no copy of the file, so the bytes may go while its pages are read.
  // Its own readings are over the same file, which is closed with the last of them, or here when
  // none is made.
  std::optional<Document> reopened_over(std::FILE* file) const;

  // Empty for a reading over a file.
  ByteView bytes() const { return bytes_ ? ByteView(*bytes_) : ByteView(); }
  QPDF& qpdf() const { return *qpdf_; }
  Object trailer() const;
  bool is_encrypted() const;

  // Page number (from 1) -> page object id, in page-tree order.
  std::map<std::uint32_t, ObjectId> page_map() const;
  std::vector<Object> pages() const;
  // Walked once per document; a cycle or an unreadable node loses only those nodes.
  const PageTree& page_tree() const;
  // Pages whose content streams the reader fails to parse (with qpdf's recovery off a
  // stream with a wrong /Length fails here rather than reading as an empty page).
  std::size_t unreadable_pages() const;

  // The object with this id, when the reader holds it (not null, not in a skipped object stream).
  std::optional<Object> object(ObjectId id) const;
  std::optional<Object> object(int number) const;
  bool holds(int number) const;

  // Cross-reference slots (the highest object number named by the table or /Size) and objects held.
  std::size_t xref_slot_count() const;
  std::size_t loaded_object_count() const;
  // Objects with an entry that resolve to something other than null (resolves every object).
  std::size_t held_object_count() const;
  // Whether some decompressed object stream holds a run of 19 or more digits.
  bool object_streams_have_long_digit_runs() const;
  // Object number -> file offset, for objects stored directly in the file.
  std::map<int, std::uint64_t> direct_object_offsets() const;
  // Object number -> number of the object stream holding it, for compressed objects.
  std::map<int, int> compressed_object_containers() const;

  // Parses `content` as an object stream with `dictionary` and inserts the objects
  // numbered in `wanted`; returns how many it inserted. Failures insert nothing.
  std::size_t insert_from_object_stream(Object dictionary, ByteView content, const std::vector<int>& wanted);

  struct Shared;

 private:
  struct XrefSlot {
    int generation = 0;
    QPDFXRefEntry entry;
  };
  const XrefSlot* xref_slot(int number) const;
  // A second reading, over `file` when given or else over the same bytes.
  std::optional<Document> reading_again(std::shared_ptr<std::FILE> file) const;
  // A reference whose target has an in-use entry but did not parse.
  bool dropped_by_reader(Object o) const;

  Document() = default;
  LoadOptions options_;
  std::shared_ptr<Bytes> bytes_;
  // The file a reading over a file reads, shared by the readings made from it.
  std::shared_ptr<std::FILE> file_;
  std::shared_ptr<QPDF> qpdf_;
  std::shared_ptr<Shared> shared_;
};

// ---- value helpers: none of them throws ----

// The value under `key`, with whether the dictionary held it as a reference.
struct Lookup {
  Object value;          // resolved value (null when missing)
  bool reference = false;
  std::optional<ObjectId> target;
};
std::optional<Lookup> dict_lookup(Object dict, const std::string& key);
// Resolved value or nothing when absent or null.
std::optional<Object> dict_get(Object dict, const std::string& key);

bool is_dict(Object o);    // a dictionary or a stream's dictionary
Object dict_of(Object o);  // the stream's dictionary for a stream
std::optional<std::string> as_name(Object o);  // without the slash
std::optional<std::int64_t> as_int(Object o);
// Integers and reals as 32-bit floats (reals are rounded to f32 before any comparison).
std::optional<float> as_f32(Object o);
std::optional<Bytes> as_string_bytes(Object o);
std::optional<std::vector<Object>> as_array(Object o);
std::optional<ObjectId> id_of(Object o);

// Stream content decoded by its filters under `cap` bytes; raw bytes when decoding fails.
std::optional<DecodedStream> decode_stream(Object stream, std::size_t cap);
// The same when the stream's raw bytes were already read whole: they are not read again.
std::optional<DecodedStream> decode_stream(Object stream, std::size_t cap, Bytes raw);
std::optional<Bytes> raw_stream(Object stream, std::size_t cap);
// Whether the stream's raw bytes are `bytes`, read without keeping a copy of them.
bool raw_stream_equals(Object stream, ByteView bytes);

// The page's /Resources with inheritance from the page tree.
std::optional<Object> page_resources(Object page);
// Font resource name -> font dictionary, from the page's (inherited) resources.
std::map<std::string, Object> page_fonts(Object page);

// A fresh empty document, for building synthetic objects.
std::shared_ptr<QPDF> empty_qpdf();

// Turns the current qpdf exception into a reader error (call inside a catch block).
ReaderError reader_error_from_current_exception();

}  // namespace pdf_kestrel
