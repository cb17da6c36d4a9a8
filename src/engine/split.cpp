#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <tuple>

#include "engine/atomic_output.h"
#include "engine/copy/page_copier.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/pooled_document.h"
#include "engine/objstm/xref_check.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"
#include "platform/platform.h"
#include "platform/workers.h"

namespace orvane {
namespace {

// Below this many pages a second worker costs more (its own copy of the document) than it saves,
// unless the pages are heavy: a few pages of a large file are worth sharing out too.
constexpr std::size_t k_pages_for_two_workers = 8;
constexpr std::uintmax_t k_bytes_for_two_workers = std::uintmax_t{8} << 20;
// Beyond two workers, one for each this many pages, up to k_max_workers; only in files whose pages
// are light on average (text, not scans or maps, whose large streams every worker holds while it
// writes a part).
constexpr std::size_t k_pages_per_worker = 300;
constexpr std::size_t k_max_workers = 4;
constexpr std::uintmax_t k_light_page_bytes = std::uintmax_t{64} << 10;

// A part at least this large held its streams in memory whole, in blocks that the next large part
// may not fit into.
constexpr long k_large_part_bytes = long{1} << 20;

struct PageJob {
  std::uint32_t page = 0;
  std::filesystem::path path;
};

// The pages to write, shared by the workers. Each worker starts on a run of consecutive pages of
// its own (neighbouring pages share object streams, which each worker's copy of the document
// parses whole) and, when its run is done, takes the second half of the longest run left. When a
// page fails, the pages after it are no longer taken and every earlier page is still written, so
// the failure reported is that of the first page that fails, whichever worker met it.
class SplitRun {
 public:
  SplitRun(const std::vector<PageJob>& all, ProgressCounter& counter, std::size_t workers)
      : jobs(all), progress(counter), runs_(workers) {
    for (std::size_t i = 0; i < workers; ++i)
      runs_[i] = {jobs.size() * i / workers, jobs.size() * (i + 1) / workers};
  }

  const std::vector<PageJob>& jobs;
  ProgressCounter& progress;
  std::vector<std::uint8_t> written = std::vector<std::uint8_t>(jobs.size(), 0);  // by job

  // The next job of `worker`, or none when there is nothing left for it.
  [[nodiscard]] std::optional<std::size_t> take(std::size_t worker) {
    const std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    Run& own = runs_[worker];
    if (std::min(own.end, failed_at_) <= own.next) {
      Run* longest = nullptr;
      for (Run& run : runs_) {
        if (left(run) > (longest != nullptr ? left(*longest) : 0)) longest = &run;
      }
      if (longest == nullptr) return std::nullopt;
      const std::size_t middle = longest->next + left(*longest) / 2;
      own = {middle, std::min(longest->end, failed_at_)};
      longest->end = middle;
    }
    return own.next++;
  }

  static constexpr std::size_t k_no_failure = SIZE_MAX;
  static constexpr std::size_t k_no_page = SIZE_MAX - 1;  // a failure that is no page's own

  void fail(std::size_t index, Error error) {
    const std::lock_guard lock(mutex_);
    if (index < failed_at_) {
      failed_at_ = index;
      failure_ = std::move(error);
    }
  }
  // Memory ran out: every worker stops.
  void fail_all(std::string message) {
    fail(k_no_page, Error{ErrorKind::internal, std::move(message)});
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }

  // Once the workers have finished: the index of the job that failed first (or k_no_page,
  // k_no_failure) and its message.
  [[nodiscard]] std::size_t failed_at() const { return failed_at_; }
  [[nodiscard]] const Error& failure() const { return failure_; }

 private:
  struct Run {
    std::size_t next = 0;
    std::size_t end = 0;  // [next, end) not taken yet
  };
  [[nodiscard]] std::size_t left(const Run& run) const {
    const std::size_t end = std::min(run.end, failed_at_);
    return end > run.next ? end - run.next : 0;
  }

