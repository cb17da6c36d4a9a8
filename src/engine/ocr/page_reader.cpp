#include "engine/ocr/page_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "engine/engine_limits.h"
#include "engine/mupdf/page_image.h"
#include "engine/page_clock.h"
#include "engine/progress.h"
#include "engine/text_source.h"
#include "platform/workers.h"

namespace orvane::ocr {
namespace {

// Each worker holds a Tesseract (some tens of MiB with its language data) and a rendered page;
// past eight the pages hardly come faster on a machine shared with other work.
constexpr std::size_t k_max_workers = 8;

// Turned less than this, a page is read as it is.
constexpr double k_min_turn_degrees = 0.2;

std::string page_note(std::uint32_t index, const std::string& why) {
  return "page " + std::to_string(index + 1) + ": " + why;
}

class PageQueue {
 public:
  PageQueue(const ReadRequest& request, ProgressCounter& progress)
      : request_(request), progress_(progress), results_(request.pages.size()) {
    // What a worker that fails part way leaves of its page.
    for (std::size_t slot = 0; slot < results_.size(); ++slot) {
      PageResult unread;
      unread.index = request.pages[slot];
      results_[slot] = skipped(std::move(unread), "could not be read");
    }
  }

  // Reads pages with one document and one engine until none is left.
  // An engine that aborted on a page is replaced for the next one.
  void work(fz_context* ctx, pdf_document* doc, Recognizer& recognizer, int worker) {
    for (std::size_t slot = next_.fetch_add(1); slot < results_.size(); slot = next_.fetch_add(1)) {
      if (!recognizer.usable()) {
        auto fresh = Recognizer::create(request_.languages);
        if (!fresh) {
          results_[slot] = skipped(std::move(results_[slot]), fresh.error());
          progress_.advance();
          continue;
        }
        recognizer = std::move(*fresh);
      }
      results_[slot] = read_one(ctx, doc, recognizer, request_.pages[slot], worker);
      progress_.advance();
    }
  }

  [[nodiscard]] std::vector<PageResult>& results() { return results_; }

 private:
  PageResult read_one(fz_context* ctx, pdf_document* doc, Recognizer& recognizer,
                      std::uint32_t index, int worker) {
    PageResult result;
    result.index = index;
    // Each look at the page and each drawing of it within the time bound on a page.
    bool late = false;
    const auto timed = [&](const auto& run) {
      fz_cookie cookie{};
      clock_.start(worker, &cookie);
      auto done = run(&cookie);
      late = clock_.stop(worker) || late;
      return done;
    };
    const std::string too_slow =
        "takes more than " + std::to_string(limits::k_max_page_time.count()) + " seconds to draw";
    auto look = timed([&](fz_cookie* cookie) {
      return mupdf::look_at_page(ctx, doc, static_cast<int>(index), cookie);
    });
    if (late) return skipped(std::move(result), too_slow);
    if (!look) return skipped(std::move(result), "cannot be read (" + look.error() + ")");
    if (look->has_text && !request_.force) {
      result.outcome = PageResult::Outcome::has_text;
      return result;
    }
    const double dpi = mupdf::render_dpi(*look);
    if (dpi == 0) {
      return skipped(std::move(result),
                     "too large to render (" + std::to_string(static_cast<long>(look->width)) +
                         " x " + std::to_string(static_cast<long>(look->height)) + " points)");
    }
    auto image = timed([&](fz_cookie* cookie) {
      return mupdf::render_page(ctx, doc, static_cast<int>(index), dpi, 0, cookie);
    });
    if (late) return skipped(std::move(result), too_slow);
    if (!image) return skipped(std::move(result), "cannot be rendered (" + image.error() + ")");
    // A scan turned a little is rendered straight: its table rules are then level for the table
    // finder, and Tesseract reads straight lines best.
    const double skew =
        skew_degrees(image->samples(), image->width(), image->height(), image->stride(), dpi);
    if (std::abs(skew) >= k_min_turn_degrees) {
      auto straight = timed([&](fz_cookie* cookie) {
        return mupdf::render_page(ctx, doc, static_cast<int>(index), dpi, -skew, cookie);
      });
      if (late) return skipped(std::move(result), too_slow);
      if (straight) image = std::move(straight);
    }
    result.rules =
        take_rules(image->samples(), image->width(), image->height(), image->stride(), dpi);
    auto words = recognizer.read(
        GreyImage{image->samples(), image->width(), image->height(), image->stride(), dpi});
    if (!words) return skipped(std::move(result), words.error());
    result.words = std::move(*words);
    result.maps = image->maps();
    return result;
  }

  static PageResult skipped(PageResult result, const std::string& why) {
    result.outcome = PageResult::Outcome::skipped;
    result.note = page_note(result.index, why);
    return result;
  }

  const ReadRequest& request_;
  ProgressCounter& progress_;
  std::vector<PageResult> results_;
  std::atomic<std::size_t> next_{0};
  PageClock clock_{static_cast<int>(k_max_workers)};  // last: its watcher stops first
};

}  // namespace

std::expected<std::vector<PageResult>, Error> read_pages(const ReadRequest& request) {
  auto opened = open_text_source(request.file, request.password);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto recognizer = Recognizer::create(request.languages);
  if (!recognizer)
    return std::unexpected(Error{ErrorKind::internal, std::move(recognizer.error())});

  ProgressCounter progress(request.progress, request.pages.size());
  progress.start();
  PageQueue queue(request, progress);
  // Worker 0 is the calling thread, with the document and engine made above; each other worker
  // opens its own. A worker that cannot leaves its pages to the others.
  workers::run_workers(
      std::min(request.pages.size(), k_max_workers), [&](std::size_t index, std::size_t) {
        if (index == 0) {
          queue.work(opened->ctx.get(), opened->doc.get(), *recognizer, 0);
          return;
        }
        try {
          auto source = open_text_source(request.file, request.password);
          if (!source) return;
          auto engine = Recognizer::create(request.languages);
          if (!engine) return;
          queue.work(source->ctx.get(), source->doc.get(), *engine, static_cast<int>(index));
        } catch (...) {
          // The pages this worker did not take are left to the others.
        }
      });
  return std::move(queue.results());
}

}  // namespace orvane::ocr
