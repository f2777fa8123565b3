#include "pdf_kestrel/reader/document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <stdexcept>

#ifdef PDFK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <qpdf/BufferInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QIntC.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace pdf_kestrel {

struct Document::Shared {
  std::set<int> skipped_object_streams;
  bool long_digit_runs = false;
  // qpdf hands out its cross-reference table by value; read once, after loading. A fact of the
  // bytes, never changed after: every reading of them shares it, as a table of a file of many
  // objects runs to megabytes.
  struct Xref {
    std::map<QPDFObjGen, QPDFXRefEntry> entries;
    std::unordered_map<int, XrefSlot> by_number;  // the lowest generation of each number
  };
  std::shared_ptr<const Xref> xref = std::make_shared<const Xref>();
  std::optional<PageTree> page_tree;  // walked on first use
  // Objects were replaced after loading: a reading of the bytes alone would not hold them.
  bool changed = false;
};

namespace {

struct CapReached : std::exception {};

// Collects written bytes and stops the pipeline once `cap` is reached.
class CappedSink : public Pipeline {
 public:
  explicit CappedSink(std::size_t cap) : Pipeline("pdf_kestrel capped sink", nullptr), cap_(cap) {}
  // Room for the stream's declared /Length up front: a large unfiltered stream (an embedded font
  // program) then lands in one allocation instead of a string of doubling copies and fresh pages.
  // A /Length past kReserveBound is not trusted that far; the bytes grow as they come.
  CappedSink(std::size_t cap, const Object& stream) : CappedSink(cap) {
    static constexpr std::int64_t kReserveBound = 64 << 20;
    try {
      Object length = Object(stream).getDict().getKey("/Length");
      if (!length.isInteger()) return;
      const std::int64_t n = length.getIntValue();
      if (n > 0 && n <= kReserveBound) bytes.reserve(std::min(cap, static_cast<std::size_t>(n)));
    } catch (...) {
    }
  }
  void write(unsigned char const* data, size_t len) override {
    const std::size_t room = cap_ - bytes.size();
    if (len > room) {
      bytes.insert(bytes.end(), data, data + room);
      truncated = true;
      throw CapReached{};
    }
    bytes.insert(bytes.end(), data, data + len);
  }
  void finish() override {}
  Bytes bytes;
  bool truncated = false;

