// The dashboard as users run it: the built executable, spoken to with curl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_client.h"
#include "testsupport.h"

namespace orvane::ui {
namespace {

using nlohmann::json;
using orvane::testing::host_path;
using orvane::testing::run_process;
using orvane::testing::TempDir;
using orvane::testing::text_pdf;
using testing::entries;
using testing::parse_response;

const std::string k_binary = ORVANE_BINARY;

// A port that was free a moment ago.
std::uint16_t free_port() {
  // Port 0 asks the system to choose an unused port, and local_endpoint reads back the number it
  // chose. The acceptor closes on return, because the dashboard has to bind the same port itself.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, testing::loopback(0));
  return acceptor.local_endpoint().port();
}

// The executable running in the background with its temporary directory at `tmpdir`; killed at
// the end of the scope.
class Dashboard : public orvane::testing::BackgroundProcess {
 public:
  // Both helpers are static because they run to build the base class's arguments, before this
  // object exists.
  Dashboard(const std::vector<std::string>& arguments, const std::filesystem::path& tmpdir)
      : BackgroundProcess(command(arguments), options(tmpdir)) {}

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    // The executable comes first, as argv[0] must: {"ui", "--port", "5000"} becomes a command of
    // four elements.
    std::vector<std::string> argv{k_binary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  static orvane::testing::ProcessOptions options(const std::filesystem::path& tmpdir) {
    orvane::testing::ProcessOptions options;
    // Each test hands over its own directory, so it can list exactly what the dashboard left
    // behind. NO_COLOR keeps colour codes out of the output, which the tests compare as plain
    // text.
    options.env[orvane::testing::temp_directory_variable()] = platform::display_path(tmpdir);
    options.env["NO_COLOR"] = "1";
    return options;
  }
};

// curl's answer (headers included) for `arguments` against the dashboard's base URL.
std::string curl(std::uint16_t port, const std::string& path,
                 const std::vector<std::string>& arguments = {}) {
  // -sS hides the progress meter but keeps error messages for the failure text below, and -i puts
  // the status line and headers into the output that parse_response reads. Without -f, curl exits
  // with 0 for a 404 or 421 too, so the status check below only says that an answer arrived.
  std::vector<std::string> argv{"/usr/bin/curl", "-sS", "-i", "--max-time", "60"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The path is appended as it stands: it must start with a slash and may carry a query, as in
  // "/api/info?from=curl".
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const auto result = run_process(argv);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// The temporary directory and the uploaded file with names beyond ASCII (on Windows beyond the
// ANSI code page).
TEST(DashboardEndToEnd, ServesThePageAndTheApi) {
  TempDir top;
  const auto tmp = top / "отчёт";
  std::filesystem::create_directory(tmp);
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp);
  const std::string live = std::string("🚀 Orvane PDF Studio Web HUD live at: http://127.0.0.1:") +
                           std::to_string(port) + "\n";
  // The returned text runs to the end of the line that holds the marker, since the check below
  // expects its line feed. Waiting here also keeps the first curl call from running before the
  // dashboard listens.
  const std::string output = dashboard.output_through("live at");
  EXPECT_TRUE(output.ends_with(live)) << output;
  EXPECT_NE(output.find("Web HUD Dashboard"), std::string::npos) << "banner first";

  const auto page = parse_response(curl(port, "/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The whole list is compared, so an extra header or a different order fails as well.
  // Content-Length is taken from the body received, which lets the page change without touching
  // this test.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Length", std::to_string(page->body.size())},
      {"Connection", "close"}};
  EXPECT_EQ(page->headers, headers);
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  const auto pdf = tmp / orvane::testing::utf8_path("Résumé_日本.pdf");
  orvane::testing::write_file(pdf, text_pdf({"one", "two", "three"}));
  // With @, curl reads the body from the file, and --data-binary sends its bytes unchanged, where
  // --data would drop line breaks and damage the PDF.
  const std::string upload = "@" + host_path(pdf);
  // The query must not stop the route from matching. Three texts make three pages; a missing
  // total_pages reads as 0 and fails the comparison.
  const auto info =
      parse_response(curl(port, "/api/info?from=curl", {"-X", "POST", "--data-binary", upload}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(json::parse(info->body).value("total_pages", 0), 3) << info->body;

  // No -X is needed, since --data-binary makes curl send a POST. The upload to /api/info above
  // went out with curl's default form content type, so between them the calls cover both kinds of
  // header.
  for (const std::string route : {"/api/extract", "/api/compress"}) {
    SCOPED_TRACE(route);
    const auto answer = parse_response(
        curl(port, route, {"--data-binary", upload, "-H", "Content-Type: application/pdf"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(json::parse(answer->body).is_object()) << answer->body;
  }

  // The answer must be an object with "error" as its single key; its status is not checked here.
  const auto not_pdf = parse_response(curl(port, "/api/extract", {"--data-binary", "plain text"}));
  ASSERT_TRUE(not_pdf);
  const json error = json::parse(not_pdf->body);
  EXPECT_EQ(error.size(), 1u);
  EXPECT_TRUE(error.contains("error")) << not_pdf->body;

  // The same path that accepts a POST answers a GET with 404 and plain text rather than a JSON
  // error.
  const auto missing = parse_response(curl(port, "/api/info"));  // GET
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "Not Found");

  // Whatever the requests above wrote to the temporary directory must be gone by the time they are
  // answered, after a rejected upload as well as after good ones.
  EXPECT_EQ(entries(tmp), std::vector<std::string>{"Résumé_日本.pdf"});
}

// The compressed file comes with its record; a level and a target size in the path choose the
// image mode, whose members the record then has.
TEST(DashboardEndToEnd, CompressPdfTakesAnImageLevelAndATargetSize) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  const auto pdf = tmp / "in.pdf";
  orvane::testing::write_file(pdf, text_pdf({"one", "two"}));
  const auto record = [&](const std::string& route) {
    const auto answer = parse_response(
        curl(port, route,
             {"--data-binary", "@" + host_path(pdf), "-H", "Content-Type: application/pdf"}));
    EXPECT_TRUE(answer);
    for (const auto& [name, value] : answer ? answer->headers : decltype(answer->headers){}) {
      if (name == "X-Orvane-Record") return json::parse(value);
    }
    return answer ? json::parse(answer->body) : json();
  };
  EXPECT_FALSE(record("/api/compress-pdf").contains("image_level"));
  const json ebook = record("/api/compress-pdf/ebook");
  EXPECT_EQ(ebook.value("image_level", ""), "ebook");
  EXPECT_EQ(ebook.value("image_ppi", 0), 150);
  const json target = record("/api/compress-pdf/lossless/5MB");
  EXPECT_EQ(target.value("target_size_bytes", 0), 5'000'000);
  EXPECT_TRUE(target.value("target_met", false));
  EXPECT_EQ(record("/api/compress-pdf/best").value("error", ""), "Unknown image level: best");
  EXPECT_EQ(record("/api/compress-pdf/ebook/huge").value("error", ""), "Not a target size: huge");
}

// Several files in one upload come back as one zip archive, with a record per file; a file that
// fails is reported in its place and the others are still done.
TEST(DashboardEndToEnd, SeveralFilesComeBackAsOneZip) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  const std::string sample = orvane::testing::read_file(orvane::testing::testdata("sample.pdf"));
  const std::string tables =
      orvane::testing::read_file(orvane::testing::testdata("tables/two-tables.pdf"));
  // Upload parts: each part's length, a line feed, its bytes; the manifest first.
  const auto upload = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    json manifest = {{"files", json::array()}};
    std::string body;
    for (const auto& [name, bytes] : files) {
      manifest["files"].push_back({{"name", name}});
      body += std::to_string(bytes.size()) + "\n" + bytes;
    }
    const std::string text = manifest.dump();
    const auto path = tmp / "body.bin";
    orvane::testing::write_file(path, std::to_string(text.size()) + "\n" + text + body);
    return "@" + host_path(path);
  };
  const auto post = [&](const std::string& route, const std::string& body) {
    auto answer = parse_response(curl(port, route, {"--data-binary", body}));
    EXPECT_TRUE(answer);
    return answer ? *answer : decltype(answer)::value_type{};
  };
  const auto record_of = [](const auto& answer) {
    for (const auto& [name, value] : answer.headers) {
      if (name == "X-Orvane-Record") return json::parse(value);
    }
    return json();
  };

  const std::string several =
      upload({{"a.pdf", sample}, {"bad.pdf", "not a pdf"}, {"A.pdf", sample}, {"t.pdf", tables}});
  const struct {
    std::string route;
    std::vector<std::vector<std::string>> entries;  // per file; none for the failed one
  } cases[] = {
      {"/api/batch/compress",
       {{"a_compressed.pdf"}, {}, {"A_2_compressed.pdf"}, {"t_compressed.pdf"}}},
      {"/api/batch/compress/ebook",
       {{"a_compressed.pdf"}, {}, {"A_2_compressed.pdf"}, {"t_compressed.pdf"}}},
      {"/api/batch/extract",
       {{"a.txt"}, {}, {"A_2.txt"}, {"t.txt", "t_p001_t01.csv", "t_p002_t01.csv"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    const auto answer = post(c.route, several);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.starts_with("PK\x03\x04"));
    const json record = record_of(answer);
    ASSERT_EQ(record.at("files").size(), 4u) << record;
    EXPECT_EQ(record.at("files_failed"), 1);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const json& file = record.at("files")[i];
      if (c.entries[i].empty()) {
        EXPECT_NE(file.at("error").get<std::string>().find("not a PDF"), std::string::npos);
        continue;
      }
      EXPECT_EQ(file.at("entries"), json(c.entries[i]));
      for (const std::string& entry : c.entries[i]) {
        EXPECT_NE(answer.body.find(entry), std::string::npos) << entry;
      }
    }
  }
  EXPECT_EQ(record_of(post("/api/batch/extract", several)).at("files")[3].at("tables_found"), 2);

  // Nothing done is an error, and so is an upload out of form; nothing is left behind.
  const json none = json::parse(post("/api/batch/compress", upload({{"bad.pdf", "x"}})).body);
  EXPECT_NE(none.at("error").get<std::string>().find("not a PDF"), std::string::npos);
  EXPECT_EQ(post("/api/batch/extract", "3\n{}x").status, 400);
  std::filesystem::remove(tmp / "body.bin");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(DashboardEndToEnd, OtherHostsAndOtherPagesAreRefused) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  const auto pdf = tmp / "one.pdf";
  orvane::testing::write_file(pdf, text_pdf({"one"}));
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string upload = "@" + host_path(pdf);
  struct Case {
    std::string name;
    std::string path;
    std::vector<std::string> arguments;
    int status;
  };
  const std::vector<Case> cases = {
      {"the page", "/", {}, 200},
      {"the page by name", "/", {"-H", "Host: localhost:" + std::to_string(port)}, 200},
      {"an upload from the page",
       "/api/info",
       {"-H", "Origin: " + own, "--data-binary", upload},
       200},
      {"a rebound host name", "/", {"-H", "Host: attacker.example:" + std::to_string(port)}, 421},
      {"an upload under a rebound name",
       "/api/info",
       {"-H", "Host: attacker.example:" + std::to_string(port), "--data-binary", upload},
       421},
      {"an upload from another site",
       "/api/info",
       {"-H", "Origin: https://attacker.example", "--data-binary", upload},
       403},
      {"a text/plain post from another site",
       "/api/compress",
       {"-H", "Origin: https://attacker.example", "-H", "Content-Type: text/plain", "--data-binary",
        upload},
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = parse_response(curl(port, c.path, c.arguments));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // This header must be absent from accepted answers too, as it could let a page of another
    // origin read them.
    for (const auto& [name, value] : answer->headers)
      EXPECT_NE(name, "Access-Control-Allow-Origin");
    // API answers are JSON whether accepted or refused, and "error" must be present exactly when
    // the status is not 200. The rows for "/" are left out because the page is HTML.
    if (c.path.starts_with("/api/")) {
      const json body = json::parse(answer->body);
      EXPECT_EQ(body.contains("error"), c.status != 200) << answer->body;
    }
  }
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"one.pdf"});
}

TEST(DashboardEndToEnd, RemovesItsStaleFilesAtStart) {
  TempDir tmp;
  namespace fs = std::filesystem;
  // Stale and kept files get the same age, so age alone cannot explain which survive. The first
  // kept file differs from a stale one by its process id, and the second by its name.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(3);
  // Left by a dashboard that was killed (no process has this id), and by a running one.
  const std::vector<std::string> stale = {"in_ext_2147483647_0.pdf", "in_comp_2147483647_1.pdf",
                                          "out_comp_2147483647_1.pdf", "inspect_2147483647_2.pdf"};
  const std::vector<std::string> kept = {
      "in_ext_" + std::to_string(orvane::testing::other_running_process()) + "_0.pdf", "notes.pdf"};
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) {
      orvane::testing::write_file(tmp / name, "x");
      // The time is set after the write, because writing would move it back to now.
      fs::last_write_time(tmp / name, old_time);
    }
  }
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  // The listing follows the address line at once, so the cleanup must be finished before that line
  // is printed.
  auto left = entries(tmp.path());
  // Directory order is unspecified, hence the sort; `kept` is already sorted, as "in_ext_" comes
  // before "notes".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
}

TEST(DashboardEndToEnd, TopLevelPortWithoutSubcommand) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"--port", std::to_string(port)}, tmp.path());
  // The line feed pins the end of the port, so an expected 5000 would not match a printed 50001.
  const std::string address = std::string("http://127.0.0.1:") + std::to_string(port) + "\n";
  EXPECT_NE(dashboard.output_through("live at").find(address), std::string::npos);
  const auto page = parse_response(curl(port, "/index.html"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Port 0: the system picks a free port, and the banner and the address line name that one.
TEST(DashboardEndToEnd, PortZeroAnnouncesThePortItListensOn) {
  TempDir tmp;
  Dashboard dashboard({"ui", "--port", "0"}, tmp.path());
  const std::string output = dashboard.output_through("live at");
  const std::string live = "live at: http://127.0.0.1:";
  const std::size_t at = output.rfind(live);
  ASSERT_NE(at, std::string::npos) << output;
  const int port = std::stoi(output.substr(at + live.size()));
  ASSERT_GT(port, 0) << output;
  EXPECT_NE(output.find("Web HUD Dashboard   : http://127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos)
      << output;
  const auto page = parse_response(curl(static_cast<std::uint16_t>(port), "/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Asked to stop (Ctrl+C, SIGTERM), the dashboard removes the files of the requests still open
// and ends with status 0.
TEST(DashboardEndToEnd, StopsWhenAskedAndLeavesNoFile) {
  if (orvane::testing::on_windows()) GTEST_SKIP() << "asked to stop through its console there";
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  // An upload half sent: its body is already in a file of the temporary directory.
  asio::io_context context;
  asio::ip::tcp::socket upload(context);
  upload.connect(testing::loopback(port));
  const std::string request = testing::post(port, "/api/info", std::string(1 << 20, 'x'));
  asio::write(upload, asio::buffer(request.data(), request.size() / 2));
  const auto waited = std::chrono::steady_clock::now();
  while (entries(tmp.path()).empty() &&
         std::chrono::steady_clock::now() - waited < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(entries(tmp.path()).empty()) << "no body file to remove";
  EXPECT_EQ(dashboard.ask_to_stop(), 0);
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(DashboardEndToEnd, PortInUseEndsWithTheOperatingSystemError) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard first({"ui", "-p", std::to_string(port)}, tmp.path());
  // The second process may start only once the first holds the port; otherwise either of them
  // could win it.
  first.output_through("live at");
  orvane::testing::ProcessOptions options;
  options.env["NO_COLOR"] = "1";
  const auto second = run_process({k_binary, "ui", "-p", std::to_string(port)}, options);
  EXPECT_EQ(second.status, 1);
  // On Windows the comparison stops where the message begins, because the system words that text
  // in its own language. Elsewhere the whole line is compared, with Linux's number for an address
  // in use.
  if (orvane::testing::on_windows()) {
    EXPECT_TRUE(second.err.starts_with("Error: Os { code: 10048, kind: AddrInUse, message: \""))
        << second.err;
  } else {
    EXPECT_EQ(second.err,
              "Error: Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }\n");
  }
  EXPECT_EQ(second.out.find("live at"), std::string::npos) << "no address line without a listener";
}

}  // namespace
}  // namespace orvane::ui
