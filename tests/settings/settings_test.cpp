/*
 * Checks the settings module against real files: the defaults, the path taken from the XDG
 * variables, how the loader treats good and bad content, the warnings it logs, saving through a
 * temporary file and a rename, keeping file modes, sweeping leftovers, a user with no home, and
 * the compact page form. Each test works inside its own TempDir. Checks that need a process
 * without root's power fork a child through run_unprivileged or run_homeless. The child turns each
 * failed check into its own exit code, and the parent compares that code with 0.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "platform/folders.h"
#include "recorder/tmp_dir.h"
#include "support/temp_dir.h"

namespace murmo::settings {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes through its stream buffer; a file that cannot be opened gives
// an empty string rather than an error, so a comparison with expected text simply fails.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode keeps the bytes untranslated, and trunc drops any tail of longer earlier content;
// LoaderCases depends on this because it rewrites one path for every case.
void write_all(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder that any user may enter: the unprivileged child works in it too.
struct TempDir : testing::TempDir {
  // Mode 0755 lets a child that has dropped to another user enter and read the folder, while only
  // the creator can write in it.
  TempDir() : testing::TempDir("murmo-settings", 0755) {}
};

// Runs `body` in a child process without root's power over file permissions
// (as "nobody" when the tests run as root). Returns the child's exit code.
int run_unprivileged(const std::function<int()>& body) {
  // The child exits with 90 when it cannot give up root; the group is changed first, because once
  // setuid has run a non-root process can no longer change its group.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, for example one that crashed inside body, reports 99, which no
  // body here returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// The exact pretty form a save writes for the defaults: two-space indent, one key per line in
// declaration order, no trailing newline, so eight lines and seven newlines.
const std::string kDefaultFile =
    "{\n"
    "  \"api_base_url\": \"" +
    std::string(base::build::kServiceOrigin) +
    "\",\n"
    "  \"record_hotkey\": \"Ctrl+Shift+Semicolon\",\n"
    "  \"input_device\": null,\n"
    "  \"autostart\": false,\n"
    "  \"last_email\": null,\n"
    "  \"model\": \"whisper-large-v3-turbo\"\n"
    "}";

// Pins every default field; the two optional fields start empty, and the page form writes them as
// null.
TEST(Settings, Defaults) {
  Settings d = default_settings();
  EXPECT_EQ(d.api_base_url, base::build::kServiceOrigin);
  EXPECT_EQ(d.record_hotkey, "Ctrl+Shift+Semicolon");
  EXPECT_FALSE(d.input_device);
  EXPECT_FALSE(d.autostart);
  EXPECT_FALSE(d.last_email);
  EXPECT_EQ(d.model, "whisper-large-v3-turbo");
}

// XDG_DATA_HOME points elsewhere to show that only the config folder decides the path, with
// murmo/settings.json appended to it.
TEST(Settings, PathFollowsTheConfigFolder) {
  ::setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(settings_path(), fs::path("/srv/cfg/murmo/settings.json"));
}

// Each case writes its content to one file, loads it, and compares the result with the defaults as
// changed by expect, so a case names only the fields it alters. Log says whether the loader must
// stay silent or log exactly one warning: Corrupt for text that parses badly or has a wrong type,
// Unreadable for bytes that are not UTF-8.
TEST(Settings, LoaderCases) {
  enum class Log { None, Corrupt, Unreadable };
  struct Case {
    const char* name;
    std::string content;
    Log log;
    std::function<void(Settings&)> expect;  // what changes from the defaults
  };
  const auto same = [](Settings&) {};
  // The table fixes these rules: unknown keys are ignored, even 10000 levels deep; one wrong type,
  // any repeated key (known or unknown), trailing text or a byte-order mark rejects the whole file
  // and keeps every default; an array is read by position, and more than six elements is corrupt.
  const Case cases[] = {
      {"empty file", "", Log::Corrupt, same},
      {"empty object", "{}", Log::None, same},
      {"white space around", " \n\t{}\r\n ", Log::None, same},
      {"unknown key", R"({"model": "x", "theme": "dark"})", Log::None, [](Settings& s) { s.model = "x"; }},
      {"null device", R"({"input_device": null})", Log::None, same},
      {"all six",
       R"({"api_base_url":"http://127.0.0.1:1","record_hotkey":"Alt+F1","input_device":"Mic","autostart":true,)"
       R"("last_email":"a@b.c","model":"m"})",
       Log::None,
       [](Settings& s) {
         s.api_base_url = "http://127.0.0.1:1";
         s.record_hotkey = "Alt+F1";
         s.input_device = "Mic";
         s.autostart = true;
         s.last_email = "a@b.c";
         s.model = "m";
       }},
      {"values stay unchecked", R"({"record_hotkey":"not a chord","api_base_url":"no url"})", Log::None,
       [](Settings& s) {
         // Values are kept as given: the loader does not check that a hotkey is a chord or that a
         // URL parses.
         s.record_hotkey = "not a chord";
         s.api_base_url = "no url";
       }},
      {"array form, short", R"(["u", "h"])", Log::None,
       [](Settings& s) {
         // The array form fills fields in declaration order, so two elements set the first two
         // fields and the rest keep their defaults.
         s.api_base_url = "u";
         s.record_hotkey = "h";
       }},
      {"array form, too long", R"(["u","h",null,false,null,"m",1])", Log::Corrupt, same},
      {"null autostart", R"({"autostart": null})", Log::Corrupt, same},
      {"number hotkey", R"({"record_hotkey": 5})", Log::Corrupt, same},
      {"one bad value discards the rest", R"({"model":"x","autostart":"yes"})", Log::Corrupt, same},
      {"repeated key", R"({"model":"x","model":"y"})", Log::Corrupt, same},
      {"repeated unknown key", R"({"a":1,"a":2})", Log::Corrupt, same},
      {"repeated unknown key beside a setting", R"({"theme":1,"model":"x","theme":1})", Log::Corrupt, same},
      {"unknown key 10000 levels deep",
       R"({"model":"x","deep":)" + std::string(10000, '[') + std::string(10000, ']') + "}", Log::None,
       [](Settings& s) { s.model = "x"; }},
      {"unknown key 10000 objects deep before a setting",
       R"({"deep":)" +
           [] {
             // Builds 10000 nested single-key objects ending in null (at depth 2 the text would be
             // {"k":{"k":null}}), so the loader must skip a deep unknown value and still reach the
             // autostart after it.
             std::string v;
             for (int i = 0; i < 10000; ++i) v += R"({"k":)";
             return v + "null" + std::string(10000, '}');
           }() +
           R"(,"autostart":true})",
       Log::None, [](Settings& s) { s.autostart = true; }},
      {"trailing characters", R"({} {})", Log::Corrupt, same},
      {"not an object", R"("x")", Log::Corrupt, same},
      {"byte-order mark", "\xEF\xBB\xBF{}", Log::Corrupt, same},
      {"not UTF-8", "{\"model\":\"\xff\xfe\"}", Log::Unreadable, same},
      {"not UTF-8 outside strings", "{}\xC0", Log::Unreadable, same},
  };
  TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(path, c.content);
    // A new capture on each pass keeps one case's warnings out of the next case's count.
    base::log::Capture cap;
    Settings got = read_settings_file(path);
    Settings want = default_settings();
    c.expect(want);
    // Comparing the serialised forms, not the structs, makes a mismatch show up as readable JSON
    // in the failure message.
    EXPECT_EQ(serialize_settings(got), serialize_settings(want));
    auto records = cap.records();
    if (c.log == Log::None) {
      EXPECT_TRUE(records.empty()) << cap.text();
    } else {
      // ASSERT returns from the whole test, so a wrong count also ends the remaining cases; this
      // guard makes the records[0] reads below valid.
      ASSERT_EQ(records.size(), 1u) << cap.text();
      EXPECT_EQ(records[0].level, base::log::Level::Warn);
      EXPECT_EQ(records[0].target, "murmo_desktop_lib::settings");
      EXPECT_EQ(records[0].message, c.log == Log::Corrupt ? "settings.json corrupt, using defaults"
                                                          : "settings.json unreadable, using defaults");
      // The path field holds the path as a quoted string, with the quotes included.
      EXPECT_EQ(records[0].field("path"), "\"" + path.string() + "\"");
      EXPECT_TRUE(records[0].field("err"));
    }
    // The loader never touches the file.
    EXPECT_EQ(read_all(path), c.content);
  }
}

TEST(Settings, CorruptWarningCarriesTheParserPosition) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  write_all(path, "{\n  \"autostart\": null\n}");
  base::log::Capture cap;
  (void)read_settings_file(path);
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].field("err"), "\"invalid type: null, expected a boolean at line 2 column 19\"");
  // Clearing drops the first warning, so at(0) below is the empty file's record; at throws instead
  // of reading past the end if no warning arrived.
  cap.clear();
  write_all(path, "");
  (void)read_settings_file(path);
  EXPECT_EQ(cap.records().at(0).field("err"), "\"EOF while parsing a value at line 1 column 0\"");
}

// With the config and data folders pointed into an empty TempDir, a missing file gives the derived
// path and the defaults, logs nothing, and creates no config folder.
TEST(Settings, MissingFileGivesDefaultsQuietlyAndCreatesNothing) {
  TempDir dir;
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  base::log::Capture cap;
  LoadedSettings loaded = load_settings();
  EXPECT_EQ(loaded.path, dir.path() / "config" / "murmo" / "settings.json");
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_TRUE(cap.records().empty()) << cap.text();
  EXPECT_FALSE(fs::exists(dir.path() / "config"));
}

TEST(Settings, UnreadableFile) {
  TempDir dir;
  // A folder where the file should be cannot be read, by root either.
  fs::create_directories(dir.path() / "settings.json" / "inside");
  {
    base::log::Capture cap;
    // A directory in the file's place fails to read even for root, and the warning carries the OS
    // text with error number 21.
    EXPECT_EQ(read_settings_file(dir.path() / "settings.json"), default_settings());
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].message, "settings.json unreadable, using defaults");
    EXPECT_EQ(cap.records()[0].field("err"), "\"Is a directory (os error 21)\"");
  }
  // A file without read permission.
  const fs::path locked = dir.path() / "locked.json";
  write_all(locked, R"({"model":"x"})");
  ::chmod(locked.c_str(), 0);
  // Mode 0 only stops a process that lacks root's override, so the read runs in the child; it
  // returns 1, 2 or 3 for whichever check failed, so the parent's single comparison still tells
  // them apart.
  const int code = run_unprivileged([&] {
    base::log::Capture cap;
    if (read_settings_file(locked) != default_settings()) return 1;
    auto records = cap.records();
    if (records.size() != 1 || records[0].message != "settings.json unreadable, using defaults") return 2;
    if (records[0].field("err") != "\"Permission denied (os error 13)\"") return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Saving to a path whose folders do not exist creates them, writes exactly kDefaultFile, and
// leaves no settings.json.tmp behind.
TEST(Settings, SaveCreatesFoldersAndWritesThePrettyForm) {
  TempDir dir;
  const fs::path path = dir.path() / "config" / "murmo" / "settings.json";
  ASSERT_TRUE(save_settings(default_settings(), path));
  EXPECT_EQ(read_all(path), kDefaultFile);
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "murmo" / "settings.json.tmp"));

  // Quotes, a backslash, UTF-8 and a newline must survive the save and load; the search below
  // checks that quotes and backslashes are written into the file with a backslash before them.
  Settings s;
  s.input_device = "USB \"Mic\" \\ 2";
  s.last_email = "a@b.c";
  s.autostart = true;
  s.model = "caf\xC3\xA9\n";
  ASSERT_TRUE(save_settings(s, path));
  EXPECT_EQ(read_settings_file(path), s);
  EXPECT_NE(read_all(path).find("  \"input_device\": \"USB \\\"Mic\\\" \\\\ 2\",\n"), std::string::npos);
}

// Unknown keys are dropped on load, so a re-save writes only the six known keys: seven newlines,
// ending with the model line and the closing brace.
TEST(Settings, SaveDropsUnknownKeys) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  write_all(path, R"({"model": "x", "theme": "dark"})");
  Settings s = read_settings_file(path);
  ASSERT_TRUE(save_settings(s, path));
  const std::string text = read_all(path);
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_NE(text.find("\"model\": \"x\"\n}"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
}

TEST(Settings, FailedRenameKeepsTheOldFile) {
  TempDir dir;
  const fs::path folder = dir.path() / "murmo";
  fs::create_directories(folder);
  const fs::path path = folder / "settings.json";
  const std::string old_text = R"({"model":"old"})";
  write_all(path, old_text);
  // An empty file that anyone may write sits at the fixed temporary name; it must still be empty
  // after the failed save, which shows the save did not open it.
  write_all(folder / "settings.json.tmp", "");
  ::chmod((folder / "settings.json.tmp").c_str(), 0666);
  // A writable file of the old temporary name is not reused: the folder
  // refuses a new file, and so the save.
  ::chmod(folder.c_str(), 0555);
  Settings s;
  s.model = "new";
  // Only an unprivileged process is refused by the 0555 folder, so the save runs in the child; 1
  // means the save succeeded, 2 that it failed with some other error.
  const int code = run_unprivileged([&]() -> int {
    auto saved = save_settings(s, path);
    if (saved) return 1;
    if (saved.error().message() != "Permission denied (os error 13)") return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // Both the old settings and the old temporary file are untouched after the refusal.
  EXPECT_EQ(read_all(path), old_text);
  EXPECT_EQ(read_all(folder / "settings.json.tmp"), "");

  // A folder in the file's place cannot be replaced either.
  const fs::path blocked = dir.path() / "blocked" / "settings.json";
  // Here settings.json is a non-empty directory, so the final rename fails with error 21 after the
  // temporary file has been written.
  fs::create_directories(blocked / "keep");
  auto saved = save_settings(s, blocked);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(blocked / "keep"));
  // The new file had a name of its own that no later save would reuse: it goes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "blocked"), fs::directory_iterator()), 1);
}

// A symlink at the fixed temporary name points at another file. Saves from each starting state
// must neither write through it nor remove it. The result must be a regular file with the old
// file's permission bits, or 0644 when there was no file before.
TEST(Settings, SaveMakesAFreshFileNeverThroughALinkAndKeepsTheMode) {
  TempDir dir;
  const fs::path folder = dir.path() / "murmo";
  fs::create_directories(folder);
  const fs::path path = folder / "settings.json";
  const fs::path victim = dir.path() / "victim";
  write_all(victim, "victim's own");
  fs::create_symlink(victim, folder / "settings.json.tmp");
  // Fixes the umask so the mode of a new file does not depend on the runner's own; it is restored
  // after the loop.
  const mode_t old_umask = ::umask(022);
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the file's mode before the save, none: no file
    mode_t after;
  };
  const Case cases[] = {
      {"new file", std::nullopt, 0644},
      {"private file", 0600, 0600},
      {"group-readable file", 0640, 0640},
      {"ordinary file", 0644, 0644},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts with no file; removing a path that does not exist just returns false.
    fs::remove(path);
    if (tc.existing) {
      write_all(path, "{}");
      ::chmod(path.c_str(), *tc.existing);
    }
    Settings s;
    s.model = tc.name;
    ASSERT_TRUE(save_settings(s, path));
    EXPECT_EQ(read_settings_file(path), s);
    struct stat st {};
    // lstat, not stat, so a symlink left at the path would fail S_ISREG instead of being followed.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, tc.after);
  }
  ::umask(old_umask);
  EXPECT_EQ(read_all(victim), "victim's own");
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json.tmp"));
  // Only settings.json and the symlink may remain in the folder: no temporary file lingers.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A save cut off between its temporary file and the rename leaves that file
// behind; the next start removes it and leaves the settings as they were.
TEST(Settings, LeftoversOfUnfinishedSavesGo) {
  TempDir dir;
  const fs::path path = dir.path() / "murmo" / "settings.json";
  Settings s;
  s.model = "kept";
  ASSERT_TRUE(save_settings(s, path));
  // Leaves a temporary file beside settings.json, as a save cut off before its rename would.
  auto cut_off = base::files::write_temp_beside(path, R"({"model":"cut off"})", std::nullopt);
  ASSERT_TRUE(cut_off.has_value());
  // A file of another name in the same folder must survive, which limits the sweep to the save's
  // own temporaries.
  write_all(dir.path() / "murmo" / "notes.txt", "mine");
  remove_save_leftovers(path);
  EXPECT_FALSE(fs::exists(*cut_off)) << *cut_off;
  EXPECT_EQ(read_settings_file(path), s);
  EXPECT_EQ(read_all(dir.path() / "murmo" / "notes.txt"), "mine");
}

// A user without a password entry, so without a home folder.
constexpr uid_t kHomelessUid = 54321;

// Runs `body` in a child process as that user, with no XDG folders and `temp`
// as the temporary folder. Returns the child's exit code.
int run_homeless(const fs::path& temp, const std::function<int()>& body) {
  // The child clears HOME and every XDG variable, so folder lookup can only fall back on TMPDIR,
  // then takes kHomelessUid as both group and user; if that fails it exits with 90, and a death by
  // signal gives 99.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      ::unsetenv(name);
    ::setenv("TMPDIR", temp.c_str(), 1);
    if (::setgid(kHomelessUid) != 0 || ::setuid(kHomelessUid) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// True only for a real directory, not a link to one, owned by the effective user, with no group or
// other permission bits: 0700 passes, 0750 fails.
bool private_to_me(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Runs twice: once with an empty shared temp folder, and once with murmo and murmo-<uid> already
// made there by uid 65534, mode 0777, each holding settings with a different URL. The child must
// not load that URL, and may save only into a folder it owns privately. Its segments folder from
// prepare_tmp_dir must differ from the settings folder and lie outside the planted folders. Exit
// codes 1 to 6 name the check that failed.
TEST(Settings, WithoutAHomeSettingsAndSegmentsLiveApartInAPrivateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming a user without a password entry needs root";
  ASSERT_EQ(::getpwuid(kHomelessUid), nullptr);
  const std::string planted_url = "http://attacker.example";
  struct Case {
    const char* name;
    bool planted;  // another user made the likely folders first, open to all, with settings inside
  };
  const Case cases[] = {{"nothing there", false}, {"folders planted by another user", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const fs::path temp = dir.path() / "tmp";
    // Mode 01777, open to everyone with the sticky bit set, is how a shared /tmp is set up.
    fs::create_directories(temp);
    ::chmod(temp.c_str(), 01777);
    std::vector<fs::path> planted;
    if (tc.planted) {
      for (const std::string& name : {std::string("murmo"), "murmo-" + std::to_string(kHomelessUid)}) {
        const fs::path folder = temp / name;
        fs::create_directories(folder);
        write_all(folder / "settings.json", R"({"api_base_url":")" + planted_url + R"("})");
        for (const fs::path& p : {folder, folder / "settings.json"}) {
          ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
          ::chmod(p.c_str(), 0777);
        }
        planted.push_back(folder);
      }
    }
    const int code = run_homeless(temp, [&]() -> int {
      LoadedSettings loaded = load_settings();
      if (loaded.settings.api_base_url == planted_url) return 1;
      Settings s;
      s.model = "kept";
      const bool saved = save_settings(s, loaded.path).has_value();
      // A save may fail while the likely folders belong to someone else, but with nothing planted
      // it must succeed.
      if (!saved && !tc.planted) return 2;
      if (saved && !private_to_me(loaded.path.parent_path())) return 3;
      // prepare_tmp_dir may return an empty path; checks 4 and 5 apply only when it returned a
      // folder.
      const fs::path segments = recorder::prepare_tmp_dir(platform::data_home());
      if (!segments.empty() && segments == loaded.path.parent_path()) return 4;
      for (const fs::path& folder : planted) {
        if (!segments.empty() && segments.string().starts_with(folder.string() + "/")) return 5;
      }
      // The start-up sweep of the segments leaves the settings alone.
      if (saved && read_settings_file(loaded.path).model != "kept") return 6;
      return 0;
    });
    EXPECT_EQ(code, 0);
    // Whatever the child did, the other user's settings files must still exist.
    for (const fs::path& folder : planted) EXPECT_TRUE(fs::exists(folder / "settings.json")) << folder;
  }
}

// A regular file where a parent folder should be makes folder creation fail; the error message
// carries an OS error number.
TEST(Settings, SaveFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  write_all(dir.path() / "file", "x");
  auto saved = save_settings(default_settings(), dir.path() / "file" / "murmo" / "settings.json");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("(os error "), std::string::npos);
}

// The page form is compact JSON with no spaces, keys in declaration order, and null for empty
// optionals.
TEST(Settings, PageForm) {
  const std::string origin = base::build::kServiceOrigin;
  EXPECT_EQ(serialize_settings(default_settings()),
            R"({"api_base_url":")" + origin +
                R"(","record_hotkey":"Ctrl+Shift+Semicolon","input_device":null,)"
                R"("autostart":false,"last_email":null,"model":"whisper-large-v3-turbo"})");
  Settings s;
  s.input_device = "Mic";
  s.last_email = "e";
  EXPECT_EQ(serialize_settings(s), R"({"api_base_url":")" + origin +
                                       R"(","record_hotkey":"Ctrl+Shift+Semicolon","input_device":"Mic",)"
                                       R"("autostart":false,"last_email":"e","model":"whisper-large-v3-turbo"})");
}

// The page form and the file form read back to the same settings, and the
// settings write back to the same text.
TEST(Settings, FormsRoundTrip) {
  struct Case {
    const char* name;
    Settings settings;
  };
  // Covers escaping in both directions: quotes, a backslash, non-ASCII text, a newline, a tab and
  // a control byte, plus empty strings that must stay distinct from null.
  Settings everything;
  everything.api_base_url = "https://api.example/v1?a=\"1\"&b=\\";
  everything.record_hotkey = "Ctrl+Alt+F13";
  everything.input_device = "Micro \xC3\xA9 \n\t\x01";
  everything.autostart = true;
  everything.last_email = "";
  everything.model = "";
  Settings without_device = everything;
  without_device.input_device.reset();
  without_device.last_email.reset();
  const Case cases[] = {
      {"defaults", default_settings()},
      {"every key set", everything},
      {"no device, no e-mail", without_device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string compact = serialize_settings(c.settings);
    // Both the compact and the pretty text must parse to the same settings and serialise back,
    // byte for byte, to the compact form.
    for (const std::string& text : {compact, base::json::pretty(compact)}) {
      auto read = base::json::read_text<Settings>(text);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, c.settings);
      EXPECT_EQ(serialize_settings(*read), compact);
    }
  }
}

}  // namespace
}  // namespace murmo::settings
