#include "ui/page_routes.h"

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "platform/platform.h"
#include "text/text.h"
#include "ui/body_file.h"
#include "ui/private_dir.h"

namespace orvane::ui {
namespace {

std::string thumbnails_route(const HttpRequest& request, bool first_only) {
  auto dir = PrivateDirectory::create(k_thumbnail_file_prefix);
  const auto failed = [](std::string_view message) { return json_response(error_json(message)); };
  if (!dir) return failed("The upload cannot be stored in the temporary directory");
  const std::filesystem::path input = dir->path() / "upload.pdf";
  if (!store_body(request, input))
    return failed("The upload cannot be stored in the temporary directory");
  RenderSettings settings;
  settings.fit_pixels = k_thumbnail_pixels;
  const auto images =
      render_pdf_pages(input, first_only ? "1" : "1-" + std::to_string(k_max_thumbnails), settings);
  if (!images) {
    // The engine names the file by its path: the upload is "upload.pdf" to the user.
    std::string message = images.error().message;
    const std::string path = display_path(input);
    for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path))
      message.replace(at, path.size(), "upload.pdf");
    return failed(message);
  }
  nlohmann::json thumbnails = nlohmann::json::array();
  std::uint64_t total = 0;
  for (const PageImage& image : *images) {
    total = image.total_pages;
    thumbnails.push_back({{"page", image.page},
                          {"width", image.width_pixels},
                          {"height", image.height_pixels},
                          {"png", text::base64(image.bytes)}});
  }
  if (images->empty()) {
    // No page drawn: the count still says how many there are.
    if (const auto info = inspect_pdf(input)) total = info->total_pages;
  }
  return json_response(
      nlohmann::json{{"total_pages", total}, {"thumbnails", std::move(thumbnails)}}.dump());
}

}  // namespace

std::optional<std::string> route_page_request(const HttpRequest& request) {
  if (request.method != "POST") return std::nullopt;
  if (request.path == "/api/thumbnails") return thumbnails_route(request, false);
  if (request.path == "/api/thumbnails/first") return thumbnails_route(request, true);
  return std::nullopt;
}

}  // namespace orvane::ui