 private:
  std::size_t cap_;
};

bool contains(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

bool contains_nocase(std::string s, std::string_view what) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.find(what) != std::string::npos;
}

ReaderError from_qpdf_exc(const QPDFExc& e) {
  const std::string msg = e.getMessageDetail().empty() ? e.what() : e.getMessageDetail();
  switch (e.getErrorCode()) {
    case qpdf_e_password: return {ReaderErrorKind::Password, msg};
    case qpdf_e_system: return {ReaderErrorKind::Io, msg};
    case qpdf_e_unsupported:
      if (contains_nocase(msg, "encrypt") || contains_nocase(msg, "security handler"))
        return {ReaderErrorKind::UnsupportedEncryption, msg};
      return {ReaderErrorKind::NotImplemented, msg};
    case qpdf_e_damaged_pdf:
    case qpdf_e_pages:
    case qpdf_e_object:
      if (contains(msg, "PDF header")) return {ReaderErrorKind::BadHeader, msg};
      if (contains_nocase(msg, "xref") || contains_nocase(msg, "offset") || contains_nocase(msg, "object stream") ||
          contains_nocase(msg, "expected ") || contains_nocase(msg, "trailer") || contains_nocase(msg, "startxref")) {
        return {ReaderErrorKind::Structure, msg};
      }
      return {ReaderErrorKind::Parse, msg};
    default: return {ReaderErrorKind::Parse, msg};
  }
}

// The reader's input over an open file, read a block at a time with positioned reads. It reads
// as the reader's input over the same bytes in memory does, byte for byte and error for error;
// a seek or a position asked costs no call to the system (as it does through stdio), and the
// file is never held whole.
class BlockFileSource : public InputSource {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  // Positioned reads leave the file's own position alone: readings on several threads share it.
  BlockFileSource(std::string name, std::shared_ptr<std::FILE> file, qpdf_offset_t size)
      : name_(std::move(name)), file_(std::move(file)), size_(size), block_(kBlock) {}
  BlockFileSource(const BlockFileSource&) = delete;
  BlockFileSource& operator=(const BlockFileSource&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override {
    if (at_ < 0) throw std::logic_error("INTERNAL ERROR: BufferInputSource offset < 0");
    if (at_ >= size_) {
      last_offset = size_;
      at_ = size_;
      return size_;
    }
    qpdf_offset_t p = at_;
    while (p < size_ && !is_eol(byte_at(p))) ++p;
    if (p >= size_) {
      at_ = size_;
      return size_;
    }
    const qpdf_offset_t result = p;
    at_ = result + 1;
    while (at_ < size_ && is_eol(byte_at(at_))) ++at_;
    return result;
  }
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return at_; }
  void seek(qpdf_offset_t offset, int whence) override {
    switch (whence) {
      case SEEK_SET: at_ = offset; break;
      case SEEK_END: QIntC::range_check(size_, offset); at_ = size_ + offset; break;
      case SEEK_CUR: QIntC::range_check(at_, offset); at_ += offset; break;
      default: throw std::logic_error("INTERNAL ERROR: invalid argument to BufferInputSource::seek");
    }
    if (at_ < 0) throw std::runtime_error(name_ + ": seek before beginning of buffer");
  }
  void rewind() override { at_ = 0; }
  size_t read(char* buffer, size_t length) override {
    if (at_ < 0) throw std::logic_error("INTERNAL ERROR: BufferInputSource offset < 0");
    if (at_ >= size_) {
      last_offset = size_;
      return 0;
    }
    last_offset = at_;
    const std::size_t len = std::min(static_cast<std::size_t>(size_ - at_), length);
    std::size_t done = 0;
    while (done < len) {
      const qpdf_offset_t from = at_ + static_cast<qpdf_offset_t>(done);
      if (from < block_at_ || from >= block_at_ + static_cast<qpdf_offset_t>(block_size_)) {
        // A long read goes to the caller's buffer straight, past the block.
        if (len - done >= kBlock) {
          read_at(buffer + done, len - done, from);
          done = len;
          break;
        }
        fill(from);
      }
      const std::size_t in_block = static_cast<std::size_t>(from - block_at_);
      const std::size_t n = std::min(len - done, block_size_ - in_block);
      std::memcpy(buffer + done, block_.data() + in_block, n);
      done += n;
    }
    at_ += static_cast<qpdf_offset_t>(len);
    return len;
  }
  void unreadCh(char) override {
    if (at_ > 0) --at_;
  }

 private:
  static bool is_eol(char c) { return c == '\r' || c == '\n'; }
  char byte_at(qpdf_offset_t p) {
    if (p < block_at_ || p >= block_at_ + static_cast<qpdf_offset_t>(block_size_)) fill(p);
    return block_[static_cast<std::size_t>(p - block_at_)];
  }
  void fill(qpdf_offset_t from) {
    block_size_ = std::min(kBlock, static_cast<std::size_t>(size_ - from));
    read_at(block_.data(), block_size_, from);
    block_at_ = from;
  }
  void read_at(char* to, std::size_t length, qpdf_offset_t from) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = pread(fileno(file_.get()), to + done, length - done, static_cast<off_t>(from) + done);
      if (got < 0 && errno == EINTR) continue;
      // The file was shorter than when it was read whole: it no longer holds the document.
      if (got <= 0) throw std::runtime_error(name_ + ": the file changed while it was read");
      done += static_cast<std::size_t>(got);
    }
  }

  std::string name_;
  std::shared_ptr<std::FILE> file_;
  qpdf_offset_t size_;
  qpdf_offset_t at_ = 0;
  std::vector<char> block_;
  qpdf_offset_t block_at_ = 0;
  std::size_t block_size_ = 0;
};

}  // namespace

