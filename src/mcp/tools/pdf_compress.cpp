#include <filesystem>
#include <map>
#include <system_error>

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
  properties["files"] = files_property();
  properties["output_dir"] =
      property("string",
               "With `files`: the folder of the outputs (made when absent), each named after its "
               "input: report.pdf gives report_compressed.pdf");
  add_common_properties(properties, Effect::writes);
  return strict_object_schema(std::move(properties), {});
}

nlohmann::json compress_output_schema() {
  return with_files_results(object_schema(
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
       "elapsed_ms"}));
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

// Several files into `output_dir`, each output named after its input. Two inputs whose outputs
// would be one file, or an output that would replace an input, are refused before any work.
ToolOutcome compress_files(const Arguments& args, const RunOptions& options) {
  if (args.has("output")) {
    return std::unexpected(argument_error(
        "With `files`, give `output_dir` (the folder of the outputs), not `output`."));
  }
  const auto files = given_files(args);
  if (!files) return std::unexpected(files.error());
  const auto folder = output_dir_path(args, "output_dir");
  if (!folder) return std::unexpected(folder.error());

  std::vector<std::filesystem::path> outputs(files->size());
  std::map<std::filesystem::path, std::string> claimed;  // a normalised path, and its claimant
  const auto normal = [](const std::filesystem::path& path) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
  };
  for (const GivenFile& file : *files) {
    if (file.path) claimed.emplace(normal(*file.path), "the input `" + file.given + "`");
  }
  for (std::size_t i = 0; i < files->size(); ++i) {
    const GivenFile& file = (*files)[i];
    if (!file.path) continue;
    std::filesystem::path name = file_stem_path(*file.path, "output");
    name += "_compressed.pdf";
    outputs[i] = *folder / name;
    const auto [at, fresh] =
        claimed.emplace(normal(outputs[i]), "the output of `" + file.given + "`");
    if (!fresh) {
      return std::unexpected(argument_error(
          "`files`: the output of `" + file.given + "` would be " + display_path(outputs[i]) +
          ", which is " + at->second +
          ": compress files of the same name into different folders, one call each"));
    }
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return std::unexpected(argument_error("`output_dir` " + display_path(*folder) +
                                          ": the folder cannot be made: " + error.message()));
  }
  return each_file(
      args, *files, [&](std::size_t i, const std::filesystem::path& file) -> ToolOutcome {
        std::error_code status_error;
        if (std::filesystem::exists(outputs[i], status_error) && !args.flag("overwrite")) {
          return std::unexpected(
              argument_error(display_path(outputs[i]) +
                             ": a file is already there: call again with `overwrite: true` to "
                             "replace it, or choose another `output_dir`"));
        }
        const auto outcome = compress_pdf(file, outputs[i], options);
        if (!outcome) {
          return std::unexpected(
              engine_error("PDF compress error: ", outcome.error(), args, nullptr, nullptr));
        }
        nlohmann::json record = nlohmann::json::parse(to_compact_json(*outcome));
        record["file"] = (*files)[i].given;
        record["output"] = display_path(outputs[i]);
        return record_result(std::move(record));
      });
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
              const auto several = uses_files(
                  args,
                  "`file` is missing (string: Path to the source PDF file), or `files` for "
                  "several");
              if (!several) return std::unexpected(several.error());
              if (*several) {
                RunOptions options = run_options(args);
                options.progress = nullptr;  // the call's progress counts files
                const auto images = image_options(args);
                if (!images) return std::unexpected(images.error());
                options.images = *images;
                return compress_files(args, options);
              }
              if (args.has("output_dir")) {
                return std::unexpected(argument_error(
                    "With `file`, give `output` (the path of the output), not `output_dir`."));
              }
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
          ". An existing output is replaced only with overwrite: true. `files` with `output_dir` "
          "compresses several PDFs in one call"};
}

}  // namespace orvane::mcp
