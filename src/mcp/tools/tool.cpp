#include "mcp/tools/tool.h"

#include <algorithm>
#include <system_error>

#include "text/text.h"

namespace orvane::mcp {

using nlohmann::json;

const CallContext Arguments::k_no_context{};

std::optional<std::string> Arguments::text(const char* name) const {
  if (!arguments_.is_object()) return std::nullopt;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::filesystem::path Arguments::path(const char* name) const {
  return path_from_utf8(text(name).value_or(std::string()));
}

std::optional<std::vector<std::filesystem::path>> Arguments::paths(const char* name) const {
  if (!arguments_.is_object()) return std::nullopt;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const json& element : *it) {
    if (element.is_string()) {
      paths.push_back(path_from_utf8(element.get_ref<const std::string&>()));
    }
  }
  return paths;
}

std::optional<std::vector<std::string>> Arguments::texts(const char* name) const {
  if (!arguments_.is_object()) return std::nullopt;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& element : *it) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

bool Arguments::strings_only(const char* name) const {
  if (!arguments_.is_object()) return true;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || !it->is_array()) return true;
  return std::all_of(it->begin(), it->end(),
                     [](const json& element) { return element.is_string(); });
}

std::optional<std::uint64_t> Arguments::count(const char* name, std::uint64_t fallback) const {
  if (!arguments_.is_object()) return fallback;
  const auto it = arguments_.find(name);
  if (it == arguments_.end() || it->is_null()) return fallback;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (value >= 1 && value <= 9.0e15 &&
        value == static_cast<double>(static_cast<std::uint64_t>(value))) {
      return static_cast<std::uint64_t>(value);
    }
  }
  return std::nullopt;
}

bool Arguments::has(const char* name) const {
  if (!arguments_.is_object()) return false;
  const auto it = arguments_.find(name);
  return it != arguments_.end() && !it->is_null();
}

bool Arguments::flag(const char* name) const {
  if (!arguments_.is_object()) return false;
  const auto it = arguments_.find(name);
  return it != arguments_.end() && it->is_boolean() && it->get<bool>();
}

bool Arguments::holds_nul(const char* name) const {
  if (!arguments_.is_object()) return false;
  const auto it = arguments_.find(name);
  if (it == arguments_.end()) return false;
  const auto has_nul = [](const json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos;
  };
  return has_nul(*it) || (it->is_array() && std::ranges::any_of(*it, has_nul));
}

json property(std::string_view type, std::string_view description) {
  return json::object({{"type", type}, {"description", description}});
}

json pages_property() {
  return property("string",
                  "Optional page ranges to read (e.g. '1-3, 5', '8-'); every page when left out");
}

void add_common_properties(json& properties, Effect effect) {
  properties["password"] =
      property("string", "Password of an encrypted PDF that needs one to open");
  if (effect == Effect::writes) {
    properties["overwrite"] = property(
        "boolean", "Replace an output that already exists (default false: such a call fails)");
  }
}

json object_schema(json properties, std::vector<std::string> required) {
  return json::object({{"type", "object"},
                       {"properties", std::move(properties)},
                       {"required", std::move(required)}});
}

json strict_object_schema(json properties, std::vector<std::string> required) {
  json schema = object_schema(std::move(properties), std::move(required));
  schema["additionalProperties"] = false;
  return schema;
}

