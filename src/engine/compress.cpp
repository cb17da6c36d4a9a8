// Compress: the input rewritten on qpdf (qpdf/rewrite.h), which reads it from its file; a file that
// qpdf cannot read is retried from MuPDF's repaired copy, and the input's own bytes are the answer
// whenever the rewrite is not smaller. In image mode the image pass (images/image_pass.h) makes
// new image streams first, which the rewrite puts in place; with a target size, the settings are
// tried one after another until an output is small enough.
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "engine/atomic_output.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/images/image_pass.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/repair.h"
#include "engine/progress.h"
#include "engine/qpdf/rewrite.h"
#include "engine/stopwatch.h"

namespace orvane {
namespace {

std::string errno_text() {
  return os_error_text(std::error_code(errno, std::generic_category()));
}

// libstdc++ reports some read errors (a directory, an I/O error) by throwing from the stream
// buffer whatever the exception mask says; errno holds the cause either way.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(errno_text());
    std::string bytes;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) bytes.reserve(static_cast<std::size_t>(size));
    std::array<char, 1 << 16> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
      bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::unexpected(errno_text());
    return bytes;
  } catch (const std::exception&) {
    return std::unexpected(errno_text());
  }
}

// A copy of the open file `input` written to `output`, for when the input is the smallest answer.
std::expected<void, std::string> copy_file_atomically(std::FILE* input,
                                                      const std::filesystem::path& output) {
  AtomicOutput target(output);
  const auto file = target.open();
  if (!file) return std::unexpected(file.error());
  if (!platform::seek_file(input, 0)) return std::unexpected(errno_text());
  std::string chunk(std::size_t{1} << 20, '\0');
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
    if (got > 0 && std::fwrite(chunk.data(), 1, got, *file) != got)
      return std::unexpected(errno_text());
    if (got < chunk.size()) break;
  }
  if (std::ferror(input) != 0 || std::fflush(*file) != 0) return std::unexpected(errno_text());
  return target.commit();
}

// One setting of the images to try: lossless, or a resolution and a JPEG quality.
struct Attempt {
  ImageLevel level = ImageLevel::lossless;
  int ppi = 0;
  int jpeg_quality = 0;
};

Attempt level_settings(ImageLevel level) {
  switch (level) {
    case ImageLevel::print:
      return {level, 300, 80};
    case ImageLevel::ebook:
      return {level, 150, 65};
    case ImageLevel::screen:
      return {level, 72, 60};
    case ImageLevel::lossless:
      break;
  }
  return {};
}

// The settings tried, in order: the level with its overrides; with a target size, the settings
// from the level's own down, the best first.
std::vector<Attempt> attempts_for(const ImageOptions& options) {
  if (!options.target_size_bytes) {
    Attempt attempt = level_settings(options.level);
    if (attempt.level != ImageLevel::lossless) {
      attempt.ppi = options.ppi.value_or(attempt.ppi);
      attempt.jpeg_quality = options.jpeg_quality.value_or(attempt.jpeg_quality);
    }
    return {attempt};
  }
  const std::vector<Attempt> ladder = {level_settings(ImageLevel::lossless),
                                       level_settings(ImageLevel::print),
                                       {ImageLevel::ebook, 150, 80},
                                       level_settings(ImageLevel::ebook),
                                       level_settings(ImageLevel::screen)};
  std::vector<Attempt> result;
  for (const Attempt& attempt : ladder) {
    if (!result.empty() || attempt.level == options.level) result.push_back(attempt);
  }
  return result;
}

