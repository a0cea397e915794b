#include "recorder/tmp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/folders.h"

namespace murmo::recorder {
namespace {

namespace fs = std::filesystem;

class TmpDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("murmo-tmpdir-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }

  fs::path root;
};

TEST_F(TmpDirTest, FolderChoice) {
  EXPECT_EQ(tmp_dir_for(fs::path("/home/u/.local/share/app.murmo.desktop")),
            fs::path("/home/u/.local/share/app.murmo.desktop/tmp"));
  EXPECT_EQ(tmp_dir_for(fail("no data folder")), platform::temp_dir() / "murmo");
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

TEST_F(TmpDirTest, SegmentFileNames) {
  EXPECT_EQ(segment_file_name("abc", 0), "abc-0.mp3");
  EXPECT_EQ(segment_file_name("abc", 2), "abc-2.mp3");
  EXPECT_EQ(segment_file_name("abc", 10), "abc-10.mp3");
}

}  // namespace
}  // namespace murmo::recorder
