// One line of the MCP conversation: from the request text to the response text, with no I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/versions.h"

namespace orvane::mcp {

// The longest line read; the rest of a longer one is read and dropped, and the line refused.
inline constexpr std::size_t k_max_line_bytes = std::size_t{64} << 20;

// The JSON value of one line, or nullopt when the line is not valid UTF-8, is not exactly one JSON
// value (white space around it aside), or nests arrays and objects 128 or more levels deep.
[[nodiscard]] std::optional<nlohmann::json> parse_line(std::string_view line);

// Compact JSON: no white space, members in ascending byte order of their keys, control characters
// escaped, everything else (the solidus and non-ASCII included) written as plain UTF-8.
[[nodiscard]] std::string serialise(const nlohmann::json& value);

[[nodiscard]] nlohmann::json make_result(const nlohmann::json& id, nlohmann::json result);
[[nodiscard]] nlohmann::json make_error(const nlohmann::json& id, int code, std::string message);

// The response line (without its line feed) to one input line (without its line end), or nullopt
// when nothing is to be written: a blank or invalid line, or a notification. A tools/call runs
// its tool to the end first, notification or not. This is the conversation under 2024-11-05,
// before any initialize.
[[nodiscard]] std::optional<std::string> respond_to_line(std::string_view line);

// The local path of a file: URI ("file:///home/me/docs", "file://localhost/C:/Docs"), or nullopt
// for any other URI.
[[nodiscard]] std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri);

// One client's conversation: the version agreed on by initialize (2024-11-05 until then) and
// the tool calls still running.
//
// Under 2024-11-05 every line is answered in order, each before the next is read. Under a newer
// version a line that is not JSON gets -32700 with a null id, one that is not a request object
// (a batch among them) or names no method -32600, and a tools/call runs on a thread of
// its own while the lines after it are answered: ping meanwhile, notifications/cancelled for it
// (its answer is then never sent; a tool that reads a few pages at a time stops at its next
// pages), and
// notifications/progress when its _meta held a progressToken. A client that declares roots is
// asked for them (roots/list) once it is initialized and whenever it says they changed; relative
// paths then resolve against them.
class Session {
 public:
  // Writes one line (without its line feed); called from any thread, one call at a time. False
  // when the output has failed.
  using Emit = std::function<bool(const std::string&)>;

  explicit Session(Emit emit) : emit_(std::move(emit)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Handles one input line; false once a write has failed.
  bool handle(std::string_view line);

  // Answers a line longer than k_max_line_bytes, which was not kept: -32600 with a null id, under
  // every version. False once a write has failed.
  bool handle_overlong_line();

  // Waits for every running tool call to send its answer.
  void finish();

  [[nodiscard]] Protocol protocol() const { return protocol_; }

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  bool emit(const std::string& line);
  void start_call(const nlohmann::json& id, nlohmann::json params);
  bool ask_for_roots();
  void take_response(const nlohmann::json& message);

  Emit emit_;
  Protocol protocol_ = Protocol::v2024_11_05;
  // Read and written by the thread that calls handle() only.
  bool client_has_roots_ = false;
  std::uint64_t roots_asked_ = 0;
  std::vector<std::filesystem::path> roots_;
  std::mutex mutex_;  // guards emit_ calls, running_ and failed_
  bool failed_ = false;
  std::map<std::string, Running> running_;  // by the serialised request id
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

}  // namespace orvane::mcp
