// The conversation under the protocol versions after 2024-11-05: agreement, the catalogue's
// titles, annotations and output schemas, typed records, and failures the model can act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/protocol.h"
#include "mcp/search.h"
#include "mcp/tools.h"
#include "mcp/tools/tool.h"
#include "testsupport.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

const std::string k_password = "open sesame";

std::string sample() {
  return testing::testdata("sample.pdf").string();
}

std::string locked() {
  return testing::testdata("locked-3-pages.pdf").string();
}

// Every line a session writes for `lines`, parsed, in the order written.
std::vector<json> converse(const std::vector<std::string>& lines) {
  std::vector<json> written;
  {
    Session session([&](const std::string& line) {
      written.push_back(json::parse(line));
      return true;
    });
    for (const std::string& line : lines) session.handle(line);
    session.finish();
  }
  return written;
}

std::string initialize(const std::string& version) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
         version + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

json call_at(Protocol protocol, const std::string& name, json arguments) {
  CallContext context;
  context.protocol = protocol;
  const json params = json::object({{"name", name}, {"arguments", std::move(arguments)}});
  ToolOutcome answer = tool_answer(call_tool(params, context), protocol);
  EXPECT_TRUE(answer.has_value()) << answer.error().message;
  return answer ? *answer : json();
}

json call(const std::string& name, json arguments) {
  return call_at(Protocol::v2025_11_25, name, std::move(arguments));
}

std::string text_of(const json& result) {
  return result.at("content").at(0).at("text").get<std::string>();
}

// `text` as a JSON string, as the answers quote paths.
std::string quoted(const std::string& text) {
  return json(text).dump();
}

// The text of an isError result.
std::string failure_of(const json& result) {
  EXPECT_EQ(result.value("isError", false), true) << result.dump();
  return text_of(result);
}

TEST(McpModern, AgreesOnTheClientsVersionOrTheNewest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2024-10-07", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& [asked, agreed] : cases) {
    SCOPED_TRACE(asked);
    const std::vector<json> written = converse({initialize(asked)});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].at("result").at("protocolVersion"), agreed);
  }
}