ReaderError reader_error_from_current_exception() {
  try {
    throw;
  } catch (const QPDFExc& e) {
    return from_qpdf_exc(e);
  } catch (const std::bad_alloc&) {
    return {ReaderErrorKind::Parse, "out of memory while reading the document"};
  } catch (const std::exception& e) {
    std::string msg = e.what();
    if (contains_nocase(msg, "encrypt") && contains_nocase(msg, "password"))
      return {ReaderErrorKind::Password, msg};
    return {ReaderErrorKind::Parse, msg};
  } catch (...) {
    return {ReaderErrorKind::Parse, "unknown reader failure"};
  }
}

std::shared_ptr<QPDF> empty_qpdf() {
  auto q = std::make_shared<QPDF>();
  q->emptyPDF();
  q->setSuppressWarnings(true);
  return q;
}

std::expected<Document, ReaderError> Document::load(Bytes bytes, const LoadOptions& options) {
  return load(std::make_shared<Bytes>(std::move(bytes)), options);
}

std::expected<Document, ReaderError> Document::load(std::shared_ptr<Bytes> bytes, const LoadOptions& options) {
  Document doc;
  doc.options_ = options;
  doc.bytes_ = std::move(bytes);
  doc.shared_ = std::make_shared<Shared>();
  try {
    auto q = std::make_shared<QPDF>();
    q->setSuppressWarnings(true);
    q->setAttemptRecovery(options.attempt_recovery);
    q->processMemoryFile("input.pdf", reinterpret_cast<const char*>(doc.bytes_->data()), doc.bytes_->size(),
                         options.password ? options.password->c_str() : nullptr);
    doc.qpdf_ = std::move(q);
    auto xref = std::make_shared<Shared::Xref>();
    xref->entries = doc.qpdf_->getXRefTable();
    for (const auto& [og, entry] : xref->entries)
      xref->by_number.try_emplace(og.getObj(), XrefSlot{og.getGen(), entry});
    doc.shared_->xref = std::move(xref);
    // Object streams that decompress beyond the bound are skipped.
    std::set<int> containers;
    for (const auto& [og, entry] : doc.shared_->xref->entries) {
      if (entry.getType() == 2) containers.insert(entry.getObjStreamNumber());
    }
    // Measuring is itself bounded: past this many decoded bytes the remaining
    // containers are left to qpdf, which decodes them only when asked.
    constexpr std::size_t kMeasureBudget = 268'435'456;
    std::size_t measured = 0;
    for (int number : containers) {
      if (measured >= kMeasureBudget) break;
      Object stream = doc.qpdf_->getObject(number, 0);
      if (!stream.isStream()) continue;
      auto decoded = decode_stream(stream, kObjectStreamBound);
      if (decoded) measured += decoded->bytes.size();
      if (decoded && decoded->truncated) doc.shared_->skipped_object_streams.insert(number);
      if (decoded && !decoded->truncated && !doc.shared_->long_digit_runs) {
        std::size_t run = 0;
        for (std::uint8_t c : decoded->bytes) {
          run = is_digit(c) ? run + 1 : 0;
          if (run >= 19) {
            doc.shared_->long_digit_runs = true;
            break;
          }
        }
      }
    }
  } catch (...) {
    return std::unexpected(reader_error_from_current_exception());
  }
  return doc;
}

bool Document::reopenable() const {
  return qpdf_ && (bytes_ || file_) && !options_.attempt_recovery && !shared_->changed;
}

std::optional<Document> Document::reopened() const { return reading_again(file_); }

std::optional<Document> Document::reopened_over(std::FILE* file) const {
  if (file == nullptr) return std::nullopt;
  std::shared_ptr<std::FILE> shared(file, [](std::FILE* f) { std::fclose(f); });
  if (!reopenable()) return std::nullopt;
  return reading_again(std::move(shared));
}

