#include "mcp/protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <system_error>

#include "engine/paths.h"
#include "mcp/tools.h"
#include "text/text.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

// The outermost container reports depth 0, so level 127 reports 126 and passes, while level 128
// reports 127 and is refused.
constexpr int k_max_nesting = 127;

// Tool calls that run on threads of their own at one time; one more runs on the reading thread.
constexpr std::size_t k_most_running_calls = 16;

json initialize_result(Protocol protocol) {
  json capabilities = json::object({{"tools", json::object()}});
  return json::object(
      {{"protocolVersion", protocol_name(protocol)},
       {"capabilities", std::move(capabilities)},
       {"serverInfo", json::object({{"name", "orvane-pdf-studio"}, {"version", ORVANE_VERSION}})}});
}

Protocol requested_protocol(const json& params) {
  if (params.is_object()) {
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
      return agree_protocol(it->get_ref<const std::string&>());
    }
  }
  return k_newest_protocol;
}

json respond(const json& id, const std::string& method, const json& params, Protocol protocol) {
  if (method == "initialize") return make_result(id, initialize_result(protocol));
  // Every MCP peer must answer ping, with an empty result.
  if (method == "ping") return make_result(id, json::object());
  if (method == "tools/list") {
    return make_result(id, json::object({{"tools", tool_catalogue(protocol)}}));
  }
  if (method == "tools/call") {
    CallContext context;
    context.protocol = protocol;
    ToolOutcome outcome = tool_answer(call_tool(params, context), protocol);
    if (!outcome) return make_error(id, outcome.error().code, std::move(outcome.error().message));
    return make_result(id, std::move(*outcome));
  }
  return make_error(id, -32601, "Method not found: " + method);
}

// The parts of one request that the answer depends on.
struct Request {
  json id;
  bool notification = false;
  std::string method;
  json params;
};

Request read_request(const json& value) {
  Request request;
  if (!value.is_object()) return request;
  const auto id_member = value.find("id");
  request.notification = id_member == value.end();
  if (!request.notification) request.id = *id_member;
  if (const auto it = value.find("method"); it != value.end() && it->is_string()) {
    request.method = it->get<std::string>();
  }
  if (const auto it = value.find("params"); it != value.end()) request.params = *it;
  return request;
}

// The progress token of a tools/call, when its _meta holds one (a string or a number).
std::optional<json> progress_token(const json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  const auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number())) return std::nullopt;
  return *token;
}

}  // namespace