// Under a newer version every line is answered: what does not parse with -32700, what is not a
// request with -32600, both with a null id unless the request's own could be read. Under
// 2024-11-05 the answers stay what they always were: none, or an unknown method.
TEST(McpModern, EveryLineThatIsNoRequestGetsAnErrorOnlyAfterANewerVersion) {
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  const struct {
    const char* name;
    std::string line;
    int code;
    json id;
  } cases[] = {
      {"syntax error", "{\"id\":1,\"method\":\"ping\"", -32700, nullptr},
      {"lone surrogate escape", R"({"id":1,"method":"\ud800"})", -32700, nullptr},
      {"invalid UTF-8", ping + "\xFF", -32700, nullptr},
      {"nesting past the parser's depth", std::string(128, '[') + std::string(128, ']'), -32700,
       nullptr},
      {"number beyond double", R"({"id":1e400,"method":"ping"})", -32700, nullptr},
      {"batch", "[" + ping + "]", -32600, nullptr},
      {"empty batch", "[]", -32600, nullptr},
      {"string value", "\"ping\"", -32600, nullptr},
      {"method missing", R"({"jsonrpc":"2.0","id":3})", -32600, 3},
      {"method not a string", R"({"id":"x","method":["ping"]})", -32600, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> legacy = converse({initialize("2024-11-05"), c.line});
    if (c.code == -32700) {
      EXPECT_EQ(legacy.size(), 1u);
    } else {
      ASSERT_EQ(legacy.size(), 2u);
      EXPECT_EQ(legacy[1].at("error").at("code"), -32601);
    }
    const std::vector<json> written = converse({initialize("2025-06-18"), c.line, "", "   ", ping});
    ASSERT_EQ(written.size(), 3u);  // blank lines stay unanswered; the next request is answered
    EXPECT_EQ(written[1].at("error").at("code"), c.code) << written[1].dump();
    EXPECT_EQ(written[1].at("id"), c.id);
    EXPECT_EQ(written[2].at("id"), 7);
  }
  // A notification without a method is not answered either.
  EXPECT_EQ(converse({initialize("2025-06-18"), R"({"jsonrpc":"2.0"})"}).size(), 1u);
}

TEST(McpModern, CatalogueHasTitlesAnnotationsAndOutputSchemas) {
  const json& legacy = tool_catalogue(Protocol::v2024_11_05);
  for (const json& tool : legacy) EXPECT_FALSE(tool.contains("title")) << tool.at("name");
  EXPECT_EQ(legacy.size() + 1, tool_catalogue(Protocol::v2025_11_25).size());  // pdf_search

  const std::vector<std::string> writers = {"pdf_merge",        "pdf_split",
                                            "pdf_compress",     "pdf_rotate_pages",
                                            "pdf_delete_pages", "pdf_reorder_pages"};
  const std::vector<std::string> records = {
      "pdf_info",   "pdf_extract_text", "pdf_merge",        "pdf_split",        "pdf_compress",
      "pdf_search", "pdf_rotate_pages", "pdf_delete_pages", "pdf_reorder_pages"};
  for (const Protocol protocol :
       {Protocol::v2025_03_26, Protocol::v2025_06_18, Protocol::v2025_11_25}) {
    for (const json& tool : tool_catalogue(protocol)) {
      const std::string name = tool.at("name").get<std::string>();
      SCOPED_TRACE(name);
      EXPECT_FALSE(tool.at("title").get<std::string>().empty());
      const json& hints = tool.at("annotations");
      const bool writes = std::ranges::find(writers, name) != writers.end();
      EXPECT_EQ(hints.at("readOnlyHint"), !writes);
      EXPECT_EQ(hints.at("openWorldHint"), false);
      if (writes) {
        EXPECT_EQ(hints.at("destructiveHint"), false);
        EXPECT_EQ(hints.at("idempotentHint"), true);
        EXPECT_TRUE(tool.at("inputSchema").at("properties").contains("overwrite"));
      }
      EXPECT_TRUE(tool.at("inputSchema").at("properties").contains("password"));
      EXPECT_EQ(tool.at("inputSchema").at("additionalProperties"), false);
      const bool typed = std::ranges::find(records, name) != records.end();
      // Output schemas came with 2025-06-18.
      EXPECT_EQ(tool.contains("outputSchema"), typed && protocol != Protocol::v2025_03_26);
    }
  }
}

TEST(McpModern, PageToolsTakeAbsolutePathsAndReplaceOnlyWithOverwrite) {
  const json image = call("pdf_render_page", {{"file", sample()}, {"page", 1}, {"dpi", 30}});
  EXPECT_EQ(image.at("content").at(0).at("type"), "image");
  EXPECT_TRUE(image.at("content").at(1).at("text").get<std::string>().starts_with("Page 1 of 2: "));
  EXPECT_NE(
      failure_of(call("pdf_render_page", {{"file", "sample.pdf"}, {"page", 1}})).find("`file`"),
      std::string::npos);

  const orvane::testing::TempDir dir;
  const std::string out = (dir / "out.pdf").string();
  const json first =
      call("pdf_reorder_pages", {{"file", sample()}, {"output", out}, {"order", "2,1"}});
  EXPECT_EQ(first.at("structuredContent").at("total_pages"), 2);
  EXPECT_NE(failure_of(call("pdf_rotate_pages",
                            {{"file", sample()}, {"output", out}, {"pages", "1"}, {"angle", 90}}))
                .find("overwrite"),
            std::string::npos);
  const json replaced = call(
      "pdf_rotate_pages",
      {{"file", sample()}, {"output", out}, {"pages", "1"}, {"angle", 90}, {"overwrite", true}});
  EXPECT_EQ(replaced.at("structuredContent").at("changed_pages"), 1);
}

TEST(McpModern, RecordsComeTypedFrom20250618) {
  testing::TempDir dir;
  const std::string output = (dir / "small.pdf").string();
  const json typed = call("pdf_compress", {{"file", sample()}, {"output", output}});
  const json& record = typed.at("structuredContent");
  EXPECT_EQ(record.at("original_size_bytes"), 906);
  EXPECT_EQ(record.at("compressed_size_bytes"), std::filesystem::file_size(output));
  EXPECT_EQ(json::parse(text_of(typed)), record);  // the text holds the same record
  const json untyped = call_at(Protocol::v2025_03_26, "pdf_compress",
                               {{"file", sample()}, {"output", output}, {"overwrite", true}});
  EXPECT_FALSE(untyped.contains("structuredContent"));
  EXPECT_EQ(json::parse(text_of(untyped)).at("original_size_bytes"), 906);
  EXPECT_EQ(call("pdf_info", {{"file", sample()}}).at("structuredContent").at("total_pages"), 2);
}

TEST(McpModern, InfoTellsWhatAReaderWantsToKnowFirst) {
  const json plain = call("pdf_info", {{"file", sample()}}).at("structuredContent");
  EXPECT_EQ(plain.at("needs_password"), false);
  EXPECT_FALSE(plain.contains("permissions"));
  EXPECT_EQ(plain.at("page_sizes"), json::parse(R"([{"width_pt":612.0,"height_pt":792.0,
                                                     "page_count":2,"pages":"1-2"}])"));
  EXPECT_EQ(plain.at("text_layer"),
            json::parse(R"({"pages_with_text":2,"pages_without_text":""})"));
  EXPECT_EQ(plain.at("pages_without_text_layer"), 0);
  EXPECT_EQ(plain.at("estimated_tokens").at("total"), 22);  // 86 characters, about 4 each
  EXPECT_EQ(plain.at("outline"), json::array());

  // Without its password a locked file tells only that it needs one.
  const json closed = call("pdf_info", {{"file", locked()}}).at("structuredContent");
  EXPECT_EQ(closed.at("needs_password"), true);
  EXPECT_EQ(closed.at("total_pages"), 3);
  EXPECT_NE(closed.at("note").get<std::string>().find("call again with `password`"),
            std::string::npos);
  EXPECT_FALSE(closed.contains("page_sizes"));
  EXPECT_FALSE(closed.contains("pages_without_text_layer"));
  const json open =
      call("pdf_info", {{"file", locked()}, {"password", k_password}}).at("structuredContent");
  EXPECT_EQ(open.at("needs_password"), false);
  EXPECT_EQ(open.at("permissions").size(), 4u);
  EXPECT_EQ(open.at("text_layer").at("pages_with_text"), 3);
  EXPECT_EQ(open.at("pages_without_text_layer"), 0);
  EXPECT_EQ(call("pdf_info", {{"file", locked()}, {"password", "guess"}}).value("isError", false),
            true);
}

