// Commands of one input run over several: files and folders, outputs in the -o folder, collisions,
// JSON lines in input order, the exit status, --skip-existing and --shard.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command_line.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::run_program;
using testing::TempDir;

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// A path the program made (a folder's entry, an output in a folder) as it shows it: with the
// system's separator.
std::string shown(const std::string& generic) {
  return std::filesystem::path(generic).make_preferred().string();
}

// "p<pages>.pdf" (GCC 12 warns falsely about "p" + std::string).
std::string numbered(std::size_t pages) {
  return std::string("p").append(std::to_string(pages)).append(".pdf");
}

// An input written an hour ago, so that the outputs made from it are newer whatever the
// granularity of the file system's times.
void write_input(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_file(path, bytes);
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// A PDF of `pages` pages, so that each input's record tells which one it is.
void write_pdf(const std::filesystem::path& path, std::size_t pages) {
  write_input(path, testing::text_pdf(std::vector<std::string>(pages, "page")));
}

std::vector<std::uint64_t> pages_of(const std::vector<nlohmann::json>& lines) {
  std::vector<std::uint64_t> pages;
  for (const auto& line : lines) pages.push_back(line.value("total_pages", std::uint64_t{0}));
  return pages;
}

TEST(BatchCommandLine, FoldersAreEveryPdfBelowThemInPathOrder) {
  const TempDir dir;
  write_pdf(dir / "in/b.pdf", 2);
  write_pdf(dir / "in/a/z.PDF", 1);
  write_pdf(dir / "in/c/d.pdf", 3);
  write_pdf(dir / "in/.hidden/h.pdf", 9);
  write_pdf(dir / "in/.h.pdf", 9);
  testing::write_file(dir / "in/notes.txt", "not a pdf");
  if (testing::posix_files()) {
    std::filesystem::create_directory_symlink(dir / "in/c", dir / "in/linked-dir");
    std::filesystem::create_symlink(dir / "in/b.pdf", dir / "in/linked.pdf");
  }
  write_pdf(dir / "single.pdf", 4);

  const auto result = run_program({"info", "in", "single.pdf", "--json"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = json_lines(result.out);
  EXPECT_EQ(pages_of(lines), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(lines[0]["file_name"], "z.PDF");
}

TEST(BatchCommandLine, JsonLinesFollowTheInputsAndAFailureStopsNothing) {
  const TempDir dir;
  for (std::size_t pages = 1; pages <= 6; ++pages) {
    write_pdf(dir / numbered(pages), pages);
  }
  const auto result = run_program({"info", "p1.pdf", "p2.pdf", "missing.pdf", "p3.pdf", "p4.pdf",
                                   "p5.pdf", "p6.pdf", "--json", "--jobs", "4"},
                                  dir.path());
  EXPECT_EQ(result.status, 1);
  const auto lines = json_lines(result.out);  // standard output holds the lines alone
  ASSERT_EQ(lines.size(), 7u) << result.out;
  EXPECT_EQ(pages_of(lines), (std::vector<std::uint64_t>{1, 2, 0, 3, 4, 5, 6}));
  EXPECT_EQ(lines[2]["file"], "missing.pdf");
  EXPECT_TRUE(lines[2]["error"].get<std::string>().starts_with("Cannot read file metadata"));
  EXPECT_NE(result.err.find("Failed      : 1"), std::string::npos) << result.err;

  const auto fine = run_program({"info", "p1.pdf", "p2.pdf"}, dir.path());
  EXPECT_EQ(fine.status, 0);
  EXPECT_NE(fine.out.find("Done        : 2"), std::string::npos) << fine.out;
}

TEST(BatchCommandLine, OutputsKeepTheirOneInputNamesInsideTheFolder) {
  const TempDir dir;
  write_pdf(dir / "a.pdf", 2);
  write_pdf(dir / "sub/b.pdf", 3);
  ASSERT_EQ(run_program({"compress", "a.pdf", "-o", "one.pdf"}, dir.path()).status, 0);

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  } cases[] = {
      {{"compress", "a.pdf", "sub", "-o", "c/new"},
       {"c/new/a_compressed.pdf", "c/new/b_compressed.pdf"}},
      {{"split", "a.pdf", "sub", "-o", "s"}, {"s/a/a_page_001.pdf", "s/b/b_page_003.pdf"}},
      {{"extract", "a.pdf", "sub", "-o", "t"}, {"t/a.txt", "t/b.txt"}},
      {{"ocr", "a.pdf", "sub", "-o", "o"}, {"o/a_ocr.pdf", "o/b_ocr.pdf"}},
      {{"render", "a.pdf", "sub", "-o", "r"}, {"r/a/a_page_001.png", "r/b/b_page_003.png"}},
      {{"compress", "a.pdf", "sub"}, {"a_compressed.pdf", "sub/b_compressed.pdf"}},
      {{"rotate", "a.pdf", "sub", "-p", "1", "-o", "e"}, {"e/a_rotated.pdf", "e/b_rotated.pdf"}},
      {{"delete", "a.pdf", "sub", "-p", "1", "-o", "e"}, {"e/a_edited.pdf", "e/b_edited.pdf"}},
      {{"reorder", "a.pdf", "sub", "--order", "2,1", "-o", "e"},
       {"e/a_reordered.pdf", "e/b_reordered.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto result = run_program(c.args, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& output : c.outputs)
      EXPECT_TRUE(std::filesystem::exists(dir / output)) << output;
  }
  // A batch writes what the one-input form writes.
  EXPECT_EQ(testing::read_file(dir / "c/new/a_compressed.pdf"),
            testing::read_file(dir / "one.pdf"));
}

// Bytes out are what each input wrote, also where its outputs are many files in a shared folder.
TEST(BatchCommandLine, TheSummaryCountsTheBytesWritten) {
  const TempDir dir;
  std::filesystem::copy_file(testing::testdata("tables/two-tables.pdf"), dir / "t.pdf");
  std::filesystem::copy_file(testing::testdata("sample.pdf"), dir / "s.pdf");
  for (const std::string command : {"tables", "render"}) {
    SCOPED_TRACE(command);
    const std::filesystem::path out = dir / ("out-" + command);
    const auto result = run_program({command, "t.pdf", "s.pdf", "-o", out.string()}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    std::uint64_t written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) written += entry.file_size();
    }
    ASSERT_GT(written, 0u);
    std::array<char, 64> line{};
    std::snprintf(line.data(), line.size(), "Bytes Out   : %.1f KB",
                  static_cast<double>(written) / 1024.0);
    EXPECT_NE(result.out.find(line.data()), std::string::npos) << result.out;
  }
}

TEST(BatchCommandLine, CollidingOutputsAreAnErrorBeforeAnyWork) {
  const TempDir dir;
  write_pdf(dir / "x/a.pdf", 1);
  write_pdf(dir / "y/a.pdf", 1);
  write_pdf(dir / "y/a_compressed.pdf", 1);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"compress", "x", "y/a.pdf", "-o", "out"},
       "ERROR: Inputs " + shown("x/a.pdf") + " and y/a.pdf would both write " +
           shown("out/a_compressed.pdf") + "\n"},
      {{"split", "x", "y", "-o", "out"},
       "ERROR: Inputs " + shown("x/a.pdf") + " and " + shown("y/a.pdf") + " would both write " +
           shown("out/a") + "\n"},
      {{"tables", "x/a.pdf", "y/a.pdf", "-o", "out"},
       "ERROR: Inputs x/a.pdf and y/a.pdf would both write " + shown("out/a_*.csv") + "\n"},
      {{"compress", "y"},
       "ERROR: The output of " + shown("y/a.pdf") + " would replace the input " +
           shown("y/a_compressed.pdf") + ": " + shown("y/a_compressed.pdf") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto result = run_program(c.args, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "y/a_compressed_compressed.pdf"));

  const auto to_stdout = run_program({"extract", "x", "y", "-o", "-"}, dir.path());
  EXPECT_EQ(to_stdout.status, 1);
  EXPECT_EQ(to_stdout.out, "");
}

TEST(BatchCommandLine, SkipExistingResumesWithWhatIsNotDoneYet) {
  const TempDir dir;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_pdf(dir / "in" / name, 1);
  ASSERT_EQ(run_program({"compress", "in/a.pdf", "in/c.pdf", "-o", "out"}, dir.path()).status, 0);
  // c's input changed after its output was written: it runs again, as b, which has none.
  std::filesystem::last_write_time(
      dir / "in/c.pdf",
      std::filesystem::last_write_time(dir / "out/c_compressed.pdf") + std::chrono::seconds(5));
  const std::string before = testing::read_file(dir / "out/a_compressed.pdf");

  const auto result =
      run_program({"compress", "in", "-o", "out", "--skip-existing", "--json"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (nlohmann::json{{"file", shown("in/a.pdf")},
                                      {"skipped", true},
                                      {"output", shown("out/a_compressed.pdf")}}));
  EXPECT_TRUE(lines[1].contains("compressed_size_bytes"));
  EXPECT_TRUE(lines[2].contains("compressed_size_bytes"));
  EXPECT_EQ(testing::read_file(dir / "out/a_compressed.pdf"), before);
  EXPECT_NE(result.err.find("Skipped     : 1"), std::string::npos) << result.err;

  const auto text = run_program({"compress", "in", "-o", "out", "--skip-existing"}, dir.path());
  EXPECT_NE(text.out.find("Skipped " + shown("in/a.pdf") + ": " + shown("out/a_compressed.pdf") +
                          " is already there and newer\n"),
            std::string::npos)
      << text.out;
}

TEST(BatchCommandLine, ASplitThatFailsLeavesNoFolderToSkipOnResume) {
  const TempDir dir;
  write_pdf(dir / "in/a.pdf", 2);
  write_input(dir / "in/bad.pdf", "%PDF-1.4\ntorn");
  EXPECT_EQ(run_program({"split", "in", "-o", "out"}, dir.path()).status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "out/a/a_page_002.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/bad"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/.bad.partial"));

  const auto resumed =
      run_program({"split", "in", "-o", "out", "--skip-existing", "--json"}, dir.path());
  EXPECT_EQ(resumed.status, 1);
  const auto lines = json_lines(resumed.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["skipped"], true);
  EXPECT_TRUE(lines[1].contains("error"));
}

TEST(BatchCommandLine, ShardsTakeEveryNthInput) {
  const TempDir dir;
  for (std::size_t pages = 1; pages <= 5; ++pages) {
    write_pdf(dir / ("in/" + numbered(pages)), pages);
  }
  const struct {
    std::string shard;
    std::vector<std::uint64_t> pages;
  } cases[] = {
      {"0/2", {1, 3, 5}},
      {"1/2", {2, 4}},
      {"4/5", {5}},
      {"0/1", {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shard);
    const auto result = run_program({"info", "in", "--shard", c.shard, "--json"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(pages_of(json_lines(result.out)), c.pages);
  }
}

}  // namespace
}  // namespace orvane
