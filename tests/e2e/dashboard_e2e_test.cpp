// The dashboard as users run it: the built executable, spoken to with curl.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_client.h"
#include "testsupport.h"

namespace orvane::ui {
namespace {

using nlohmann::json;
using orvane::testing::run_process;
using orvane::testing::TempDir;
using orvane::testing::text_pdf;
using testing::entries;
using testing::parse_response;

const std::string k_binary = ORVANE_BINARY;

// A port that was free a moment ago.
std::uint16_t free_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, testing::loopback(0));
  return acceptor.local_endpoint().port();
}

// The executable running in the background with TMPDIR set; killed at the end of the scope.
class Dashboard {
 public:
  Dashboard(const std::vector<std::string>& arguments, const std::filesystem::path& tmpdir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      setenv("NO_COLOR", "1", 1);
      std::vector<char*> argv{const_cast<char*>(k_binary.c_str())};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Dashboard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // Standard output up to and including the line that contains `text` (waits up to 20 s).
  std::string output_through(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t found = output_.find(text);
      if (found != std::string::npos && output_.find('\n', found) != std::string::npos) break;
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t count = read(out_, buffer, sizeof buffer);
        if (count <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(count));
      }
    }
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// curl's answer (headers included) for `arguments` against the dashboard's base URL.
std::string curl(std::uint16_t port, const std::string& path,
                 const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> argv{"/usr/bin/curl", "-sS", "-i", "--max-time", "60"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const auto result = run_process(argv);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

TEST(DashboardEndToEnd, ServesThePageAndTheApi) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  const std::string live = std::string("🚀 Orvane PDF Studio Web HUD live at: http://127.0.0.1:") +
                           std::to_string(port) + "\n";
  const std::string output = dashboard.output_through("live at");
  EXPECT_TRUE(output.ends_with(live)) << output;
  EXPECT_NE(output.find("Web HUD Dashboard"), std::string::npos) << "banner first";

  const auto page = parse_response(curl(port, "/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Length", std::to_string(page->body.size())},
      {"Connection", "close"}};
  EXPECT_EQ(page->headers, headers);
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  const auto pdf = tmp / "three.pdf";
  orvane::testing::write_file(pdf, text_pdf({"one", "two", "three"}));
  const auto info =
      parse_response(curl(port, "/api/info?from=curl",
                          {"-X", "POST", "--data-binary", std::string("@") + pdf.string()}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(json::parse(info->body).value("total_pages", 0), 3) << info->body;

  for (const std::string route : {"/api/extract", "/api/compress"}) {
    SCOPED_TRACE(route);
    const auto answer = parse_response(curl(
        port, route,
        {"--data-binary", std::string("@") + pdf.string(), "-H", "Content-Type: application/pdf"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(json::parse(answer->body).is_object()) << answer->body;
  }

  const auto not_pdf = parse_response(curl(port, "/api/extract", {"--data-binary", "plain text"}));
  ASSERT_TRUE(not_pdf);
  const json error = json::parse(not_pdf->body);
  EXPECT_EQ(error.size(), 1u);
  EXPECT_TRUE(error.contains("error")) << not_pdf->body;

  const auto missing = parse_response(curl(port, "/api/info"));  // GET
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "Not Found");

  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"three.pdf"});
}

TEST(DashboardEndToEnd, OtherHostsAndOtherPagesAreRefused) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  const auto pdf = tmp / "one.pdf";
  orvane::testing::write_file(pdf, text_pdf({"one"}));
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string upload = "@" + pdf.string();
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
    for (const auto& [name, value] : answer->headers)
      EXPECT_NE(name, "Access-Control-Allow-Origin");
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
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(3);
  // Left by a dashboard that was killed (no process has this id), and by a running one (pid 1).
  const std::vector<std::string> stale = {"in_ext_2147483647_0.pdf", "in_comp_2147483647_1.pdf",
                                          "out_comp_2147483647_1.pdf", "inspect_2147483647_2.pdf"};
  const std::vector<std::string> kept = {"in_ext_1_0.pdf", "notes.pdf"};
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) {
      orvane::testing::write_file(tmp / name, "x");
      fs::last_write_time(tmp / name, old_time);
    }
  }
  const std::uint16_t port = free_port();
  Dashboard dashboard({"ui", "--port", std::to_string(port)}, tmp.path());
  dashboard.output_through("live at");
  auto left = entries(tmp.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
}

TEST(DashboardEndToEnd, TopLevelPortWithoutSubcommand) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard dashboard({"--port", std::to_string(port)}, tmp.path());
  const std::string address = std::string("http://127.0.0.1:") + std::to_string(port) + "\n";
  EXPECT_NE(dashboard.output_through("live at").find(address), std::string::npos);
  const auto page = parse_response(curl(port, "/index.html"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST(DashboardEndToEnd, PortInUseEndsWithTheOperatingSystemError) {
  TempDir tmp;
  const std::uint16_t port = free_port();
  Dashboard first({"ui", "-p", std::to_string(port)}, tmp.path());
  first.output_through("live at");
  orvane::testing::ProcessOptions options;
  options.env["NO_COLOR"] = "1";
  const auto second = run_process({k_binary, "ui", "-p", std::to_string(port)}, options);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "Error: Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }\n");
  EXPECT_EQ(second.out.find("live at"), std::string::npos) << "no address line without a listener";
}

}  // namespace
}  // namespace orvane::ui
