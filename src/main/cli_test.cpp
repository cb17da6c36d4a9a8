#include "main/cli.h"

#include <gtest/gtest.h>

namespace orvane::cli {
namespace {

// Takes its list by value because it inserts args[0] in front; an empty list therefore reaches the
// parser as one element, the program name.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/orvane/orvane-pdf-studio");
  return parse_command_line(args);
}

TEST(CommandLine, UsageErrorsExitWithStatusTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"},
      {"--verbose"},
      {"merge"},
      {"merge", "-o", "a.pdf", "-o", "b.pdf", "x.pdf"},
      {"merge", ""},
      {"info"},
      {"info", ""},
      {"split", "a.pdf", "-p", "1", "-p", "2"},
      {"split", "a.pdf", "-o", ""},
      {"compress", "a.pdf", "-o", ""},
      {"compress", "a.pdf", "--images", "best"},
      {"compress", "a.pdf", "--images", "ebook", "--jpeg-quality", "0"},
      {"compress", "a.pdf", "--images", "ebook", "--jpeg-quality", "101"},
      {"compress", "a.pdf", "--image-ppi", "150"},
      {"compress", "a.pdf", "--images", "lossless", "--jpeg-quality", "70"},
      {"compress", "a.pdf", "--target-size", "big"},
      {"compress", "a.pdf", "--target-size", "5MB", "--image-ppi", "100"},
      {"--port", "70000"},
      {"--port", "http"},
      {"ui", "-p", "-1"},
      {"ui", "--port", "65536"},
      {"info", "a.pdf", "--jobs", "0"},
      {"info", "a.pdf", "--shard", "2/2"},
      {"info", "a.pdf", "--shard", "1"},
      {"info", "a.pdf", "--shard", "a/2"},
      {"info", "a.pdf", "--shard", "1/0"},
      {"help", "nothing"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_FALSE(exit.err.empty());
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // The expected text is a fragment looked up in the output, so help wording around it may change
  // freely.
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"-V"}, "orvane-pdf 1.0.0\n"},
      {{"--version"}, "orvane-pdf 1.0.0\n"},
      {{"--help"}, "(Zero Cloud Bills, Air-Gapped)"},
      {{"-h"}, "Usage: orvane-pdf-studio"},
      {{"help"}, "Default Web HUD port if no subcommand provided"},
      {{"help", "split"}, "Page ranges to extract (e.g. \"1-5, 8, 12-20\")"},
      {{"split", "--help"}, "Output directory for split PDF files"},
      {{"merge", "-h"}, "merged_output.pdf"},
      {{"help", "mcp"},
       "Start Model Context Protocol (MCP) stdio server for Claude Desktop / Cursor IDE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 0);
    EXPECT_NE(exit.out.find(c.expected), std::string::npos) << exit.out;
    EXPECT_TRUE(exit.err.empty());
  }
}

TEST(CommandLine, EffectivePortFollowsTheSubcommand) {
  // The fourth row shows that ui does not inherit the top-level port: 8080 before ui still gives
  // its own default, 5050. Port 0 is accepted.
  const struct {
    std::vector<std::string> args;
    std::uint16_t port;
  } cases[] = {
      {{}, 5050},
      {{"--port", "8080"}, 8080},
      {{"-p", "0"}, 0},
      {{"--port", "8080", "ui"}, 5050},
      {{"ui", "-p", "9000"}, 9000},
      {{"-p", "8080", "ui", "--port", "65535"}, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Cli>(result));
    EXPECT_EQ(effective_port(std::get<Cli>(result)), c.port);
  }
}

TEST(CommandLine, SubcommandsCarryTheirArgumentsAndDefaults) {
  {
    // Files keep their order and duplicates even with an option between them, since a merge may
    // repeat an input.
    const auto cli = std::get<Cli>(parse({"merge", "b.pdf", "-o", "out.pdf", "a.pdf", "b.pdf"}));
    const auto& merge = std::get<MergeCommand>(*cli.command);
    EXPECT_EQ(merge.files, (std::vector<std::filesystem::path>{"b.pdf", "a.pdf", "b.pdf"}));
    EXPECT_EQ(merge.output, "out.pdf");
  }
  {
    const auto cli = std::get<Cli>(parse({"merge", "one.pdf"}));
    EXPECT_EQ(std::get<MergeCommand>(*cli.command).output, "merged_output.pdf");
  }
  {
    const auto cli = std::get<Cli>(parse({"split", "a.pdf"}));
    const auto& split = std::get<SplitCommand>(*cli.command);
    EXPECT_EQ(split.pages, std::nullopt);
    EXPECT_EQ(split.output_dir, "split_pages");
  }
  {
    // The same -p means the port before the subcommand and the pages after it. An empty page
    // string stays a present value, distinct from the nullopt of an omitted option.
    const auto cli = std::get<Cli>(parse({"-p", "8080", "split", "-p", "", "a.pdf", "-o", "out"}));
    const auto& split = std::get<SplitCommand>(*cli.command);
    EXPECT_EQ(split.pages, std::optional<std::string>(""));
    EXPECT_EQ(split.output_dir, "out");
    EXPECT_EQ(cli.port, 8080);
  }
  {
    const auto cli = std::get<Cli>(parse({"compress", "in.pdf"}));
    // The parser leaves the output unset; the caller derives the name from the input file.
    EXPECT_EQ(std::get<CompressCommand>(*cli.command).output, std::nullopt);
  }
  EXPECT_TRUE(std::holds_alternative<McpCommand>(*std::get<Cli>(parse({"mcp"})).command));
  EXPECT_FALSE(std::get<Cli>(parse({})).command.has_value());
}

TEST(CommandLine, CompressTakesImageOptionsOnlyWhenGiven) {
  const auto images = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"compress", "in.pdf"});
    return std::get<CompressCommand>(*std::get<Cli>(parse(args)).command).images;
  };
  EXPECT_FALSE(images({}));
  const auto ebook = images({"--images", "ebook", "--image-ppi", "120", "--jpeg-quality", "70"});
  ASSERT_TRUE(ebook);
  EXPECT_EQ(ebook->level, ImageLevel::ebook);
  EXPECT_EQ(ebook->ppi, 120);
  EXPECT_EQ(ebook->jpeg_quality, 70);
  EXPECT_EQ(ebook->target_size_bytes, std::nullopt);
  const auto target = images({"--target-size", "800KB"});
  ASSERT_TRUE(target);
  EXPECT_EQ(target->level, ImageLevel::lossless);
  EXPECT_EQ(target->target_size_bytes, 800'000u);
  EXPECT_EQ(images({"--images", "lossless"})->level, ImageLevel::lossless);
}

TEST(CommandLine, DefaultCompressOutputLandsBesideTheInput) {
  // Only the last extension is dropped, and a trailing slash is ignored. A name that is only
  // ".pdf" counts as a stem, while ".." has none and falls back to "doc".
  const struct {
    const char* file;
    const char* output;
  } cases[] = {
      {"a.pdf", "a_compressed.pdf"},
      {"docs/in.pdf", "docs/in_compressed.pdf"},
      {"report.final.pdf", "report.final_compressed.pdf"},
      {"notes", "notes_compressed.pdf"},
      {".pdf", ".pdf_compressed.pdf"},
      {"dir/sub/", "dir/sub_compressed.pdf"},
      {"..", "../doc_compressed.pdf"},
      {"bad\xFF.pdf", "bad\xFF_compressed.pdf"},  // the bytes kept: no two inputs share a name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(default_compress_output(c.file), std::filesystem::path(c.output));
  }
}

}  // namespace
}  // namespace orvane::cli