TEST(McpModern, InfoReadsTheOutlineFirstLevels) {
  const json record =
      call("pdf_info", {{"file", testing::testdata("hostile/deep-outlines.pdf").string()}})
          .at("structuredContent");
  const json& outline = record.at("outline");
  ASSERT_FALSE(outline.empty());
  for (const json& entry : outline) EXPECT_LE(entry.at("level").get<int>(), 2) << entry;
  EXPECT_LE(outline.size(), 200u);
}

TEST(McpModern, FaultyArgumentsAreNamedInTheResult) {
  testing::TempDir dir;
  const std::string out = (dir / "pages").string();
  struct Case {
    const char* name;
    std::string tool;
    json arguments;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"missing", "pdf_info", json::object(), {"`file` is missing"}},
      {"arguments not an object", "pdf_info", json::array(), {"must be an object"}},
      {"mistyped", "pdf_info", {{"file", 123}}, {"`file` must be a string, not a whole number"}},
      {"unknown",
       "pdf_split",
       {{"file", sample()}, {"output_dir", out}, {"page", "1"}},
       {"`page` is not an argument of pdf_split", "`pages`"}},
      {"number for pages",
       "pdf_read_text",
       {{"file", sample()}, {"pages", 3}},
       {"`pages` must be a string"}},
      {"relative path",
       "pdf_info",
       {{"file", "sample.pdf"}},
       {"`file` \"sample.pdf\"", "relative path", "absolute path"}},
      {"no file there",
       "pdf_info",
       {{"file", (dir / "sub" / ".." / "x.pdf").string()}},
       {"`file` " + quoted((dir / "sub" / ".." / "x.pdf").string()),
        "resolved to " + quoted((dir / "x.pdf").string()), "no file is at this path"}},
      {"a folder", "pdf_info", {{"file", dir.path().string()}}, {"not a file"}},
      {"pages past the end",
       "pdf_split",
       {{"file", sample()}, {"output_dir", out}, {"pages", "50-60"}},
       {"`pages` \"50-60\"", "the document has 2 pages"}},
      {"pages that are no pages",
       "pdf_split",
       {{"file", sample()}, {"output_dir", out}, {"page_range", "abc"}},
       {"`page_range` \"abc\"", "is not a page or a range"}},
      {"empty selection",
       "pdf_read_text",
       {{"file", sample()}, {"pages", " , "}},
       {"selects no page"}},
      {"reversed range",
       "pdf_read_text",
       {{"file", sample()}, {"pages", "2-1"}},
       {"\"2-1\" is not a page"}},
      {"both names of the pages",
       "pdf_split",
       {{"file", sample()}, {"output_dir", out}, {"pages", "1"}, {"page_range", "2"}},
       {"give one"}},
      {"empty merge",
       "pdf_merge",
       {{"files", json::array()}, {"output", out + ".pdf"}},
       {"`files` is empty"}},
      {"merge input missing",
       "pdf_merge",
       {{"files", json::array({sample(), (dir / "b.pdf").string()})}, {"output", out + ".pdf"}},
       {"`files[1]` " + quoted((dir / "b.pdf").string()), "no file"}},
      {"output folder missing",
       "pdf_compress",
       {{"file", sample()}, {"output", (dir / "none" / "c.pdf").string()}},
       {"`output`", "its folder does not exist"}},
      {"file and files", "pdf_info", {{"file", sample()}, {"files", {sample()}}}, {"not both"}},
      {"files past the bound",
       "pdf_info",
       {{"files", json::array_t(k_max_files_per_call + 1, sample())}},
       {"more than the " + std::to_string(k_max_files_per_call)}},
      {"files without output_dir", "pdf_compress", {{"files", {sample()}}}, {"`output_dir`"}},
      {"files with output",
       "pdf_compress",
       {{"files", {sample()}}, {"output", out + ".pdf"}, {"output_dir", out}},
       {"not `output`"}},
      {"two outputs of one name",
       "pdf_compress",
       {{"files", {sample(), testing::testdata("hostile/../sample.pdf").string()}},
        {"output_dir", out}},
       {"would be", "sample_compressed.pdf"}},
      {"a needed password",
       "pdf_read_text",
       {{"file", locked()}},
       {"needs a password", "Argument `file`", "call again with `password`"}},
      {"a wrong password",
       "pdf_extract_tables",
       {{"file", locked()}, {"password", "guess"}},
       {"not correct", "call again with the right `password`"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = failure_of(call(c.tool, c.arguments));
    for (const std::string& part : c.said) {
      EXPECT_NE(text.find(part), std::string::npos) << text;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(out));  // no failed split wrote anything
}

TEST(McpModern, FilesAreDoneInOrderEachReportedInItsPlace) {
  testing::TempDir dir;
  const std::string missing = (dir / "missing.pdf").string();
  const json files = {sample(), missing, locked()};
  const json info = call("pdf_info", {{"files", files}}).at("structuredContent");
  const json& results = info.at("results");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].at("total_pages"), 2);
  EXPECT_EQ(results[1].at("file"), missing);
  EXPECT_NE(results[1].at("error").get<std::string>().find("no file"), std::string::npos);
  EXPECT_EQ(results[2].at("needs_password"), true);
  EXPECT_EQ(info.at("files_failed"), 1);

  const std::string out = (dir / "small").string();
  const json arguments = {{"files", files}, {"output_dir", out}};
  const json compressed = call("pdf_compress", arguments);
  const json& records = compressed.at("structuredContent").at("results");
  ASSERT_EQ(records.size(), 3u);
  const std::filesystem::path first = dir / "small" / "sample_compressed.pdf";
  EXPECT_EQ(records[0].at("output"), first.string());
  EXPECT_EQ(records[0].at("compressed_size_bytes"), std::filesystem::file_size(first));
  EXPECT_TRUE(records[1].contains("error"));
  EXPECT_NE(records[2].at("error").get<std::string>().find("password"), std::string::npos);
  // The text holds the same results, each record's members in its own order.
  EXPECT_EQ(json::parse(text_of(compressed)), compressed.at("structuredContent"));

  // Again: the output that is there fails alone, unless overwrite says to replace it.
  const json again = call("pdf_compress", arguments).at("structuredContent");
  EXPECT_NE(again.at("results")[0].at("error").get<std::string>().find("overwrite"),
            std::string::npos);
  json replacing = arguments;
  replacing["overwrite"] = true;
  EXPECT_TRUE(call("pdf_compress", replacing)
                  .at("structuredContent")
                  .at("results")[0]
                  .contains("compressed_size_bytes"));
}