std::optional<Document> Document::reading_again(std::shared_ptr<std::FILE> file) const {
  if (!reopenable()) return std::nullopt;
  Document doc;
  doc.options_ = options_;
  if (file == nullptr) doc.bytes_ = bytes_;
  doc.shared_ = std::make_shared<Shared>();
  // What loading measured is a fact of the bytes: taken over, not measured again.
  doc.shared_->skipped_object_streams = shared_->skipped_object_streams;
  doc.shared_->long_digit_runs = shared_->long_digit_runs;
  doc.shared_->xref = shared_->xref;
  const char* password = options_.password ? options_.password->c_str() : nullptr;
  try {
    auto q = std::make_shared<QPDF>();
    q->setSuppressWarnings(true);
    q->setAttemptRecovery(false);
    // The same name either way: the reader's messages read alike over the file and the bytes.
    if (file != nullptr) {
      struct stat info {};
      if (fstat(fileno(file.get()), &info) != 0) return std::nullopt;
      doc.file_ = file;
      auto source = std::make_shared<BlockFileSource>("input.pdf", std::move(file),
                                                      static_cast<qpdf_offset_t>(info.st_size));
      q->processInputSource(std::move(source), password);
    } else {
      q->processMemoryFile("input.pdf", reinterpret_cast<const char*>(doc.bytes_->data()), doc.bytes_->size(),
                           password);
    }
    doc.qpdf_ = std::move(q);
  } catch (...) {
    return std::nullopt;
  }
  return doc;
}

Object Document::trailer() const {
  try {
    return qpdf_->getTrailer();
  } catch (...) {
    return Object::newNull();
  }
}

bool Document::is_encrypted() const {
  try {
    return qpdf_->isEncrypted();
  } catch (...) {
    return false;
  }
}

namespace {

// Depth-first over /Kids with an explicit stack; every indirect node is entered once.
// `damaged` tells a node the reader dropped from one that is null in the file.
template <typename Damaged>
PageTree walk_page_tree(QPDF& q, const Damaged& damaged) {
  PageTree out;
  std::set<QPDFObjGen> seen;
  struct Level {
    Object kids;
    int next = 0;
    int size = 0;
  };
  std::vector<Level> stack;
  // `kids` and `index` say where the node sits, so that a page written inline can be made indirect.
  auto take = [&](Object node, Object* kids, int index) {
    try {
      if (node.isIndirect() && !seen.insert(node.getObjGen()).second) {
        ++out.repeated_nodes;
        return;
      }
      if (!node.isDictionary()) {
        if (damaged(node)) ++out.unreadable_nodes;
        return;
      }
      Object children = node.getKey("/Kids");
      if (children.isArray()) {
        stack.push_back(Level{children, 0, children.getArrayNItems()});
        return;
      }
      if (!node.isIndirect()) {
        // Pages are named by object id downstream.
        node = q.makeIndirectObject(node);
        if (kids) kids->setArrayItem(index, node);
      }
      out.pages.push_back(node);
    } catch (...) {
      ++out.unreadable_nodes;
    }
  };
  try {
    take(q.getRoot().getKey("/Pages"), nullptr, 0);
  } catch (...) {
    ++out.unreadable_nodes;
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.size) {
      stack.pop_back();
      continue;
    }
    const int index = level.next++;
    Object kids = level.kids;  // `take` may grow the stack
    Object kid;
    try {
      kid = kids.getArrayItem(index);
    } catch (...) {
      ++out.unreadable_nodes;
      continue;
    }
    take(kid, &kids, index);
  }
  return out;
}

}  // namespace

const PageTree& Document::page_tree() const {
  if (!shared_->page_tree)
    shared_->page_tree = walk_page_tree(*qpdf_, [this](Object node) { return dropped_by_reader(node); });
  return *shared_->page_tree;
}

std::vector<Object> Document::pages() const { return page_tree().pages; }

std::map<std::uint32_t, ObjectId> Document::page_map() const {
  std::map<std::uint32_t, ObjectId> out;
  std::uint32_t n = 0;
  for (const Object& page : page_tree().pages) {
    ++n;
    out.emplace_hint(out.end(), n, ObjectId{page.getObjectID(), page.getGeneration()});
  }
  return out;
}

