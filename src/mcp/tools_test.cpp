// call_tool: argument reading, error codes and prefixes, and the record text of each tool.
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "testsupport.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The record of a successful call: the one text item, parsed with its members in written order.
ordered_json record_of(const ToolOutcome& outcome) {
  // The streamed operand is evaluated only when the expectation fails, so error() is not called on
  // an outcome that holds a value.
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  // EXPECT_TRUE lets the function go on, and ASSERT macros cannot be used here because they need a
  // void function. This return keeps *outcome from being read on an error; the caller gets a null
  // record.
  if (!outcome) return {};
  const json& result = *outcome;
  EXPECT_EQ(result.size(), 1u);
  EXPECT_EQ(result.at("content").size(), 1u);
  const json& item = result.at("content").at(0);
  EXPECT_EQ(item.size(), 2u);
  EXPECT_EQ(item.at("type"), "text");
  const std::string text = item.at("text").get<std::string>();
  // The type matters for the check below: ordered_json keeps members as written, while plain json
  // would sort them by key and dump a different text.
  ordered_json record = ordered_json::parse(text);
  EXPECT_EQ(record.dump(2), text);  // two-space indent, no final line feed
  return record;
}

// Comparing this list with a literal one checks three things at once: no member is missing, none
// is extra, and the order is the written one.
std::vector<std::string> keys_of(const ordered_json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

// ASSERT_FALSE leaves only this helper, not the calling test, so a loop over cases goes on to the
// next one. It has to come first because error() may not be read while the outcome holds a value.
void expect_error(const ToolOutcome& outcome, int code, const std::string& message) {
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, code);
  EXPECT_EQ(outcome.error().message, message);
}

// For engine failures whose ending is left open: the code must be -32603 and the message must
// begin with the tool's prefix, while the rest is only printed on failure.
void expect_error_prefix(const ToolOutcome& outcome, const std::string& prefix) {
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, -32603);
  EXPECT_TRUE(outcome.error().message.starts_with(prefix)) << outcome.error().message;
}

// `arguments` goes in unchanged, even when it is null or a string, so the tests can also send
// shapes that are not objects.
json call(const std::string& name, json arguments) {
  return json::object({{"name", name}, {"arguments", std::move(arguments)}});
}

TEST(McpTools, UnknownToolsAndBadParams) {
  // The first five have no string "name" and are reported with nothing after the prefix. The last
  // three show that names match exactly: letter case counts and spaces are not trimmed, and the
  // message repeats the name as sent.
  const std::vector<std::pair<json, std::string>> cases = {
      {json(), "Tool not found: "},
      {json("pdf_info"), "Tool not found: "},
      {json::array({"pdf_info"}), "Tool not found: "},
      {json::object(), "Tool not found: "},
      {json::object({{"name", 1}}), "Tool not found: "},
      {json::object({{"name", "PDF_INFO"}}), "Tool not found: PDF_INFO"},
      {json::object({{"name", " pdf_info"}}), "Tool not found:  pdf_info"},
      {json::object({{"name", "pdf_info "}}), "Tool not found: pdf_info "},
  };
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params.dump());
    expect_error(call_tool(params), -32601, message);
  }
}

TEST(McpTools, MergeNeedsAFilesArray) {
  // Absent arguments, arguments that are a string, and a "files" that is missing, a string or an
  // object all give the same error. An empty array is not among them: it passes this check and
  // fails in the engine instead, as AbsentPathsReachTheEngineAsEmptyPaths shows.
  const std::vector<json> params = {
      json::object({{"name", "pdf_merge"}}),
      call("pdf_merge", "files"),
      call("pdf_merge", json::object({{"output", "o.pdf"}})),
      call("pdf_merge", json::object({{"files", "a.pdf"}, {"output", "o.pdf"}})),
      call("pdf_merge", json::object({{"files", json::object({{"0", "a.pdf"}})}})),
  };
  for (const json& p : params) {
    SCOPED_TRACE(p.dump());
    expect_error(call_tool(p), -32602, "Missing 'files' array");
  }
}