TEST(McpModern, RelativePathsResolveAgainstTheClientsRoots) {
  if (!std::filesystem::path("/srv").is_absolute()) GTEST_SKIP() << "POSIX file URIs";
  const std::string folder = testing::testdata("").string();
  const std::string with_roots =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"t","version":"1"}}})";
  const std::string info =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pdf_info","arguments":{"file":"sample.pdf"}}})";
  const json roots = {{"jsonrpc", "2.0"},
                      {"id", "roots-1"},
                      {"result",
                       {{"roots", json::array({{{"uri", "https://example.com/"}},
                                               {{"uri", "file:///nowhere"}},
                                               {{"uri", "file://" + folder}}})}}}};
  const std::vector<json> written =
      converse({with_roots, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                roots.dump(), info});
  ASSERT_EQ(written.size(), 3u);  // the response to roots/list is not answered
  EXPECT_EQ(written[1].at("method"), "roots/list");
  EXPECT_EQ(written[1].at("id"), "roots-1");
  EXPECT_EQ(written[2].at("result").at("structuredContent").at("file_name"), "sample.pdf");

  // A client without roots is never asked, and the relative path is refused.
  const std::vector<json> without =
      converse({initialize("2025-06-18"),
                R"({"jsonrpc":"2.0","method":"notifications/initialized"})", info});
  ASSERT_EQ(without.size(), 2u);
  EXPECT_NE(text_of(without[1].at("result")).find("gave no roots"), std::string::npos);
}

