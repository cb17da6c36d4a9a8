#include "mcp/tools/tool.h"

namespace orvane::mcp {

namespace {

nlohmann::json compress_schema(Protocol protocol) {
  nlohmann::json images =
      property("string", "Image mode: lossless (the default), print, ebook or screen");
  images["enum"] = nlohmann::json::array({"lossless", "print", "ebook", "screen"});
  nlohmann::json properties = nlohmann::json::object(
      {{"file", property("string", "Path to the source PDF file")},
       {"output", property("string", "Output path for the compressed PDF")},
       {"images", std::move(images)},
       {"target_size_bytes", property("integer",
                                      "Size in bytes to reach, trying the image levels from the "
                                      "best down (from `images` when given)")}});
  if (!is_modern(protocol)) return object_schema(std::move(properties), {"file", "output"});
  add_common_properties(properties, Effect::writes);
  return strict_object_schema(std::move(properties), {"file", "output"});
}

nlohmann::json compress_output_schema() {
  return object_schema(
      nlohmann::json::object(
          {{"original_size_bytes", property("integer", "Size of the input in bytes")},
           {"compressed_size_bytes", property("integer", "Size of the output in bytes")},
           {"bytes_saved", property("integer", "Bytes saved")},
           {"compression_ratio_percent", property("number", "Bytes saved, in percent")},
           {"elapsed_ms", property("number", "Time taken in milliseconds")},
           {"image_level", property("string", "Image mode of the output (with images)")},
           {"image_ppi", property("integer", "Resolution images were resampled to")},
           {"jpeg_quality", property("integer", "JPEG quality of the new images")},
           {"images_found", property("integer", "Images the pages draw")},
           {"images_resampled", property("integer", "Images resampled")},
           {"target_size_bytes", property("integer", "The size aimed at")},
           {"target_met", property("boolean", "Whether the output is at or under it")}}),
      {"original_size_bytes", "compressed_size_bytes", "bytes_saved", "compression_ratio_percent",
       "elapsed_ms"});
}

// The image options the arguments give: none without `images` and `target_size_bytes`.
std::expected<std::optional<ImageOptions>, ToolError> image_options(const Arguments& args) {
  if (!args.has("images") && !args.has("target_size_bytes")) return std::nullopt;
  ImageOptions images;
  if (args.has("images")) {
    const auto level = image_level_named(args.text("images").value_or(""));
    if (!level) {
      return std::unexpected(
          ToolError{-32602, "Invalid 'images': give lossless, print, ebook or screen", {}});
    }
    images.level = *level;
  }
  if (args.has("target_size_bytes")) {
    images.target_size_bytes = args.count("target_size_bytes", 0);
    if (!images.target_size_bytes || *images.target_size_bytes == 0) {
      return std::unexpected(ToolError{
          -32602, "Invalid 'target_size_bytes': give a whole number of bytes above 0", {}});
    }
  }
  return images;
}

}  // namespace

Tool pdf_compress_tool() {
  return {"pdf_compress",
          "Compress a PDF",
          "Shrinks and optimizes PDF stream objects, reducing file size with lossless pruning",
          Effect::writes,
          compress_schema,
          [](const Arguments& args) -> ToolOutcome {
            std::filesystem::path file = args.path("file");
            std::filesystem::path output = args.path("output");
            if (args.modern()) {
              auto checked = input_path(args, "file");
              if (!checked) return std::unexpected(checked.error());
              file = *checked;
              auto out = output_path(args, "output");
              if (!out) return std::unexpected(out.error());
              output = *out;
            }
            RunOptions options = run_options(args);
            const auto images = image_options(args);
            if (!images) return std::unexpected(images.error());
            options.images = *images;
            return run_operation("PDF compress error: ", args, {"file", "output"},
                                 [&] { return compress_pdf(file, output, options); });
          },
          compress_output_schema,
          /*modern_only=*/false,
          ". An existing output is replaced only with overwrite: true"};
}

}  // namespace orvane::mcp
