/*
 * Tests the segment-folder helpers: choosing the folder from the data folder or a private
 * fallback, preparing and sweeping it, writing segment files only as fresh regular files, and
 * removing them by name or session prefix. Several cases build symbolic links to show that no
 * helper deletes, empties or writes through a link. The fixture gives every test its own root
 * under the system temp folder.
 */
#include "recorder/tmp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include "base/log.h"
#include "platform/folders.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace murmo::recorder {
namespace {

namespace fs = std::filesystem;

class TmpDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep roots of parallel runs and tests apart; remove_all first
    // clears leftovers of an interrupted run.
    root = fs::temp_directory_path() / ("murmo-tmpdir-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes exactly bytes characters, so the sweep totals below can be checked against known sizes.
  static void write(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root;
};

using testing::ScopedEnv;

TEST_F(TmpDirTest, FolderChoice) {
  EXPECT_EQ(tmp_dir_for(fs::path("/home/u/.local/share/app.murmo.desktop")),
            fs::path("/home/u/.local/share/app.murmo.desktop/tmp"));
  // Unsetting the runtime folder and pointing TMPDIR at root means the fallback the test asks for
  // and the one tmp_dir_for uses come from the same environment.
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv temp("TMPDIR", root.string());
  auto fallback = platform::private_fallback_dir();
  ASSERT_TRUE(fallback.has_value()) << fallback.error().message();
  EXPECT_EQ(tmp_dir_for(fail("no data folder")), *fallback / "tmp");
  // A fallback folder that is not private gives no folder at all.
  ::chmod(fallback->c_str(), 0777);
  EXPECT_EQ(tmp_dir_for(fail("no data folder")), fs::path());
  ::chmod(fallback->c_str(), 0700);
}

// With app/tmp a link to a folder of real files, every helper refuses it: prepare returns the path
// without emptying, sweep fails, removals do nothing, and a write fails with ELOOP.
TEST_F(TmpDirTest, ALinkedFolderIsNeitherEmptiedNorWrittenThrough) {
  const std::string sid = "5f0c7d4e-8a1b-4c2d-9e3f-0a1b2c3d4e5f";
  const fs::path documents = root / "Documents";
  fs::create_directories(documents);
  write(documents / "letter.txt", 10);
  write(documents / (sid + "-0.mp3"), 10);
  const fs::path app = root / "app.murmo.desktop";
  fs::create_directories(app);
  fs::create_directory_symlink(documents, app / "tmp");

  base::log::Capture cap;
  EXPECT_EQ(prepare_tmp_dir(app), app / "tmp");
  auto swept = sweep_tmp_dir(app / "tmp");
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error().message(), "segment folder is a symbolic link");
  remove_session_files(app / "tmp", sid);
  remove_segment_file(app / "tmp", "letter.txt");
  auto written = write_segment_file(app / "tmp", sid + "-1.mp3", "mp3");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "Too many levels of symbolic links");

  // The file named like a session segment survives too, so neither removal looked through the
  // link.
  EXPECT_EQ(names_in(documents), (std::vector<std::string>{sid + "-0.mp3", "letter.txt"}));
  EXPECT_TRUE(fs::is_symlink(app / "tmp"));
  auto records = cap.records();
  ASSERT_EQ(records.size(), 2u) << cap.text();  // the start-up sweep and the second one
  for (const auto& r : records) {
    EXPECT_EQ(r.level, base::log::Level::Warn);
    EXPECT_EQ(r.message, "segment folder is a symbolic link, not emptied");
    EXPECT_EQ(r.field("path"), "\"" + (app / "tmp").string() + "\"");
  }
}

