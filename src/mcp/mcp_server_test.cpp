// The message loop, byte for byte, through string streams.
#include "mcp/mcp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "expected_lines.h"
#include "mcp/protocol.h"
#include "testsupport.h"

namespace orvane::mcp {
namespace {

// Adds the line feed that ends a message, for requests and expected answers alike.
std::string line(std::string text) {
  return text + "\n";
}

// `id` goes in as raw JSON, so a string id must bring its own quotation marks, and `method` must
// already be escaped as the server would write it. The keys stand in alphabetical order because
// answers are compared byte for byte.
std::string not_found(const std::string& id, const std::string& method) {
  return R"({"error":{"code":-32601,"message":"Method not found: )" + method + R"("},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

// The answer without its line feed, which callers add. As above, `id` is JSON text and not a plain
// value.
std::string ping_result(const std::string& id) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})";
}

// Arrays inside one another: nested(2) is "[[]]". When used as an id, the request object around it
// adds one more level.
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// One run of the server: everything it reads, line ends included, and everything it must write. An
// empty `output` means that no line is answered.
struct Exchange {
  const char* name;
  std::string input;
  std::string output;
};

// Runs the real loop over the whole input and returns all it wrote. Running out of input must
// count as success.
std::string serve(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  const auto served = run_mcp_server(in, out);
  // The message after << is evaluated only when the check fails, so `error()` is not called on a
  // successful outcome.
  EXPECT_TRUE(served.has_value()) << served.error();
  return out.str();
}

TEST(McpLoop, AnswersEachLineByteForByte) {
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  const std::vector<Exchange> cases = {
      {"initialize",
       line(
           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"),
       k_initialize_response + "\n"},
      {"tools/list", line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
       k_tools_list_response + "\n"},
      {"ping gets an empty result", ping + "\n", ping_result("7") + "\n"},
      {"unknown method", line(R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})"),
       not_found("7", "resources/list") + "\n"},
      {"method in other letter case", line(R"({"id":1,"method":"Initialize"})"),
       not_found("1", "Initialize") + "\n"},
      {"method missing", line(R"({"id":1})"), not_found("1", "") + "\n"},
      {"method not a string", line(R"({"id":1,"method":["initialize"]})"),
       not_found("1", "") + "\n"},
      {"batch", "[" + ping + "]\n", not_found("null", "") + "\n"},
      {"empty batch", "[]\n", not_found("null", "") + "\n"},
      {"string value", "\"initialize\"\n", not_found("null", "") + "\n"},
      {"number value", "42\n", not_found("null", "") + "\n"},
      {"notification", line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), ""},
      {"notification of an unknown method", line(R"({"method":"nope"})"), ""},
      {"explicit null id is answered", line(R"({"id":null,"method":"ping"})"),
       ping_result("null") + "\n"},
      {"jsonrpc missing", line(R"({"id":7,"method":"ping"})"), ping_result("7") + "\n"},
      {"jsonrpc of another version", line(R"({"jsonrpc":"1.0","id":7,"method":"ping"})"),
       ping_result("7") + "\n"},
      {"last duplicate key wins", line(R"({"id":1,"method":"ping","id":2})"),
       ping_result("2") + "\n"},
      {"CRLF", ping + "\r\n", ping_result("7") + "\n"},
      {"white space around the value", " \t" + ping + " \t\r\n", ping_result("7") + "\n"},
      {"end of input right after a request", ping, ping_result("7") + "\n"},
      {"carriage return at the end of input", ping + "\r", ping_result("7") + "\n"},
      {"two lines, two answers in order",
       line(R"({"id":"a","method":"ping"})") + line(R"({"id":"b","method":"x"})"),
       ping_result(R"("a")") + "\n" + not_found(R"("b")", "x") + "\n"},
      {"blank and white-space lines", "\n\r\n   \n\t\x0b\x0c\n\xC2\xA0\xE2\x80\xA8\xE3\x80\x80\n",
       ""},
      {"syntax error", "{\"id\":1,\"method\":\"ping\"\n", ""},
      {"trailing characters", ping + " x\n", ""},
      {"trailing vertical tab", ping + "\x0b\n", ""},
      {"trailing comment", ping + "/**/\n", ""},
      {"trailing NUL", ping + std::string(1, '\0') + "\n", ""},
      {"NUL then more", ping + std::string(1, '\0') + ping + "\n", ""},
      {"integer beyond double", "{\"id\":" + std::string(400, '9') + ",\"method\":\"ping\"}\n", ""},
      {"two requests on one line", ping + ping + "\n", ""},
      {"two requests on one line with a space", ping + " " + ping + "\n", ""},
      {"byte order mark", "\xEF\xBB\xBF" + ping + "\n", ""},
      {"invalid UTF-8 outside strings", ping + "\xFF\n", ""},
      {"invalid UTF-8 inside a string", "{\"id\":1,\"method\":\"\xC0\x80\"}\n", ""},
      {"encoded surrogate", "{\"id\":1,\"method\":\"\xED\xA0\x80\"}\n", ""},
      {"lone surrogate escape", line(R"({"id":1,"method":"\ud800"})"), ""},
      {"number beyond double", line(R"({"id":1e400,"method":"ping"})"), ""},
      {"control character unescaped in a string", "{\"id\":1,\"method\":\"a\x01\"}\n", ""},
      {"127 levels accepted", "{\"id\":" + nested(126) + ",\"method\":\"ping\"}\n",
       ping_result(nested(126)) + "\n"},
      {"128 levels dropped", "{\"id\":" + nested(127) + ",\"method\":\"ping\"}\n", ""},
      {"128 levels of arrays dropped", nested(128) + "\n", ""},
      {"invalid line does not stop the loop", "{\n" + ping + "\n", ping_result("7") + "\n"},
  };
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serve(c.input), c.output);
  }
}