TEST(McpModern, FileUrisBecomePaths) {
  if (!std::filesystem::path("/srv").is_absolute()) GTEST_SKIP() << "POSIX file URIs";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///home/me/My%20Docs", "/home/me/My Docs"},
      {"FILE:///srv/pdf", "/srv/pdf"},
      {"file://localhost/srv/pdf", "/srv/pdf"},
      {"file://server/share", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"file://", std::nullopt},
  };
  for (const auto& [uri, path] : cases) {
    SCOPED_TRACE(uri);
    const auto found = path_of_file_uri(uri);
    EXPECT_EQ(found ? std::optional<std::string>(found->generic_string()) : std::nullopt, path);
  }
}

TEST(McpModern, UnknownToolsStayProtocolErrors) {
  CallContext context;
  context.protocol = Protocol::v2025_06_18;
  const ToolOutcome answer =
      tool_answer(call_tool({{"name", "pdf_nope"}}, context), context.protocol);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, -32602);
  EXPECT_EQ(answer.error().message, "Unknown tool: pdf_nope");
}

TEST(McpModern, EveryToolHonoursThePassword) {
  // Tables too, under every version: before, they ignored it.
  for (const Protocol protocol : {Protocol::v2024_11_05, Protocol::v2025_11_25}) {
    const json tables =
        call_at(protocol, "pdf_extract_tables", {{"file", locked()}, {"password", k_password}});
    EXPECT_FALSE(tables.contains("isError")) << tables.dump();
    EXPECT_NE(text_of(tables).find("\"total_pages\":3"), std::string::npos) << text_of(tables);
  }
  const json search =
      call("pdf_search", {{"file", locked()}, {"query", "e"}, {"password", k_password}});
  EXPECT_EQ(search.at("structuredContent").at("total_pages"), 3);
}