// Names that already exist are refused with EEXIST whether they are a link to a file, a dangling
// link or a plain file; none of them is followed or overwritten.
TEST_F(TmpDirTest, SegmentFilesAreCreatedFresh) {
  const fs::path victim = root.string() + "-victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, root / "s-0.mp3");
  fs::create_symlink(root / "dangling", root / "s-1.mp3");
  std::ofstream(root / "s-2.mp3") << "old";
  for (const char* name : {"s-0.mp3", "s-1.mp3", "s-2.mp3"}) {
    SCOPED_TRACE(name);
    auto written = write_segment_file(root, name, "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "File exists");
  }
  EXPECT_EQ(testing::read_file(victim), "keep");
  // The dangling link's target was not created, so the write did not go through the link.
  EXPECT_FALSE(fs::exists(root / "dangling"));
  EXPECT_EQ(testing::read_file(root / "s-2.mp3"), "old");

  ASSERT_TRUE(write_segment_file(root, "s-3.mp3", "new").has_value());
  EXPECT_EQ(testing::read_file(root / "s-3.mp3"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((root / "s-3.mp3").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // New segment files are readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link is deleted as a link.
  remove_segment_file(root, "s-0.mp3");
  EXPECT_FALSE(fs::is_symlink(root / "s-0.mp3"));
  EXPECT_EQ(testing::read_file(victim), "keep");
  fs::remove(victim);
}

TEST_F(TmpDirTest, PrepareCreatesAndEmptiesTheFolder) {
  fs::path app = root / "app.murmo.desktop";
  fs::create_directories(app / "tmp");
  write(app / "tmp" / "old-0.mp3", 10);
  fs::path dir = prepare_tmp_dir(app);
  EXPECT_EQ(dir, app / "tmp");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  // A folder that cannot be created is no error here.
  write(root / "blocker", 1);
  EXPECT_EQ(prepare_tmp_dir(root / "blocker"), root / "blocker" / "tmp");
}

// The total is the bytes of plain files removed, 1000 + 2500 = 3500; the linked file's 700 bytes
// are not counted and the subfolder stays.
TEST_F(TmpDirTest, SweepCountsPlainFilesAndLeavesFolders) {
  write(root / "a-0.mp3", 1000);
  write(root / "b-1.mp3", 2500);
  fs::create_directory(root / "sub");
  fs::path outside = root.string() + "-outside";
  write(outside, 700);
  fs::create_symlink(outside, root / "link.mp3");

  auto total = sweep_tmp_dir(root);
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(*total, 3500u);
  EXPECT_FALSE(fs::exists(root / "a-0.mp3"));
  EXPECT_FALSE(fs::exists(root / "b-1.mp3"));
  EXPECT_TRUE(fs::is_directory(root / "sub"));
  // The link goes, what it points to stays.
  EXPECT_FALSE(fs::is_symlink(root / "link.mp3"));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(outside);
}

// A missing folder sweeps to zero bytes, but a file in the folder's place is an error and is left
// alone.
TEST_F(TmpDirTest, SweepOfAMissingFolderOrAFile) {
  auto missing = sweep_tmp_dir(root / "nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, 0u);
  write(root / "file", 5);
  auto file = sweep_tmp_dir(root / "file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "Not a directory");
  EXPECT_TRUE(fs::exists(root / "file"));
}

// Names must start with the exact session id followed by "-" or "."; a case change, another id or
// only the first eight characters do not match.
TEST_F(TmpDirTest, RemoveSessionFilesByPrefix) {
  const std::string sid = "5f0c7d4e-8a1b-4c2d-9e3f-0a1b2c3d4e5f";
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {sid + "-0.mp3", true},
      {sid + "-10.mp3", true},
      {sid + ".txt", true},
      {"5F0C7D4E-8a1b-4c2d-9e3f-0a1b2c3d4e5f-0.mp3", false},
      {"00000000-0000-4000-8000-000000000000-0.mp3", false},
      {sid.substr(0, 8) + "-0.mp3", false},
  };
  for (const auto& c : cases) write(root / c.name, 3);
  write(root / (sid + "\xff.mp3"), 3);  // not UTF-8: passed over
  fs::create_directory(root / (sid + "-dir"));

  remove_session_files(root, sid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(root / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::exists(root / (sid + "\xff.mp3")));
  EXPECT_TRUE(fs::is_directory(root / (sid + "-dir")));
  remove_session_files(root / "missing", sid);  // nothing to list: nothing happens
}

// Index in plain decimal with no padding, so index 10 sorts after 2 only numerically.
TEST_F(TmpDirTest, SegmentFileNames) {
  EXPECT_EQ(segment_file_name("abc", 0), "abc-0.mp3");
  EXPECT_EQ(segment_file_name("abc", 2), "abc-2.mp3");
  EXPECT_EQ(segment_file_name("abc", 10), "abc-10.mp3");
}

}  // namespace
}  // namespace murmo::recorder
