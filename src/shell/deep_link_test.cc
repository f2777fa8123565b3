/*
 * Checks how deep links are told apart from other arguments and how the desktop entry and
 * mimeapps.list that route them to the program are written. The string functions are driven by
 * tables of input and expected output, the DeepLinks object by a run of calls that build on each
 * other. RegistrationTest runs the whole registration against real files, with data and config
 * folders inside a TempDir, so the user's own settings stay untouched.
 */
#include "shell/deep_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace zentrova::shell {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSchemes{"zentrova"};

// A file that cannot be opened reads as empty text, so a missing file shows up as a mismatch in
// the caller's comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "deep-link-test-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so path_ may be set only after it
    // returns.
    if (!mkdtemp(templ.data())) std::abort();
    path_ = templ;
  }
  ~TempDir() {
    // With an error_code a failed removal is reported instead of thrown, which would end the
    // process from a destructor. Symbolic links are removed themselves, not their targets.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DeepLinks, RecognisesOnlyLinksOfTheScheme) {
  struct Case {
    std::string arg;
    bool link;
  };
  const Case cases[] = {
      {"zentrova://auth/callback?code=abc&state=def", true},
      {"ZENTROVA://connectors/callback", true},  // schemes are case-insensitive
      {"zentrova://x#frag", true},
      {"zentrova:auth/callback", false},  // the front end wants "://"
      {"zentrovax://auth", false},
      {"https://zentrova.com/auth/callback", false},
      {"--zentrova://auth", false},
      {"/home/u/zentrova://x", false},
      {"", false},
      {"zentrova://a%zz", false},                 // not a valid URI
      {"zentrova://auth\ncallback", false},       // control characters
      {"zentrova://auth\x7f", false},
      {std::string("zentrova://\xff\xfe"), false},  // not UTF-8
      {"zentrova://" + std::string(kMaxDeepLinkLength, 'a'), false},
      {"zentrova://caf\xc3\xa9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_deep_link(c.arg, kSchemes), c.link) << c.arg;
  // One scheme is the beginning of the other, so a match has to cover the whole scheme up to
  // "://".
  const std::vector<std::string> two{"zentrova", "zentrova-dev"};
  EXPECT_TRUE(is_deep_link("zentrova-dev://x", two));
  EXPECT_FALSE(is_deep_link("zentrova://x", std::vector<std::string>{}));
}

TEST(DeepLinks, FirstStartAndLaterStartsSetTheCurrentLinks) {
  DeepLinks links(kSchemes);
  EXPECT_TRUE(links.current().empty());
  // The program itself is never a link, whatever it is called.
  links.start_with(std::vector<std::string>{"zentrova://argv0", "zentrova://a", "--verbose", "zentrova://b"});
  EXPECT_EQ(links.current(), (std::vector<std::string>{"zentrova://a", "zentrova://b"}));

  // A later start without links changes nothing.
  EXPECT_TRUE(links.receive(std::vector<std::string>{"/usr/bin/zentrova-desktop", "file.pdf"}, nullptr).empty());
  EXPECT_EQ(links.current(), (std::vector<std::string>{"zentrova://a", "zentrova://b"}));
  // receive returns the links of this one start, and they replace the earlier ones instead of
  // joining them: a and b are gone afterwards.
  EXPECT_EQ(links.receive(std::vector<std::string>{"/usr/bin/zentrova-desktop", "zentrova://c", "https://x"}, nullptr),
            std::vector<std::string>{"zentrova://c"});
  EXPECT_EQ(links.current(), std::vector<std::string>{"zentrova://c"});
  EXPECT_TRUE(links.receive(std::vector<std::string>{}, nullptr).empty());
}

TEST(DeepLinks, ExecLineQuotesThePath) {
  // One backslash in the path becomes two by the quoting and four by the string escaping; a quote
  // mark becomes \" and then \\". The last row needs the delimiter x because its text contains )"
  // which would end a plain raw string.
  struct Case {
    std::string path;
    std::string exec;
  };
  // Inside quotes `"`, "`", "$" and "\" take a backslash, which the entry's
  // own string escaping writes as two; "%" doubles.
  const Case cases[] = {
      {"/opt/zentrova/zentrova-desktop", R"("/opt/zentrova/zentrova-desktop" %u)"},
      {"/home/a b/z", R"("/home/a b/z" %u)"},
      {"/x/100%/z", R"("/x/100%%/z" %u)"},
      {"/x/\"q\"/z", R"("/x/\\"q\\"/z" %u)"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`" %u)"},
      {"/x/back\\slash", R"("/x/back\\\\slash" %u)"},
      {"/x/semi;colon'&|<>~*?#()", R"x("/x/semi;colon'&|<>~*?#()" %u)x"},
  };
  for (const auto& c : cases) {
    auto exec = handler_exec_line(c.path);
    // Stops the test before *exec would read an empty optional.
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  for (const char* bad : {"/x/line\nbreak", "/x/tab\there", "", "/x/\xff"})
    EXPECT_FALSE(handler_exec_line(bad)) << bad;
}

TEST(DeepLinks, MimeappsKeepsEverythingElse) {
  const std::string id = "com.zentrova.desktop-handler.desktop";
  const std::string ours = "x-scheme-handler/zentrova=" + id;
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // A missing group is added at the end, an existing entry is replaced where it stands, and a new
  // one follows the group's last entry. In the last row the key matches despite its capitals and
  // spaces, the copy under the repeated heading is dropped, and the rewritten line ends in a bare
  // LF while its neighbours keep CRLF.
  const Case cases[] = {
      {"empty", "", "[Default Applications]\n" + ours + "\n"},
      {"other groups only",
       "[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"appended after the group's last entry, before its blank line",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y;\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n\n[Added Associations]\nx=y;\n"},
      {"old handler replaced in place",
       "[Default Applications]\na=b\nx-scheme-handler/zentrova=old.desktop\nc=d\n",
       "[Default Applications]\na=b\n" + ours + "\nc=d\n"},
      {"same key in another group untouched; no final line break",
       "[Added Associations]\nx-scheme-handler/zentrova=old.desktop;\n[Default Applications]\na=b",
       "[Added Associations]\nx-scheme-handler/zentrova=old.desktop;\n[Default Applications]\na=b\n" + ours + "\n"},
      {"later duplicate dropped, spacing and CRLF lines kept",
       "[Default Applications]\r\nX-Scheme-Handler/Zentrova = old.desktop\r\n[Default Applications]\r\n"
       "x-scheme-handler/zentrova=older.desktop\r\nk=v\r\n",
       "[Default Applications]\r\n" + ours + "\n[Default Applications]\r\nk=v\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_handlers(c.before, kSchemes, id), c.after) << c.name;
    // Applying it again changes nothing.
    EXPECT_EQ(with_default_handlers(c.after, kSchemes, id), c.after) << c.name;
  }
  const std::vector<std::string> two{"zentrova", "zentrova-dev"};
  EXPECT_EQ(with_default_handlers("[Default Applications]\n", two, "z.desktop"),
            "[Default Applications]\nx-scheme-handler/zentrova=z.desktop\nx-scheme-handler/zentrova-dev=z.desktop\n");
}

TEST(DeepLinks, ConfigHomeResolvesInOrder) {
  auto env_of = [](std::map<std::string, std::string> vars) {
    // The map is captured by value because the returned function is called after vars is gone.
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      // A missing variable gives nullopt, so the empty HOME below reaches config_home_dir as set
      // but empty.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  auto pw = [] { return std::optional<std::string>("/home/pw"); };
  auto none = [] { return std::optional<std::string>(); };
  EXPECT_EQ(config_home_dir(env_of({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}), pw), fs::path("/c"));
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, and on the next line an empty
  // HOME in favour of pw.
  EXPECT_EQ(config_home_dir(env_of({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}), pw), fs::path("/h/.config"));
  EXPECT_EQ(config_home_dir(env_of({{"HOME", ""}}), pw), fs::path("/home/pw/.config"));
  EXPECT_FALSE(config_home_dir(env_of({}), none));
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder in which
// neither data nor config exists.
class RegistrationTest : public ::testing::Test {
 protected:
  // Returned by value, so a test can spoil one field of its own copy. The space in the program
  // path makes the Exec quoting matter.
  HandlerRegistration registration() const {
    HandlerRegistration r;
    r.identifier = "com.zentrova.desktop";
    r.name = "Zentrova";
    r.schemes = kSchemes;
    r.program = "/opt/Zentrova Apps/zentrova-desktop";
    r.data_home = tmp_.path() / "data";
    r.config_home = tmp_.path() / "config";
    return r;
  }
  // The file name is the identifier followed by "-handler.desktop", and mimeapps.list must name
  // the same file.
  fs::path entry() const { return tmp_.path() / "data/applications/com.zentrova.desktop-handler.desktop"; }
  fs::path mimeapps() const { return tmp_.path() / "config/mimeapps.list"; }
  TempDir tmp_;
};

TEST_F(RegistrationTest, WritesTheEntryAndTheDefaultHandler) {
  // Only config is made here; data/applications has to be created by the registration.
  fs::create_directories(tmp_.path() / "config");
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // registration reads it.
  std::ofstream(mimeapps()) << "[Default Applications]\ntext/html=firefox.desktop\n";
  fs::permissions(mimeapps(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(register_scheme_handler(registration()));
  EXPECT_EQ(read(entry()),
            "[Desktop Entry]\nType=Application\nName=Zentrova\nExec=\"/opt/Zentrova Apps/zentrova-desktop\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/zentrova;\n");
  EXPECT_EQ(read(mimeapps()),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/zentrova=com.zentrova.desktop-handler.desktop\n");
  // The user's file keeps its permission bits; no temporary file is left.
  EXPECT_EQ(fs::status(mimeapps()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path() / "config"), fs::directory_iterator()), 1);

  // A second registration finds both files as they should be and leaves them.
  struct stat before {};
  ::stat(mimeapps().c_str(), &before);
  ASSERT_TRUE(register_scheme_handler(registration()));
  struct stat after {};
  ::stat(mimeapps().c_str(), &after);
  // A file swapped in by a rename would carry another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RegistrationTest, AMimeappsLinkStaysALink) {
  fs::create_directories(tmp_.path() / "dotfiles");
  fs::create_directories(tmp_.path() / "config");
  std::ofstream(tmp_.path() / "dotfiles/mimeapps.list") << "[Added Associations]\na=b;\n";
  // The target is relative to the link's own folder, so it must be resolved from config and not
  // from the working directory.
  fs::create_symlink("../dotfiles/mimeapps.list", mimeapps());
  ASSERT_TRUE(register_scheme_handler(registration()));
  // Renaming a new file onto the link's path would have turned it into a regular file.
  EXPECT_TRUE(fs::is_symlink(mimeapps()));
  EXPECT_EQ(read(tmp_.path() / "dotfiles/mimeapps.list"),
            "[Added Associations]\na=b;\n\n[Default Applications]\n"
            "x-scheme-handler/zentrova=com.zentrova.desktop-handler.desktop\n");
}

TEST_F(RegistrationTest, FailuresAreReported) {
  // The config folder is a file: nothing can be written under it.
  std::ofstream(tmp_.path() / "config") << "not a folder";
  auto r = register_scheme_handler(registration());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("mimeapps.list"), std::string::npos) << r.error().message;

  auto bad = registration();
  // Away from the blocked config path, so that the scheme is what gets refused.
  bad.config_home = tmp_.path() / "elsewhere";
  // The line break would put an Exec line of its own into the entry.
  bad.schemes = {"zentrova\nExec=evil"};
  r = register_scheme_handler(bad);
  ASSERT_FALSE(r);
  // The line break is shown as a backslash and an n, which keeps the message on one line.
  EXPECT_EQ(r.error().message, "invalid scheme: \"zentrova\\nExec=evil\"");
  EXPECT_FALSE(fs::exists(tmp_.path() / "elsewhere"));

  bad = registration();
  bad.program = "/tmp/evil\nExec=/bin/sh";
  ASSERT_FALSE(register_scheme_handler(bad));
}

}  // namespace
}  // namespace zentrova::shell
