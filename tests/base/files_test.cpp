// The link-safe file helpers: temporary files beside a target and the
// removal of those that a process left behind.
#include "base/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace murmo::base::files {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Only regular files of exactly the temporary names go; a link of such a name
// is never followed (it stays, and so does what it points at), nor are folders
// of such a name or any other name touched.
TEST(Files, TempsLeftBesideAFileAreRemovedAndNothingElse) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "murmo";
  fs::create_directories(folder);
  const fs::path target = folder / "settings.json";
  const fs::path victim = dir.path() / "victim";
  write_text(victim, "victim's own");
  enum class Kind { File, LinkToFile, Folder };
  struct Case {
    const char* name;
    Kind kind;
    bool removed;
  };
  const Case cases[] = {
      {"settings.json.tmp-0badc0de", Kind::File, true},
      {"settings.json.tmp-00000000", Kind::File, true},
      {"settings.json.tmp-1a2b3c4d", Kind::LinkToFile, false},
      {"settings.json.tmp-deadbeef", Kind::Folder, false},
      {"settings.json", Kind::File, false},
      {"settings.json.tmp", Kind::File, false},
      {"settings.json.tmp-0BADC0DE", Kind::File, false},
      {"settings.json.tmp-0badc0d", Kind::File, false},
      {"settings.json.tmp-0badc0de0", Kind::File, false},
      {"settings.json.tmp-0badc0dg", Kind::File, false},
      {"other.json.tmp-0badc0de", Kind::File, false},
      {"notes.txt", Kind::File, false},
  };
  for (const auto& tc : cases) {
    const fs::path entry = folder / tc.name;
    if (tc.kind == Kind::File) write_text(entry, "left");
    if (tc.kind == Kind::LinkToFile) fs::create_symlink(victim, entry);
    if (tc.kind == Kind::Folder) {
      fs::create_directory(entry);
      write_text(entry / "inside", "inside");
    }
  }
  EXPECT_EQ(remove_temps_beside(target), 2u);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / tc.name)), !tc.removed);
  }
  EXPECT_EQ(read_file(victim).value_or(""), "victim's own");
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json.tmp-1a2b3c4d"));
  EXPECT_EQ(read_file(folder / "settings.json.tmp-deadbeef" / "inside").value_or(""), "inside");

  // Through a link in place of the folder nothing goes.
  const fs::path linked = dir.path() / "linked";
  fs::create_directory_symlink(folder, linked);
  write_text(folder / "settings.json.tmp-cafef00d", "left");
  EXPECT_EQ(remove_temps_beside(linked / "settings.json"), 0u);
  EXPECT_TRUE(fs::exists(folder / "settings.json.tmp-cafef00d"));

  // Every name write_temp_beside gives is one of them.
  for (int i = 0; i < 16; ++i) {
    auto made = write_temp_beside(target, "cut off", std::nullopt);
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(is_temp_name_beside(target, made->filename().string())) << *made;
  }
  EXPECT_EQ(remove_temps_beside(target), 17u);
}

}  // namespace
}  // namespace murmo::base::files