TEST(McpModern, OutputsAreReplacedOnlyWithOverwrite) {
  testing::TempDir dir;
  const std::string output = (dir / "small.pdf").string();
  testing::write_file(output, "keep me");
  const json arguments = {{"file", sample()}, {"output", output}};
  EXPECT_NE(failure_of(call("pdf_compress", arguments)).find("`overwrite: true`"),
            std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(output), 7u);
  json again = arguments;
  again["overwrite"] = true;
  EXPECT_FALSE(call("pdf_compress", again).contains("isError"));
  EXPECT_NE(std::filesystem::file_size(output), 7u);

  const std::string pages = (dir / "pages").string();
  const json split = {{"file", sample()}, {"output_dir", pages}};
  EXPECT_EQ(call("pdf_split", split).at("structuredContent").at("files_written"), 2);
  EXPECT_NE(failure_of(call("pdf_split", split)).find("already holds page files"),
            std::string::npos);
}

TEST(McpModern, LongFileListsAreSummarised) {
  testing::TempDir dir;
  const std::string big = (dir / "big.pdf").string();
  call("pdf_merge",
       {{"files", json::array({sample(), sample(), sample(), sample(), sample(), sample(), sample(),
                               sample(), sample(), sample(), sample()})},
        {"output", big}});
  const json record = call("pdf_split", {{"file", big}, {"output_dir", (dir / "out").string()}})
                          .at("structuredContent");
  EXPECT_EQ(record.at("files_written"), 22);
  EXPECT_EQ(record.at("first_file"), "big_page_001.pdf");
  EXPECT_EQ(record.at("last_file"), "big_page_022.pdf");
  EXPECT_EQ(record.at("output_dir"), (dir / "out").string());
  EXPECT_FALSE(record.contains("generated_files"));
  const json few =
      call("pdf_split", {{"file", big}, {"output_dir", (dir / "few").string()}, {"pages", "2-3"}})
          .at("structuredContent");
  EXPECT_EQ(few.at("generated_files").size(), 2u);
}

TEST(McpModern, ReadTextReadsOnlyUpToItsLimitAndSaysTheSame) {
  testing::TempDir dir;
  const std::string big = (dir / "big.pdf").string();
  call("pdf_merge", {{"files", json::array({sample(), sample(), sample(), sample(), sample(),
                                            sample(), sample(), sample(), sample(), sample(),
                                            sample(), sample(), sample(), sample(), sample()})},
                     {"output", big}});
  // Read in batches, stopping once the limit is passed, the answer is the one of reading all.
  for (const int max_chars : {30, 100, 700, 1400, 100000}) {
    for (const char* pages : {"", "2-30", "1, 17, 29-30"}) {
      SCOPED_TRACE(std::to_string(max_chars) + " " + pages);
      json arguments = {{"file", big}, {"max_chars", max_chars}};
      if (*pages != '\0') arguments["pages"] = pages;
      EXPECT_EQ(text_of(call("pdf_read_text", arguments)),
                text_of(call_at(Protocol::v2024_11_05, "pdf_read_text", arguments)));
    }
  }
  const std::string text = text_of(call("pdf_read_text", {{"file", big}, {"max_chars", 100}}));
  EXPECT_NE(text.find("\"3-30\" for the pages after it"), std::string::npos) << text;
}