TEST(McpTools, PathsWithANulAreRefused) {
  // Cut at the NUL, "sample.pdf\0.txt" would name sample.pdf and "out.pdf\0x" out.pdf.
  const std::string sample = testing::testdata("sample.pdf").string();
  // The NUL is added as a counted string because a C string literal would end at it. The cases
  // below pass explicit lengths for the same reason: "o.pdf\0x" with length 7 keeps the five
  // characters, the NUL and the x.
  const std::string nul_sample = sample + std::string(1, '\0') + ".txt";
  const std::vector<std::pair<json, std::string>> cases = {
      {call("pdf_info", {{"file", nul_sample}}), "file"},
      {call("pdf_extract_text", {{"file", nul_sample}}), "file"},
      {call("pdf_merge", {{"files", json::array({sample, nul_sample})}, {"output", "o.pdf"}}),
       "files"},
      {call("pdf_merge",
            {{"files", json::array({sample})}, {"output", std::string("o.pdf\0x", 7)}}),
       "output"},
      {call("pdf_split", {{"file", sample}, {"output_dir", std::string("d\0", 2)}}), "output_dir"},
      {call("pdf_compress", {{"file", sample}, {"output", std::string("c.pdf\0", 6)}}), "output"},
  };
  for (const auto& [params, argument] : cases) {
    SCOPED_TRACE(argument);
    // The message names the argument, not the element: in the merge case the first path is good
    // and the second holds the NUL, yet only "files" is reported.
    expect_error(call_tool(params), -32602,
                 "Invalid path in '" + argument + "': it contains a NUL character");
  }
  // Arguments the tool does not read are not looked at.
  EXPECT_TRUE(call_tool(call("pdf_info", {{"file", sample}, {"output", std::string(1, '\0')}}))
                  .has_value());
}

// A merge of the paths among other values would merge fewer files than were named.
TEST(McpTools, MergeRefusesFilesThatAreNotAllPaths) {
  const testing::TempDir dir;
  const std::string sample = testing::testdata("sample.pdf").string();
  const std::string output = (dir / "o.pdf").string();
  for (const json& files :
       {json::array({1, sample, nullptr, sample}), json::array({sample, json::object()})}) {
    SCOPED_TRACE(files.dump());
    expect_error(call_tool(call("pdf_merge", {{"files", files}, {"output", output}})), -32602,
                 "Invalid 'files' array: every entry must be a path string");
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST(McpTools, AbsentPathsReachTheEngineAsEmptyPaths) {
  // Whatever is not a string argument is absent; the engine rejects the empty path.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object({{"name", "pdf_info"}}), "PDF info error: Cannot read file metadata: "},
      {call("pdf_info", nullptr), "PDF info error: Cannot read file metadata: "},
      {call("pdf_info", "sample.pdf"), "PDF info error: Cannot read file metadata: "},
      {call("pdf_info", json::object({{"file", 1}})),
       "PDF info error: Cannot read file metadata: "},
      {call("pdf_extract_text", json::object({{"path", "a.pdf"}})), "Text extraction error: "},
      {call("pdf_merge", json::object({{"files", json::array()}, {"output", "o.pdf"}})),
       "PDF merge error: "},
      {call("pdf_merge", json::object({{"files", json::array({1, nullptr})}})),
       "PDF merge error: "},
      {call("pdf_split", json::object({{"output_dir", "."}})), "PDF split error: "},
      {call("pdf_compress", json::object({{"output", "o.pdf"}})), "PDF compress error: "},
  };
  // An array of only non-strings behaves like an empty one, so [1, null] reaches the engine with
  // no input at all. Where a case's prefix runs on into the engine's text, it stops at "Cannot
  // read file metadata: ", and what follows is left open.
  for (const auto& [params, prefix] : cases) {
    SCOPED_TRACE(params.dump());
    const ToolOutcome outcome = call_tool(params);
    expect_error_prefix(outcome, prefix);
  }
  // The whole message is compared here, which pins the engine's own text after the tool's prefix.
  const ToolOutcome empty_merge =
      call_tool(call("pdf_merge", json::object({{"files", json::array()}, {"output", "o.pdf"}})));
  expect_error(empty_merge, -32603, "PDF merge error: At least one PDF file is required to merge");
}

TEST(McpTools, InfoRecord) {
  const std::string sample = testing::testdata("sample.pdf").string();
  const ordered_json record = record_of(call_tool(call("pdf_info", {{"file", sample}})));
  // Comparing two ordered_json objects is sensitive to member order, so this one line checks
  // names, order and values. "file_name" is the bare name although the call passed a full path.
  EXPECT_EQ(record, ordered_json::parse(R"({"file_name":"sample.pdf","total_pages":2,
      "file_size_bytes":906,"pdf_version":"1.4","is_encrypted":false})"));
}

TEST(McpTools, ExtractRecord) {
  const std::string sample = testing::testdata("sample.pdf").string();
  const ToolOutcome outcome = call_tool(call("pdf_extract_text", {{"file", sample}}));
  const ordered_json record = record_of(outcome);
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"total_pages", "character_count", "word_count",
                                      "text_preview", "elapsed_ms"}));
  EXPECT_EQ(record["total_pages"], 2);
  EXPECT_EQ(record["word_count"], 13);
  const std::string preview = record["text_preview"].get<std::string>();
  EXPECT_NE(preview.find("Orvane PDF Studio sample, page one."), std::string::npos) << preview;
  // Text from the second page must be there too, so the preview is not limited to page one.
  EXPECT_NE(preview.find("Everything stays on this machine: page two."), std::string::npos);
  EXPECT_EQ(record["character_count"], preview.size());  // ASCII text of under 300 bytes
  // The time differs from run to run, so only its type is checked. It must be written with a
  // fraction or exponent: 0.0 parses as a float, while 0 would parse as an integer and fail.
  EXPECT_TRUE(record["elapsed_ms"].is_number_float());
}