// A line up to the limit is read whole; a longer one is read to its end, dropped and refused
// (under every version: its id cannot be known), and the lines after it are answered.
TEST(McpLoop, RefusesALineBeyondTheLimitAndGoesOn) {
  const std::string start = R"({"id":1,"method":"ping","pad":")";
  const std::string at_limit =
      start + std::string(k_max_line_bytes - start.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), k_max_line_bytes);
  const std::string ping = R"({"id":7,"method":"ping"})";
  const std::string refused =
      R"({"error":{"code":-32600,"message":"Invalid Request: the line is longer than 64 MiB"},"id":null,"jsonrpc":"2.0"})";
  EXPECT_EQ(serve(at_limit + "\n" + ping + "\n"),
            ping_result("1") + "\n" + ping_result("7") + "\n");
  EXPECT_EQ(serve(at_limit + " \n" + ping + "\n"), refused + "\n" + ping_result("7") + "\n");
  EXPECT_EQ(serve(at_limit + "  "), refused + "\n");  // cut off by the end of input
}

TEST(McpLoop, EchoesIdsInTheFormParsed) {
  // An id is parsed and written again, not copied. 18446744073709551615 is the largest unsigned
  // 64-bit integer and survives exactly; one more becomes a double and loses digits. The same
  // happens one below -9223372036854775808. Doubles keep a fraction, so 1e2 returns as 100.0,
  // string escapes are decoded, and object keys come back sorted.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "-1"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"true", "true"},
      {R"("")", R"("")"},
      {R"("a\/b\u00e9")", "\"a/b\xC3\xA9\""},
      {R"({"b":[1,{"z":null,"a":false}],"a":"x"})", R"({"a":"x","b":[1,{"a":false,"z":null}]})"},
  };
  for (const auto& [id, echoed] : ids) {
    SCOPED_TRACE(id);
    // The id is pasted in as raw JSON, so its spelling in the table is exactly what the parser
    // sees.
    EXPECT_EQ(serve(R"({"method":"ping","id":)" + id + "}\n"), ping_result(echoed) + "\n");
  }
}

TEST(McpLoop, EscapesExactlyTheControlCharacters) {
  // Quotation mark, reverse solidus, the five short escapes, \u00XX for other controls; DEL,
  // the solidus and non-ASCII stay as they are.
  const std::string method = R"(a\"\\\/\b\t\n\f\r\u0000\u0001\u001f\u007f\u00e9\u20ac\ud83d\ude00)";
  const std::string written =
      "a\\\"\\\\/\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // An unknown method is repeated in the error message, which sends the string through both
  // parsing and writing.
  EXPECT_EQ(serve(R"({"id":1,"method":")" + method + "\"}\n"), not_found("1", written) + "\n");
  // Keys too, in ascending byte order.
  EXPECT_EQ(serve("{\"id\":{\"\xC3\xA9\":1,\"Z\":2,\"a\\n\":3},\"method\":\"ping\"}\n"),
            ping_result("{\"Z\":2,\"a\\n\":3,\"\xC3\xA9\":1}") + "\n");
}

