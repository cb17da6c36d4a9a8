#include "ui/routes.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"
#include "ui/batch_routes.h"
#include "ui/file_routes.h"
#include "ui/page_routes.h"
#include "ui/tables_download.h"

// Assembled from page/ at build time.
extern const std::string_view orvane_dashboard_page;

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_info_upload = "inspect_";
constexpr std::string_view k_extract_upload = "in_ext_";
constexpr std::string_view k_compress_upload = "in_comp_";
constexpr std::string_view k_compress_output = "out_comp_";
constexpr std::string_view k_tables_upload = "in_tab_";
// Every prefix above, and those of the file routes' private directories: what the start-up
// clean-up looks for.
constexpr std::array k_prefixes = {k_info_upload,      k_extract_upload,    k_compress_upload,
                                   k_compress_output,  k_tables_upload,     k_compress_file_prefix,
                                   k_text_file_prefix, k_merge_file_prefix, k_split_file_prefix,
                                   k_ocr_file_prefix,  k_pages_file_prefix, k_thumbnail_file_prefix,
                                   k_batch_file_prefix};

// How a request's files are named in messages: never by their temporary paths.
constexpr std::string_view k_upload_display_name = "upload.pdf";
constexpr std::string_view k_output_display_name = "output.pdf";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Gives each API request its own file names within this process.
std::atomic<std::uint64_t> g_request_number{0};

// The temporary files of one API request, all sharing one request number; removed when the
// request ends, whatever happened.
class RequestFiles {
 public:
  RequestFiles() = default;
  RequestFiles(const RequestFiles&) = delete;
  RequestFiles& operator=(const RequestFiles&) = delete;
  RequestFiles(RequestFiles&& other) noexcept : paths_(std::exchange(other.paths_, {})) {}
  ~RequestFiles() { remove_all(); }

  // Creates prefix + pid + "_" + n + ".pdf" in the temporary directory for every prefix, the
  // first holding `upload`, the others empty (their names reserved for the engine's outputs).
  // nullopt when the files cannot be created.
  static std::optional<RequestFiles> create(const std::vector<std::string_view>& prefixes,
                                            std::string_view upload) {
    std::error_code error;
    const fs::path directory = fs::temp_directory_path(error);
    if (error) return std::nullopt;
    const std::string pid = std::to_string(platform::process_id());
    // A name can be taken by a file left from an earlier process with the same id: try others.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string suffix = pid + "_" + std::to_string(g_request_number++) + ".pdf";
      RequestFiles files;
      platform::CreateOutcome outcome = platform::CreateOutcome::created;
      for (std::size_t i = 0; i < prefixes.size() && outcome == platform::CreateOutcome::created;
           ++i) {
        const fs::path path = directory / (std::string(prefixes[i]) + suffix);
        outcome = platform::create_private_file(path, i == 0 ? upload : std::string_view());
        if (outcome == platform::CreateOutcome::created) files.paths_.push_back(path);
      }
      if (outcome == platform::CreateOutcome::created) return files;
      if (outcome == platform::CreateOutcome::failed) return std::nullopt;
    }
    return std::nullopt;
  }

  [[nodiscard]] const fs::path& operator[](std::size_t i) const { return paths_[i]; }

  // `message` with every path of these files, and then every name, shown as "upload.pdf" (the
  // upload) or "output.pdf": a message never tells where the temporary directory is.
  [[nodiscard]] std::string redact(std::string message) const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const std::string_view shown = i == 0 ? k_upload_display_name : k_output_display_name;
      const std::u8string full = paths_[i].u8string();
      const std::u8string generic = paths_[i].generic_u8string();
      const std::u8string name = paths_[i].filename().u8string();
      for (const std::u8string* form : {&full, &generic, &name}) {
        replace_all(message,
                    std::string_view(reinterpret_cast<const char*>(form->data()), form->size()),
                    shown);
      }
    }
    return message;
  }

 private:
  void remove_all() {
    for (const fs::path& path : paths_) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    paths_.clear();
  }

  std::vector<fs::path> paths_;
};

