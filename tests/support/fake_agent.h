#pragma once
// The stand-in for the outside coding-agent programs (fake_coding_agent.py
// beside this file), placed where a test needs it.
#include <filesystem>

namespace zentrova::test {

// The script in the source tree.
std::filesystem::path fake_agent_script();

// Copies the stand-in to `dest` as an executable file, creating its folders;
// returns `dest`. Its kind follows the file name ("codex…" or else claude).
std::filesystem::path install_fake_agent(const std::filesystem::path& dest);

}  // namespace zentrova::test
