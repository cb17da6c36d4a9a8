#include "ui/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"
#include "test_client.h"
#include "testsupport.h"
#include "ui/batch_routes.h"
#include "ui/file_routes.h"
#include "ui/upload_parts.h"

namespace orvane::ui {
namespace {

using nlohmann::ordered_json;
using orvane::testing::TempDir;
using orvane::testing::text_pdf;
using testing::entries;
using testing::parse_response;
using testing::ScopedTmpdir;

// The whole answer of the router to a request whose body is held in memory.
struct InMemory {
  std::string method, path, body;
};
std::string answer_of(const InMemory& request) {
  return whole_response(route_request(HttpRequest{request.method, request.path, request.body, {}}));
}

// What the engine itself answers for `bytes` on a route, as the route's JSON would carry it, less
// the members that differ from call to call (elapsed time, the temporary file's name).
ordered_json engine_answer(const std::string& route, const std::string& bytes) {
  TempDir dir;
  const auto input = dir / "input.pdf";
  orvane::testing::write_file(input, bytes);
  std::string json;
  if (route == "/api/info") {
    const auto result = inspect_pdf(input);
    json = result ? to_compact_json(*result) : error_json(result.error().message);
  } else if (route == "/api/extract") {
    const auto result = extract_pdf_text(input);
    json = result ? to_compact_json(*result) : error_json(result.error().message);
  } else {
    const auto result = compress_pdf(input, dir / "output.pdf");
    json = result ? to_compact_json(*result) : error_json(result.error().message);
  }
  ordered_json parsed = ordered_json::parse(json);
  parsed.erase("elapsed_ms");
  parsed.erase("file_name");
  return parsed;
}

// The JSON routes name the upload as the user's own file, never by its temporary name.
bool is_upload_name(const std::string& name) {
  return name == "upload.pdf";
}

class Routes : public ::testing::Test {
 protected:
  // Declared before scoped_, which takes its path on construction; members are destroyed in
  // reverse, so scoped_ goes first.
  TempDir tmp_;
  ScopedTmpdir scoped_{tmp_.path()};
};

TEST_F(Routes, PageOnBothPathsWhateverTheMethod) {
  const std::string page = http_response(200, "text/html; charset=utf-8", dashboard_page());
  ASSERT_GT(dashboard_page().size(), 100u);
  for (const std::string path : {"/", "/index.html"}) {
    for (const std::string method : {"GET", "POST", "get", "DELETE"}) {
      SCOPED_TRACE(method + " " + path);
      EXPECT_EQ(answer_of({method, path, "ignored body"}), page);
    }
    // HEAD: the same head, no body.
    EXPECT_EQ(answer_of({"HEAD", path, ""}), page.substr(0, page.find("\r\n\r\n") + 4));
  }
}

TEST_F(Routes, EverythingElseIsNotFound) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", "/api/info"},      {"post", "/api/info"},
      {"Post", "/api/compress"}, {"OPTIONS", "/api/extract"},
      {"GET", "/api/compress"},  {"POST", "/api/info/"},
      {"POST", "/API/info"},     {"POST", "/api/compress/x"},
      {"GET", "/index.htm"},     {"GET", ""},
      {"POST", "/api/"},         {"POST", "api/info"},
  };
  for (const auto& [method, path] : cases) {
    SCOPED_TRACE(method + " " + path);
    EXPECT_EQ(answer_of({method, path, text_pdf({"x"})}), not_found_response());
  }
  const std::string not_found = not_found_response();
  EXPECT_EQ(answer_of({"HEAD", "/api/compress", ""}),
            not_found.substr(0, not_found.find("\r\n\r\n") + 4));
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

TEST_F(Routes, ApiRoutesAnswerWhatTheEngineAnswers) {
  std::vector<std::pair<std::string, std::string>> uploads = {
      {"three pages", text_pdf({"alpha beta", "gamma", "delta epsilon zeta"})},
      {"not a PDF", "hello, this is not a PDF"},
      {"empty", ""},
  };
  if (const auto corpus = orvane::testing::corpus_dir()) {
    uploads.emplace_back("real PDF",
                         orvane::testing::read_file(
                             *corpus / "py-pdf-sample-files/001-trivial/minimal-document.pdf"));
  }
  for (const std::string route : {"/api/info", "/api/extract", "/api/compress"}) {
    for (const auto& [name, bytes] : uploads) {
      SCOPED_TRACE(route + " " + name);
      const auto response = parse_response(answer_of({"POST", route, bytes}));
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->headers[0].second, "application/json");
      ordered_json answer = ordered_json::parse(response->body);
      EXPECT_EQ(answer.dump(-1), response->body) << "compact JSON";
      if (answer.contains("file_name")) {
        EXPECT_TRUE(is_upload_name(answer["file_name"].get<std::string>()));
      }
      if (!answer.contains("error") && route != "/api/info") {
        EXPECT_TRUE(answer.contains("elapsed_ms"));
      }
      answer.erase("elapsed_ms");
      answer.erase("file_name");
      const ordered_json expected = engine_answer(route, bytes);
      if (expected.contains("error")) {
        // Error texts may name the file: only the kind of failure is compared.
        ASSERT_TRUE(answer.contains("error"));
        EXPECT_EQ(answer.size(), 1u);
        const std::string message = answer["error"];
        const std::string expected_message = expected["error"];
        EXPECT_EQ(message.substr(0, message.find(':')),
                  expected_message.substr(0, expected_message.find(':')));
      } else {
        EXPECT_EQ(answer, expected);
      }
      EXPECT_TRUE(entries(tmp_.path()).empty()) << "temporary files left behind";
    }
  }
}

