/*
 * Runs apply_update on real files in a temporary directory, with a hook that presents an ordinary
 * file as the running executable. The tests cover the successful swap, then a failure at
 * successive steps: digest, path, staging write, first rename and second rename. After a failure
 * they look at what is left on disk, because the old program must still be in place under its own
 * name. Most failures are provoked by real obstacles such as directories in the way; the last
 * rename is made to fail through a hook.
 */
#include "updater/update_swap.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"
#include "testsupport.h"
#include "updater/update_signature.h"

namespace orvane::updater {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using orvane::testing::write_file;

// Sets up an "old program" with known permissions and hooks that point at it. The rename hook
// stays the real one unless a test replaces it.
class ApplyUpdate : public ::testing::Test {
 protected:
  ApplyUpdate() {
    write_file(executable, "old program");
    fs::permissions(executable,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The lambda reads the member when it is called, so a test that assigns another path to
    // `executable` redirects the swap without touching the hook.
    hooks.executable_path = [this]() -> std::expected<fs::path, std::string> { return executable; };
  }

  // Rebuilds the name that apply_update gives its staging file; the two must change together, or
  // the checks that it is gone would pass without looking at the right file.
  fs::path staging() const {
    return dir.path() / (".update_new_" + std::to_string(platform::process_id()) + ".tmp");
  }

  // `dir` has to be declared before the paths, whose initialisers use it: members are initialised
  // in declaration order.
  TempDir dir;
  fs::path executable = dir / "orvane-pdf-studio";
  fs::path backup = dir / "orvane-pdf-studio.old";
  SwapHooks hooks;
  const std::string release = "new program";
};

TEST_F(ApplyUpdate, PutsTheNewFileInPlaceAndKeepsTheOldOne) {
  // An existing backup must give way to the program being replaced now, not survive and not block
  // the swap.
  write_file(backup, "a backup from an earlier update");
  const auto swapped = apply_update(release, sha256_hex(release), hooks);
  ASSERT_TRUE(swapped.has_value()) << swapped.error();
  EXPECT_EQ(*swapped, executable);
  EXPECT_EQ(read_file(executable), release);
  EXPECT_EQ(read_file(backup), "old program");
  EXPECT_FALSE(fs::exists(staging()));
  // The new executable keeps the old one's permissions, so it still runs.
  if (orvane::testing::posix_files()) {
    EXPECT_EQ(fs::status(executable).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
}

TEST_F(ApplyUpdate, DigestComparisonIgnoresCaseAndSurroundingSpace) {
  std::string digest = sha256_hex(release);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto swapped = apply_update(release, " " + digest + " \n", hooks);
  ASSERT_TRUE(swapped.has_value()) << swapped.error();
  EXPECT_EQ(read_file(executable), release);
}

TEST_F(ApplyUpdate, RefusesBytesThatDoNotMatchTheDigest) {
  const std::string expected = sha256_hex("something else");
  const auto swapped = apply_update(release, expected, hooks);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), "Binary swap aborted: SHA-256 digest mismatch. Expected: " + expected +
                                 ", Got: " + sha256_hex(release));
  EXPECT_EQ(read_file(executable), "old program");
}

TEST_F(ApplyUpdate, ReportsAnExecutableWithoutPathOrDirectory) {
  struct Case {
    std::expected<fs::path, std::string> path;
    const char* error;
  };
  const Case cases[] = {
      {std::unexpected(std::string("gone")), "Failed to resolve current running executable path"},
      {fs::path("orvane-pdf-studio"), "Cannot determine parent directory of current executable"},
      {fs::path("/"), "Cannot determine parent directory of current executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Replaces the fixture's hook; `c` outlives the call below, so capturing it by reference is
    // enough.
    hooks.executable_path = [&c] { return c.path; };
    const auto swapped = apply_update(release, sha256_hex(release), hooks);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error(), c.error);
  }
}

TEST_F(ApplyUpdate, FailedStagingWriteLeavesTheExecutableAlone) {
  fs::create_directory(staging());  // cannot be opened as a file
  const auto swapped = apply_update(release, sha256_hex(release), hooks);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(executable), "old program");
  // The write fails before the first rename, so no backup may have appeared.
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(ApplyUpdate, FailedBackupRenameLeavesTheExecutableAlone) {
  fs::create_directories(backup /
                         "occupied");  // a non-empty directory: neither removed nor replaced
  const auto swapped = apply_update(release, sha256_hex(release), hooks);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), "Failed to rename currently running executable to .old");
  EXPECT_EQ(read_file(executable), "old program");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ApplyUpdate, FailedFinalRenameRollsBack) {
  // A copy taken before the hook is replaced; calling hooks.rename inside the new lambda would
  // call the lambda itself without end.
  const auto real_rename = hooks.rename;
  hooks.rename = [&](const fs::path& from, const fs::path& to) {
    // Only the move out of the staging file fails. The move to the backup and the move back have
    // other sources and reach the real rename.
    if (from == staging()) return std::make_error_code(std::errc::permission_denied);
    return real_rename(from, to);
  };
  const auto swapped = apply_update(release, sha256_hex(release), hooks);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error(), "Failed to swap new binary into place, rolled back: " +
                                 std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(read_file(executable), "old program");
  EXPECT_FALSE(fs::exists(staging()));
  // The rollback renames the backup rather than copying it, so its name is free again.
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(ApplyUpdate, BackupOfANameThatIsNotUnicodeIsAppOld) {
  executable = dir.path() / orvane::testing::not_unicode_name("orvane-", "");
  // The temporary stream is destroyed at the end of the condition, which closes the file before
  // the swap starts. A refused name shows up as a failed open, and so as a failed write.
  if (!std::ofstream(executable, std::ios::binary).write("old program", 11)) {
    GTEST_SKIP() << "this file system takes no name that is not Unicode (wine's)";
  }
  const auto swapped = apply_update(release, sha256_hex(release), hooks);
  ASSERT_TRUE(swapped.has_value()) << swapped.error();
  EXPECT_EQ(read_file(dir / "app.old"), "old program");
  // Compared as display text, where the part that is not Unicode appears as one U+FFFD, EF BF BD
  // in UTF-8.
  EXPECT_EQ(platform::display_path(*swapped),
            platform::display_path(dir.path() / "orvane-") + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvane::updater
