#include "ui/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_client.h"
#include "testsupport.h"
#include "ui/body_file.h"

namespace orvane::ui {
namespace {

using orvane::testing::TempDir;
using testing::entries;
using testing::ScopedTmpdir;

// The whole body of `request`, wherever the reader kept it.
std::string body_of(const HttpRequest& request) {
  BodyReader reader(request);
  return reader.read(0, static_cast<std::size_t>(reader.size())).value_or("<unreadable>");
}

TEST(HttpResponse, HasExactlyThreeHeadersInOrder) {
  // Content-Length counts bytes: "é" takes two in UTF-8, so the body is 3 + 2 + 4 = 9. Whole
  // strings are compared, so an added or reordered header fails the test.
  EXPECT_EQ(http_response(200, "text/html; charset=utf-8", "<p>é</p>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\n<p>é</p>");
  EXPECT_EQ(json_response("{}"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
  EXPECT_EQ(bad_request_response(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\nBad Request");
  EXPECT_EQ(not_found_response(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\nNot Found");
}

TEST(ContentLength, ParsesAsTheHeaderScanReadsIt) {
  struct Case {
    std::string value;
    std::uint64_t expected;
  };
  // The rejected values share the result 0 with the empty one. The two long numbers around
  // 18446744073709551615 sit on either side of the 64-bit limit: the first is the largest value
  // that fits, the next one up would overflow.
  const std::vector<Case> cases = {
      {"42", 42},
      {"  42 \t", 42},
      {"+42", 42},
      {"\xC2\xA0"
       "42\xE2\x80\x83",
       42},  // no-break space and em space are white space too
      {"", 0},
      {"+", 0},
      {"-5", 0},
      {"++5", 0},
      {"4 2", 0},
      {"abc", 0},
      {"0x10", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_content_length(c.value), c.expected);
  }
}

// Feeds `chunks` one read at a time (each cut to the free space offered), then end of stream
// unless the reader finished first.
ReadOutcome feed(RequestReader& reader, const std::vector<std::string>& chunks) {
  for (const std::string& chunk : chunks) {
    std::string_view rest = chunk;
    // A chunk larger than the free space takes several rounds, which gives the reader the chance
    // to grow in between. Empty chunks are skipped, because a count of 0 would mean end of stream.
    while (!rest.empty() && !reader.done()) {
      const std::span<char> space = reader.free_space();
      const std::size_t count = std::min(space.size(), rest.size());
      std::memcpy(space.data(), rest.data(), count);
      reader.received(count);
      rest.remove_prefix(count);
    }
    // Chunks left over after the outcome are not delivered.
    if (reader.done()) return reader.take_outcome();
  }
  reader.received(0);
  EXPECT_TRUE(reader.done());
  return reader.take_outcome();
}

// For tests that need no access to the reader itself.
ReadOutcome feed(const std::vector<std::string>& chunks, const DashboardLimits& limits = {}) {
  RequestReader reader(limits);
  return feed(reader, chunks);
}

TEST(RequestReader, ReadsMethodPathAndBody) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string method, path, body;
  };
  // In the split case the terminator arrives over four reads, the last of which also carries body
  // bytes, so the search must look back across reads. In the case where the request line is
  // scanned too, "Content-Length:+2\t:/p" serves both as request line and as header: the value is
  // cut at the second colon, leaving "+2\t", which is 2. Where the length is 0, the body is
  // whatever came in the same read as the head.
  const std::vector<Case> cases = {
      {"no headers", {"GET / HTTP/1.1\r\n\r\n"}, "GET", "/", ""},
      {"query cut", {"GET /?a=1?b HTTP/1.1\r\n\r\n"}, "GET", "/", ""},
      {"third word ignored", {"get /index.html whatever else\r\n\r\n"}, "get", "/index.html", ""},
      {"two words", {"POST /api/info\r\n\r\n"}, "POST", "/api/info", ""},
      {"runs of white space", {" \t GET \t  /x\r\n\r\n"}, "GET", "/x", ""},
      {"body by length",
       {"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
       "POST",
       "/a",
       "hello"},
      {"terminator split over reads",
       {"POST /a HTTP/1.1\r\nContent-Length: 3\r", "\n", "\r", "\nab", "c"},
       "POST",
       "/a",
       "abc"},
      {"name in any case, value with spaces",
       {"POST /a HTTP/1.1\r\nContent-LENGTH:   4  \r\n\r\nbody"},
       "POST",
       "/a",
       "body"},
      {"plus sign", {"POST /a HTTP/1.1\r\ncontent-length: +2\r\n\r\nok"}, "POST", "/a", "ok"},
      {"last one wins",
       {"POST /a HTTP/1.1\r\nContent-Length: 100\r\nContent-Length: 2\r\n\r\nok"},
       "POST",
       "/a",
       "ok"},
      {"value cut at a second colon",
       {"POST /a\r\nContent-Length: 3:9\r\n\r\nabc"},
       "POST",
       "/a",
       "abc"},
      {"negative is 0: body is what came with the head",
       {"POST /a HTTP/1.1\r\nContent-Length: -4\r\n\r\nxy"},
       "POST",
       "/a",
       "xy"},
      {"non-numeric is 0", {"POST /a\r\nContent-Length: ten\r\n\r\n"}, "POST", "/a", ""},
      {"the request line is scanned too",
       {"Content-Length:+2\t:/p\r\n\r\nhi"},
       "Content-Length:+2",
       ":/p",
       "hi"},
      {"other headers have no effect",
       {"POST /a\r\nTransfer-Encoding: chunked\r\nX-Content-Length: 9\r\n\r\n3\r\nabc"},
       "POST",
       "/a",
       "3\r\nabc"},
      {"peer closes during the body",
       {"POST /a\r\nContent-Length: 10\r\n\r\n1234"},
       "POST",
       "/a",
       "1234"},
      {"invalid UTF-8 in the path", {"GET /\xFF HTTP/1.1\r\n\r\n"}, "GET", "/\xEF\xBF\xBD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadOutcome outcome = feed(c.chunks);
    const auto* request = std::get_if<HttpRequest>(&outcome);
    // ASSERT rather than EXPECT, as the lines below dereference the pointer.
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->path, c.path);
    EXPECT_EQ(request->body, c.body);
  }
}

TEST(RequestReader, AnswersBadRequestBelowTwoWords) {
  for (const std::string head :
       {"\r\n\r\n", "GET\r\n\r\n", "   \r\n\r\n", "\r\nGET / HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(head);
    ReadOutcome outcome = feed({head});
    const auto* reply = std::get_if<Reply>(&outcome);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->bytes, bad_request_response());
    EXPECT_FALSE(reply->refusal);
  }
  // Answered once the head is there, before any of the body it declares.
  RequestReader reader;
  const std::string head = "PUT\r\nContent-Length: 536870912\r\n\r\n";
  std::memcpy(reader.free_space().data(), head.data(), head.size());
  reader.received(head.size());
  ASSERT_TRUE(reader.done()) << "waits for the body";
  const ReadOutcome outcome = reader.take_outcome();
  ASSERT_TRUE(std::holds_alternative<Reply>(outcome));
  EXPECT_EQ(std::get<Reply>(outcome).bytes, bad_request_response());
}

TEST(RequestReader, HangsUpWithoutACompleteHead) {
  // The last input has blank lines made of bare "\n", which do not match the "\r\n\r\n" the reader
  // looks for, so it is still waiting when the stream ends.
  for (const std::string bytes : {"", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\n\nHost: x\n\n"}) {
    SCOPED_TRACE(bytes);
    ReadOutcome outcome = feed({bytes});
    EXPECT_TRUE(std::holds_alternative<Hangup>(outcome));
  }
}

TEST(RequestReader, GrowsTheBufferForALongHead) {
  // The head comes to 102,434 bytes and cannot fit the first 65,536, so the buffer has to grow
  // before the terminator can arrive. The default head limit must stay above this size for the
  // test to hold.
  const std::string head =
      "GET /long HTTP/1.1\r\nX-Filler: " + std::string(100 * 1024, 'f') + "\r\n\r\n";
  RequestReader reader;
  EXPECT_EQ(reader.buffer_size(), 65536u);
  ReadOutcome outcome = feed(reader, {head});
  const auto* request = std::get_if<HttpRequest>(&outcome);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->path, "/long");
}

// A body beyond what is kept in memory goes to a private file as it arrives: the buffer stays
// at its first size whatever the body declares, and the file goes with the request.
TEST(RequestReader, LongBodiesGoToAPrivateFileAsTheyArrive) {
  TempDir tmp;
  const ScopedTmpdir scoped(tmp.path());
  std::string body(300 * 1024, 'b');
  body[0] = 'B';
  body.back() = 'E';
  {
    RequestReader reader;
    ReadOutcome outcome =
        feed(reader, {"POST /a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body.substr(0, 1000),
                      body.substr(1000)});
    const auto* request = std::get_if<HttpRequest>(&outcome);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(request->body_file);
    EXPECT_TRUE(request->body.empty());
    EXPECT_EQ(body_of(*request), body);
    EXPECT_EQ(entries(tmp.path()).size(), 1u);
    if (orvane::testing::posix_files()) {
      using std::filesystem::perms;
      const auto mode = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & perms::all;
      };
      EXPECT_EQ(mode(request->body_file->path()), perms::owner_read | perms::owner_write);
      EXPECT_EQ(mode(request->body_file->path().parent_path()), perms::owner_all);
    }
  }
  EXPECT_TRUE(entries(tmp.path()).empty()) << "the body's file outlived its request";

  RequestReader reader;
  const std::string head = "POST /a\r\nContent-Length: 100000000\r\n\r\n";
  std::memcpy(reader.free_space().data(), head.data(), head.size());
  reader.received(head.size());
  EXPECT_FALSE(reader.done());
  for (int i = 0; i < 64; ++i) {
    const std::span<char> space = reader.free_space();
    std::fill(space.begin(), space.end(), 'x');
    reader.received(space.size());
  }
  EXPECT_EQ(reader.buffer_size(), 65536u);
}

// Too little disk for what the body declares: 507 before any of it is read, and nothing left.
TEST(RequestReader, RefusesABodyTheDiskHasNoRoomFor) {
  TempDir tmp;
  const ScopedTmpdir scoped(tmp.path());
  DashboardLimits limits;
  limits.keep_free_disk_bytes = std::uint64_t{1} << 62;
  for (const auto& [path, start] :
       {std::pair{"/api/info",
                  "HTTP/1.1 507 Insufficient Storage\r\nContent-Type: application/json"},
        std::pair{"/", "HTTP/1.1 507 Insufficient Storage\r\nContent-Type: text/plain"}}) {
    SCOPED_TRACE(path);
    RequestReader reader(limits);
    const std::string head =
        "POST " + std::string(path) + " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
    std::memcpy(reader.free_space().data(), head.data(), head.size());
    reader.received(head.size());
    ASSERT_TRUE(reader.done());
    const ReadOutcome outcome = reader.take_outcome();
    const auto* reply = std::get_if<Reply>(&outcome);
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->refusal);
    EXPECT_TRUE(reply->bytes.starts_with(start)) << reply->bytes;
  }
  RequestReader reader(limits);
  ReadOutcome outcome = feed(reader, {"POST /api/info\r\nContent-Length: 100000\r\n\r\n"});
  EXPECT_NE(std::get<Reply>(outcome).bytes.find(
                R"({"error":"Not enough free disk space for the upload"})"),
            std::string::npos);
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(RequestReader, RefusesOversizeHeadsAndBodies) {
  DashboardLimits limits;
  limits.max_head_bytes = 2048;
  limits.max_body_bytes = 1000;
  const std::string filler = "X-Filler: " + std::string(3000, 'f') + "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected_start;
    std::string expected_body;
  };
  // The first head is complete in one read and is refused once its terminator is found; the next
  // two have no terminator and are refused while it is still being searched for. The request line
  // without a newline gives no path, so its answer is plain text. In the last case the first
  // length overflows to 0, then the second replaces it with the 64-bit maximum, which is over the
  // limit of 1000.
  const std::vector<Case> cases = {
      {"head over the limit, API path", "POST /api/info?x HTTP/1.1\r\n" + filler + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\n",
       R"({"error":"Request head larger than 2048 bytes"})"},
      {"head over the limit without its end", "GET / HTTP/1.1\r\n" + filler,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n",
       "Request Header Fields Too Large"},
      {"request line alone over the limit", "GET /" + std::string(5000, 'p'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n",
       "Request Header Fields Too Large"},
      {"declared body over the limit, API path",
       "POST /api/compress HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n",
       R"({"error":"Request body larger than 1000 bytes"})"},
      {"declared body beyond 64 bits",
       "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n"
       "Content-Length: 18446744073709551615\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\n", "Payload Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestReader reader(limits);
    ReadOutcome outcome = feed(reader, {c.bytes});
    const auto* reply = std::get_if<Reply>(&outcome);
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->refusal);
    // Only the start and the end are compared; the Content-Length and Connection lines between
    // them are left out.
    EXPECT_TRUE(reply->bytes.starts_with(c.expected_start)) << reply->bytes;
    EXPECT_TRUE(reply->bytes.ends_with("\r\n\r\n" + c.expected_body)) << reply->bytes;
  }
}

TEST(RequestReader, ShowsTheHeadToItsCheckBeforeTakingTheBody) {
  std::vector<RequestHead> seen;
  // Each reader gets its own copy of the check, but all copies append to the same `seen`, which
  // therefore has to outlive the readers.
  const auto check = [&seen](const RequestHead& head) -> std::optional<Reply> {
    seen.push_back(head);
    if (head.path == "/refused") return refusal_reply(403, "no", head.path);
    return std::nullopt;
  };
  {
    RequestReader reader({}, check);
    ReadOutcome outcome = feed(reader, {"POST /a?q HTTP/1.1\r\nhost:  127.0.0.1:5050 \r\n"
                                        "ORIGIN: http://localhost:5050\r\nExpect: 100-CONTINUE\r\n"
                                        "Content-Length: 2\r\n\r\n",
                                        "ok"});
    // std::get below would throw on another alternative, so the test stops here first.
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(outcome));
    EXPECT_EQ(std::get<HttpRequest>(outcome).body, "ok");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/a");
    EXPECT_EQ(seen[0].content_length, 2u);
    EXPECT_EQ(seen[0].hosts, std::vector<std::string>{"127.0.0.1:5050"});
    EXPECT_EQ(seen[0].origins, std::vector<std::string>{"http://localhost:5050"});
    EXPECT_TRUE(seen[0].expect_continue);
  }
  {
    RequestReader reader({}, check);
    const std::string head =
        "POST /refused HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 9\r\n\r\n";
    // Copied in by hand: done() right after the head, with none of the 9 declared body bytes sent,
    // proves that the refusal did not wait for them.
    std::memcpy(reader.free_space().data(), head.data(), head.size());
    reader.received(head.size());
    ASSERT_TRUE(reader.done()) << "refused before the body";
    const ReadOutcome outcome = reader.take_outcome();
    ASSERT_TRUE(std::holds_alternative<Reply>(outcome));
    EXPECT_TRUE(std::get<Reply>(outcome).refusal);
    EXPECT_TRUE(std::get<Reply>(outcome).bytes.starts_with("HTTP/1.1 403 Forbidden\r\n"));
    // Both Host values are kept in order, unlike Content-Length, where the last one wins.
    EXPECT_EQ(seen.back().hosts, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(seen.back().expect_continue);
  }
  // A request line of fewer than two words gets its 400 without the check.
  const std::size_t calls = seen.size();
  RequestReader reader({}, check);
  const ReadOutcome outcome = feed(reader, {"GET\r\nHost: x\r\n\r\n"});
  EXPECT_EQ(std::get<Reply>(outcome).bytes, bad_request_response());
  EXPECT_EQ(seen.size(), calls);
}

TEST(RequestReader, AcceptsAHeadAndBodyRightAtTheLimits) {
  DashboardLimits limits;
  limits.max_head_bytes = 100;
  limits.max_body_bytes = 10;
  std::string head = "POST /a\r\nContent-Length: 10\r\nX: ";
  // The head has 32 bytes so far and the terminator needs 4, so 64 filler bytes bring it to
  // exactly 100.
  head += std::string(100 - head.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 100u);
  // Head and body arrive together, 110 bytes in one read. That is more than the head limit, so
  // this passes only because the terminator is looked for before the limit is applied, and because
  // both limits accept equality.
  ReadOutcome outcome = feed({head + "0123456789"}, limits);
  const auto* request = std::get_if<HttpRequest>(&outcome);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->body, "0123456789");
}

}  // namespace
}  // namespace orvane::ui
