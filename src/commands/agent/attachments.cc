/*
 * Stores the raw bytes of an attachment in a workspace's folder and answers the path. The
 * workspace key, the body's kind and the headers are checked before anything touches the disk, so
 * a refused request leaves no folder behind. The file name joins a tag of the content with a
 * filtered form of the picked name.
 */
#include "commands/agent/attachments.h"

#include <openssl/sha.h>

#include <algorithm>

#include "commands/coding_agents/command_line.h"
#include "commands/agent/session_start.h"
#include "commands/harness/harness_state.h"
#include "store/text.h"

namespace zentrova::commands::agent {

namespace {

constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxExtension = 16;

// A header value of visible ASCII and tabs; anything else counts as absent.
std::optional<std::string> header_text(const std::map<std::string, std::string>& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return it->second;
}

// The first four digest bytes, high half first, give eight hex digits: the byte 0xe3 becomes "e3".
std::string content_tag(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    tag.push_back(kHex[digest[i] >> 4]);
    tag.push_back(kHex[digest[i] & 15]);
  }
  return tag;
}

}  // namespace

std::string attachment_file_name(const std::optional<std::string>& picked) {
  std::string name;
  for (char c : picked.value_or("file"))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-')
      name.push_back(c);
  if (name.empty()) return "file";
  if (name.size() <= kMaxName) return name;
  auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    auto ext = name.size() - dot - 1;
    // The stem is cut so that the whole comes to 64: 96 letters and ".pdf" have a 3-byte
    // extension, so 64 - 3 - 1 = 60 letters stay and ".pdf" follows. With a trailing dot or an
    // extension over 16 bytes the name is simply cut at 64.
    if (ext >= 1 && ext <= kMaxExtension) return name.substr(0, kMaxName - ext - 1) + name.substr(dot);
  }
  return name.substr(0, kMaxName);
}

std::expected<std::string, std::string> write_agent_attachment(const AgentState& state, const shell::Payload& body,
                                                               const std::map<std::string, std::string>& headers) {
  auto key = header_text(headers, "workspace");
  if (!key) return std::unexpected("missing workspace header");
  // Must come before the key is joined to the root, since a key such as "../x" would lead out of
  // it.
  if (!is_valid_workspace_key(*key)) return std::unexpected("invalid workspace key: " + *key);
  auto picked = header_text(headers, "file-name");
  const auto* bytes = std::get_if<shell::Bytes>(&body);
  if (!bytes) return std::unexpected("attachment bytes must arrive as a raw body");

  // Private like the session folder it may be the first to make.
  auto session_dir = state.root / *key;
  auto dir = session_dir / "attachments";
  // Parent first, and each level by its own call, so that both are made private and not just the
  // last.
  for (const auto& d : {session_dir, dir})
    if (auto r = harness::create_private_dir(d); !r)
      return std::unexpected("could not create attachments directory: " + r.error());
  // Equal bytes under an equal name give the same path, while other bytes get another tag. The
  // prefix also turns a picked ".." into an ordinary file name.
  auto path = dir / (content_tag(bytes->data) + "-" + attachment_file_name(picked));
  if (auto r = coding_agents::write_session_file(path, bytes->data); !r) return std::unexpected(r.error());
  return store::lossy_utf8(path.native());
}

}  // namespace zentrova::commands::agent
