/*
 * Feeds argument lists to the command-line parser and checks the command or usage error that comes
 * back, then checks the text of the progress line. The parser tests go through `parse`, which
 * supplies the program name, and mostly through `parsed`, which unwraps the expected command. The
 * progress tests collect what would go to the terminal in a string.
 */
#include <gtest/gtest.h>

#include "main/cli.h"
#include "main/progress_line.h"

namespace orvane::cli {
namespace {

// Takes the list by value because the program name has to be inserted in front of the arguments.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvane-pdf-studio");
  return parse_command_line(args);
}

template <typename Command>
Command parsed(const std::vector<std::string>& args) {
  const auto result = parse(args);
  // A usage error marks the test as failed but does not throw: the caller gets a default command
  // and its remaining checks still run.
  if (const auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << exit->err;
    return {};
  }
  return std::get<Command>(*std::get<Cli>(result).command);
}

TEST(ResultOptions, MergePagesBelongToTheFileBeforeThem) {
  // The page lists line up with the files by index, so b.pdf, which has no -p, holds an empty
  // place between "1-3" and "5-".
  const auto merge = parsed<MergeCommand>(
      {"merge", "a.pdf", "-p", "1-3", "b.pdf", "c.pdf", "--pages", "5-", "-o", "out.pdf"});
  EXPECT_EQ(merge.files, (std::vector<std::filesystem::path>{"a.pdf", "b.pdf", "c.pdf"}));
  EXPECT_EQ(merge.pages, (std::vector<std::optional<std::string>>{"1-3", std::nullopt, "5-"}));
  EXPECT_EQ(merge.output, "out.pdf");
  // Without a single -p the list is empty, not filled with one empty entry per file.
  EXPECT_TRUE(parsed<MergeCommand>({"merge", "a.pdf", "b.pdf"}).pages.empty());
}

TEST(ResultOptions, JsonPasswordAndTextOutput) {
  const auto info = parsed<InfoCommand>({"info", "a.pdf", "--json", "-P", "s3cret"});
  EXPECT_TRUE(info.options.json);
  EXPECT_EQ(info.options.password, "s3cret");
  const auto extract =
      parsed<ExtractCommand>({"extract", "a.pdf", "-o", "a.txt", "--password", "x"});
  EXPECT_EQ(extract.text_output, std::filesystem::path("a.txt"));
  EXPECT_EQ(extract.options.password, "x");
  EXPECT_FALSE(extract.options.json);
  EXPECT_FALSE(parsed<ExtractCommand>({"extract", "a.pdf"}).text_output);
  EXPECT_TRUE(parsed<SplitCommand>({"split", "a.pdf", "--json"}).options.json);
  EXPECT_TRUE(parsed<CompressCommand>({"compress", "a.pdf", "--json"}).options.json);
  EXPECT_EQ(parsed<MergeCommand>({"merge", "a.pdf", "-P", "pw"}).options.password, "pw");
}

TEST(ResultOptions, UsageErrors) {
  // In order: pages before any file, pages given twice for one file, a missing value, --json
  // together with -o -, an empty output name, a repeated flag, and an option that mcp does not
  // take.
  const std::vector<std::vector<std::string>> cases = {
      {"merge", "-p", "1", "a.pdf"},
      {"merge", "a.pdf", "-p", "1", "-p", "2"},
      {"merge", "a.pdf", "-p"},
      {"extract", "a.pdf", "--json", "-o", "-"},
      {"extract", "a.pdf", "-o", ""},
      {"info", "a.pdf", "--json", "--json"},
      {"mcp", "--json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = parse(args);
    // Stops here if parsing succeeded, as the `std::get` calls below would throw.
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
    EXPECT_FALSE(std::get<ParseExit>(result).err.empty());
  }
}

TEST(ProgressLine, RendersDoneTotalAndPercent) {
  // Percentages are cut off: 37 of 120 is 30.8, shown as 30.
  EXPECT_EQ(render_progress("Splitting", 37, 120, "pages"), "⏳ Splitting 37/120 pages (30%)");
  EXPECT_EQ(render_progress("Merging", 0, 3, "files"), "⏳ Merging 0/3 files (0%)");
  // A total of zero counts as finished, at 100%.
  EXPECT_EQ(render_progress("Extracting", 0, 0, "pages"), "⏳ Extracting 0/0 pages (100%)");
}

TEST(ProgressLine, RewritesOneLineAndErasesItAtTheEnd) {
  std::string written;
  {
    // The inner scope ends the object's life before the check, because its destructor writes the
    // final erase.
    TerminalProgress progress("Splitting", "pages",
                              [&](std::string_view text) { written += text; });
    progress.progress(0, 200);
    progress.progress(1, 200);  // same percentage, too soon: skipped
    progress.progress(2, 200);
  }
  // Each update returns to the start of the line and clears whatever the new text leaves behind. 1
  // of 200 is still 0%, so the second call adds nothing.
  EXPECT_EQ(written,
            "\r⏳ Splitting 0/200 pages (0%)\x1b[K"
            "\r⏳ Splitting 2/200 pages (1%)\x1b[K"
            "\r\x1b[K");
  std::string nothing;
  {
    // With no progress reported there is no line to erase, so the destructor writes nothing
    // either.
    TerminalProgress unused("Merging", "files", [&](std::string_view text) { nothing += text; });
  }
  EXPECT_EQ(nothing, "");
}

}  // namespace
}  // namespace orvane::cli