RunOptions extractor_options(bool ocr) {
  RunOptions options;
  if (ocr) options.ocr = OcrOptions{};
  return options;
}

template <typename T>
std::string record_json(const Outcome<T>& outcome, const RequestFiles& files) {
  return outcome ? to_compact_json(*outcome) : error_json(files.redact(outcome.error().message));
}

std::string upload_not_stored_response() {
  return http_response(500, "application/json",
                       error_json("Cannot store the upload in the temporary directory"));
}

// Stores the upload under the given prefixes, runs `operation` on the files, answers its JSON.
template <typename Operation>
std::string api_route(const HttpRequest& request, const std::vector<std::string_view>& prefixes,
                      Operation operation) {
  std::string json;
  {
    std::optional<RequestFiles> files = RequestFiles::create(prefixes, request.body);
    if (!files) return upload_not_stored_response();
    json = operation(*files);
  }
  return json_response(json);
}

}  // namespace

std::string_view dashboard_page() {
  return orvane_dashboard_page;
}

std::span<const std::string_view> temporary_file_prefixes() {
  return k_prefixes;
}

std::string route_request(const HttpRequest& request) {
  // HEAD: the head GET would answer, Content-Length included, without its body.
  if (request.method == "HEAD") {
    std::string answer = route_request(HttpRequest{"GET", request.path, {}});
    if (const std::size_t end = answer.find("\r\n\r\n"); end != std::string::npos)
      answer.resize(end + 4);
    return answer;
  }
  if (request.path == "/" || request.path == "/index.html") {
    return http_response(200, "text/html; charset=utf-8", dashboard_page());
  }
  if (auto answer = route_file_request(request)) return std::move(*answer);
  if (auto answer = route_batch_request(request)) return std::move(*answer);
  if (auto answer = route_page_request(request)) return std::move(*answer);
  if (request.method == "POST") {
    if (request.path == "/api/info") {
      return api_route(request, {k_info_upload}, [](const RequestFiles& files) {
        return record_json(inspect_pdf(files[0]), files);
      });
    }
    // The extractor card reads scanned pages by OCR through the "-ocr" forms of its routes.
    if (request.path == "/api/extract" || request.path == "/api/extract-ocr") {
      const RunOptions options = extractor_options(request.path == "/api/extract-ocr");
      return api_route(request, {k_extract_upload}, [&](const RequestFiles& files) {
        return record_json(extract_pdf_text(files[0], options), files);
      });
    }
    // The extractor card's tables: "/api/tables/<stem>" answers the record with the CSV names
    // for that file stem, "/api/tables-csv/<stem>" the CSV file or a zip of them.
    for (const std::string_view route : {"/api/tables", "/api/tables-ocr"}) {
      if (request.path != route && !request.path.starts_with(std::string(route) + "/")) continue;
      const RunOptions options = extractor_options(route.ends_with("-ocr"));
      return api_route(request, {k_tables_upload}, [&](const RequestFiles& files) {
        const auto found = extract_pdf_tables(files[0], std::nullopt, options);
        return found ? tables_json(*found, stem_from_path(request.path, route))
                     : error_json(files.redact(found.error().message));
      });
    }
    for (const std::string_view route : {"/api/tables-csv", "/api/tables-csv-ocr"}) {
      if (request.path != route && !request.path.starts_with(std::string(route) + "/")) continue;
      std::optional<RequestFiles> files = RequestFiles::create({k_tables_upload}, request.body);
      if (!files) return upload_not_stored_response();
      const auto found =
          extract_pdf_tables((*files)[0], std::nullopt, extractor_options(route.ends_with("-ocr")));
      if (!found) return json_response(error_json(files->redact(found.error().message)));
      const auto download = tables_download(*found, stem_from_path(request.path, route));
      if (!download) return json_response(error_json(download.error()));
      return http_response(200, download->content_type, download->bytes);
    }
    if (request.path == "/api/compress") {
      return api_route(request, {k_compress_upload, k_compress_output},
                       [](const RequestFiles& files) {
                         return record_json(compress_pdf(files[0], files[1]), files);
                       });
    }
  }
  return not_found_response();
}

}  // namespace orvane::ui