  std::mutex mutex_;
  std::vector<Run> runs_;
  bool stopped_ = false;
  std::size_t failed_at_ = k_no_failure;
  Error failure_;
};

// One standalone PDF holding page `job.page`, what it uses, and the input's information; its size
// in bytes. A copy that fails reads a damaged input; a save that fails, the output's file.
std::expected<long, Error> write_page(pdfcopy::PageCopier& copier, pdfcopy::SourcePages& source,
                                      int version, const PageJob& job) {
  const auto damaged = [&copier](std::string detail) {
    return error_of(copier.broke_bound() ? ErrorKind::limit : ErrorKind::damaged,
                    std::move(detail));
  };
  const auto unsaved = [](std::string detail) {
    return error_of(ErrorKind::io, std::move(detail));
  };
  auto doc = mupdf::create_document(source.ctx, version);
  if (!doc) return error_of(ErrorKind::internal, std::move(doc.error()));
  copier.start(doc->get());
  pdfcopy::FieldNames field_names;
  if (auto done = copier.append_pages({job.page - 1}); !done)
    return damaged(std::move(done.error()));
  const auto form = copier.append_form(pdfcopy::PageCopier::Fields::on_copied_pages, field_names);
  if (!form) return damaged(form.error());
  if (form->need_appearances) {
    if (auto set = pdfcopy::set_need_appearances(source.ctx, doc->get()); !set)
      return damaged(std::move(set.error()));
  }
  if (auto done = copier.append_optional_content(); !done) return damaged(std::move(done.error()));
  if (auto done = copier.copy_info(); !done) return damaged(std::move(done.error()));

  AtomicOutput out(job.path);
  const auto file = out.open();
  if (!file) return unsaved(file.error());
  if (auto saved = mupdf::save_document(source.ctx, doc->get(), *file); !saved)
    return unsaved(std::move(saved.error()));
  const long size = std::ftell(*file);
  if (auto checked = check_own_pdf(*file, 1); !checked)
    return error_of(ErrorKind::internal, std::move(checked.error()));
  if (auto committed = out.commit(); !committed) return unsaved(std::move(committed.error()));
  return size;
}

// Gives the free memory of the heap back to the system after a large part, so that the next
// large part of any worker lands in fresh pages instead of growing the heap around the holes.
void hand_back_memory(long part_bytes) {
  if (part_bytes >= k_large_part_bytes) platform::give_back_memory();
}

// Writes the jobs that `run` gives worker `worker`. `layout`, when given, is the page tree that
// `source` adopted, whose pages' attributes are read as the pages are taken.
void run_worker(pdfcopy::PageCopier& copier, pdfcopy::SourcePages& source,
                const pdfcopy::PageTreeLayout* layout, int version, SplitRun& run,
                std::size_t worker) {
  while (const auto index = run.take(worker)) {
    const PageJob& job = run.jobs[*index];
    if (layout != nullptr) {
      if (auto loaded = pdfcopy::load_page_attributes(source, *layout, job.page - 1); !loaded)
        return run.fail(*index, Error{ErrorKind::damaged, std::move(loaded.error())});
    }
    auto written = write_page(copier, source, version, job);
    if (!written) return run.fail(*index, std::move(written.error()));
    run.written[*index] = 1;
    hand_back_memory(*written);
    run.progress.advance();
  }
}

// The document to copy pages from, opened with the password when one is given.
std::expected<mupdf::Document, Error> open_input(fz_context* ctx, const std::filesystem::path& file,
                                                 const std::string& password) {
  if (password.empty()) return mupdf::open_readable_document(ctx, file);
  return mupdf::open_unlocked(ctx, file, password, "the document needs a password");
}

// What the first worker hands the others: the page tree it read and the targets of the named
// destinations (none of either when they are to read their own).
struct Handover {
  std::optional<pdfcopy::PageTreeLayout> layout;
  std::optional<pdfcopy::PageCopier::DestTargets> dest_targets;
};

// Another worker: its own context and copy of the document. It works only on the very file the
// first one read: if the file was replaced or changed meanwhile, or cannot be opened, it takes no
// page, and the other workers write them all. With `layout` it reads only what its own pages
// need; without, the whole page tree.
void run_other_worker(const std::filesystem::path& file, const platform::FileIdentity& identity,
                      const std::string& password, const Handover& handover, std::size_t pages,
                      int version, SplitRun& run, std::size_t worker) {
  const pdfcopy::PageTreeLayout* layout = handover.layout ? &*handover.layout : nullptr;
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return;
  {
    auto doc = open_input(pooled->ctx(), file, password);
    if (!doc || identity_or_none(file) != identity) return;
    pooled->document() = std::move(*doc);
    pdfcopy::SourcePages source(pooled->ctx(), pooled->doc(), identity.size);
    if (layout != nullptr) {
      if (!pdfcopy::adopt_page_tree(source, *layout)) return;
    } else {
      if (!pdfcopy::read_page_tree(source) || source.pages.size() != pages) return;
      if (!pdfcopy::find_shared_resources(source)) return;
    }
    pdfcopy::PageCopier copier(source, pdfcopy::PageCopier::Standalone::yes);
    if (handover.dest_targets) copier.use_dest_targets(&*handover.dest_targets);
    run_worker(copier, source, layout, version, run, worker);
  }
  pooled->finish();
}

// How many workers share `jobs` pages of a document of `pages` pages in a file of `bytes` bytes
// (the worker budget may grant fewer). Each costs its own copy of the document: the objects of the
// pages it writes, and the streams of the part it is writing.
std::size_t worker_count(std::size_t jobs, std::size_t pages, std::uintmax_t bytes) {
  const bool heavy = bytes >= k_bytes_for_two_workers;
  if (!(jobs >= k_pages_for_two_workers || (heavy && jobs >= 2))) return 1;
  std::size_t workers = 2;
  if (bytes / std::max<std::size_t>(pages, 1) <= k_light_page_bytes)
    workers = std::max(workers, jobs / k_pages_per_worker);
  return std::min({workers, k_max_workers, jobs});
}

// The split of the document that `pooled` opened from `file`.
Outcome<SplitResult> split_document(mupdf::PooledDocument& pooled,
                                    const std::filesystem::path& file,
                                    const platform::FileIdentity& identity,
                                    const std::filesystem::path& output_dir,
                                    const std::optional<std::string>& pages,
                                    const RunOptions& options) {
  fz_context* ctx = pooled.ctx();
  pdf_document* doc = pooled.doc();
  pdfcopy::SourcePages source(ctx, doc, identity.size);
  if (auto read = pdfcopy::read_page_tree(source); !read)
    return with_prefix("Failed to load PDF: ", std::move(read.error()));
  if (auto found = pdfcopy::find_shared_resources(source); !found)
    return error_of(ErrorKind::damaged, "Failed to load PDF: " + found.error());

  const auto total =
      static_cast<std::uint32_t>(std::min<std::size_t>(source.pages.size(), UINT32_MAX));
  const std::vector<std::uint32_t> selected =
      select_pages(pages ? std::optional<std::string_view>(*pages) : std::nullopt, total);
  const std::filesystem::path stem = file_stem_path(file, "doc");
  std::vector<PageJob> jobs;
  jobs.reserve(selected.size());
  for (const std::uint32_t page : selected) {
    std::string number = std::to_string(page);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    std::filesystem::path name = stem;
    name += "_page_" + number + ".pdf";
    jobs.push_back({page, output_dir / name});
  }

  ProgressCounter progress(options.progress, jobs.size());
  progress.start();
  workers::Crew crew(worker_count(jobs.size(), source.pages.size(), identity.size));
  SplitRun run(jobs, progress, crew.size());
  const int version = mupdf::version_of(ctx, doc);
  pdfcopy::PageCopier copier(source, pdfcopy::PageCopier::Standalone::yes);
  Handover handover;
  if (crew.size() > 1) handover.layout = pdfcopy::describe_page_tree(source);
  if (handover.layout) handover.dest_targets = copier.dest_targets();
  crew.run([&](std::size_t worker, std::size_t) {
    if (worker == 0) {
      try {
        run_worker(copier, source, nullptr, version, run, 0);
      } catch (const std::bad_alloc&) {
        run.fail_all("out of memory");
      }
      return;
    }
    try {
      run_other_worker(file, identity, options.password, handover, source.pages.size(), version,
                       run, worker);
    } catch (const std::bad_alloc&) {
      run.fail_all("out of memory");
    } catch (...) {
      // The other workers write the pages this one did not take.
    }
  });
  if (run.failed_at() != SplitRun::k_no_failure) {
    // A failed split leaves nothing behind: the pages written so far go too.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      std::error_code ignored;
      if (run.written[i] != 0) std::filesystem::remove(jobs[i].path, ignored);
    }
    if (run.failed_at() == SplitRun::k_no_page)
      return with_prefix("Failed to load PDF: ", run.failure());
    return with_prefix("Failed saving page " + std::to_string(jobs[run.failed_at()].page) + ": ",
                       run.failure());
  }

