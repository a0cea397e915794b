/*
 * Tests the desktop-entry helpers with XDG_CONFIG_HOME and XDG_DATA_HOME pointed into a temporary
 * folder, so every file they write or read stays there. exec_value builds an Exec value from a
 * program path and a field code, and scheme_handler_entry wraps it in a key file.
 * register_url_schemes writes the handler entry and merges it into mimeapps.list. The autostart
 * functions add, check and remove an entry under the autostart folder. The Exec round trip is
 * checked with GLib's own key-file and shell parsers rather than by comparing strings.
 */
#include "platform/linux/gtk_desktop_entry.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace murmo::platform::gtk {
namespace {

class DesktopEntryFiles : public ::testing::Test {
 protected:
  // Each old value is saved before it is overwritten; nullopt records a variable that was unset,
  // so TearDown unsets it rather than setting it to an empty string.
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  murmo::testing::TempDir tmp_;
  // Relies on tmp_ being declared above dir_, so the temporary folder exists before its path is
  // read.
  std::filesystem::path dir_ = tmp_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a desktop makes of the Exec line, in GIO's order: the key file's string
// escapes, then field codes (%% is a literal %), then shell-style word splitting.
// The program's path must come back exactly, whatever characters it holds.
TEST_F(DesktopEntryFiles, ExecLineRoundTripsThroughTheDesktopParser) {
  const std::vector<std::string> paths = {
      "/usr/bin/murmo",
      "/opt/My Apps/murmo",
      "/home/a\"b/murmo",
      "/home/$HOME/`id`/murmo",
      "/home/back\\slash/murmo",
      "/home/100%/murmo",
      "/tmp/semi;colon&amp/murmo",
      "/tmp/it's/murmo",
      "/tmp/\u00fcn\u00efcode/murmo",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    // "%u" is the field code that a desktop replaces with the URL being opened.
    auto exec = exec_value(path, "%u");
    ASSERT_TRUE(exec.has_value());
    const auto text = scheme_handler_entry("Murmo", *exec, {"murmo"});
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    gchar* value = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(value, nullptr);
    std::string expanded;
    for (const char* c = value; *c; ++c) {
      if (c[0] == '%' && c[1] == '%') {
        expanded += '%';
        ++c;
      } else if (c[0] == '%' && c[1] == 'u') {
        expanded += "'murmo://x'";
        ++c;
      } else {
        expanded += *c;
      }
    }
    g_free(value);
    g_key_file_free(keys);
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
    // Two words means the whole path stayed one word however many spaces, quotes or shell
    // characters it holds, and the URL is the second.
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[0]), path);
    EXPECT_STREQ(argv[1], "murmo://x");
    g_strfreev(argv);
  }
}

TEST_F(DesktopEntryFiles, PlainPathsStayUnquoted) {
  // xdg-open's own parser reads an unquoted first word only.
  EXPECT_EQ(*exec_value("/usr/lib/murmo/murmo", "%u"), "/usr/lib/murmo/murmo %u");
  EXPECT_EQ(*exec_value("/usr/lib/murmo/murmo", ""), "/usr/lib/murmo/murmo");
}

TEST_F(DesktopEntryFiles, ControlCharactersAreRefused) {
  // A newline or tab cannot be carried safely in an Exec line, so exec_value returns no value
  // instead of an entry.
  EXPECT_FALSE(exec_value("/tmp/new\nline/murmo", "%u").has_value());
  EXPECT_FALSE(exec_value("/tmp/tab\there", "%u").has_value());
}

TEST_F(DesktopEntryFiles, RegistrationKeepsTheUsersOtherAssociations) {
  std::filesystem::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "mimeapps.list") << "# mine\n"
                                                      "[Default Applications]\n"
                                                      "text/html=firefox.desktop\n"
                                                      "x-scheme-handler/murmo=old.desktop\n"
                                                      "[Added Associations]\n"
                                                      "x-scheme-handler/murmo=old.desktop;\n";
  ASSERT_TRUE(register_url_schemes("app.murmo.desktop", "Murmo", "/usr/bin/murmo", {"murmo"}).has_value());

  const auto entry = testing::read_file(dir_ / "data" / "applications" / "app.murmo.desktop.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/murmo;\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=/usr/bin/murmo %u\n"), std::string::npos);
  const auto list = testing::read_file(dir_ / "config" / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos);
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/murmo=app.murmo.desktop.desktop\n"), std::string::npos) << list;
  // Under Added Associations the new entry goes first, and the user's earlier handler is kept
  // after it.
  EXPECT_NE(list.find("x-scheme-handler/murmo=app.murmo.desktop.desktop;old.desktop;"), std::string::npos) << list;

  // Registering again changes nothing, and does not even replace the files
  // (each replacement is a new inode that wakes the desktop's watchers).
  auto inode = [](const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat gives inode 0, so a file that has vanished no longer matches its recorded
    // inode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const auto entry_path = dir_ / "data" / "applications" / "app.murmo.desktop.desktop";
  const auto list_path = dir_ / "config" / "mimeapps.list";
  const auto entry_inode = inode(entry_path), list_inode = inode(list_path);
  ASSERT_TRUE(register_url_schemes("app.murmo.desktop", "Murmo", "/usr/bin/murmo", {"murmo"}).has_value());
  EXPECT_EQ(testing::read_file(list_path), list);
  EXPECT_EQ(inode(entry_path), entry_inode);
  EXPECT_EQ(inode(list_path), list_inode);
}

TEST_F(DesktopEntryFiles, AMimeappsListThatDoesNotParseIsLeftAlone) {
  std::filesystem::create_directories(dir_ / "config");
  std::ofstream(dir_ / "config" / "mimeapps.list") << "this is not a key file\n";
  auto done = register_url_schemes("app.murmo.desktop", "Murmo", "/usr/bin/murmo", {"murmo"});
  // A list that does not parse makes registration fail, and the file keeps its bytes exactly as
  // written.
  EXPECT_FALSE(done.has_value());
  EXPECT_EQ(testing::read_file(dir_ / "config" / "mimeapps.list"), "this is not a key file\n");
}

TEST_F(DesktopEntryFiles, AutostartIsOnlyWhatIsAskedFor) {
  auto on = autostart_is_enabled("app.murmo.desktop");
  ASSERT_TRUE(on.has_value());
  EXPECT_FALSE(*on);
  ASSERT_TRUE(autostart_enable("app.murmo.desktop", "Murmo", "/opt/My Apps/murmo").has_value());
  EXPECT_TRUE(*autostart_is_enabled("app.murmo.desktop"));
  const auto entry = testing::read_file(dir_ / "config" / "autostart" / "app.murmo.desktop.desktop");
  // A path with a space is quoted, unlike the plain path above, which stays bare.
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/murmo\"\n"), std::string::npos) << entry;
  ASSERT_TRUE(autostart_disable("app.murmo.desktop").has_value());
  EXPECT_FALSE(*autostart_is_enabled("app.murmo.desktop"));
  // Disabling an entry that is already gone still reports success.
  EXPECT_TRUE(autostart_disable("app.murmo.desktop").has_value());  // already off
}

}  // namespace
}  // namespace murmo::platform::gtk
