// The built executable over a table of command lines: exit status, what reaches each stream, and
// when colour is on.
#include <gtest/gtest.h>

#include "testsupport.h"

namespace orvane {
namespace {

using testing::ProcessOptions;
using testing::run_process;

const std::string k_sample = testing::testdata("sample.pdf").string();

// Runs the executable with `args`, which start at the subcommand or first option, since the
// binary's path is put in front here.
testing::ProcessResult run(std::vector<std::string> args,
                           std::map<std::string, std::string> env = {}, bool terminal = false) {
  args.insert(args.begin(), ORVANE_BINARY);
  ProcessOptions options;
  options.env = {
      {"CLICOLOR_FORCE", std::nullopt}, {"NO_COLOR", std::nullopt}, {"CLICOLOR", std::nullopt}};
  // Applied after the defaults, so a case's CLICOLOR_FORCE=1 replaces the nullopt set above.
  for (const auto& [name, value] : env) options.env[name] = value;
  options.stdout_is_terminal = terminal;
  return run_process(args, options);
}

// Looks for the escape and bracket that open a terminal colour sequence.
bool has_escape(const std::string& text) {
  return text.find("\x1b[") != std::string::npos;
}

// The cases pin three exit statuses: 0 for success, 1 when the command fails on its input, 2 when
// the command line itself is refused. A missing table file shows that a failure can still leave
// its opening line on standard output.
TEST(Executable, StatusAndStreamsPerCommandLine) {
  const testing::TempDir dir;
  // The name ends in .pdf but the content does not match, so the failure has to come from parsing.
  const std::string not_pdf = (dir / "notes.pdf").string();
  testing::write_file(not_pdf, "plain text, no PDF at all\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // expected inside standard output ("" = nothing at all)
    const char* err;  // expected inside standard error ("" = nothing at all)
  } cases[] = {
      {"help", {"--help"}, 0, "Usage:", ""},
      {"help subcommand", {"help", "info"}, 0, "Target PDF file", ""},
      {"version", {"-V"}, 0, "orvane-pdf 1.0.0\n", ""},
      {"info", {"info", k_sample}, 0, "Total Pages : 2\n", ""},
      {"top-level port before info is ignored",
       {"-p", "8080", "info", k_sample},
       0,
       "PDF Version : 1.4\n",
       ""},
      {"engine failure", {"info", "no-such-file.pdf"}, 1, "", "ERROR: Cannot read file metadata: "},
      {"not a PDF", {"info", not_pdf}, 1, "", "ERROR: Failed to parse PDF: "},
      {"port out of range", {"--port", "70000"}, 2, "", "70000"},
      {"unknown subcommand", {"shrink", "a.pdf"}, 2, "", "shrink"},
      {"merge without inputs", {"merge"}, 2, "", "FILES"},
      {"mcp on empty input", {"mcp"}, 0, "", ""},
      {"tables of a missing file",
       {"tables", "no-such-file.pdf"},
       1,
       "Extracting tables from ",
       "ERROR: Failed to open PDF: "},
      {"tables help says scans are out of scope",
       {"help", "tables"},
       0,
       "without a text layer",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Handled apart because find("") succeeds on any text, so it could not prove that the stream
    // is empty.
    if (*c.out == '\0') {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
    if (*c.err == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
}

// Each setting is tried on a success, whose report goes to standard output, and on a failure,
// whose message goes to standard error; both must agree on colour. The cases also show that
// CLICOLOR_FORCE turns colour on without a terminal, while NO_COLOR and CLICOLOR=0 turn it off on
// one.
TEST(Executable, ColourFollowsTheEnvironmentAndTheTerminal) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool terminal;
    bool colour;
  } cases[] = {
      {"redirected", {}, false, false},
      {"terminal", {}, true, true},
      {"forced into a file", {{"CLICOLOR_FORCE", "1"}}, false, true},
      {"NO_COLOR on a terminal", {{"NO_COLOR", "1"}}, true, false},
      {"CLICOLOR=0 on a terminal", {{"CLICOLOR", "0"}}, true, false},
  };
  for (const auto& c : cases) {
    // Skips single cases, so the redirected and forced ones still run where no terminal can be
    // had.
    if (c.terminal && !testing::terminals_available()) continue;  // none on Windows
    SCOPED_TRACE(c.name);
    const auto ok = run({"info", k_sample}, c.env, c.terminal);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(has_escape(ok.out), c.colour) << ok.out;
    const auto failed = run({"info", "missing.pdf"}, c.env, c.terminal);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(has_escape(failed.err), c.colour) << failed.err;
    if (c.colour) {
      // Bold red covers just the word "ERROR:"; the reset comes before the space, so the message
      // keeps the normal colour.
      EXPECT_TRUE(failed.err.starts_with("\x1b[1;31mERROR:\x1b[0m ")) << failed.err;
    }
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// tables: one CSV file per table, named so that they sort in document order; the report, or the
// tables as JSON with --json.
TEST(Executable, TablesWritesOneCsvFilePerTable) {
  testing::TempDir dir;
  const std::string input = testing::testdata("tables/two-tables.pdf").string();
  // The output folder does not exist yet; the command has to create it.
  const auto report = run({"tables", input, "-o", (dir / "out").string()});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("Tables Found   : 2\n"), std::string::npos) << report.out;
  // The name carries page and table number, zero-padded: p002_t01 is the first table of page 2.
  EXPECT_NE(report.out.find("two-tables_p002_t01.csv  (8 rows \u00D7 6 columns, page 2)"),
            std::string::npos)
      << report.out;
  // Rows end in CR LF, so a bare line feed after the header would fail.
  const std::string csv = testing::read_file(dir / "out" / "two-tables_p001_t01.csv");
  EXPECT_TRUE(csv.starts_with("Description,Qty,Unit price,VAT,Amount\r\n")) << csv;
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "two-tables_p002_t01.csv"));

  // With -p 2 one of the two tables is left. Its file keeps the name it has in a full run, as the
  // page number is the document's and not a position in the selection.
  const auto json = run({"tables", input, "-p", "2", "--json", "-o", (dir / "json").string()});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"source_file\": ")) << json.out;
  EXPECT_NE(json.out.find("\"tables_found\": 1,"), std::string::npos) << json.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "json" / "two-tables_p002_t01.csv"));
  // The table of the unselected page must leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "json" / "two-tables_p001_t01.csv"));
}

}  // namespace
}  // namespace orvane