json file_only_schema(Protocol protocol) {
  json properties = json::object({{"file", property("string", "Path to the PDF file")}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file"});
  add_common_properties(properties, Effect::reads);
  return strict_object_schema(std::move(properties), {"file"});
}

std::string invalid_path_message(const char* name) {
  return std::string("Invalid path in '") + name + "': it contains a NUL character";
}

namespace {

// Hands the engine's progress to the call's sink.
class ProgressForwarder final : public ProgressSink {
 public:
  explicit ProgressForwarder(const CallContext& context) : context_(context) {}
  void progress(std::uint64_t done, std::uint64_t total) override {
    context_.progress(done, total);
  }

 private:
  const CallContext& context_;
};

// The advice for an engine error of `kind`.
std::string_view advice_for(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found:
      return "no file is at this path: check the path (an absolute one) and call again";
    case ErrorKind::not_pdf:
      return "this file is not a PDF: give the path of a PDF file";
    case ErrorKind::needs_password:
      return "this file needs a password: call again with `password`";
    case ErrorKind::wrong_password:
      return "the password given does not open this file: call again with the right `password`";
    case ErrorKind::damaged:
      return "the file is damaged beyond repair: it cannot be read; ask the user for another copy";
    case ErrorKind::limit:
      return "the document is beyond this server's bounds on work and memory: try fewer pages, "
             "or a smaller file";
    case ErrorKind::io:
      return "reading or writing a file failed (permissions, a full disk): check the folder and "
             "call again";
    case ErrorKind::invalid_request:
      return "the pages or settings asked for do not fit this document: change them as the "
             "message says and call again";
    case ErrorKind::cancelled:
      return "the request was cancelled";
    case ErrorKind::internal:
      break;
  }
  return "the server failed; calling again may work";
}

std::string json_quoted(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Where `given` names a file: itself when absolute (or rooted); a relative path under the client's
// first root that holds it (for an input) or under its first root; nullopt when the client gave no
// roots.
std::optional<std::filesystem::path> resolve(const Arguments& args, const std::string& given,
                                             bool existing) {
  const std::filesystem::path path = path_from_utf8(given);
  if (path.is_absolute()) return path;
  // A rooted path without a drive ("\Users\me" on Windows): on the current drive, the only
  // one such a path can mean.
  if (path.has_root_directory()) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (!error) return absolute;
  }
  const std::vector<std::filesystem::path>& roots = args.context().roots;
  if (roots.empty() || given.empty()) return std::nullopt;
  if (existing) {
    for (const std::filesystem::path& root : roots) {
      std::error_code error;
      if (std::filesystem::exists(root / path, error)) return root / path;
    }
  }
  return roots.front() / path;
}

// "`file` "a.pdf" (resolved to "/x/a.pdf")".
std::string describe_path(const Arguments& args, const char* argument, const std::string& given) {
  std::string out = std::string("`") + argument + "` " + json_quoted(given);
  if (const auto path = resolve(args, given, true)) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(*path, error);
    if (!error && resolved != path_from_utf8(given))
      out += " (resolved to " + json_quoted(display_path(resolved)) + ")";
  }
  return out;
}

ToolError path_error(const Arguments& args, const char* argument, const std::string& given,
                     std::string_view problem) {
  return argument_error(describe_path(args, argument, given) + ": " + std::string(problem));
}

// Where the text `given` of path argument `argument` points, when it is absolute or resolved
// against the client's roots.
std::expected<std::pair<std::string, std::filesystem::path>, ToolError> resolved_given(
    const Arguments& args, const char* argument, const std::string& given, bool existing) {
  const auto path = resolve(args, given, existing);
  if (!path) {
    return std::unexpected(path_error(
        args, argument, given,
        "this is a relative path, and the client gave no roots to resolve it against (the "
        "server's working directory is nobody's choice): call again with an absolute path"));
  }
  return std::pair{given, *path};
}

// The given text of path argument `argument` and where it points, when it is present, holds no
// NUL and is absolute or resolved against the client's roots.
std::expected<std::pair<std::string, std::filesystem::path>, ToolError> resolved_text(
    const Arguments& args, const char* argument, bool existing) {
  const std::optional<std::string> given = args.text(argument);
  if (!given || given->empty()) {
    return std::unexpected(
        argument_error(std::string("`") + argument + "` is missing: give the path of a file"));
  }
  if (args.holds_nul(argument)) {
    return std::unexpected(argument_error(invalid_path_message(argument)));
  }
  return resolved_given(args, argument, *given, existing);
}

// The path of an input file that exists, `given` as the text of `argument`.
std::expected<std::filesystem::path, ToolError> existing_file(const Arguments& args,
                                                              const char* argument,
                                                              const std::string& given,
                                                              const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    return std::unexpected(path_error(args, argument, given,
                                      "no file is at this path: check the path and call again"));
  }
  if (!std::filesystem::is_regular_file(status)) {
    return std::unexpected(path_error(args, argument, given,
                                      "this is a folder or a device, not a file: give a PDF file"));
  }
  return path;
}

}  // namespace

RunOptions run_options(const Arguments& args) {
  RunOptions options;
  options.password = args.text("password").value_or(std::string());
  options.cancel = args.context().cancelled;
  if (args.context().progress) {
    // One forwarder per thread is enough: a call runs on one thread from start to end.
    thread_local std::optional<ProgressForwarder> forwarder;
    forwarder.emplace(args.context());
    options.progress = &*forwarder;
  }
  return options;
}

json ocr_property() {
  return property("boolean",
                  "Read scanned pages (pages without a text layer) by OCR, in English; slower, "
                  "about a second a page");
}

std::optional<OcrOptions> ocr_choice(const Arguments& args) {
  if (!args.flag("ocr")) return std::nullopt;
  return OcrOptions{};
}

json text_result(std::string text) {
  json item = json::object({{"type", "text"}, {"text", std::move(text)}});
  return json::object({{"content", json::array({std::move(item)})}});
}

json record_result(json record, std::string text) {
  if (text.empty()) text = record.dump(2, ' ', false, json::error_handler_t::replace);
  json result = text_result(std::move(text));
  result["structuredContent"] = std::move(record);
  return result;
}