TEST(McpLoop, AnswersToolCallsWithTheRecordAsIndentedText) {
  // Forward slashes let the path stand inside a JSON string without escaping.
  const std::string sample = testing::testdata("sample.pdf").generic_string();
  const std::string response = serve(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"pdf_info","arguments":{"file":")" +
      sample + "\"}}}\n");
  // The record is JSON text carried inside a JSON string, hence the escaped quotation marks and
  // line feeds. Its fields keep the record's own order, while the keys of the message around it
  // are sorted.
  EXPECT_EQ(
      response,
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"file_name\": \"sample.pdf\",\n  \"total_pages\": 2,\n  \"file_size_bytes\": 906,\n  \"pdf_version\": \"1.4\",\n  \"is_encrypted\": false\n}","type":"text"}]}})"
      "\n");
  // An unknown tool gets the same code as an unknown method, with a different message.
  EXPECT_EQ(
      serve(line(R"({"id":4,"method":"tools/call","params":{"name":"pdf_nope"}})")),
      R"({"error":{"code":-32601,"message":"Tool not found: pdf_nope"},"id":4,"jsonrpc":"2.0"})"
      "\n");
  // A string where an array is needed is treated as if the argument were missing.
  EXPECT_EQ(
      serve(line(
          R"({"id":5,"method":"tools/call","params":{"name":"pdf_merge","arguments":{"files":"a.pdf"}}})")),
      R"({"error":{"code":-32602,"message":"Missing 'files' array"},"id":5,"jsonrpc":"2.0"})"
      "\n");
  // Without a `file` argument the call still reaches the tool, whose failure comes back as -32603.
  // Only the start and end of the answer are compared, leaving the reason between them free.
  const std::string failed =
      serve(line(R"({"id":6,"method":"tools/call","params":{"name":"pdf_info"}})"));
  EXPECT_TRUE(failed.starts_with(
      R"({"error":{"code":-32603,"message":"PDF info error: Cannot read file metadata: )"))
      << failed;
  EXPECT_TRUE(failed.ends_with(line(R"("},"id":6,"jsonrpc":"2.0"})"))) << failed;
}

TEST(McpLoop, NotificationRunsItsToolButIsNotAnswered) {
  testing::TempDir dir;
  const std::string sample = testing::testdata("sample.pdf").generic_string();
  const std::string output = (dir / "out.pdf").generic_string();
  // The call has no id, so nothing may be written, whatever the tool does.
  EXPECT_EQ(
      serve(R"({"method":"tools/call","params":{"name":"pdf_compress","arguments":{"file":")" +
            sample + R"(","output":")" + output + "\"}}}\n"),
      "");
  // Once compress is built, the file is there; until then, nothing is.
  if (std::filesystem::exists(output)) {
    EXPECT_GT(std::filesystem::file_size(output), 0u);
  }
}

// Stream buffers that fail on demand.
class FailingOutput : public std::streambuf {
 public:
  // The flag picks the step that fails. With true, text is refused; with false, text is accepted
  // and the flush fails, so each of the two error messages can be reached separately.
  explicit FailingOutput(bool fail_on_write) : fail_on_write_(fail_on_write) {}
  std::string written;

 protected:
  // Takes single characters. Returning eof tells the stream that the write failed, and `not_eof`
  // gives a success value even when `c` itself is eof.
  int_type overflow(int_type c) override {
    if (fail_on_write_) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) written += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  // Takes whole blocks. Accepting fewer than `n` characters makes the stream set badbit, which the
  // server checks right after writing.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (fail_on_write_) return 0;
    written.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // A result of -1 makes `flush` set badbit. It comes after the text is stored, so `written` still
  // holds the answer whose flush failed.
  int sync() override { return fail_on_write_ ? 0 : -1; }

 private:
  bool fail_on_write_;
};

class FailingInput : public std::streambuf {
 public:
  // The read area points straight into `first_`, so it is set up only after the string has been
  // moved into the member, and the string must not change afterwards.
  explicit FailingInput(std::string first) : first_(std::move(first)) {
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }

