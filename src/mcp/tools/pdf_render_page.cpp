#include <cmath>

#include "mcp/tools/tool.h"
#include "text/text.h"

namespace orvane::mcp {
namespace {

constexpr std::uint64_t k_default_dpi = 100;
constexpr std::uint64_t k_max_dpi = 200;
// A page of more pixels is drawn smaller: a letter page at about 145 dpi, a PNG of a text page
// of a few hundred KB.
constexpr std::uint64_t k_max_pixels = 2'000'000;

std::string whole(double value) {
  return std::to_string(std::llround(value));
}

std::string describe(const PageImage& image, std::uint64_t asked_dpi) {
  std::string line =
      "Page " + std::to_string(image.page) + " of " + std::to_string(image.total_pages) + ": " +
      whole(image.width_points) + " x " + whole(image.height_points) + " pt, " +
      std::to_string(image.width_pixels) + " x " + std::to_string(image.height_pixels) + " px (" +
      (image.format == ImageFormat::jpeg ? "JPEG" : "PNG") + ", " + whole(image.dpi) + " dpi)";
  if (image.dpi + 0.5 < static_cast<double>(asked_dpi)) {
    line += ", drawn below " + std::to_string(asked_dpi) + " dpi to stay within " +
            std::to_string(k_max_pixels) + " pixels";
  }
  return line;
}

}  // namespace

Tool pdf_render_page_tool() {
  return {
      "pdf_render_page",
      "Render a PDF page",
      "Renders one page of a PDF as an image for you to look at (PNG, or JPEG for photos and "
      "scans), with a line giving the page size in points and pixels",
      Effect::reads,
      [](Protocol protocol) {
        nlohmann::json properties = nlohmann::json::object(
            {{"file", property("string", "Path to the PDF file")},
             {"page", property("integer", "The page to render, from 1")},
             {"dpi", property("integer", "Resolution, 1 to 200 (default 100)")},
             {"format", property("string", "'png' (default) or 'jpeg'")}});
        if (!is_modern(protocol)) {
          properties["password"] =
              property("string", "Password of an encrypted PDF that needs one to open");
          return object_schema(std::move(properties), {"file", "page"});
        }
        add_common_properties(properties, Effect::reads);
        return strict_object_schema(std::move(properties), {"file", "page"});
      },
      [](const Arguments& args) -> ToolOutcome {
        if (args.holds_nul("file"))
          return std::unexpected(ToolError{-32602, invalid_path_message("file"), {}});
        std::filesystem::path file = args.path("file");
        if (args.modern()) {
          auto checked = input_path(args, "file");
          if (!checked) return std::unexpected(checked.error());
          file = *checked;
        }
        const auto page = args.count("page", 0);
        if (!page || *page == 0) {
          return std::unexpected(argument_error("Invalid 'page': give the page number, from 1"));
        }
        const auto dpi = args.count("dpi", k_default_dpi);
        if (!dpi || *dpi > k_max_dpi) {
          return std::unexpected(
              argument_error("Invalid 'dpi': give a whole number from 1 to 200"));
        }
        const auto format = args.text("format").value_or("png");
        if (format != "png" && format != "jpeg") {
          return std::unexpected(argument_error("Invalid 'format': give 'png' or 'jpeg'"));
        }
        RenderSettings settings;
        settings.dpi = static_cast<std::uint32_t>(*dpi);
        settings.format = format == "jpeg" ? ImageFormat::jpeg : ImageFormat::png;
        settings.max_pixels = k_max_pixels;
        settings.shrink_to_limit = true;
        const auto image = render_pdf_page(file, *page, settings, run_options(args));
        if (!image) {
          return std::unexpected(
              engine_error("PDF render error: ", image.error(), args, "file", nullptr));
        }
        nlohmann::json picture =
            nlohmann::json::object({{"type", "image"},
                                    {"data", text::base64(image->bytes)},
                                    {"mimeType", format == "jpeg" ? "image/jpeg" : "image/png"}});
        nlohmann::json line =
            nlohmann::json::object({{"type", "text"}, {"text", describe(*image, *dpi)}});
        return nlohmann::json::object(
            {{"content", nlohmann::json::array({std::move(picture), std::move(line)})}});
      }};
}

}  // namespace orvane::mcp