ToolError argument_error(std::string advice) {
  ToolError error{-32602, advice, {}};
  error.advice = std::move(advice);
  return error;
}

ToolError engine_error(std::string_view prefix, const Error& error, const Arguments& args,
                       const char* input, const char* output) {
  ToolError failure{-32603, std::string(prefix) + error.message, {}};
  if (!args.modern()) return failure;
  const char* argument = error.kind == ErrorKind::io && output != nullptr ? output : input;
  std::string advice = std::string(prefix) + error.message;
  if (argument != nullptr) {
    if (const auto given = args.text(argument)) {
      advice += "\nArgument " + describe_path(args, argument, *given) + ".";
    } else {
      advice += std::string("\nArgument `") + argument + "`.";
    }
  }
  advice += "\nWhat to do: " + std::string(advice_for(error.kind)) + ".";
  failure.advice = std::move(advice);
  return failure;
}

std::expected<std::filesystem::path, ToolError> input_path(const Arguments& args,
                                                           const char* argument) {
  const auto resolved = resolved_text(args, argument, true);
  if (!resolved) return std::unexpected(resolved.error());
  return existing_file(args, argument, resolved->first, resolved->second);
}

std::expected<std::filesystem::path, ToolError> output_path(const Arguments& args,
                                                            const char* argument) {
  const auto resolved = resolved_text(args, argument, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string* given = &resolved->first;
  const std::filesystem::path& path = resolved->second;
  std::error_code error;
  const std::filesystem::path folder = path.parent_path();
  if (!std::filesystem::is_directory(folder, error)) {
    return std::unexpected(
        path_error(args, argument, *given,
                   "its folder does not exist: create it first or choose another path"));
  }
  const auto status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(
        path_error(args, argument, *given, "this is a folder: give a file name"));
  }
  if (std::filesystem::exists(status) && !args.flag("overwrite")) {
    return std::unexpected(path_error(
        args, argument, *given,
        "a file is already there: call again with `overwrite: true` to replace it, or choose "
        "another path"));
  }
  return path;
}

std::expected<std::filesystem::path, ToolError> output_dir_path(const Arguments& args,
                                                                const char* argument) {
  const auto resolved = resolved_text(args, argument, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string* given = &resolved->first;
  const std::filesystem::path& path = resolved->second;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return std::unexpected(path_error(args, argument, *given, "a file is there, not a folder"));
  }
  return path;
}

