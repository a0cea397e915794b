#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace murmo::platform {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

TEST(Folders, PrivateFallbackIsThisUsersOwnOrNothing) {
  const std::string own = "murmo-" + std::to_string(::geteuid());
  struct Case {
    const char* name;
    bool runtime;                                // XDG_RUNTIME_DIR set
    std::function<void(const fs::path&)> plant;  // what is there first, in the temporary folder
    std::string error;                           // empty: the folder is used
  };
  const Case cases[] = {
      {"runtime folder", true, [](const fs::path&) {}, ""},
      {"created in the temporary folder", false, [](const fs::path&) {}, ""},
      {"already there and private", false,
       [&](const fs::path& t) {
         fs::create_directory(t / own);
         ::chmod((t / own).c_str(), 0700);
       },
       ""},
      {"open to others", false,
       [&](const fs::path& t) {
         fs::create_directory(t / own);
         ::chmod((t / own).c_str(), 0777);
       },
       "is open to other users"},
      {"a link", false,
       [&](const fs::path& t) {
         fs::create_directory(t / "elsewhere");
         ::chmod((t / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(t / "elsewhere", t / own);
       },
       "is a symbolic link"},
      {"a file", false, [&](const fs::path& t) { std::ofstream(t / own) << "x"; }, "is not a folder"},
      {"another user's", false,
       [&](const fs::path& t) {
         fs::create_directory(t / own);
         ::chmod((t / own).c_str(), 0700);
         if (::geteuid() == 0) (void)::chown((t / own).c_str(), 65534, 65534);
       },
       ::geteuid() == 0 ? "belongs to another user" : ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::TempDir dir;
    const fs::path temp = dir.path() / "tmp";
    const fs::path runtime = dir.path() / "run";
    fs::create_directories(temp);
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    tc.plant(temp);
    ScopedEnv tmpdir("TMPDIR", temp.string());
    ScopedEnv rundir("XDG_RUNTIME_DIR", tc.runtime ? std::optional(runtime.string()) : std::nullopt);
    auto got = private_fallback_dir();
    if (!tc.error.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), (temp / own).string() + " " + tc.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, tc.runtime ? runtime / "murmo" : temp / own);
    struct stat st {};
    ASSERT_EQ(::lstat(got->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

}  // namespace
}  // namespace murmo::platform
