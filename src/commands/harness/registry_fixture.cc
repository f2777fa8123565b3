/*
 * Builds package tarballs in memory and serves them, with the version documents that name them,
 * from a local TLS stub. publish ties the parts together: it takes the tarball's integrity, writes
 * a document that points back at the stub, and routes both. settings then directs an install to
 * that stub and its certificate file. The routes are shared between the stub's handler and the
 * test, so both sides take mutex_.
 */
#include "commands/harness/registry_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::harness::fixtures {

namespace {

// libarchive's write callback: the return value is the number of bytes taken, and the string
// always takes the whole block.
la_ssize_t append_to(archive*, void* out, const void* data, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string make_tgz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last block of one byte turns off padding, so the output ends where the gzip stream ends.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append_to, nullptr) != ARCHIVE_OK) std::abort();
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    using Type = TarEntry::Type;
    switch (e.type) {
      case Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size, so it must be set before the header is written; the
        // data that follows is bounded by it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case Type::hardlink:
        // A hard link is a regular entry with a link target; no data is written for it, and its
        // content field is ignored.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case Type::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) std::abort();
    if (e.type == Type::file && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes what the gzip filter still holds through append_to, so out is complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string sha512_integrity(std::string_view bytes) {
  unsigned char digest[64];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha512(), nullptr);
  // For the 64 digest bytes this is 4 * 22 + 1 = 89: EVP_EncodeBlock writes 88 characters and a
  // terminating zero, and returns 88, so the resize drops the zero.
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, n)));
  return "sha512-" + b64;
}

std::string fake_agent_bytes() { return test::read_text_file(test::fake_agent_script()); }

std::string claude_package() {
  // The program is packed without an execute bit, so the archive's mode alone does not make it
  // runnable.
  return make_tgz({{"package/package.json", "{}"}, {"package/claude", fake_agent_bytes(), TarEntry::Type::file, 0644}});
}

std::string codex_package() {
  // Holds the agent at two places for x86_64, with different modes, and other bytes for aarch64,
  // so that a build taken from the wrong platform folder can be told apart.
  return make_tgz({{"package/package.json", "{}"},
                   {"package/bin/codex.js", "// launcher"},
                   {"package/vendor/x86_64-unknown-linux-musl/", "", TarEntry::Type::folder, 0755},
                   {"package/vendor/x86_64-unknown-linux-musl/codex/codex", fake_agent_bytes(), TarEntry::Type::file,
                    0755},
                   {"package/vendor/x86_64-unknown-linux-musl/bin/codex", fake_agent_bytes()},
                   {"package/vendor/x86_64-unknown-linux-musl/path/rg", "rg", TarEntry::Type::file, 0755},
                   {"package/vendor/aarch64-unknown-linux-musl/bin/codex", "other platform"}});
}

// The handler uses mutex_ and routes_ through this. Both are declared before stub_, so they exist
// before the stub can call it and outlive the stub on destruction. The answer is copied while the
// lock is held.
StandInRegistry::StandInRegistry(const std::filesystem::path& dir)
    : ca_file_(dir / "registry-ca.pem"),
      stub_(
          [this](const test::StubRequest& r) {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(r.target);
            if (it == routes_.end()) return test::StubAnswer{404, {}, {"{\"error\":\"not found\"}"}};
            return it->second;
          },
          test::StubTls{dir / "registry-ca.pem"}) {}

void StandInRegistry::route(std::string path, test::StubAnswer answer) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer for the same path, so a test can publish first and then swap in a
  // different tarball answer.
  routes_[std::move(path)] = std::move(answer);
}

std::string StandInRegistry::tarball_path(HarnessKind kind) const {
  return "/tarballs/" + std::string(kit::kind_word(kind)) + ".tgz";
}

void StandInRegistry::publish(HarnessKind kind, const std::string& tarball, std::optional<std::string> integrity) {
  // A given integrity goes into the document unchecked, which lets a test publish a value that
  // does not match the tarball.
  Json doc = {{"name", "x"},
              {"dist", {{"tarball", stub_.base() + tarball_path(kind)},
                        {"integrity", integrity.value_or(sha512_integrity(tarball))}}}};
  route(std::string(kind == HarnessKind::claude ? kClaudeDocPath : kCodexDocPath), test::StubAnswer{200, {}, {doc.dump()}});
  route(tarball_path(kind), test::StubAnswer{200, {}, {tarball}});
}

HarnessInstallSettings StandInRegistry::settings() const {
  HarnessInstallSettings s;
  s.registry = stub_.base();
  s.extra_ca_file = ca_file_;
  return s;
}

std::size_t StandInRegistry::requests_to(std::string_view path) const {
  std::size_t n = 0;
  // Compares the target exactly as requested, so a path with "%2F" must be given in its encoded
  // form.
  for (const auto& r : stub_.requests()) n += r.target == path;
  return n;
}

}  // namespace zentrova::commands::harness::fixtures
