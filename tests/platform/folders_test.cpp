/*
 * Checks private_fallback_dir, which picks a folder only the current user can reach. Each case
 * gets a fresh temporary tree, points TMPDIR and XDG_RUNTIME_DIR at it through ScopedEnv, and then
 * checks either the error text or that the folder returned is a real directory of mode 0700 owned
 * by the effective user. The runtime folder yields run/murmo only when it is private; every other
 * case falls back to murmo-<euid> under TMPDIR, which is created, or accepted when already there,
 * only if it passes the same checks.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace murmo::platform {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// What XDG_RUNTIME_DIR names in a case.
enum class Runtime { Unset, Private, OpenToOthers, Link, AnotherUsers };

// Sets up the runtime folder of a case in `dir` and gives the value of the variable.
std::optional<std::string> make_runtime(Runtime kind, const fs::path& dir) {
  // The real folder is made for every kind, Unset included, and gets mode 0777 only for
  // OpenToOthers.
  const fs::path real = dir / "run";
  fs::create_directories(real);
  ::chmod(real.c_str(), kind == Runtime::OpenToOthers ? 0777 : 0700);
  switch (kind) {
    case Runtime::Unset:
      return std::nullopt;
    case Runtime::Link:
      fs::create_directory_symlink(real, dir / "run-link");
      return (dir / "run-link").string();
    case Runtime::AnotherUsers:
      (void)::chown(real.c_str(), 65534, 65534);
      return real.string();
    default:
      return real.string();
  }
}

TEST(Folders, PrivateFallbackIsThisUsersOwnOrNothing) {
  // For example, murmo-1000 when the effective user id is 1000.
  const std::string own = "murmo-" + std::to_string(::geteuid());
  struct Case {
    const char* name;
    Runtime runtime;
    std::function<void(const fs::path&)> plant;  // what is there first, in the temporary folder
    std::string error;                           // empty: the folder is used
  };
  // Runtime folders that are open, linked or another user's expect an empty error, because the
  // fallback then silently moves to the temporary folder.
  const Case cases[] = {
      {"runtime folder", Runtime::Private, [](const fs::path&) {}, ""},
      // A runtime folder others may write to could hold their folder of our name.
      {"runtime folder open to others", Runtime::OpenToOthers, [](const fs::path&) {}, ""},
      {"runtime folder through a link", Runtime::Link, [](const fs::path&) {}, ""},
      {"created in the temporary folder", Runtime::Unset, [](const fs::path&) {}, ""},
      {"already there and private", Runtime::Unset,
       [&](const fs::path& t) {
         fs::create_directory(t / own);
         ::chmod((t / own).c_str(), 0700);
       },
       ""},
      {"open to others", Runtime::Unset,
       [&](const fs::path& t) {
         fs::create_directory(t / own);
         ::chmod((t / own).c_str(), 0777);
       },
       "is open to other users"},
      {"a link", Runtime::Unset,
       [&](const fs::path& t) {
         fs::create_directory(t / "elsewhere");
         ::chmod((t / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(t / "elsewhere", t / own);
       },
       "is a symbolic link"},
      {"a file", Runtime::Unset, [&](const fs::path& t) { std::ofstream(t / own) << "x"; }, "is not a folder"},
      {"another user's", Runtime::Unset,
       [&](const fs::path& t) {
         fs::create_directory(t / own);
         ::chmod((t / own).c_str(), 0700);
         // Without root the owner cannot be changed, so the folder stays ours and the case expects
         // success.
         if (::geteuid() == 0) (void)::chown((t / own).c_str(), 65534, 65534);
       },
       ::geteuid() == 0 ? "belongs to another user" : ""},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (::geteuid() == 0)
    all.push_back({"runtime folder of another user", Runtime::AnotherUsers, [](const fs::path&) {}, ""});
  for (const auto& tc : all) {
    SCOPED_TRACE(tc.name);
    testing::TempDir dir;
    const fs::path temp = dir.path() / "tmp";
    fs::create_directories(temp);
    tc.plant(temp);
    // Planting happens before the variables are set, so the fallback finds the planted entry
    // already in place.
    const auto runtime = make_runtime(tc.runtime, dir.path());
    ScopedEnv tmpdir("TMPDIR", temp.string());
    ScopedEnv rundir("XDG_RUNTIME_DIR", runtime);
    auto got = private_fallback_dir();
    if (!tc.error.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      // The error is the full path followed by the reason, for example <temp>/murmo-1000 is a
      // symbolic link.
      EXPECT_EQ(got.error().message(), (temp / own).string() + " " + tc.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Only the private runtime case lands in run/murmo; every other success lands in the temporary
    // folder.
    EXPECT_EQ(*got, tc.runtime == Runtime::Private ? dir.path() / "run" / "murmo" : temp / own);
    struct stat st {};
    // lstat, not stat, so a returned link would be seen as a link and fail the directory check
    // instead of being followed.
    ASSERT_EQ(::lstat(got->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

}  // namespace
}  // namespace murmo::platform
