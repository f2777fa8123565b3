#include "fake_agent.h"

namespace zentrova::test {

std::filesystem::path fake_agent_script() { return ZENTROVA_FAKE_AGENT_SCRIPT; }

std::filesystem::path install_fake_agent(const std::filesystem::path& dest) {
  namespace fs = std::filesystem;
  fs::create_directories(dest.parent_path());
  fs::copy_file(fake_agent_script(), dest, fs::copy_options::overwrite_existing);
  fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  return dest;
}

std::string fake_agent_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that high bytes index kDigits correctly: 0x8d gives '8', then 'd'.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace zentrova::test
