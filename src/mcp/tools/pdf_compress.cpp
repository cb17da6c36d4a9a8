#include "mcp/tools/tool.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;

json compress_schema() {
  json images = property("string", "Image mode: lossless (the default), print, ebook or screen");
  images["enum"] = json::array({"lossless", "print", "ebook", "screen"});
  return object_schema(
      json::object(
          {{"file", property("string", "Path to the source PDF file")},
           {"output", property("string", "Output path for the compressed PDF")},
           {"images", std::move(images)},
           {"target_size_bytes", property("integer",
                                          "Size in bytes to reach, trying the image levels from "
                                          "the best down (from `images` when given)")}}),
      {"file", "output"});
}

// The image options the arguments give: none without `images` and `target_size_bytes`.
std::expected<std::optional<ImageOptions>, ToolError> image_options(const Arguments& args) {
  if (!args.has("images") && !args.has("target_size_bytes")) return std::nullopt;
  ImageOptions images;
  if (args.has("images")) {
    const auto level = image_level_named(args.text("images").value_or(""));
    if (!level) {
      return std::unexpected(
          ToolError{-32602, "Invalid 'images': give lossless, print, ebook or screen"});
    }
    images.level = *level;
  }
  if (args.has("target_size_bytes")) {
    images.target_size_bytes = args.count("target_size_bytes", 0);
    if (!images.target_size_bytes || *images.target_size_bytes == 0) {
      return std::unexpected(
          ToolError{-32602, "Invalid 'target_size_bytes': give a whole number of bytes above 0"});
    }
  }
  return images;
}

ToolOutcome compress(const Arguments& args) {
  RunOptions options = run_options(args);
  const auto images = image_options(args);
  if (!images) return std::unexpected(images.error());
  options.images = *images;
  return run_operation("PDF compress error: ", args, {"file", "output"}, [&] {
    return compress_pdf(args.path("file"), args.path("output"), options);
  });
}

}  // namespace

Tool pdf_compress_tool() {
  return {"pdf_compress",
          "Shrinks and optimizes PDF stream objects, reducing file size with lossless pruning",
          compress_schema, compress};
}

}  // namespace orvane::mcp