TEST(McpTools, SplitPageRangeReading) {
  const std::string sample = testing::testdata("sample.pdf").string();
  struct Case {
    const char* name;
    // Null can serve as the "leave out" mark because the cases need no null range; the loop below
    // adds the member only for other values.
    json page_range;  // null: member left out
    std::vector<std::string> pages;
  };
  const std::vector<Case> cases = {
      {"no range: every page", nullptr, {"001", "002"}},
      {"a number is no range", 2, {"001", "002"}},
      {"a range", "2", {"002"}},
      {"the empty range selects nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps the files of an earlier case from satisfying the
    // existence checks. The "pages" folder below it is not created here, so the split has to make
    // it when it writes pages.
    testing::TempDir dir;
    const std::string out_dir = (dir / "pages").string();
    json arguments = {{"file", sample}, {"output_dir", out_dir}};
    if (!c.page_range.is_null()) arguments["page_range"] = c.page_range;
    const ToolOutcome outcome = call_tool(call("pdf_split", arguments));
    const ordered_json record = record_of(outcome);
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"source_file", "generated_files", "elapsed_ms"}));
    EXPECT_EQ(record["source_file"], sample);
    // The number in a file name is the page's number in the source, not its place in the output:
    // range "2" yields sample_page_002.pdf as the only file. The empty range leaves this list
    // empty, which must equal an empty JSON array.
    std::vector<std::string> expected;
    for (const std::string& page : c.pages) {
      expected.push_back(
          (std::filesystem::path(out_dir) / ("sample_page_" + page + ".pdf")).string());
    }
    EXPECT_EQ(record["generated_files"], ordered_json(expected));
    for (const std::string& file : expected) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
}

TEST(McpTools, CompressRecord) {
  testing::TempDir dir;
  const std::string sample = testing::testdata("sample.pdf").string();
  const std::string output = (dir / "small.pdf").string();
  const ToolOutcome outcome =
      call_tool(call("pdf_compress", {{"file", sample}, {"output", output}}));
  const ordered_json record = record_of(outcome);
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"original_size_bytes", "compressed_size_bytes", "bytes_saved",
                                      "compression_ratio_percent", "elapsed_ms"}));
  const auto original = record["original_size_bytes"].get<std::uint64_t>();
  const auto compressed = record["compressed_size_bytes"].get<std::uint64_t>();
  // The same size that InfoRecord expects for this sample; both change if the sample file does.
  EXPECT_EQ(original, 906u);
  EXPECT_EQ(compressed, std::filesystem::file_size(output));
  // This also keeps the unsigned subtraction below from wrapping around.
  EXPECT_LE(compressed, original);
  EXPECT_EQ(record["bytes_saved"], original - compressed);
  EXPECT_TRUE(record["compression_ratio_percent"].is_number_float());
}

TEST(McpTools, ScannedPagesAreReadWithOcrTrue) {
  const std::string mixed = testing::testdata("ocr/scan-mixed.pdf").string();
  const auto text_of = [](const ToolOutcome& outcome) {
    return outcome ? (*outcome)["content"][0]["text"].get<std::string>() : outcome.error().message;
  };
  for (const json& off : {json(false), json("true"), json(nullptr)}) {
    SCOPED_TRACE(off.dump());
    const std::string text =
        text_of(call_tool(call("pdf_read_text", {{"file", mixed}, {"ocr", off}})));
    EXPECT_EQ(text.find("Quarterly"), std::string::npos) << text;
  }
  const std::string read =
      text_of(call_tool(call("pdf_read_text", {{"file", mixed}, {"ocr", true}})));
  EXPECT_NE(read.find("Quarterly statement for account 4711\n"), std::string::npos) << read;
}

