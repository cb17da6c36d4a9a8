#include "ui/stale_files.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testsupport.h"

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;
using orvane::testing::write_file;

constexpr std::array<std::string_view, 2> k_prefixes = {"in_ext_", "out_comp_"};
// No process has this id: Linux never hands out ids above 2^22.
const std::string k_dead = "2147483647";

TEST(StaleFiles, RemovesOnlyOldFilesOfOurNamesWhoseProcessIsGone) {
  TempDir dir;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const std::string own = std::to_string(platform::process_id());
  const std::string running = std::to_string(orvane::testing::other_running_process());
  const std::vector<Case> cases = {
      {"in_ext_" + k_dead + "_3.pdf", true, true},
      {"out_comp_" + k_dead + "_0.zip", true, true},
      {"in_ext_" + k_dead + "_4.pdf", false, false},  // young: may belong to a running request
      {"in_ext_" + own + "_5.pdf", true, false},      // this process's own
      {"in_ext_" + running + "_6.pdf", true, false},  // a running process's
      {"inspect_" + k_dead + "_7.pdf", true, false},  // not one of the prefixes given
      {"in_ext_" + k_dead + "_x.pdf", true, false},   // not a request number
      {"in_ext_" + k_dead + "_8", true, false},       // no extension
      {"in_ext_" + k_dead + "_9.p-f", true, false},   // not an extension
      {"in_ext_" + k_dead + "_10.pdf.keep", true, false},
      {"report.pdf", true, false},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, "x");
    if (c.old) fs::last_write_time(dir / c.name, old_time);
  }
  // A link, even with our name, is not followed nor removed; nor is a folder.
  const auto target = dir / "target.pdf";
  write_file(target, "kept");
  const bool links = orvane::testing::posix_files();
  if (links) fs::create_symlink(target, dir / ("in_ext_" + k_dead + "_11.pdf"));
  fs::create_directory(dir / ("out_comp_" + k_dead + "_12.pdf"));
  // libstdc++ on Windows cannot date a folder; a young one must stay all the more.
  std::error_code not_dated;
  fs::last_write_time(dir / ("out_comp_" + k_dead + "_12.pdf"), old_time, not_dated);
  // A request's private directory goes with what it holds; a file with a directory's name stays.
  const std::string private_dir = "in_ext_" + k_dead + "_14_a1B2c3";
  fs::create_directories(dir / private_dir / "pages");
  write_file(dir / private_dir / "pages" / "p.pdf", "x");
  std::error_code private_dir_not_dated;
  fs::last_write_time(dir / private_dir, old_time, private_dir_not_dated);
  const std::string file_not_dir = "in_ext_" + k_dead + "_15_a1B2c3";
  write_file(dir / file_not_dir, "x");
  fs::last_write_time(dir / file_not_dir, old_time);
  // Another user's file stays (only root can make one here).
  const std::string foreign = "in_ext_" + k_dead + "_13.pdf";
  const bool can_chown = orvane::testing::can_give_files_away();
  if (can_chown) {
    write_file(dir / foreign, "x");
    fs::last_write_time(dir / foreign, old_time);
    ASSERT_TRUE(orvane::testing::give_file_away(dir / foreign));
  }

  const std::size_t removed = remove_stale_files(dir.path(), k_prefixes, std::chrono::hours(1));

  std::size_t expected_removed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
    expected_removed += c.removed ? 1 : 0;
  }
  EXPECT_EQ(removed, expected_removed + (private_dir_not_dated ? 0 : 1));
  if (links) {
    EXPECT_TRUE(fs::is_symlink(dir / ("in_ext_" + k_dead + "_11.pdf")));
  }
  EXPECT_EQ(orvane::testing::read_file(target), "kept");
  EXPECT_TRUE(fs::is_directory(dir / ("out_comp_" + k_dead + "_12.pdf")));
  EXPECT_EQ(fs::exists(dir / private_dir), static_cast<bool>(private_dir_not_dated));
  EXPECT_TRUE(fs::is_regular_file(dir / file_not_dir));
  if (can_chown) {
    EXPECT_TRUE(fs::exists(dir / foreign));
  }
  EXPECT_EQ(remove_stale_files(dir / "missing", k_prefixes, std::chrono::hours(1)), 0u);
}

}  // namespace
}  // namespace orvane::ui