std::size_t Document::unreadable_pages() const {
  std::size_t unreadable = 0;
  for (Object page : page_tree().pages) {
    try {
      Object contents = page.getKey("/Contents");
      bool damaged = false;
      if (contents.isArray()) {
        for (Object stream : contents.getArrayAsVector()) damaged = damaged || dropped_by_reader(stream);
      } else {
        damaged = dropped_by_reader(contents);
      }
      if (damaged) ++unreadable;
    } catch (...) {
      ++unreadable;
    }
  }
  return unreadable;
}

bool Document::dropped_by_reader(Object o) const {
  try {
    if (!o.isIndirect() || !o.isNull()) return false;
  } catch (...) {
    return true;
  }
  // qpdf resolves an object it fails to parse (a stream whose /Length is wrong, say) as null.
  const XrefSlot* slot = xref_slot(o.getObjectID());
  if (!slot || slot->generation != o.getGeneration()) return false;
  if (slot->entry.getType() == 1) return true;
  return slot->entry.getType() == 2 && !shared_->skipped_object_streams.contains(slot->entry.getObjStreamNumber());
}

const Document::XrefSlot* Document::xref_slot(int number) const {
  auto it = shared_->xref->by_number.find(number);
  return it == shared_->xref->by_number.end() ? nullptr : &it->second;
}

bool Document::holds(int number) const {
  try {
    const XrefSlot* slot = xref_slot(number);
    if (!slot) return false;
    if (slot->entry.getType() == 2 && shared_->skipped_object_streams.contains(slot->entry.getObjStreamNumber()))
      return false;
    return !qpdf_->getObject(number, slot->generation).isNull();
  } catch (...) {
    return false;
  }
}

