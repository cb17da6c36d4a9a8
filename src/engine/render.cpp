// Render: pages drawn by MuPDF on the worker threads the process's budget grants, each with its
// own context and its own copy of the document (a document is never shared between threads),
// taking the next page as it finishes one. When a page fails, pages after it are no longer taken
// and the failure reported is that of the first page that fails.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>

#include "engine/atomic_output.h"
#include "engine/engine.h"
#include "engine/engine_limits.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/page_drawing.h"
#include "engine/mupdf/password.h"
#include "engine/page_clock.h"
#include "engine/page_ranges.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"
#include "platform/workers.h"

namespace orvane {
namespace {

// A worker's document holds the parsed objects of the pages it drew (fonts, images in MuPDF's
// store): more workers than this add memory faster than they save time.
constexpr std::size_t k_max_workers = 8;
constexpr std::uint32_t k_max_fit_pixels = 4096;

std::expected<mupdf::Document, Error> open_input(fz_context* ctx, const std::filesystem::path& file,
                                                 const std::string& password) {
  if (password.empty()) return mupdf::open_readable_document(ctx, file);
  return mupdf::open_unlocked(ctx, file, password, "the document needs a password");
}

std::optional<std::string> invalid(const RenderSettings& settings) {
  if (settings.fit_pixels == 0 &&
      (settings.dpi < k_min_render_dpi || settings.dpi > k_max_render_dpi)) {
    return "dpi " + std::to_string(settings.dpi) + " is outside " +
           std::to_string(k_min_render_dpi) + "-" + std::to_string(k_max_render_dpi);
  }
  if (settings.fit_pixels > k_max_fit_pixels)
    return "a thumbnail of more than " + std::to_string(k_max_fit_pixels) + " pixels";
  if (settings.jpeg_quality < 1 || settings.jpeg_quality > 100)
    return "JPEG quality " + std::to_string(settings.jpeg_quality) + " is outside 1-100";
  if (settings.max_pixels == 0) return std::string("a pixel limit of 0");
  return std::nullopt;
}

mupdf::DrawSpec draw_spec(const RenderSettings& settings) {
  mupdf::DrawSpec spec;
  spec.scale = static_cast<float>(settings.dpi) / 72.0f;
  spec.fit_pixels = settings.fit_pixels;
  spec.gray = settings.colour == ImageColour::gray;
  spec.jpeg = settings.format == ImageFormat::jpeg;
  spec.jpeg_quality = settings.jpeg_quality;
  spec.max_pixels = settings.max_pixels;
  spec.shrink = settings.shrink_to_limit;
  return spec;
}

// What a page drawn becomes: written to a file, or kept. Called from the workers, each time for
// another job; the error fails that page.
using PageDone = std::function<std::expected<void, Error>(std::size_t job, PageImage image)>;

// The shared state of one render's workers.
class RenderRun {
 public:
  RenderRun(const std::vector<std::uint32_t>& pages, std::uint64_t total,
            const RenderSettings& settings, const PageDone& done, ProgressSink* sink)
      : pages_(pages),
        total_(total),
        settings_(settings),
        spec_(draw_spec(settings)),
        done_(done),
        progress_(sink, pages.size()) {
    progress_.start();
  }

  // Draws pages of `doc` until none is left (or one failed before the next), as worker `worker`
  // of the page clock.
  void work(fz_context* ctx, pdf_document* doc, int worker) {
    for (;;) {
      const std::size_t job = next_.fetch_add(1);
      if (job >= pages_.size() || job > failed_at_.load()) return;
      const std::uint32_t page = pages_[job];
      fz_cookie cookie{};
      clock_.start(worker, &cookie);
      auto drawn = mupdf::draw_page(ctx, doc, static_cast<int>(page - 1), spec_, &cookie);
      if (clock_.stop(worker)) {
        return fail(job,
                    Error{ErrorKind::limit, "the page takes more than " +
                                                std::to_string(limits::k_max_page_time.count()) +
                                                " seconds to draw"});
      }
      if (!drawn) return fail(job, std::move(drawn.error()));
      PageImage image;
      image.page = page;
      image.total_pages = total_;
      image.width_points = drawn->width_points;
      image.height_points = drawn->height_points;
      image.width_pixels = drawn->width_pixels;
      image.height_pixels = drawn->height_pixels;
      image.dpi = static_cast<double>(drawn->scale) * 72.0;
      image.format = settings_.format;
      image.bytes = std::move(drawn->bytes);
      if (auto kept = done_(job, std::move(image)); !kept)
        return fail(job, std::move(kept.error()));
      progress_.advance();
    }
  }

  // Memory ran out: every worker stops, and the render fails as a whole.
  void fail_all(std::string message) {
    fail(pages_.size(), Error{ErrorKind::internal, std::move(message)});
    next_.store(pages_.size());
  }