// Several files at once, on several workers: every file's result in its place, in order, the
// outputs of files of one name kept apart; more files than the bound are refused.
TEST_F(Routes, SeveralFilesAnswerInOrderEachAsAlone) {
  std::vector<std::string> pdfs;
  ordered_json manifest = {{"files", ordered_json::array()}};
  std::vector<std::string_view> parts = {""};
  for (std::size_t i = 1; i <= 8; ++i) {
    pdfs.push_back(text_pdf(std::vector<std::string>(i, "page")));
  }
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    manifest["files"].push_back({{"name", "p.pdf"}});
    parts.push_back(pdfs[i]);
  }
  const std::string manifest_text = manifest.dump();
  parts[0] = manifest_text;
  const auto answer =
      parse_response(answer_of({"POST", "/api/batch/extract", join_upload_parts(parts)}));
  ASSERT_TRUE(answer);
  ordered_json record;
  for (const auto& [name, value] : answer->headers) {
    if (name == "X-Orvane-Record") record = ordered_json::parse(value);
  }
  ASSERT_EQ(record["files"].size(), pdfs.size()) << answer->body;
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    EXPECT_EQ(record["files"][i]["total_pages"], i + 1);
    EXPECT_EQ(record["files"][i]["entries"][0],
              i == 0 ? "p.txt" : "p_" + std::to_string(i + 1) + ".txt");
  }

  std::vector<std::string_view> too_many(k_max_batch_files + 2, pdfs[0]);
  ordered_json listed = {{"files", ordered_json::array()}};
  for (std::size_t i = 0; i + 1 < too_many.size(); ++i)
    listed["files"].push_back({{"name", "a.pdf"}});
  const std::string listed_text = listed.dump();
  too_many[0] = listed_text;
  const auto refused =
      parse_response(answer_of({"POST", "/api/batch/compress", join_upload_parts(too_many)}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(entries(tmp_.path()), std::vector<std::string>{});  // nothing left behind
}

// The extractor card's tables: the record with the file names for the stem in the path, then the
// file itself (one CSV, or a zip of CSV files for several tables).
TEST_F(Routes, TablesAnswerTheRecordAndTheFiles) {
  const std::string two =
      orvane::testing::read_file(orvane::testing::testdata("tables/two-tables.pdf"));
  const std::string one =
      orvane::testing::read_file(orvane::testing::testdata("tables/statement-ruled.pdf"));

  const auto record = parse_response(answer_of({"POST", "/api/tables/Stmt%20M%C3%A4rz", two}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->headers[0].second, "application/json");
  const ordered_json answer = ordered_json::parse(record->body);
  EXPECT_EQ(answer["tables_found"], 2);
  EXPECT_EQ(answer["source_file"], "Stmt M\u00E4rz.pdf");
  EXPECT_EQ(answer["files"],
            (ordered_json{"Stmt M\u00E4rz_p001_t01.csv", "Stmt M\u00E4rz_p002_t01.csv"}));
  EXPECT_EQ(answer["tables"][1]["cells"][0],
            (ordered_json{"Date", "Ref", "Details", "Debit", "Credit", "Balance"}));

  const auto zip = parse_response(answer_of({"POST", "/api/tables-csv/a", two}));
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->status, 200);
  EXPECT_EQ(zip->headers[0].second, "application/zip");
  EXPECT_TRUE(zip->body.starts_with("PK\x03\x04"));
  EXPECT_NE(zip->body.find("a_p002_t01.csv"), std::string::npos);

  const auto csv = parse_response(answer_of({"POST", "/api/tables-csv/a", one}));
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->headers[0].second, "text/csv; charset=utf-8");
  EXPECT_TRUE(csv->body.starts_with("Date,Ref,Details,Debit,Credit,Balance\r\n")) << csv->body;

  // Nothing to download, or no PDF at all: the error as JSON.
  for (const std::string& body : {text_pdf({"no table here"}), std::string("not a PDF")}) {
    const auto none = parse_response(answer_of({"POST", "/api/tables-csv/a", body}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(ordered_json::parse(none->body).contains("error")) << none->body;
  }
  // A stem cannot climb out of the archive or hide control characters.
  const auto odd = parse_response(answer_of({"POST", "/api/tables/..%2F..%2Fx%0A", two}));
  ASSERT_TRUE(odd);
  EXPECT_EQ(ordered_json::parse(odd->body)["files"][0], "....x_p001_t01.csv");
  // A stem too long for a file name is cut to 200 bytes, never inside a character.
  const auto long_stem = parse_response(answer_of(
      {"POST", "/api/tables-csv/" + std::string(199, 'a') + "%C3%A4" + std::string(70000, 'b'),
       two}));
  ASSERT_TRUE(long_stem);
  EXPECT_EQ(long_stem->headers[0].second, "application/zip") << long_stem->body;
  EXPECT_NE(long_stem->body.find(std::string(199, 'a') + "_p001_t01.csv"), std::string::npos);
  EXPECT_TRUE(entries(tmp_.path()).empty()) << "temporary files left behind";
}

TEST_F(Routes, InfoMembersComeInRecordOrder) {
  const auto response = parse_response(answer_of({"POST", "/api/info", text_pdf({"a", "b"})}));
  ASSERT_TRUE(response);
  const std::string name = ordered_json::parse(response->body).value("file_name", "");
  EXPECT_TRUE(is_upload_name(name)) << name;
  EXPECT_EQ(response->body, R"({"file_name":")" + name + R"(","total_pages":2,"file_size_bytes":)" +
                                std::to_string(text_pdf({"a", "b"}).size()) +
                                R"(,"pdf_version":"1.4","is_encrypted":false})");
}

TEST(RoutesWithoutTemporaryDirectory, UploadThatCannotBeStoredIsAJsonError) {
  TempDir tmp;
  ScopedTmpdir scoped(tmp / "missing");
  for (const std::string route :
       {"/api/info", "/api/extract", "/api/compress", "/api/tables/a", "/api/tables-csv/a"}) {
    SCOPED_TRACE(route);
    EXPECT_EQ(answer_of({"POST", route, text_pdf({"x"})}),
              http_response(500, "application/json",
                            R"({"error":"Cannot store the upload in the temporary directory"})"));
  }
}

TEST_F(Routes, MessagesNameTheUploadNeverItsTemporaryPath) {
  for (const std::string route : {"/api/info", "/api/extract", "/api/compress", "/api/tables/a"}) {
    SCOPED_TRACE(route);
    // A file that is not a PDF: every engine message about it names the file.
    const auto response = parse_response(answer_of({"POST", route, "%PDF-1.7\nbroken"}));
    ASSERT_TRUE(response);
    const std::string message = ordered_json::parse(response->body).value("error", "");
    EXPECT_FALSE(message.empty()) << response->body;
    EXPECT_EQ(message.find(tmp_.path().string()), std::string::npos) << message;
    // Appended, not "_" + ...: mingw-w64's GCC 12 misreads that concatenation under -Werror.
    std::string pid_part(1, '_');
    pid_part += std::to_string(platform::process_id()) + "_";
    EXPECT_EQ(message.find(pid_part), std::string::npos) << message;
  }
}

TEST_F(Routes, ThumbnailsAndArrangedPagesLeaveNothingBehind) {
  const std::string three = text_pdf({"one", "two", "three"});
  const auto all = parse_response(answer_of({"POST", "/api/thumbnails", three}));
  ASSERT_TRUE(all);
  const ordered_json answer = ordered_json::parse(all->body);
  EXPECT_EQ(answer["total_pages"], 3);
  ASSERT_EQ(answer["thumbnails"].size(), 3u);
  EXPECT_EQ(answer["thumbnails"][2]["page"], 3);
  EXPECT_TRUE(answer["thumbnails"][0]["png"].get<std::string>().starts_with("iVBORw0KGgo"));
  const auto first = parse_response(answer_of({"POST", "/api/thumbnails/first", three}));
  ASSERT_TRUE(first);
  EXPECT_EQ(ordered_json::parse(first->body)["thumbnails"].size(), 1u);

  const auto framed = [](const std::string& manifest, const std::string& pdf) {
    return std::to_string(manifest.size()) + "\n" + manifest + std::to_string(pdf.size()) + "\n" +
           pdf;
  };
  const auto arranged = parse_response(
      answer_of({"POST", "/api/pages",
                 framed(R"({"name":"a.pdf","pages":[{"page":3,"turn":90},{"page":1}]})", three)}));
  ASSERT_TRUE(arranged);
  EXPECT_EQ(arranged->status, 200);
  EXPECT_TRUE(arranged->body.starts_with("%PDF-")) << arranged->body.substr(0, 200);

  const struct {
    const char* manifest;
    int status;
    const char* error;
  } refused[] = {
      {R"({"name":"a.pdf"})", 400, "must list the pages to keep"},
      {R"({"pages":[{"page":"1"}]})", 400, "each page is"},
      {R"({"pages":[{"page":9}]})", 200, "Invalid page arrangement: no page 9"},
      {R"({"pages":[]})", 200, "Invalid page arrangement: no page"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.manifest);
    const auto response =
        parse_response(answer_of({"POST", "/api/pages", framed(c.manifest, three)}));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_NE(ordered_json::parse(response->body).value("error", "").find(c.error),
              std::string::npos)
        << response->body;
  }
  const auto broken = parse_response(answer_of({"POST", "/api/thumbnails", "%PDF-1.7\nbroken"}));
  ASSERT_TRUE(broken);
  const std::string message = ordered_json::parse(broken->body).value("error", "");
  EXPECT_TRUE(message.starts_with("Failed to open PDF: ")) << message;
  EXPECT_EQ(message.find(tmp_.path().string()), std::string::npos) << message;
  EXPECT_TRUE(entries(tmp_.path()).empty()) << "temporary files left behind";
}

// A merge upload names its failing file as the user named it, whichever of its folders the
// file is kept in, and carries a bounded number of files.
TEST_F(Routes, MergeNamesTheFailingFileAndBoundsItsParts) {
  const std::string pdf = text_pdf({"page"});
  std::vector<std::string> files(11, pdf);
  files.back() = "%PDF-1.7\nbroken";
  std::string manifest = R"({"files":[)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) manifest += ',';
    manifest += R"({"name":"doc)";
    manifest += std::to_string(i + 1);
    manifest += R"(.pdf"})";
  }
  manifest += "]}";
  std::vector<std::string_view> parts = {manifest};
  parts.insert(parts.end(), files.begin(), files.end());
  const auto failed = parse_response(answer_of({"POST", "/api/merge", join_upload_parts(parts)}));
  ASSERT_TRUE(failed);
  const std::string message = ordered_json::parse(failed->body).value("error", "");
  EXPECT_NE(message.find("doc11.pdf"), std::string::npos) << message;
  EXPECT_EQ(message.find("1/doc11.pdf"), std::string::npos) << message;
  EXPECT_EQ(message.find("1\\doc11.pdf"), std::string::npos) << message;

  const std::vector<std::string_view> too_many(k_max_merge_files + 2, "x");
  const auto refused =
      parse_response(answer_of({"POST", "/api/merge", join_upload_parts(too_many)}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(ordered_json::parse(refused->body)["error"],
            "The upload is not in the expected form: more than " +
                std::to_string(k_max_merge_files + 1) + " parts");
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

TEST(PrivateFile, IsCreatedExclusivelyForTheOwnerOnly) {
  TempDir dir;
  const auto path = dir / "upload.pdf";
  ASSERT_EQ(platform::create_private_file(path, "%PDF-1.4 bytes"),
            platform::CreateOutcome::created);
  EXPECT_EQ(orvane::testing::read_file(path), "%PDF-1.4 bytes");
  if (orvane::testing::posix_files()) {
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // An existing file, or a link to one, is never opened: its content stays.
  EXPECT_EQ(platform::create_private_file(path, "other"), platform::CreateOutcome::exists);
  EXPECT_EQ(orvane::testing::read_file(path), "%PDF-1.4 bytes");
  if (orvane::testing::posix_files()) {
    const auto link = dir / "link.pdf";
    std::filesystem::create_symlink(path, link);
    EXPECT_EQ(platform::create_private_file(link, "other"), platform::CreateOutcome::exists);
    // The link's target does not exist. An open that followed the link would create nowhere.pdf,
    // so both the outcome and the absence of that file are checked.
    std::filesystem::create_symlink(dir / "nowhere.pdf", dir / "dangling.pdf");
    EXPECT_EQ(platform::create_private_file(dir / "dangling.pdf", "other"),
              platform::CreateOutcome::exists);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.pdf"));
    EXPECT_EQ(orvane::testing::read_file(path), "%PDF-1.4 bytes");
  }

  // A missing parent directory must not be reported as exists: RequestFiles::create answers exists
  // by trying another name, up to 16 times, and gives up at once on failed.
  EXPECT_EQ(platform::create_private_file(dir / "no-such-dir" / "x.pdf", "x"),
            platform::CreateOutcome::failed);
}

}  // namespace
}  // namespace orvane::ui
