// The command line's results as files and JSON: --json, extract -o, --password, merge page ranges,
// and the progress line on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::run_process;
using testing::run_program;
using testing::TempDir;

const std::string k_sample = testing::testdata("sample.pdf").string();
const std::string k_locked = testing::testdata("locked-3-pages.pdf").string();

TEST(ResultsCommandLine, JsonIsTheRecordAloneOnOneLine) {
  const TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> members;
  } cases[] = {
      {{"info", k_sample, "--json"},
       {"file_name", "total_pages", "file_size_bytes", "pdf_version", "is_encrypted",
        "pages_without_text_layer"}},
      {{"merge", k_sample, k_sample, "-o", "m.pdf", "--json"},
       {"input_files_count", "total_pages", "output_file", "output_size_bytes", "elapsed_ms"}},
      {{"split", k_sample, "--json", "-o", "pages"},
       {"source_file", "generated_files", "elapsed_ms"}},
      {{"compress", k_sample, "-o", "c.pdf", "--json"},
       {"original_size_bytes", "compressed_size_bytes", "bytes_saved", "compression_ratio_percent",
        "elapsed_ms"}},
      {{"compress", k_sample, "-o", "c.pdf", "--json", "--images", "ebook"},
       {"original_size_bytes", "compressed_size_bytes", "bytes_saved", "compression_ratio_percent",
        "elapsed_ms", "image_level", "image_ppi", "jpeg_quality", "images_found",
        "images_resampled"}},
      {{"compress", k_sample, "-o", "c.pdf", "--json", "--target-size", "5MB"},
       {"original_size_bytes", "compressed_size_bytes", "bytes_saved", "compression_ratio_percent",
        "elapsed_ms", "image_level", "image_ppi", "jpeg_quality", "images_found",
        "images_resampled", "target_size_bytes", "target_met"}},
      {{"extract", k_sample, "--json"},
       {"total_pages", "character_count", "word_count", "text_preview", "elapsed_ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto result = run_program(c.args, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(result.out.ends_with("\n"));
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
    const auto record = nlohmann::ordered_json::parse(result.out);
    std::vector<std::string> members;
    for (const auto& [key, value] : record.items()) members.push_back(key);
    EXPECT_EQ(members, c.members);
  }
  const auto report =
      run_program({"compress", k_sample, "-o", "c.pdf", "--images", "screen"}, dir.path());
  EXPECT_NE(report.out.find("Images: 0 of 0 resampled to 72 ppi\n"), std::string::npos)
      << report.out;

  // Failures keep their ERROR line and status; standard output stays empty.
  const auto failed = run_program({"info", "missing.pdf", "--json"}, dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("ERROR: Cannot read file metadata: ")) << failed.err;
}

TEST(ResultsCommandLine, ExtractWritesTheWholeTextBesideTheReport) {
  const TempDir dir;
  const auto to_file = run_program({"extract", k_sample, "-o", "sample.txt"}, dir.path());
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_NE(to_file.out.find("Word Count     : 13\n"), std::string::npos);
  EXPECT_TRUE(to_file.out.ends_with("📝 Full text saved to sample.txt\n")) << to_file.out;
  const std::string text = testing::read_file(dir / "sample.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1);  // two pages

  // "-": standard output holds the text alone, the report goes to standard error.
  const auto to_stdout = run_program({"extract", k_sample, "-o", "-"}, dir.path());
  ASSERT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out, text);
  EXPECT_NE(to_stdout.err.find("Word Count     : 13\n"), std::string::npos);

  const auto unwritable = run_program({"extract", k_sample, "-o", "no/such/dir/x.txt"}, dir.path());
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_TRUE(unwritable.err.starts_with("ERROR: Failed to save text: ")) << unwritable.err;

  // Its own input as the output, by any spelling, is refused: the text would replace the PDF.
  std::filesystem::copy_file(k_sample, dir / "in.pdf");
  for (const std::string output : {"in.pdf", "./in.pdf"}) {
    const auto over_input = run_program({"extract", "in.pdf", "-o", output}, dir.path());
    EXPECT_EQ(over_input.status, 1);
    EXPECT_EQ(over_input.err, "ERROR: Failed to save text: the output is the input PDF itself\n");
  }
  EXPECT_EQ(testing::read_file(dir / "in.pdf"), testing::read_file(k_sample));
}

TEST(ResultsCommandLine, PasswordOpensAndMergeTakesRangesPerInput) {
  const TempDir dir;
  const auto locked = run_program({"extract", k_locked}, dir.path());
  EXPECT_EQ(locked.status, 1);
  const auto wrong = run_program({"info", k_locked, "-P", "guess"}, dir.path());
  EXPECT_EQ(wrong.err, "ERROR: Failed to parse PDF: the password is not correct\n");
  EXPECT_EQ(wrong.out.find("guess"), std::string::npos);

  const auto merged = run_program({"merge", k_locked, "-p", "3", k_sample, k_locked, "--pages",
                                   "1-2", "-P", "open sesame", "-o", "m.pdf"},
                                  dir.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("Total Pages    : 5\n"), std::string::npos);
  EXPECT_NE(merged.out.find("🔓 Written without encryption"), std::string::npos);
  EXPECT_EQ(merged.out.find("open sesame"), std::string::npos);
  const auto text = run_program({"extract", "m.pdf", "-o", "-"}, dir.path());
  EXPECT_TRUE(text.out.starts_with("Charlie page three\n\n\f")) << text.out;
  EXPECT_NE(text.out.find("\fAlpha page one\n\n\fBravo page two\n\n"), std::string::npos);
}

// The password kept off the command line: from a file, from standard input, from the environment.
// The locked file does not extract without it.
TEST(ResultsCommandLine, PasswordFromAFileStandardInputOrTheEnvironment) {
  const TempDir dir;
  testing::write_file(dir / "pw.txt", "open sesame\r\nsecond line\n");
  const auto with = [&](std::vector<std::string> args, std::string input = {},
                        std::optional<std::string> env = std::nullopt) {
    args.insert(args.begin(), {ORVANE_BINARY, "extract", k_locked});
    testing::ProcessOptions options;
    options.env = {{"ORVANE_PDF_PASSWORD", env}};
    options.input = std::move(input);
    options.working_dir = dir.path();
    return run_process(args, options);
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> env;
  } opened[] = {
      {"file", {"--password-file", "pw.txt"}, "", std::nullopt},
      {"standard input", {"-P", "-"}, "open sesame\n", std::nullopt},
      {"environment", {}, "", "open sesame"},
      {"-P before the environment", {"-P", "open sesame"}, "", "x"},
  };
  for (const auto& c : opened) {
    SCOPED_TRACE(c.name);
    const auto result = with(c.args, c.input, c.env);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("sesame"), std::string::npos);
  }
  const auto missing = with({"--password-file", "none.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "ERROR: Cannot read the password file none.txt\n");
  const auto both = with({"--password-file", "pw.txt", "-P", "x"});
  EXPECT_EQ(both.status, 2) << both.err;
}

TEST(ResultsCommandLine, ProgressOnlyOnATerminal) {
  if (!testing::terminals_available()) GTEST_SKIP() << "no pseudo-terminal on Windows";
  const TempDir dir;
  // `script` gives the program a terminal for both output streams.
  const std::string command =
      std::string(ORVANE_BINARY) + " split " + k_sample + " -o " + (dir / "pages").string();
  const auto terminal = run_process({"/usr/bin/script", "-qec", command, "/dev/null"});
  ASSERT_EQ(terminal.status, 0) << terminal.out;
  EXPECT_NE(terminal.out.find("\r⏳ Splitting 2/2 pages (100%)\x1b[K"), std::string::npos)
      << terminal.out;
  const auto with_json = run_process({"/usr/bin/script", "-qec", command + " --json", "/dev/null"});
  EXPECT_EQ(with_json.out.find("⏳"), std::string::npos);
  const auto piped = run_program({"split", k_sample, "-o", (dir / "pages").string()});
  EXPECT_EQ(piped.err.find("⏳"), std::string::npos);
}

}  // namespace
}  // namespace orvane