  [[nodiscard]] bool failed() const { return failed_at_.load() != k_no_failure; }
  // Once the workers are done: the page that failed first (0 for a failure of no page's own).
  [[nodiscard]] std::uint32_t failed_page() const {
    const std::size_t at = failed_at_.load();
    return at < pages_.size() ? pages_[at] : 0;
  }
  [[nodiscard]] const Error& failure() const { return failure_; }

 private:
  static constexpr std::size_t k_no_failure = SIZE_MAX;

  void fail(std::size_t job, Error error) {
    const std::lock_guard lock(mutex_);
    if (job < failed_at_.load()) {
      failed_at_.store(job);
      failure_ = std::move(error);
    }
  }

  const std::vector<std::uint32_t>& pages_;
  std::uint64_t total_;
  const RenderSettings& settings_;
  mupdf::DrawSpec spec_;
  const PageDone& done_;
  ProgressCounter progress_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> failed_at_{k_no_failure};
  std::mutex mutex_;
  Error failure_;
  PageClock clock_{static_cast<int>(k_max_workers)};  // last: its watcher stops first
};

// Another worker: its own context and copy of the document, opened only when it is the very file
// the first worker read; otherwise it draws nothing and the others draw every page.
void run_other_worker(const std::filesystem::path& file, const platform::FileIdentity& identity,
                      const std::string& password, int worker, RenderRun& run) {
  auto ctx = mupdf::new_private_context();
  if (!ctx) return;
  auto doc = open_input(ctx->get(), file, password);
  if (!doc || identity_or_none(file) != identity) return;
  run.work(ctx->get(), doc->get(), worker);
}

// Opens `file`, chooses its pages with `choose` (given the page count) and draws them, each handed
// to `done`.
Outcome<std::uint64_t> render_each(
    const std::filesystem::path& file, const RenderSettings& settings, const RunOptions& options,
    const std::function<std::expected<std::vector<std::uint32_t>, std::string>(std::uint64_t)>&
        choose,
    const std::function<std::expected<void, Error>(const std::vector<std::uint32_t>&)>& prepare,
    const PageDone& done) {
  if (const auto why = invalid(settings))
    return error_of(ErrorKind::invalid_request, "Invalid render settings: " + *why);
  const auto identity = pdf_file_identity(file);
  if (!identity) return with_prefix("Failed to open PDF: ", identity.error());
  auto ctx = mupdf::new_private_context();
  if (!ctx) return error_of(ErrorKind::internal, "Failed to open PDF: " + ctx.error());
  auto doc = open_input(ctx->get(), file, options.password);
  if (!doc) return with_prefix("Failed to open PDF: ", std::move(doc.error()));
  int count = 0;
  if (auto counted =
          mupdf::guarded(ctx->get(), [&] { count = pdf_count_pages(ctx->get(), doc->get()); });
      !counted) {
    return error_of(ErrorKind::damaged, "Failed to open PDF: " + counted.error().message);
  }
  const auto total = static_cast<std::uint64_t>(std::max(count, 0));
  const std::uint64_t max_pages =
      std::max<std::uint64_t>(identity->size / limits::k_min_bytes_per_page, 1);
  if (total > max_pages) {
    return error_of(ErrorKind::limit,
                    "Failed to open PDF: the page tree lists more pages than a file of " +
                        std::to_string(identity->size) + " bytes can hold (one per " +
                        std::to_string(limits::k_min_bytes_per_page) + " bytes)");
  }
  const auto pages = choose(total);
  if (!pages) return error_of(ErrorKind::invalid_request, pages.error());
  if (auto ready = prepare(*pages); !ready) return std::unexpected(ready.error());

  RenderRun run(*pages, total, settings, done, options.progress);
  // The first worker draws with the document opened here; the others open their own. A worker
  // that fails to start leaves its pages to the others.
  workers::run_workers(
      std::min(pages->size(), k_max_workers), [&](std::size_t index, std::size_t /*count*/) {
        try {
          if (index == 0) {
            run.work(ctx->get(), doc->get(), 0);
          } else {
            run_other_worker(file, *identity, options.password, static_cast<int>(index), run);
          }
        } catch (const std::bad_alloc&) {
          run.fail_all("out of memory");
        } catch (const std::exception& error) {
          if (index == 0) run.fail_all(error.what());
        }
      });
  if (run.failed()) {
    if (run.failed_page() == 0) return with_prefix("Failed to render PDF: ", run.failure());
    return with_prefix("Failed rendering page " + std::to_string(run.failed_page()) + ": ",
                       run.failure());
  }
  return total;
}

std::string extension(ImageFormat format) {
  return format == ImageFormat::jpeg ? ".jpg" : ".png";
}

Outcome<RenderResult> render_files(const std::filesystem::path& file,
                                   const std::filesystem::path& output_dir,
                                   const std::optional<std::string>& pages,
                                   const RenderSettings& settings, const RunOptions& options) {
  const Stopwatch clock;
  if (const auto why = invalid(settings))
    return error_of(ErrorKind::invalid_request, "Invalid render settings: " + *why);
  if (!output_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(output_dir, error);
    if (error)
      return error_of(os_error_kind(error), "Cannot create output dir: " + os_error_text(error));
  }
  const std::filesystem::path stem = file_stem_path(file, "doc");
  std::vector<std::filesystem::path> paths;
  std::vector<std::uint8_t> written;
  const auto choose =
      [&](std::uint64_t total) -> std::expected<std::vector<std::uint32_t>, std::string> {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    auto selected =
        select_pages(pages ? std::optional<std::string_view>(*pages) : std::nullopt, count);
    if (selected.empty()) {
      return std::unexpected("No page selected: " +
                             (pages ? "\"" + *pages + "\" selects none of the "
                                    : std::string("the document has none of its ")) +
                             std::to_string(total) + (total == 1 ? " page" : " pages"));
    }
    return selected;
  };
  const auto prepare =
      [&](const std::vector<std::uint32_t>& selected) -> std::expected<void, Error> {
    paths.reserve(selected.size());
    for (const std::uint32_t page : selected) {
      std::string number = std::to_string(page);
      if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
      std::filesystem::path name = stem;
      name += "_page_" + number + extension(settings.format);
      paths.push_back(output_dir / name);
    }
    written.assign(selected.size(), 0);
    return {};
  };
  const PageDone done = [&](std::size_t job, PageImage image) -> std::expected<void, Error> {
    if (auto saved = write_file_atomically(paths[job], image.bytes); !saved)
      return error_of(ErrorKind::io, std::move(saved.error()));
    written[job] = 1;
    return {};
  };
  const auto total = render_each(file, settings, options, choose, prepare, done);
  if (!total) {
    // A failed render leaves nothing behind: the images written so far go too.
    for (std::size_t i = 0; i < written.size(); ++i) {
      std::error_code ignored;
      if (written[i] != 0) std::filesystem::remove(paths[i], ignored);
    }
    return std::unexpected(total.error());
  }
  RenderResult result;
  result.source_file = display_path(file);
  result.generated_files.reserve(paths.size());
  for (const auto& path : paths) result.generated_files.push_back(display_path(path));
  result.total_pages = *total;
  result.dpi = settings.dpi;
  result.format = settings.format == ImageFormat::jpeg ? "jpeg" : "png";
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

Outcome<std::vector<PageImage>> render_images(
    const std::filesystem::path& file, const RenderSettings& settings, const RunOptions& options,
    const std::function<std::expected<std::vector<std::uint32_t>, std::string>(std::uint64_t)>&
        choose) {
  std::vector<PageImage> images;
  const auto prepare =
      [&](const std::vector<std::uint32_t>& selected) -> std::expected<void, Error> {
    images.resize(selected.size());
    return {};
  };
  const PageDone done = [&](std::size_t job, PageImage image) -> std::expected<void, Error> {
    images[job] = std::move(image);
    return {};
  };
  if (auto total = render_each(file, settings, options, choose, prepare, done); !total)
    return std::unexpected(total.error());
  return images;
}

}  // namespace

Outcome<RenderResult> render_pdf(const std::filesystem::path& file,
                                 const std::filesystem::path& output_dir,
                                 const std::optional<std::string>& pages,
                                 const RenderSettings& settings, const RunOptions& options) {
  return sealed("Failed to render PDF: ",
                [&] { return render_files(file, output_dir, pages, settings, options); });
}

Outcome<PageImage> render_pdf_page(const std::filesystem::path& file, std::uint64_t page,
                                   const RenderSettings& settings, const RunOptions& options) {
  return sealed("Failed to render PDF: ", [&]() -> Outcome<PageImage> {
    const auto choose =
        [&](std::uint64_t total) -> std::expected<std::vector<std::uint32_t>, std::string> {
      if (page < 1 || page > total) {
        return std::unexpected("No page " + std::to_string(page) + ": the document has " +
                               std::to_string(total) + (total == 1 ? " page" : " pages"));
      }
      return std::vector<std::uint32_t>{static_cast<std::uint32_t>(page)};
    };
    auto images = render_images(file, settings, options, choose);
    if (!images) return std::unexpected(images.error());
    return std::move(images->front());
  });
}

Outcome<std::vector<PageImage>> render_pdf_pages(const std::filesystem::path& file,
                                                 const std::optional<std::string>& pages,
                                                 const RenderSettings& settings,
                                                 const RunOptions& options) {
  return sealed("Failed to render PDF: ", [&]() -> Outcome<std::vector<PageImage>> {
    const auto choose =
        [&](std::uint64_t total) -> std::expected<std::vector<std::uint32_t>, std::string> {
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
      return select_pages(pages ? std::optional<std::string_view>(*pages) : std::nullopt, count);
    };
    return render_images(file, settings, options, choose);
  });
}

}  // namespace orvane