TEST(McpModern, SearchFindsPagesWithSnippets) {
  const std::vector<PageText> pages = {
      {1, true, "The total is 10.\nSubtotal: 8"},
      {2, true, "TOTAL  due"},
      {3, true, std::string(100, 'x') + " total " + std::string(100, 'y')},
  };
  struct Case {
    const char* name;
    SearchOptions options;
    std::vector<std::uint64_t> pages;
    bool truncated = false;
  };
  const std::vector<Case> cases = {
      {"any case, inside words", {}, {1, 1, 2, 3}},
      {"case kept", {.match_case = true}, {1, 1, 3}},
      {"whole words", {.whole_word = true}, {1, 2, 3}},
      {"max hits", {.max_hits = 2}, {1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SearchHit> hits;
    EXPECT_EQ(find_hits(pages, "total", c.options, hits), c.truncated);
    std::vector<std::uint64_t> found;
    for (const SearchHit& hit : hits) found.push_back(hit.page);
    EXPECT_EQ(found, c.pages);
  }
  std::vector<SearchHit> hits;
  find_hits(pages, "due", {}, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "TOTAL due");  // white space collapsed
  hits.clear();
  find_hits({pages[2]}, "total", {}, hits);
  EXPECT_EQ(hits[0].snippet,
            "..." + std::string(59, 'x') + " total " + std::string(59, 'y') + "...");
}

TEST(McpModern, SearchSaysHowToFindTheRest) {
  const json result = call("pdf_search", {{"file", sample()}, {"query", "page"}, {"max_hits", 1}});
  ASSERT_TRUE(result.contains("structuredContent")) << result.dump();
  const json& record = result.at("structuredContent");
  EXPECT_EQ(record.at("hits"),
            json::parse(R"([{"page":1,"snippet":"Orvane PDF Studio sample, page one."}])"));
  EXPECT_EQ(record.at("truncated"), true);
  EXPECT_NE(record.at("note").get<std::string>().find("pages \"1-2\""), std::string::npos)
      << record.at("note");
}

TEST(McpModern, ToolCallsTellProgressWhenAsked) {
  testing::TempDir dir;
  const std::string big = (dir / "big.pdf").string();
  call("pdf_merge", {{"files", json::array({sample(), sample(), sample(), sample(), sample(),
                                            sample(), sample(), sample(), sample(), sample()})},
                     {"output", big}});
  const json request = {{"jsonrpc", "2.0"},
                        {"id", 5},
                        {"method", "tools/call"},
                        {"params",
                         {{"name", "pdf_search"},
                          {"arguments", {{"file", big}, {"query", "page"}}},
                          {"_meta", {{"progressToken", "t1"}}}}}};
  const std::vector<json> written = converse({initialize("2025-11-25"), request.dump()});
  ASSERT_EQ(written.size(), 4u);  // the answers and two batches of pages
  EXPECT_EQ(written[1].at("method"), "notifications/progress");
  EXPECT_EQ(written[1].at("params"),
            json::parse(R"({"progressToken":"t1","progress":16,"total":20})"));
  EXPECT_EQ(written[2].at("params").at("progress"), 20);
  EXPECT_EQ(written[3].at("id"), 5);
  EXPECT_EQ(written[3].at("result").at("structuredContent").at("hit_count"), 20);
}

}  // namespace
}  // namespace orvane::mcp