  SplitResult result;
  result.source_file = display_path(file);
  result.generated_files.reserve(jobs.size());
  for (const PageJob& job : jobs) result.generated_files.push_back(display_path(job.path));
  return result;
}

Outcome<SplitResult> split(const std::filesystem::path& file,
                           const std::filesystem::path& output_dir,
                           const std::optional<std::string>& pages, const RunOptions& options) {
  const Stopwatch clock;
  if (!output_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(output_dir, error);
    if (error) return error_of(ErrorKind::io, "Cannot create output dir: " + os_error_text(error));
  }

  const auto identity = pdf_file_identity(file);
  if (!identity) return with_prefix("Failed to load PDF: ", identity.error());
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return error_of(ErrorKind::internal, "Failed to load PDF: " + pooled.error());
  auto doc = open_input(pooled->ctx(), file, options.password);
  if (!doc) return with_prefix("Failed to load PDF: ", std::move(doc.error()));
  pooled->document() = std::move(*doc);
  auto result = split_document(*pooled, file, *identity, output_dir, pages, options);
  pooled->finish();
  if (result) result->elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<SplitResult> split_pdf(const std::filesystem::path& file,
                               const std::filesystem::path& output_dir,
                               const std::optional<std::string>& pages, const RunOptions& options) {
  return sealed("Failed to load PDF: ", [&] { return split(file, output_dir, pages, options); });
}

}  // namespace orvane