std::expected<std::vector<std::uint64_t>, ToolError> parse_pages(
    const std::optional<std::string>& text, const char* argument, std::uint64_t total) {
  std::vector<std::uint64_t> pages;
  if (!text) {
    for (std::uint64_t page = 1; page <= total; ++page) pages.push_back(page);
    return pages;
  }
  const std::string name = std::string("`") + argument + "` " + json_quoted(*text);
  const std::string document =
      "the document has " + std::to_string(total) + (total == 1 ? " page" : " pages");
  const auto number = [](std::string_view part) -> std::optional<std::uint64_t> {
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  };
  std::string_view rest = *text;
  std::vector<bool> chosen(static_cast<std::size_t>(total) + 1, false);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = text::trim_white_space(rest.substr(0, comma));
    if (!part.empty()) {
      const std::size_t hyphen = part.find('-');
      std::optional<std::uint64_t> first;
      std::optional<std::uint64_t> last;
      if (hyphen == std::string_view::npos) {
        first = last = number(part);
      } else {
        const std::string_view left = text::trim_white_space(part.substr(0, hyphen));
        const std::string_view right = text::trim_white_space(part.substr(hyphen + 1));
        first = left.empty() ? std::optional<std::uint64_t>(1) : number(left);
        last = right.empty() ? std::optional<std::uint64_t>(total) : number(right);
      }
      if (!first || !last || *first == 0 || *first > *last) {
        return std::unexpected(
            argument_error(name + ": \"" + std::string(part) +
                           "\" is not a page or a range of pages; write pages as in \"1-3, 5, "
                           "8-\" (" +
                           document + ")"));
      }
      if (*last > total) {
        return std::unexpected(argument_error(name + ": \"" + std::string(part) +
                                              "\" goes past the last page; " + document));
      }
      for (std::uint64_t page = *first; page <= *last; ++page) chosen[page] = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (std::uint64_t page = 1; page <= total; ++page) {
    if (chosen[page]) pages.push_back(page);
  }
  if (pages.empty()) {
    return std::unexpected(
        argument_error(name + " selects no page; " + document +
                       ": give pages such as \"1-3, 5\", or leave it out for every page"));
  }
  return pages;
}

std::expected<std::optional<std::string>, ToolError> selected_pages(
    const Arguments& args, const std::filesystem::path& file, const char* argument) {
  std::optional<std::string> pages = args.text(argument);
  if (!args.modern() || !pages) return pages;
  const auto info = inspect_pdf(file, run_options(args));
  if (!info) return std::unexpected(engine_error("", info.error(), args, "file", nullptr));
  const auto chosen = parse_pages(pages, argument, info->total_pages);
  if (!chosen) return std::unexpected(chosen.error());
  return pages;
}

json files_property() {
  json files = property("array",
                        "Paths to several PDF files, done one after the other, each "
                        "reported in its place (at most " +
                            std::to_string(k_max_files_per_call) + "); instead of `file`");
  files["items"] = json::object({{"type", "string"}});
  files["maxItems"] = k_max_files_per_call;
  return files;
}

json with_files_results(json schema) {
  json alone = json::object({{"required", std::move(schema.at("required"))}});
  schema.erase("required");
  json results = property("array",
                          "With `files`: one entry per file, in order: its record, or "
                          "{\"file\", \"error\"} when it failed");
  results["items"] = json::object({{"type", "object"}});
  schema.at("properties")["results"] = std::move(results);
  schema.at("properties")["files_failed"] =
      property("integer", "With `files`: how many of them failed");
  schema["anyOf"] =
      json::array({std::move(alone), json::object({{"required", {"results", "files_failed"}}})});
  return schema;
}

std::expected<bool, ToolError> uses_files(const Arguments& args, std::string_view missing) {
  const bool one = args.has("file");
  const bool several = args.has("files");
  if (one && several) {
    return std::unexpected(
        argument_error("Give `file` for one PDF or `files` for several, not both."));
  }
  if (!one && !several) return std::unexpected(argument_error(std::string(missing)));
  return several;
}

std::expected<std::vector<GivenFile>, ToolError> given_files(const Arguments& args) {
  if (args.holds_nul("files"))
    return std::unexpected(argument_error(invalid_path_message("files")));
  const std::vector<std::string> texts = args.texts("files").value_or(std::vector<std::string>{});
  if (texts.empty()) {
    return std::unexpected(argument_error("`files` is empty: give the paths of the PDF files"));
  }
  if (texts.size() > k_max_files_per_call) {
    return std::unexpected(
        argument_error("`files` holds " + std::to_string(texts.size()) + " paths, more than the " +
                       std::to_string(k_max_files_per_call) +
                       " one call takes: call again with the files in groups of at most " +
                       std::to_string(k_max_files_per_call)));
  }
  std::vector<GivenFile> files;
  files.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string label = "files[" + std::to_string(i) + "]";
    std::expected<std::filesystem::path, ToolError> path =
        std::unexpected(argument_error("`" + label + "` is empty: give the path of a file"));
    if (!texts[i].empty()) {
      const auto resolved = resolved_given(args, label.c_str(), texts[i], true);
      path = resolved ? existing_file(args, label.c_str(), texts[i], resolved->second)
                      : std::unexpected(resolved.error());
    }
    files.push_back(GivenFile{texts[i], std::move(path)});
  }
  return files;
}

ToolOutcome each_file(
    const Arguments& args, const std::vector<GivenFile>& files,
    const std::function<ToolOutcome(std::size_t, const std::filesystem::path&)>& one) {
  // The text keeps each record's members in the order its own text gives them.
  nlohmann::ordered_json written = nlohmann::ordered_json::array();
  json results = json::array();
  std::uint64_t failed = 0;
  for (std::size_t i = 0; i < files.size() && !args.cancelled(); ++i) {
    ToolOutcome outcome = files[i].path ? one(i, *files[i].path)
                                        : ToolOutcome(std::unexpected(files[i].path.error()));
    if (outcome) {
      const std::string& text =
          outcome->at("content").at(0).at("text").get_ref<const std::string&>();
      written.push_back(nlohmann::ordered_json::parse(text));
      results.push_back(outcome->contains("structuredContent") ? outcome->at("structuredContent")
                                                               : json::parse(text));
    } else {
      ++failed;
      const ToolError& error = outcome.error();
      const std::string& message = error.advice.empty() ? error.message : error.advice;
      written.push_back(
          nlohmann::ordered_json::object({{"file", files[i].given}, {"error", message}}));
      results.push_back(json::object({{"file", files[i].given}, {"error", message}}));
    }
    if (args.context().progress) args.context().progress(i + 1, files.size());
  }
  const nlohmann::ordered_json text =
      nlohmann::ordered_json::object({{"results", std::move(written)}, {"files_failed", failed}});
  return record_result(json::object({{"results", std::move(results)}, {"files_failed", failed}}),
                       text.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace orvane::mcp
