// The built executable's `mcp` subcommand through real pipes: protocol lines on standard output
// and nothing else, and the failures of its streams.
#include <gtest/gtest.h>

#include <string>

#include "expected_lines.h"
#include "testsupport.h"

namespace orvane::mcp {
namespace {

using testing::ProcessResult;
using testing::run_process;

// Messages are separated by line feeds in both directions, so this builds requests as well as
// expected answers.
std::string line(std::string text) {
  return text + "\n";
}

// The input is given whole and then ends, which is what makes the server finish.
ProcessResult run_mcp(const std::string& input) {
  testing::ProcessOptions options;
  options.input = input;
  return run_process({ORVANE_BINARY, "mcp"}, options);
}

// Runs a shell command line with $BIN set to the executable.
ProcessResult run_shell(const std::string& script) {
  // Passing the path through the environment spares the scripts from quoting it; "$BIN" works even
  // if it contains spaces.
  testing::ProcessOptions options;
  options.env["BIN"] = ORVANE_BINARY;
  return run_process({"/bin/bash", "-c", script}, options);
}

TEST(McpEndToEnd, ASessionThroughPipes) {
  // Forward slashes matter here: the path is pasted into a JSON string, where backslashes would be
  // read as escapes.
  const std::string sample = testing::testdata("sample.pdf").generic_string();
  const std::string info_call =
      R"({"id":6,"method":"tools/call","params":{"name":"pdf_info","arguments":{"file":")" +
      sample + R"("}}})";
  // Six lines stand between tools/list and the id "s": an empty one, "not json", an array, two
  // objects on one line, invalid UTF-8 and 200 open brackets. Together they get a single answer,
  // an error with a null id; the array is the only one of them that is well-formed JSON. The ids
  // that follow must come back unchanged, including 18446744073709551615, which does not fit a
  // signed 64-bit integer.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"pipe","version":"0"}}})"
      "\r\n" +
      line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\r\n"
      "\n"
      "not json\n" +
      line(R"([{"jsonrpc":"2.0","id":3,"method":"ping"}])") +
      line(R"({"id":4,"method":"ping"}{"id":5,"method":"ping"})") + "\xFF\xFE\n" +
      line(std::string(200, '[')) + line(R"({"id":"s","method":"ping"})") +
      line(R"({"id":-9,"method":"ping"})") + line(R"({"id":2.5,"method":"ping"})") +
      line(R"({"id":18446744073709551615,"method":"ping"})") +
      line(R"({"id":null,"method":"resources/list"})") + line(info_call) +
      line(R"({"id":7,"method":"tools/call","params":{"name":"pdf_info","arguments":{}}})") +
      R"({"id":8,"method":"ping"})";  // no line feed before the end of input
  const ProcessResult result = run_mcp(input);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  // The tool's result is itself a JSON text inside a JSON string, so in this raw literal \n and \"
  // are the two-character escapes that appear on the wire.
  const std::string info_result =
      R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"file_name\": \"sample.pdf\",\n  \"total_pages\": 2,\n  \"file_size_bytes\": 906,\n  \"pdf_version\": \"1.4\",\n  \"is_encrypted\": false\n}","type":"text"}]}})";
  // Answers are compared byte for byte and in request order, so key order and spacing count. The
  // notification has no entry here, while the request with an explicit null id is answered. The
  // last piece stops inside the message for id 7, which named no file.
  const std::string expected_start =
      line(k_initialize_response) + line(k_tools_list_response) +
      line(
          R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})") +
      line(R"({"id":"s","jsonrpc":"2.0","result":{}})") +
      line(R"({"id":-9,"jsonrpc":"2.0","result":{}})") +
      line(R"({"id":2.5,"jsonrpc":"2.0","result":{}})") +
      line(R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})") +
      line(
          R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":null,"jsonrpc":"2.0"})") +
      line(info_result) +
      R"({"error":{"code":-32603,"message":"PDF info error: Cannot read file metadata: )";
  const std::string expected_end =
      line(R"("},"id":7,"jsonrpc":"2.0"})") + line(R"({"id":8,"jsonrpc":"2.0","result":{}})");
  // These two are assertions because the unsigned subtraction below gives a usable length only
  // when both ends were found.
  ASSERT_TRUE(result.out.starts_with(expected_start)) << result.out;
  ASSERT_TRUE(result.out.ends_with(expected_end)) << result.out;
  // Between the two: the rest of one error message, on the same line.
  const std::string between = result.out.substr(
      expected_start.size(), result.out.size() - expected_start.size() - expected_end.size());
  // A line feed would mean an extra line of output, and a quotation mark would end the message
  // string early.
  EXPECT_EQ(between.find_first_of("\n\""), std::string::npos) << between;
}

TEST(McpEndToEnd, EmptyInputEndsQuietly) {
  // End of input before any message is a normal end: status 0 and not a byte on either stream.
  const ProcessResult result = run_mcp("");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(McpEndToEnd, StreamFailuresEndWithStatusOne) {
  if (!testing::posix_files()) GTEST_SKIP() << "POSIX devices and shell pipelines";
  struct Case {
    const char* name;
    std::string script;
    std::string err;
  };
  // In the raw literal \n stays two characters, and the shell's printf turns it into the line feed
  // that ends the request.
  const std::string request = R"(printf '{"id":1,"method":"ping"}\n')";
  // Writes to /dev/full fail as on a full disk. In the last case `true` exits at once and the
  // one-second sleep delays the request until then; PIPESTATUS[1] picks the program's own status,
  // since the pipeline would otherwise report the 0 of `true`.
  const std::vector<Case> cases = {
      {"standard input is a directory", R"("$BIN" mcp < /)",
       line(R"(Error: "MCP Server error: Stdin read error: Is a directory")")},
      {"standard output is full", request + R"( | "$BIN" mcp > /dev/full)",
       line(R"(Error: "MCP Server error: Stdout flush error: No space left on device")")},
      // The reader is gone before the answer is written: a write error, not a signal.
      {"standard output is a closed pipe",
       "{ sleep 1; " + request + R"(; } | "$BIN" mcp | true; exit ${PIPESTATUS[1]})",
       line(R"(Error: "MCP Server error: Stdout flush error: Broken pipe")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = run_shell(c.script);
    EXPECT_EQ(result.status, 1);
    // Standard error must hold the one expected line and nothing more.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace orvane::mcp