TEST(McpTools, CompressTakesAnImageLevelAndATargetSize) {
  testing::TempDir dir;
  const std::string sample = testing::testdata("sample.pdf").string();
  const std::string output = (dir / "small.pdf").string();
  const ordered_json record =
      record_of(call_tool(call("pdf_compress", {{"file", sample},
                                                {"output", output},
                                                {"images", "ebook"},
                                                {"target_size_bytes", 100000u}})));
  EXPECT_EQ(record["image_level"], "ebook");
  EXPECT_EQ(record["target_size_bytes"], 100000);
  EXPECT_EQ(record["target_met"], true);
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"images", "best"}}, "Invalid 'images': give lossless, print, ebook or screen"},
      {{{"images", 3}}, "Invalid 'images': give lossless, print, ebook or screen"},
      {{{"target_size_bytes", -5}},
       "Invalid 'target_size_bytes': give a whole number of bytes above 0"},
      {{{"target_size_bytes", "5MB"}},
       "Invalid 'target_size_bytes': give a whole number of bytes above 0"}};
  for (auto [arguments, message] : refused) {
    SCOPED_TRACE(arguments.dump());
    arguments["file"] = sample;
    arguments["output"] = output;
    expect_error(call_tool(call("pdf_compress", arguments)), -32602, message);
  }
}

TEST(McpTools, RenderPageAnswersAnImageAndItsSizes) {
  const std::string sample = testing::testdata("sample.pdf").string();
  const auto call = [&](json arguments) {
    arguments["file"] = sample;
    return call_tool({{"name", "pdf_render_page"}, {"arguments", std::move(arguments)}});
  };
  const auto drawn = call({{"page", 2u}, {"dpi", 50u}});
  ASSERT_TRUE(drawn) << drawn.error().message;
  const json& content = drawn->at("content");
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]["type"], "image");
  EXPECT_EQ(content[0]["mimeType"], "image/png");
  EXPECT_TRUE(content[0]["data"].get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_TRUE(content[1]["text"].get<std::string>().starts_with("Page 2 of 2: 612 x 792 pt, "))
      << content[1]["text"];

  const auto jpeg = call({{"page", 1u}, {"format", "jpeg"}});
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(jpeg->at("content")[0]["mimeType"], "image/jpeg");
  EXPECT_TRUE(jpeg->at("content")[0]["data"].get<std::string>().starts_with("/9j/"));

  expect_error(call({{"page", 1u}, {"dpi", 201u}}), -32602,
               "Invalid 'dpi': give a whole number from 1 to 200");
  expect_error(call(json::object()), -32602, "Invalid 'page': give the page number, from 1");
  expect_error(call({{"page", 1u}, {"format", "gif"}}), -32602,
               "Invalid 'format': give 'png' or 'jpeg'");
  expect_error(call({{"page", 3u}}), -32603,
               "PDF render error: No page 3: the document has 2 pages");
}

TEST(McpTools, PageEditsWriteTheOutputTheClientNames) {
  const testing::TempDir dir;
  testing::write_file(dir / "in.pdf", testing::text_pdf({"A", "B", "C"}));
  const std::string in = (dir / "in.pdf").string();
  const std::string out = (dir / "out.pdf").string();
  const struct {
    const char* tool;
    json arguments;
    int total_pages;
  } cases[] = {
      {"pdf_rotate_pages", {{"pages", "2"}, {"angle", 180u}}, 3},
      {"pdf_delete_pages", {{"pages", "1,3"}}, 1},
      {"pdf_reorder_pages", {{"order", "3-1,2"}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    json arguments = c.arguments;
    arguments["file"] = in;
    arguments["output"] = out;
    const ordered_json record = record_of(call_tool({{"name", c.tool}, {"arguments", arguments}}));
    EXPECT_EQ(record["total_pages"], c.total_pages);
    EXPECT_EQ(record["output_file"], out);
  }
  expect_error(
      call_tool({{"name", "pdf_rotate_pages"},
                 {"arguments", {{"file", in}, {"output", out}, {"pages", "1"}, {"angle", 45u}}}}),
      -32602, "Invalid 'angle': give 90, 180 or 270");
  expect_error_prefix(call_tool({{"name", "pdf_delete_pages"},
                                 {"arguments", {{"file", in}, {"output", out}, {"pages", "-"}}}}),
                      "PDF delete error: Cannot delete every page: ");
}

}  // namespace
}  // namespace orvane::mcp
