// The pages of one extraction shared out among its workers, and the summaries they make, in the
// order of the pages asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/extract/page_content.h"
#include "engine/extract/page_text.h"
#include "engine/page_clock.h"
#include "engine/progress.h"

namespace orvane::extraction {

// The message of the bound `stop` that page `number` (from 0) breaks.
[[nodiscard]] std::string bound_message(std::size_t number, Stop stop);

// Pages handed out one at a time. Each worker starts on a run of consecutive pages of its own, in
// the order of the file, so that it reads mostly its own part of the file: a copy of the document
// then loads few of the object streams and fonts that another copy loads too (on source2e.pdf two
// workers from either end load 798 object streams in all instead of 1,322 when the pages
// alternate). A worker whose run is done takes the back half of the longest run left, and all stay
// busy to the last page. A page that breaks a bound is the operation's failure: the pages after it
// are dropped, the pages before it still read, so that the first such page in page order is the
// one named whatever the timing (for the bounds that a page breaks by itself).
class PageQueue {
 public:
  // `numbers`: the pages to summarise (from 0), in the order of the summaries; `workers`: at
  // least one.
  PageQueue(std::vector<std::size_t> numbers, bool keep_text, ProgressCounter& progress,
            std::uint64_t content_budget, std::size_t workers);

  // Summarises the pages the queue gives worker `id` (from 0, below `workers`), reading them in
  // `doc` as `pages` lists them, until none is left.
  void work(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages, std::size_t id);

  // After the workers, when the document's budget ran out: which page exhausts it depends on the
  // order in which the pages were read, so this finds the page that does when they are read in
  // the summaries' order, as one worker would, and reads again in that order the pages that were
  // not read to their end. The failure is then the same whatever the timing.
  void settle(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages);

  // Ends the work with `message` as the operation's error, for the page at `index` in the
  // summaries' order: the pages after it are no longer read. The failure of the first page wins.
  void fail(std::size_t index, Error error);

  // The page at `index` broke the bound `stop`.
  void fail(std::size_t index, Stop stop);

  [[nodiscard]] std::vector<PageSummary>& summaries() { return summaries_; }
  [[nodiscard]] const std::vector<std::size_t>& numbers() const { return numbers_; }
  [[nodiscard]] const std::optional<Error>& failure() const { return failure_; }

 private:
  struct Run {
    std::size_t front = 0;
    std::size_t back = 0;
  };

  // The document's budget ran out: no page is read any more until settle().
  void run_out();

  std::optional<std::size_t> take(std::size_t id);

  std::vector<std::size_t> numbers_;
  std::vector<PageSummary> summaries_;
  // By index: whether the page was read to its end (bytes, not bits: workers set them at once).
  std::vector<std::uint8_t> done_;
  bool keep_text_;
  ProgressCounter& progress_;
  std::mutex mutex_;
  std::vector<Run> runs_;
  // By worker: the index of the page it reads, or SIZE_MAX.
  std::vector<std::size_t> reading_;
  std::optional<Error> failure_;
  std::size_t failed_index_ = 0;
  bool ran_out_ = false;
  std::uint64_t budget_total_;
  DocumentBudget budget_;
  PageClock clock_;  // last: its watcher stops before the rest is destroyed
};

}  // namespace orvane::extraction