std::optional<Object> Document::object(ObjectId id) const {
  try {
    // Objects inserted after loading (pages written inline among them) have no cross-reference entry.
    if (xref_slot(id.number) ? !holds(id.number) : false) return std::nullopt;
    Object o = qpdf_->getObject(id.number, id.generation);
    if (o.isNull()) return std::nullopt;
    return o;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Object> Document::object(int number) const {
  const XrefSlot* slot = xref_slot(number);
  return object(ObjectId{number, slot ? slot->generation : 0});
}

std::size_t Document::xref_slot_count() const {
  std::size_t slots = 0;
  try {
    for (const auto& [og, entry] : shared_->xref->entries) slots = std::max<std::size_t>(slots, og.getObj() + 1u);
    if (auto size = as_int(dict_get(trailer(), "/Size").value_or(Object::newNull())); size && *size > 0) {
      slots = std::max<std::size_t>(slots, static_cast<std::size_t>(std::min<std::int64_t>(*size, 1 << 30)));
    }
  } catch (...) {
  }
  return slots;
}

std::size_t Document::loaded_object_count() const {
  std::size_t loaded = 0;
  try {
    for (const auto& [og, entry] : shared_->xref->entries) {
      if (entry.getType() == 1) ++loaded;
      if (entry.getType() == 2 && !shared_->skipped_object_streams.contains(entry.getObjStreamNumber())) ++loaded;
    }
  } catch (...) {
  }
  return loaded;
}

std::size_t Document::held_object_count() const {
  std::size_t held = 0;
  try {
    for (const auto& [og, entry] : shared_->xref->entries) {
      if (holds(og.getObj())) ++held;
    }
  } catch (...) {
  }
  return held;
}

bool Document::object_streams_have_long_digit_runs() const { return shared_->long_digit_runs; }

std::map<int, std::uint64_t> Document::direct_object_offsets() const {
  std::map<int, std::uint64_t> out;
  try {
    for (const auto& [og, entry] : shared_->xref->entries) {
      if (entry.getType() == 1 && entry.getOffset() >= 0) out[og.getObj()] = static_cast<std::uint64_t>(entry.getOffset());
    }
  } catch (...) {
  }
  return out;
}

std::map<int, int> Document::compressed_object_containers() const {
  std::map<int, int> out;
  try {
    for (const auto& [og, entry] : shared_->xref->entries) {
      if (entry.getType() == 2) out[og.getObj()] = entry.getObjStreamNumber();
    }
  } catch (...) {
  }
  return out;
}

std::size_t Document::insert_from_object_stream(Object dictionary, ByteView content,
                                                const std::vector<int>& wanted) {
  try {
    auto first = as_int(dict_get(dictionary, "/First").value_or(Object::newNull()));
    auto count = as_int(dict_get(dictionary, "/N").value_or(Object::newNull()));
    if (!first || !count || *first < 0 || static_cast<std::uint64_t>(*first) > content.size() || *count < 0) return 0;
    // Header: pairs of object number and offset relative to /First.
    std::string header(as_text(content.subspan(0, static_cast<std::size_t>(*first))));
    std::vector<std::pair<int, std::size_t>> entries;
    {
      std::size_t i = 0;
      auto next_number = [&]() -> std::optional<std::uint64_t> {
        while (i < header.size() && is_file_space(static_cast<std::uint8_t>(header[i]))) ++i;
        std::size_t s = i;
        while (i < header.size() && is_digit(static_cast<std::uint8_t>(header[i])) && i - s < 12) ++i;
        if (i == s) return std::nullopt;
        return std::stoull(header.substr(s, i - s));
      };
      for (std::int64_t k = 0; k < *count && k < 1'000'000; ++k) {
        auto num = next_number();
        auto off = next_number();
        if (!num || !off || *num > 0x7FFFFFFF) break;
        entries.emplace_back(static_cast<int>(*num), static_cast<std::size_t>(*off));
      }
    }
    std::size_t inserted = 0;
    auto source = std::make_shared<BufferInputSource>(
        "object stream", std::string(as_text(content.subspan(static_cast<std::size_t>(*first)))));
    for (const auto& [number, offset] : entries) {
      if (std::find(wanted.begin(), wanted.end(), number) == wanted.end()) continue;
      if (offset >= content.size() - static_cast<std::size_t>(*first)) continue;
      source->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
      QPDFTokenizer tokenizer;
      bool empty = false;
      Object parsed = Object::parse(source, "object stream member", tokenizer, empty, nullptr, qpdf_.get());
      if (empty || parsed.isNull()) continue;
      qpdf_->replaceObject(QPDFObjGen(number, 0), parsed);
      shared_->changed = true;
      ++inserted;
    }
    return inserted;
  } catch (...) {
    return 0;
  }
}

std::optional<Lookup> dict_lookup(Object dict_in, const std::string& key) {
  try {
    Object dict = dict_of(dict_in);
    if (!dict.isDictionary()) return std::nullopt;
    // hasKey() hides keys whose reference resolves to null; getKey() still gives the reference.
    Object v = dict.getKey(key);
    if (!v.isIndirect() && v.isNull()) return std::nullopt;
    Lookup out;
    out.reference = v.isIndirect();
    if (out.reference) out.target = ObjectId{v.getObjectID(), v.getGeneration()};
    out.value = v;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Object> dict_get(Object dict, const std::string& key) {
  auto l = dict_lookup(dict, key);
  if (!l) return std::nullopt;
  try {
    if (l->value.isNull()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return l->value;
}

bool is_dict(Object o) {
  try {
    return o.isDictionary() || o.isStream();
  } catch (...) {
    return false;
  }
}

Object dict_of(Object o) {
  try {
    if (o.isStream()) return o.getDict();
  } catch (...) {
  }
  return o;
}

std::optional<std::string> as_name(Object o) {
  try {
    if (!o.isName()) return std::nullopt;
    std::string n = o.getName();
    if (!n.empty() && n[0] == '/') n.erase(0, 1);
    return n;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> as_int(Object o) {
  try {
    if (o.isInteger()) return o.getIntValue();
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<float> as_f32(Object o) {
  try {
    if (o.isInteger()) return static_cast<float>(o.getIntValue());
    if (o.isReal()) return static_cast<float>(o.getNumericValue());
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<Bytes> as_string_bytes(Object o) {
  try {
    if (!o.isString()) return std::nullopt;
    return to_bytes(o.getStringValue());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::vector<Object>> as_array(Object o) {
  try {
    if (!o.isArray()) return std::nullopt;
    return o.getArrayAsVector();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ObjectId> id_of(Object o) {
  try {
    if (!o.isIndirect()) return std::nullopt;
    return ObjectId{o.getObjectID(), o.getGeneration()};
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Bytes> raw_stream(Object stream, std::size_t cap) {
  try {
    if (!stream.isStream()) return std::nullopt;
    CappedSink sink(cap, stream);
    try {
      stream.pipeStreamData(&sink, 0, qpdf_dl_none, true, false);
    } catch (const CapReached&) {
    }
    return std::move(sink.bytes);
  } catch (...) {
    return std::nullopt;
  }
}

#ifdef PDFK_HAVE_LIBDEFLATE
namespace {

// A stream of one /FlateDecode filter without parameters, in a document without encryption; the
// size its dictionary gives the decoded program (/Length1), when it gives one.
bool plain_flate_stream(Object stream, std::size_t& size_hint) {
  try {
    const QPDF* owner = stream.getOwningQPDF();
    if (!owner || owner->isEncrypted()) return false;
    Object dict = stream.getDict();
    Object filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
    if (!filter.isName() || filter.getName() != "/FlateDecode") return false;
    if (!dict.getKey("/DecodeParms").isNull()) return false;
    Object length1 = dict.getKey("/Length1");
    if (length1.isInteger() && length1.getIntValue() > 0) size_hint = static_cast<std::size_t>(length1.getIntValue());
    return true;
  } catch (...) {
    return false;
  }
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The whole zlib stream inflated in one call, when that gives exactly what qpdf's filter gives:
// a stream that inflates without error to at most `cap` bytes, with a valid checksum. The window
// its header declares (many writers declare 4 KiB) changes nothing here: qpdf's zlib opens every
// stream with the full 32 KiB window and, like libdeflate, checks a match's distance against the
// bytes written so far, never against the declared window; both refuse a window past 32 KiB.
// Anything else (damaged data, more than `cap` bytes, another method) is left to qpdf, whose
// partial output, warnings and truncation at the cap are the reading's own.
std::optional<Bytes> inflate_whole(ByteView raw, std::size_t cap, std::size_t size_hint) {
  if (raw.size() < 2 || (raw[0] & 0x0F) != 8 || (raw[0] >> 4) > 7) return std::nullopt;
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  // Deflate expands a byte to at most 1032 bytes: no hint is trusted past that, and no buffer grows
  // past it. A guess is room reserved, not memory used: pages never written are never touched.
  constexpr std::size_t kLeast = 64 << 10, kMaxRatio = 1032;
  std::size_t most = cap;
  if (raw.size() <= (std::numeric_limits<std::size_t>::max() - kLeast) / kMaxRatio)
    most = std::min(cap, raw.size() * kMaxRatio + kLeast);
  std::size_t room = std::min(most, size_hint != 0 ? size_hint : std::max(kLeast, raw.size() > most / 16 ? most : raw.size() * 16));
  // A size its dictionary gives is nearly always the program's exact size: the bytes are then
  // inflated where they are returned, not into a buffer of their own and copied (for a large
  // program the copy's fresh pages cost more than the copying). The bytes are zero-filled first,
  // so a size no program of these raw bytes would reach takes the path below, which touches only
  // the pages it writes.
  constexpr std::size_t kPlausibleRatio = 16;
  if (size_hint != 0 && room == size_hint && size_hint <= kLeast + raw.size() * kPlausibleRatio) {
    Bytes out;
    try {
      out.resize(room);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    std::size_t written = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(decompressor.get(), raw.data(), raw.size(), out.data(), room, &written);
    if (result == LIBDEFLATE_SUCCESS) {
      out.resize(written);
      if (written < room / 2) out.shrink_to_fit();
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) return std::nullopt;
    room = room > most / 4 ? most : std::max(kLeast, room * 4);
  }
  for (;;) {
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[std::max<std::size_t>(room, 1)]);
    if (!out) return std::nullopt;
    std::size_t written = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(decompressor.get(), raw.data(), raw.size(), out.get(), room, &written);
    if (result == LIBDEFLATE_SUCCESS) return Bytes(out.get(), out.get() + written);
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) return std::nullopt;
    room = room > most / 4 ? most : std::max(kLeast, room * 4);
  }
}

}  // namespace
#endif

namespace {

// `raw`, when given, is the stream's raw bytes read whole.
std::optional<DecodedStream> decode_stream_over(Object stream, std::size_t cap, std::optional<Bytes> raw) {
  try {
    if (!stream.isStream()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
#ifdef PDFK_HAVE_LIBDEFLATE
  // Most streams are one plain Flate filter: inflated in one call, several times faster than
  // through qpdf's pipeline.
  if (std::size_t hint = 0; cap > 0 && plain_flate_stream(stream, hint)) {
    if (!raw) raw = raw_stream(stream, std::numeric_limits<std::size_t>::max());
    if (raw)
      if (auto whole = inflate_whole(*raw, cap, hint)) return DecodedStream{std::move(*whole), true, false};
  }
#else
  (void)raw;
#endif
  CappedSink sink(cap, stream);
  bool ok = false;
  try {
    ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
  } catch (const CapReached&) {
    return DecodedStream{std::move(sink.bytes), true, true};
  } catch (...) {
    ok = false;
  }
  // qpdf may swallow the cap's exception inside its filters and report a plain failure.
  if (sink.truncated) return DecodedStream{std::move(sink.bytes), true, true};
  if (ok) return DecodedStream{std::move(sink.bytes), true, false};
  auto undecoded = raw_stream(stream, cap);
  if (!undecoded) return std::nullopt;
  const bool truncated = undecoded->size() >= cap;
  return DecodedStream{std::move(*undecoded), false, truncated};
}

// Compares the raw bytes of a stream as they are read, stopping at the first difference.
class ComparingSink : public Pipeline {
 public:
  explicit ComparingSink(ByteView expected) : Pipeline("pdf_kestrel comparing sink", nullptr), expected_(expected) {}
  void write(unsigned char const* data, size_t len) override {
    if (!same_ || len > expected_.size() - at_ || !std::equal(data, data + len, expected_.data() + at_)) {
      same_ = false;
      throw Differs{};
    }
    at_ += len;
  }
  void finish() override {}
  bool same() const { return same_ && at_ == expected_.size(); }
  struct Differs {};

 private:
  ByteView expected_;
  std::size_t at_ = 0;
  bool same_ = true;
};

}  // namespace

std::optional<DecodedStream> decode_stream(Object stream, std::size_t cap) {
  return decode_stream_over(std::move(stream), cap, std::nullopt);
}

std::optional<DecodedStream> decode_stream(Object stream, std::size_t cap, Bytes raw) {
  return decode_stream_over(std::move(stream), cap, std::move(raw));
}

bool raw_stream_equals(Object stream, ByteView bytes) {
  try {
    if (!stream.isStream()) return false;
    ComparingSink sink(bytes);
    try {
      stream.pipeStreamData(&sink, 0, qpdf_dl_none, true, false);
    } catch (const ComparingSink::Differs&) {
      return false;
    }
    return sink.same();
  } catch (...) {
    return false;
  }
}

std::optional<Object> page_resources(Object page) {
  try {
    // Walks /Parent links; qpdf guards against loops.
    QPDFPageObjectHelper helper(page);
    Object r = helper.getAttribute("/Resources", false);
    if (r.isDictionary()) return r;
  } catch (...) {
  }
  return std::nullopt;
}

std::map<std::string, Object> page_fonts(Object page) {
  std::map<std::string, Object> out;
  auto resources = page_resources(page);
  if (!resources) return out;
  auto fonts = dict_get(*resources, "/Font");
  if (!fonts) return out;
  try {
    if (!fonts->isDictionary()) return out;
    for (auto [key, value] : fonts->getDictAsMap()) {
      if (value.isDictionary()) out[key.substr(1)] = value;
    }
  } catch (...) {
  }
  return out;
}

}  // namespace pdf_kestrel
