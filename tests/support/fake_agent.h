#pragma once
// The stand-in for the outside coding-agent programs (fake_coding_agent.py
// beside this file), placed where a test needs it.
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrova::test {

// The script in the source tree.
std::filesystem::path fake_agent_script();

// Copies the stand-in to `dest` as an executable file, creating its folders;
// returns `dest`. Its kind follows the file name ("codex…" or else claude).
std::filesystem::path install_fake_agent(const std::filesystem::path& dest);

// Bytes as the stand-in's *_HEX variables take them: two lower-case hex
// digits per byte, so any byte (a NUL, a stray CR) reaches the program's output.
std::string fake_agent_hex(std::string_view bytes);

}  // namespace zentrova::test
