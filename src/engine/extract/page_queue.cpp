#include "engine/extract/page_queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/engine_limits.h"

namespace orvane::extraction {

std::string bound_message(std::size_t number, Stop stop) {
  const std::string page = "page " + std::to_string(number + 1);
  switch (stop) {
    case Stop::too_slow:
      return page + " takes more than " + std::to_string(limits::k_max_page_time.count()) +
             " seconds to read";
    case Stop::too_many_characters:
      return page + " shows more than " + std::to_string(limits::k_max_page_characters) +
             " characters";
    case Stop::over_characters:
      return "the pages up to " + page + " show more than " +
             std::to_string(limits::k_max_document_characters) + " characters";
    case Stop::too_much_work:
      return page + " makes more than " + std::to_string(limits::k_max_page_operations) +
             " drawing operations";
    default:
      break;
  }
  return "the content of " + page + " decodes to more than the document may hold (" +
         std::to_string(limits::k_max_page_content_bytes >> 20) + " MiB a page, and in all " +
         std::to_string(limits::k_max_content_bytes_per_file_byte) +
         " times the file's size or at least " +
         std::to_string(limits::k_min_content_budget >> 20) + " MiB)";
}

PageQueue::PageQueue(std::vector<std::size_t> numbers, bool keep_text, ProgressCounter& progress,
                     std::uint64_t content_budget, std::size_t workers)
    : numbers_(std::move(numbers)),
      summaries_(numbers_.size()),
      done_(numbers_.size(), 0),
      keep_text_(keep_text),
      progress_(progress),
      runs_(workers),
      reading_(workers, SIZE_MAX),
      budget_total_(content_budget),
      budget_(content_budget),
      clock_(static_cast<int>(workers)) {
  for (std::size_t i = 0; i < workers; ++i) {
    runs_[i] = {numbers_.size() * i / workers, numbers_.size() * (i + 1) / workers};
  }
}

void PageQueue::work(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages,
                     std::size_t id) {
  ContentCarrier carrier(ctx, doc);
  const Worker worker{ctx, doc, pages, static_cast<int>(id), carrier};
  for (auto index = take(id); index; index = take(id)) {
    auto summary = summarise_page(worker, numbers_[*index], keep_text_, budget_, clock_);
    if (!summary) {
      if (summary.error() == Stop::over_budget || summary.error() == Stop::over_characters) {
        run_out();
      } else {
        fail(*index, summary.error());
      }
      continue;
    }
    summaries_[*index] = std::move(*summary);
    done_[*index] = 1;
    progress_.advance();
  }
}

void PageQueue::settle(fz_context* ctx, pdf_document* doc, const std::vector<pdf_obj*>& pages) {
  if (!ran_out_) return;
  ContentCarrier carrier(ctx, doc);
  const Worker worker{ctx, doc, pages, 0, carrier};
  const std::size_t end = failure_ ? failed_index_ : numbers_.size();
  std::uint64_t left = budget_total_;
  std::uint64_t characters_left = limits::k_max_document_characters;
  for (std::size_t index = 0; index < end; ++index) {
    if (done_[index]) {
      // Read whole here: it would have broken the budget itself had it come in its turn.
      if (summaries_[index].content_bytes > left) {
        fail(index, Stop::over_budget);
        return;
      }
      if (summaries_[index].characters > characters_left) {
        fail(index, Stop::over_characters);
        return;
      }
      left -= summaries_[index].content_bytes;
      characters_left -= summaries_[index].characters;
      continue;
    }
    DocumentBudget budget(left, characters_left);
    auto summary = summarise_page(worker, numbers_[index], keep_text_, budget, clock_);
    if (!summary) {
      fail(index, summary.error());
      return;
    }
    left -= summary->content_bytes;
    characters_left -= summary->characters;
    summaries_[index] = std::move(*summary);
    done_[index] = 1;
    progress_.advance();
  }
}

void PageQueue::fail(std::size_t index, Error error) {
  const std::lock_guard lock(mutex_);
  if (failure_ && index >= failed_index_) return;
  failure_ = std::move(error);
  failed_index_ = index;
  for (Run& run : runs_) run.back = std::max(run.front, std::min(run.back, index));
  // A page after it is read for nothing: its run stops (a page that breaks a bound of its own,
  // all the pages of a form that takes too long, would each take the time the bound allows).
  for (std::size_t worker = 0; worker < reading_.size(); ++worker) {
    if (reading_[worker] != SIZE_MAX && reading_[worker] > index) {
      clock_.abort(static_cast<int>(worker));
    }
  }
}

void PageQueue::fail(std::size_t index, Stop stop) {
  fail(index, Error{ErrorKind::limit, bound_message(numbers_[index], stop)});
}

void PageQueue::run_out() {
  const std::lock_guard lock(mutex_);
  ran_out_ = true;
  for (Run& run : runs_) run.back = run.front;
}

std::optional<std::size_t> PageQueue::take(std::size_t id) {
  const std::lock_guard lock(mutex_);
  reading_[id] = SIZE_MAX;
  Run& own = runs_[id];
  if (own.front >= own.back) {
    Run* longest = &own;
    for (Run& run : runs_) {
      if (run.back - run.front > longest->back - longest->front) longest = &run;
    }
    if (longest == &own) return std::nullopt;
    const std::size_t middle = longest->front + (longest->back - longest->front) / 2;
    own = {middle, longest->back};
    longest->back = middle;
  }
  reading_[id] = own.front;
  return own.front++;
}

}  // namespace orvane::extraction
