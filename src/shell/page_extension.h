#pragma once
// What the bridge and the web-process extension of the main window's page
// agree on. The extension (page_extension.cc, a module the web process loads)
// gives the application's own top frame one function, with which the bridge
// script collects a large answer from shared memory: the page sends the
// bridge's key and the answer's id as a user message, and the reply carries
// the memory file. The module includes nothing but this header and WebKit's.
#include <filesystem>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zentrova::shell {

// The module's file, in the folder the program gives the web context.
inline constexpr std::string_view kPageExtensionFile = "libzentrova_page_extension.so";
// The global the extension sets and the bridge script takes away at once.
inline constexpr std::string_view kPageExtensionGlobal = "__ZENTROVA_SHARED__";
// The user message: parameters (key, id) as "(ss)"; the reply carries the
// memory file in its descriptor list and "(ts)": the length and, on a
// refusal, its text.
inline constexpr std::string_view kCollectMessage = "zentrova-collect-answer";

// Lets the context's web processes load the extension from `dir` for pages
// of `app_origin`; false (and nothing set) when the module is not there, and
// the bridge then answers everything through its scheme. Before the context
// loads its first page.
bool use_page_extension(WebKitWebContext* context, const std::filesystem::path& dir, std::string_view app_origin);

}  // namespace zentrova::shell
