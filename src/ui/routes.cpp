#include "ui/routes.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"
#include "ui/batch_routes.h"
#include "ui/body_file.h"
#include "ui/file_routes.h"
#include "ui/page_routes.h"
#include "ui/private_dir.h"
#include "ui/tables_download.h"

// Assembled from page/ at build time.
extern const std::string_view orvane_dashboard_page;

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;

// The private directories of the JSON routes; each holds the upload as "upload.pdf" and, for
// compress, the output as "output.pdf".
constexpr std::string_view k_info_prefix = "orvane_info_";
constexpr std::string_view k_extract_prefix = "orvane_ext_";
constexpr std::string_view k_compress_prefix = "orvane_cjson_";
constexpr std::string_view k_tables_prefix = "orvane_tab_";
// Every prefix above, those of the file routes' private directories and of request bodies, and
// the names of the files that earlier dashboards kept uploads in: what the start-up clean-up
// looks for.
constexpr std::array k_prefixes = {std::string_view("inspect_"),
                                   std::string_view("in_ext_"),
                                   std::string_view("in_comp_"),
                                   std::string_view("out_comp_"),
                                   std::string_view("in_tab_"),
                                   k_info_prefix,
                                   k_extract_prefix,
                                   k_compress_prefix,
                                   k_tables_prefix,
                                   k_compress_file_prefix,
                                   k_text_file_prefix,
                                   k_merge_file_prefix,
                                   k_split_file_prefix,
                                   k_ocr_file_prefix,
                                   k_pages_file_prefix,
                                   k_thumbnail_file_prefix,
                                   k_body_file_prefix,
                                   k_batch_file_prefix};

constexpr std::string_view k_upload_name = "upload.pdf";
constexpr std::string_view k_output_name = "output.pdf";

// `message` without the directory's path, whose files it then names by their names alone.
std::string without_directory(std::string message, const fs::path& directory) {
  const std::u8string full = directory.u8string();
  const std::u8string generic = directory.generic_u8string();
  for (const std::u8string* form : {&full, &generic}) {
    const std::string text(reinterpret_cast<const char*>(form->data()), form->size());
    for (const std::string& cut : {text + "/", text + "\\", text}) {
      for (std::size_t at = message.find(cut); at != std::string::npos; at = message.find(cut)) {
        message.erase(at, cut.size());
      }
    }
  }
  return message;
}

// One JSON request's files: the upload stored as `name` in a private directory of its own
// (random name, owner only), removed with the directory when the request ends.
class RequestFiles {
 public:
  static std::optional<RequestFiles> create(std::string_view prefix, const HttpRequest& request,
                                            std::string_view name) {
    auto directory = PrivateDirectory::create(prefix);
    if (!directory) return std::nullopt;
    fs::path upload = directory->path() / platform::path_from_utf8(name);
    if (!store_body(request, upload)) return std::nullopt;
    return RequestFiles(std::move(*directory), std::move(upload));
  }

  [[nodiscard]] const fs::path& upload() const { return upload_; }
  [[nodiscard]] fs::path output() const { return directory_.path() / k_output_name; }

  // An engine message as the user may read it: the files named, never where they are.
  [[nodiscard]] std::string shown(std::string message) const {
    return without_directory(std::move(message), directory_.path());
  }

 private:
  RequestFiles(PrivateDirectory directory, fs::path upload)
      : directory_(std::move(directory)), upload_(std::move(upload)) {}
  PrivateDirectory directory_;
  fs::path upload_;
};

// Options for the extractor card's routes: OCR of scanned pages when asked, and the work stopped
// when the client goes away.
RunOptions extractor_options(const HttpRequest& request, bool ocr) {
  RunOptions options;
  if (ocr) options.ocr = OcrOptions{};
  options.cancel = request.gone.get();
  return options;
}

template <typename T>
std::string record_json(const Outcome<T>& outcome, const RequestFiles& files) {
  return outcome ? to_compact_json(*outcome) : error_json(files.shown(outcome.error().message));
}

std::string upload_not_stored_response() {
  return http_response(500, "application/json",
                       error_json("Cannot store the upload in the temporary directory"));
}

// Stores the upload as `name` in a directory with `prefix`, runs `operation` on the files,
// answers its JSON.
template <typename Operation>
std::string api_route(const HttpRequest& request, std::string_view prefix, std::string_view name,
                      Operation operation) {
  std::string json;
  {
    std::optional<RequestFiles> files = RequestFiles::create(prefix, request, name);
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

Response route_request(const HttpRequest& request) {
  // HEAD: the head GET would answer, Content-Length included, without its body.
  if (request.method == "HEAD") {
    Response answer = route_request(HttpRequest{"GET", request.path, {}, {}});
    if (const std::size_t end = answer.bytes.find("\r\n\r\n"); end != std::string::npos)
      answer.bytes.resize(end + 4);
    answer.file.clear();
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
      return api_route(request, k_info_prefix, k_upload_name, [](const RequestFiles& files) {
        return record_json(inspect_pdf(files.upload()), files);
      });
    }
    // The extractor card reads scanned pages by OCR through the "-ocr" forms of its routes.
    if (request.path == "/api/extract" || request.path == "/api/extract-ocr") {
      const RunOptions options = extractor_options(request, request.path == "/api/extract-ocr");
      return api_route(request, k_extract_prefix, k_upload_name, [&](const RequestFiles& files) {
        return record_json(extract_pdf_text(files.upload(), options), files);
      });
    }
    // The extractor card's tables: "/api/tables/<stem>" answers the record with the CSV names
    // for that file stem, "/api/tables-csv/<stem>" the CSV file or a zip of them. The record
    // names its source by that stem.
    for (const std::string_view route : {"/api/tables", "/api/tables-ocr"}) {
      if (request.path != route && !request.path.starts_with(std::string(route) + "/")) continue;
      const RunOptions options = extractor_options(request, route.ends_with("-ocr"));
      const std::string stem = stem_from_path(request.path, route);
      return api_route(request, k_tables_prefix, k_upload_name, [&](const RequestFiles& files) {
        auto found = extract_pdf_tables(files.upload(), std::nullopt, options);
        if (!found) return error_json(files.shown(found.error().message));
        found->source_file = stem + ".pdf";
        return tables_json(*found, stem);
      });
    }
    for (const std::string_view route : {"/api/tables-csv", "/api/tables-csv-ocr"}) {
      if (request.path != route && !request.path.starts_with(std::string(route) + "/")) continue;
      const std::string stem = stem_from_path(request.path, route);
      std::optional<RequestFiles> files =
          RequestFiles::create(k_tables_prefix, request, k_upload_name);
      if (!files) return upload_not_stored_response();
      const auto found = extract_pdf_tables(files->upload(), std::nullopt,
                                            extractor_options(request, route.ends_with("-ocr")));
      if (!found) return json_response(error_json(files->shown(found.error().message)));
      const auto download = tables_download(*found, stem);
      if (!download) return json_response(error_json(download.error()));
      return http_response(200, download->content_type, download->bytes);
    }
    if (request.path == "/api/compress") {
      return api_route(request, k_compress_prefix, k_upload_name, [](const RequestFiles& files) {
        return record_json(compress_pdf(files.upload(), files.output()), files);
      });
    }
  }
  return not_found_response();
}

}  // namespace orvane::ui