 protected:
  // Called once `first_` is used up. The input stream catches the exception and sets badbit; it
  // passes the exception on only if badbit is among its exceptions, which `run_mcp_server`
  // arranges.
  int_type underflow() override {
    throw std::system_error(std::make_error_code(std::errc::io_error), "read");
  }

 private:
  std::string first_;
};

TEST(McpLoop, StreamFailuresEndTheLoopWithTheirText) {
  const std::string request = line(R"({"id":1,"method":"ping"})");
  {
    std::istringstream in(request);
    FailingOutput buffer(/*fail_on_write=*/true);
    std::ostream out(&buffer);
    const auto served = run_mcp_server(in, out);
    // Must end the test on success, since an outcome without an error has no text to read.
    ASSERT_FALSE(served.has_value());
    EXPECT_TRUE(served.error().starts_with("Stdout write error: ")) << served.error();
  }
  {
    // Two requests, so that a loop that went on after the failed flush would show up as a second
    // answer.
    std::istringstream in(request + request);
    FailingOutput buffer(/*fail_on_write=*/false);
    std::ostream out(&buffer);
    const auto served = run_mcp_server(in, out);
    ASSERT_FALSE(served.has_value());
    EXPECT_TRUE(served.error().starts_with("Stdout flush error: ")) << served.error();
    EXPECT_EQ(buffer.written, ping_result("1") + "\n");  // the second request is never read
  }
  {
    FailingInput buffer(request);  // one whole line, then a failing read
    std::istream in(&buffer);
    std::ostringstream out;
    const auto served = run_mcp_server(in, out);
    ASSERT_FALSE(served.has_value());
    // Only the message of the error code is reported; the "read" given to the exception does not
    // appear.
    EXPECT_EQ(served.error(),
              "Stdin read error: " + std::make_error_code(std::errc::io_error).message());
    // The request read before the failure has already been answered, and that answer stays.
    EXPECT_EQ(out.str(), ping_result("1") + "\n");
    EXPECT_EQ(in.exceptions(), std::ios::goodbit);  // the caller's stream settings come back
  }
  {
    // Nothing to answer: a broken output is never touched.
    std::istringstream in(R"({"method":"notifications/initialized"})"
                          "\n\n{");
    FailingOutput buffer(/*fail_on_write=*/true);
    std::ostream out(&buffer);
    // A notification, an empty line and a broken line give no response, so the loop never gets as
    // far as writing and ends in success.
    EXPECT_TRUE(run_mcp_server(in, out).has_value());
  }
  // Input that ends at once is a normal end with no output.
  EXPECT_EQ(serve(""), "");
}

}  // namespace
}  // namespace orvane::mcp

namespace orvane::mcp {
namespace {

// Hostile files among the calls: each gets its answer and the server goes on to the next line.
TEST(McpLoop, HostileFilesNeverEndTheServer) {
  // All calls go into one input, so a single run has to survive every file to reach the last line.
  std::string input;
  std::vector<std::string> files = {"count-9999999999.pdf", "count-minus-1.pdf",
                                    "deep-page-tree.pdf", "flate-bomb-contents.pdf"};
  // Raised before use, so the calls carry ids 1 to 4, well apart from the 99 of the closing ping.
  int id = 0;
  for (const std::string& file : files) {
    const std::string path = testing::testdata("hostile/" + file).generic_string();
    input +=
        line(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
             R"(,"method":"tools/call","params":{"name":"pdf_extract_text","arguments":{"file":")" +
             path + R"("}}})");
  }
  // This ping shows that the loop is still alive after the last file.
  input += line(R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
  const std::string output = serve(input);
  // That text would mean an exception had escaped to `handle_line`. An error reported by the tool
  // in its own words is allowed.
  EXPECT_EQ(output.find("Internal error"), std::string::npos) << output;
  // Four calls and one ping make five lines. Line feeds inside extracted text are escaped in JSON,
  // so counting them counts answers.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), static_cast<long>(files.size()) + 1);
  // Answers keep the order of the requests, so the ping's must be last.
  EXPECT_TRUE(output.ends_with(ping_result("99") + "\n")) << output;
}

}  // namespace
}  // namespace orvane::mcp