ImageSummary summary_of(const Attempt& attempt, const images::ImagePass& pass, bool written) {
  ImageSummary summary;
  summary.level = std::string(image_level_name(attempt.level));
  summary.ppi = attempt.ppi;
  summary.jpeg_quality = attempt.jpeg_quality;
  summary.images = pass.images;
  summary.images_resampled = written ? pass.resampled : 0;
  summary.notes = pass.notes;
  return summary;
}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Progress in steps: the input opened, the rewrite done, the output written. qpdf reads the input
// from its file and the rewrite goes straight to files, so neither is held in memory whole.
Outcome<CompressResult> compress_file(const std::filesystem::path& file,
                                      const std::filesystem::path& output,
                                      const RunOptions& options) {
  const Stopwatch clock;
  ProgressCounter progress(options.progress,
                           2 + (options.images ? attempts_for(*options.images).size() : 1));
  progress.start();
  const auto original_size = file_size_of(file);
  if (!original_size) return with_prefix("Cannot read file size: ", original_size.error());
  if (const auto regular = pdf_file_identity(file); !regular)
    return with_prefix("Failed to parse PDF: ", regular.error());

  // Written over itself, the input is read whole and closed first: Windows replaces no file that
  // is open. Otherwise qpdf reads it from the open file.
  std::error_code not_same;
  const bool over_itself = std::filesystem::equivalent(file, output, not_same);
  std::string whole;
  std::unique_ptr<std::FILE, CloseFile> input;
  if (over_itself) {
    auto bytes = read_whole_file(file);
    if (!bytes) return error_of(ErrorKind::io, "Failed to parse PDF: " + bytes.error());
    whole = std::move(*bytes);
  } else {
    input.reset(platform::open_read_stream(file));
    if (!input) return error_of(ErrorKind::io, "Failed to parse PDF: " + errno_text());
  }
  progress.advance();

  const std::string name = display_path(file);
  const std::vector<Attempt> attempts =
      options.images ? attempts_for(*options.images) : std::vector<Attempt>{Attempt{}};
  // 0: no target size.
  const std::uint64_t target = options.images ? options.images->target_size_bytes.value_or(0) : 0;
  std::string repaired;  // MuPDF's repair, once qpdf could not read the file
  bool from_repair = false;
  std::uint64_t smallest = *original_size;
  bool written = false;
  std::optional<ImageSummary> summary;

  // One attempt: the images made anew at the attempt's settings, then the rewrite, which replaces
  // the output only when it is smaller than the smallest yet.
  const auto attempt_rewrite = [&](const Attempt& attempt, images::ImagePass& pass) {
    const bool in_memory = from_repair || over_itself;
    const std::string_view bytes = from_repair ? std::string_view(repaired) : whole;
    pass = {};
    if (attempt.level != ImageLevel::lossless) {
      pass = images::shrink_images({.bytes = in_memory ? bytes : std::string_view(), .file = file},
                                   options.password, {attempt.ppi, attempt.jpeg_quality});
    }
    return qpdf::rewrite_smaller(
        {.bytes = bytes,
         .file = in_memory ? nullptr : input.get(),
         .images = attempt.level == ImageLevel::lossless ? nullptr : &pass.streams,
         .process_ends = options.process_ends && attempts.size() == 1},
        name, options.password, output, smallest);
  };

  for (const Attempt& attempt : attempts) {
    images::ImagePass pass;
    auto rewritten = attempt_rewrite(attempt, pass);
    if (!rewritten && rewritten.error().repairable && !rewritten.error().saving && !from_repair) {
      const auto bytes = read_whole_file(file);
      if (!bytes) return error_of(ErrorKind::io, "Failed to parse PDF: " + bytes.error());
      if (auto copy = mupdf::repaired_copy(*bytes)) {
        repaired = std::move(*copy);
        from_repair = true;
        auto second = attempt_rewrite(attempt, pass);
        if (second || second.error().saving) rewritten = std::move(second);
      }
    }
    if (!rewritten) {
      if (rewritten.error().saving) {
        return error_of(ErrorKind::io,
                        "Failed to save compressed PDF: " + rewritten.error().message);
      }
      // Not repairable: the password qpdf was given (or none) does not open the file.
      if (!rewritten.error().repairable) {
        if (!options.password.empty())
          return with_prefix("Failed to parse PDF: ", mupdf::wrong_password());
        return error_of(ErrorKind::needs_password,
                        "Failed to parse PDF: " + rewritten.error().message);
      }
      return error_of(ErrorKind::damaged, "Failed to parse PDF: " + rewritten.error().message);
    }
    progress.advance();
    if (*rewritten) {
      written = true;
      const auto size = file_size_of(output);
      if (!size) return with_prefix("Cannot read compressed file: ", size.error());
      smallest = *size;
    }
    if (options.images && (*rewritten || !summary)) {
      summary = summary_of(attempt, pass, *rewritten);
    }
    if (target == 0 || smallest <= target) break;
  }
  if (summary && target != 0) {
    summary->target_size_bytes = target;
    summary->target_met = smallest <= target;
  }

  // Never larger than the input: then the input's own bytes are the answer (already in place
  // when the output is the input).
  if (!written && !over_itself) {
    if (auto copied = copy_file_atomically(input.get(), output); !copied)
      return error_of(ErrorKind::io, "Failed to save compressed PDF: " + copied.error());
  }

  progress.advance();
  const auto compressed_size = file_size_of(output);
  if (!compressed_size) {
    return with_prefix("Cannot read compressed file: ", compressed_size.error());
  }

  CompressResult result;
  result.original_size_bytes = *original_size;
  result.compressed_size_bytes = *compressed_size;
  result.bytes_saved = *original_size > *compressed_size ? *original_size - *compressed_size : 0;
  result.compression_ratio_percent =
      *original_size == 0
          ? 0.0
          : static_cast<double>(result.bytes_saved) / static_cast<double>(*original_size) * 100.0;
  result.elapsed_ms = clock.elapsed_ms();
  result.images = std::move(summary);
  return result;
}

}  // namespace

Outcome<CompressResult> compress_pdf(const std::filesystem::path& file,
                                     const std::filesystem::path& output,
                                     const RunOptions& options) {
  return sealed("Failed to parse PDF: ", [&] { return compress_file(file, output, options); });
}

}  // namespace orvane