std::optional<json> parse_line(std::string_view line) {
  if (!text::is_valid_utf8(line)) return std::nullopt;
  // The JSON reader skips a byte order mark and stops at a NUL as at the end of its input; in a
  // line both are stray characters, and a NUL is never valid in JSON text.
  if (line.starts_with("\xEF\xBB\xBF") || line.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  bool too_deep = false;
  const json::parser_callback_t watch_depth = [&](int depth, json::parse_event_t event, json&) {
    // `depth` counts the containers around the one that starts here.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= k_max_nesting) {
      // Returning false would only drop this container and let the parse go on, giving a value
      // with a part missing. The flag refuses the whole line instead.
      too_deep = true;
    }
    return true;
  };
  json value = json::parse(line.begin(), line.end(), watch_depth, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

std::string serialise(const json& value) {
  // The default handler would throw on a string that is not valid UTF-8; replace writes U+FFFD for
  // the bad bytes.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

json make_result(const json& id, json result) {
  return json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

json make_error(const json& id, int code, std::string message) {
  return json::object({{"jsonrpc", "2.0"},
                       {"id", id},
                       {"error", json::object({{"code", code}, {"message", std::move(message)}})}});
}

std::optional<std::string> respond_to_line(std::string_view line) {
  if (text::is_blank(line)) return std::nullopt;
  const std::optional<json> value = parse_line(line);
  if (!value) return std::nullopt;
  const Request request = read_request(*value);
  const json response = respond(request.id, request.method, request.params, Protocol::v2024_11_05);
  if (request.notification) return std::nullopt;
  return serialise(response);
}

Session::~Session() {
  finish();
}

bool Session::emit(const std::string& line) {
  const std::scoped_lock lock(mutex_);
  if (failed_) return false;
  if (!emit_(line)) failed_ = true;
  return !failed_;
}

bool Session::handle(std::string_view line) {
  if (text::is_blank(line)) return true;
  const std::optional<json> value = parse_line(line);
  if (!value) {
    if (!is_modern(protocol_)) return true;
    return emit(
        serialise(make_error(nullptr, -32700, "Parse error: the line is not one JSON value")));
  }
  const Request request = read_request(*value);
  if (is_modern(protocol_)) {
    // What is not one request object is refused as JSON-RPC says (under 2024-11-05 it was answered
    // as an unknown method, and still is).
    if (value->is_array()) {
      return emit(
          serialise(make_error(nullptr, -32600, "Invalid Request: batches are not supported")));
    }
    if (!value->is_object()) {
      return emit(
          serialise(make_error(nullptr, -32600, "Invalid Request: a request is a JSON object")));
    }
    const auto method = value->find("method");
    if ((method == value->end() || !method->is_string()) && !value->contains("result") &&
        !value->contains("error")) {
      if (request.notification) return true;
      return emit(serialise(
          make_error(request.id, -32600, "Invalid Request: the request has no method name")));
    }
  }
  if (request.method == "initialize") {
    protocol_ = requested_protocol(request.params);
    client_has_roots_ = false;
    if (is_modern(protocol_) && request.params.is_object()) {
      const auto capabilities = request.params.find("capabilities");
      client_has_roots_ = capabilities != request.params.end() && capabilities->is_object() &&
                          capabilities->contains("roots");
    }
  }

  if (is_modern(protocol_)) {
    // A response to a request of ours: never answered.
    if (value->is_object() && !value->contains("method") &&
        (value->contains("result") || value->contains("error"))) {
      take_response(*value);
      return true;
    }
    if (request.method == "notifications/initialized" ||
        request.method == "notifications/roots/list_changed") {
      return ask_for_roots();
    }
    if (request.method == "notifications/cancelled") {
      if (request.params.is_object()) {
        if (const auto it = request.params.find("requestId"); it != request.params.end()) {
          const std::scoped_lock lock(mutex_);
          if (const auto running = running_.find(serialise(*it)); running != running_.end()) {
            running->second.cancelled->store(true);
          }
        }
      }
      return true;
    }
    if (request.method == "tools/call" && !request.notification) {
      start_call(request.id, request.params);
      return true;
    }
  }
  std::string answer;
  try {
    const json response = respond(request.id, request.method, request.params, protocol_);
    if (request.notification) return true;
    answer = serialise(response);
  } catch (const std::bad_alloc&) {
    if (request.notification) return true;
    answer = serialise(make_error(request.id, -32603, "Internal error: out of memory"));
  } catch (const std::exception& error) {
    if (request.notification) return true;
    answer =
        serialise(make_error(request.id, -32603, std::string("Internal error: ") + error.what()));
  }
  return emit(answer);
}

bool Session::handle_overlong_line() {
  return emit(serialise(make_error(nullptr, -32600,
                                   "Invalid Request: the line is longer than " +
                                       std::to_string(k_max_line_bytes >> 20) + " MiB")));
}

void Session::start_call(const json& id, json params) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  const std::string key = serialise(id);
  {
    const std::scoped_lock lock(mutex_);
    running_[key] = Running{cancelled};
    // Threads whose call has been answered are joined here, so that they do not pile up.
    std::erase_if(workers_, [](Worker& worker) {
      if (!worker.done->load()) return false;
      worker.thread.join();
      return true;
    });
  }
  const Protocol protocol = protocol_;
  auto body = [this, id, key, params = std::move(params), cancelled, done, protocol,
               roots = roots_] {
    std::string answer;
    try {
      CallContext context;
      context.protocol = protocol;
      context.cancelled = cancelled.get();
      context.roots = roots;
      if (const auto token = progress_token(params)) {
        context.progress = [this, token = *token](std::uint64_t value, std::uint64_t total) {
          json notification = json::object(
              {{"jsonrpc", "2.0"},
               {"method", "notifications/progress"},
               {"params",
                json::object({{"progressToken", token}, {"progress", value}, {"total", total}})}});
          emit(serialise(notification));
        };
      }
      ToolOutcome outcome = tool_answer(call_tool(params, context), protocol);
      answer = outcome ? serialise(make_result(id, std::move(*outcome)))
                       : serialise(make_error(id, outcome.error().code, outcome.error().message));
    } catch (const std::exception& error) {
      answer = serialise(make_error(id, -32603, std::string("Internal error: ") + error.what()));
    } catch (...) {
      answer = serialise(make_error(id, -32603, "Internal error: unexpected failure"));
    }
    bool was_cancelled = false;
    {
      const std::scoped_lock lock(mutex_);
      running_.erase(key);
      was_cancelled = cancelled->load();
    }
    // A cancelled request is never answered.
    if (!was_cancelled) emit(answer);
    done->store(true);
  };
  auto task = std::make_shared<decltype(body)>(std::move(body));
  bool crowded = false;
  {
    const std::scoped_lock lock(mutex_);
    crowded = workers_.size() >= k_most_running_calls;
  }
  if (crowded) {
    // So many calls at once: this one runs here, and the lines after it wait for it.
    (*task)();
    return;
  }
  std::thread thread;
  try {
    thread = std::thread([task] { (*task)(); });
  } catch (const std::system_error&) {
    // No thread to be had: run the call here.
    (*task)();
    return;
  }
  const std::scoped_lock lock(mutex_);
  workers_.push_back(Worker{std::move(thread), std::move(done)});
}

void Session::finish() {
  std::vector<Worker> workers;
  {
    const std::scoped_lock lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

bool Session::ask_for_roots() {
  if (!client_has_roots_) return true;
  ++roots_asked_;
  const json request = json::object({{"jsonrpc", "2.0"},
                                     {"id", "roots-" + std::to_string(roots_asked_)},
                                     {"method", "roots/list"}});
  return emit(serialise(request));
}

void Session::take_response(const json& message) {
  // Only the answer to the latest roots/list counts; an error leaves the roots as they were.
  const auto id = message.find("id");
  if (id == message.end() || *id != "roots-" + std::to_string(roots_asked_)) return;
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) return;
  const auto roots = result->find("roots");
  if (roots == result->end() || !roots->is_array()) return;
  std::vector<std::filesystem::path> folders;
  for (const json& root : *roots) {
    if (!root.is_object()) continue;
    const auto uri = root.find("uri");
    if (uri == root.end() || !uri->is_string()) continue;
    if (auto path = path_of_file_uri(uri->get_ref<const std::string&>())) {
      folders.push_back(std::move(*path));
    }
  }
  roots_ = std::move(folders);
}

std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), uri.begin(),
                  [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
    return std::nullopt;
  }
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;  // another host's file
  std::string path;
  for (std::size_t at = 0; at < uri.size(); ++at) {
    const char c = uri[at];
    if (c == '?' || c == '#') break;
    if (c == '%' && at + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[at + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[at + 2]))) {
      path += static_cast<char>(std::stoi(std::string(uri.substr(at + 1, 2)), nullptr, 16));
      at += 2;
      continue;
    }
    path += c;
  }
  if (path.find('\0') != std::string::npos || !text::is_valid_utf8(path)) return std::nullopt;
  // "/C:/Docs" names C:/Docs (a path that is absolute only where drives are).
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
      std::isalpha(static_cast<unsigned char>(path[1]))) {
    path.erase(0, 1);
  }
  std::filesystem::path folder = path_from_utf8(path);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace orvane::mcp
