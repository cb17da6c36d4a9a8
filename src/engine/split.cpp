#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "engine/atomic_output.h"
#include "engine/copy/page_copier.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane {
namespace {

// Below this many pages a second worker costs more (its own copy of the document) than it saves,
// unless the pages are heavy: a few pages of a large file are worth sharing out too.
constexpr std::size_t k_pages_for_two_workers = 8;
constexpr std::uintmax_t k_bytes_for_two_workers = std::uintmax_t{8} << 20;

// A part at least this large held its streams in memory whole, in blocks that the next large part
// may not fit into.
constexpr long k_large_part_bytes = long{1} << 20;

struct PageJob {
  std::uint32_t page = 0;
  std::filesystem::path path;
};

// The pages to write, shared by the workers: each takes the next page in ascending order, so
// when a page fails every earlier page has been taken and finishes.
struct SplitRun {
  SplitRun(const std::vector<PageJob>& all, ProgressCounter& counter)
      : jobs(all), progress(counter) {}
  const std::vector<PageJob>& jobs;
  ProgressCounter& progress;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::size_t failed_at = SIZE_MAX;  // index of the first job that failed
  std::string failure;
  std::vector<std::uint8_t> written = std::vector<std::uint8_t>(jobs.size(), 0);  // by job

  void fail(std::size_t index, std::string message) {
    const std::lock_guard lock(mutex);
    if (index < failed_at) {
      failed_at = index;
      failure = std::move(message);
    }
    stop = true;
  }
};

// One standalone PDF holding page `job.page`, what it uses, and the input's information; its size
// in bytes.
std::expected<long, std::string> write_page(pdfcopy::PageCopier& copier,
                                            pdfcopy::SourcePages& source, int version,
                                            const PageJob& job) {
  auto doc = mupdf::create_document(source.ctx, version);
  if (!doc) return std::unexpected(doc.error());
  copier.start(doc->get());
  std::set<std::string> field_names;
  if (auto done = copier.append_pages({job.page - 1}); !done)
    return std::unexpected(std::move(done.error()));
  const auto form = copier.append_form(pdfcopy::PageCopier::Fields::on_copied_pages, field_names);
  if (!form) return std::unexpected(form.error());
  if (form->need_appearances) {
    if (auto set = pdfcopy::set_need_appearances(source.ctx, doc->get()); !set)
      return std::unexpected(std::move(set.error()));
  }
  if (auto done = copier.append_optional_content(); !done)
    return std::unexpected(std::move(done.error()));
  if (auto done = copier.copy_info(); !done) return std::unexpected(std::move(done.error()));

  AtomicOutput out(job.path);
  const auto file = out.open();
  if (!file) return std::unexpected(file.error());
  if (auto saved = mupdf::save_document(source.ctx, doc->get(), *file); !saved)
    return std::unexpected(std::move(saved.error()));
  const long size = std::ftell(*file);
  if (auto committed = out.commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return size;
}

// Gives the free memory of the heap back to the system after a large part, so that the next
// large part of either worker lands in fresh pages instead of growing the heap around the holes.
void hand_back_memory(long part_bytes) {
#if defined(__GLIBC__)
  if (part_bytes >= k_large_part_bytes) malloc_trim(0);
#else
  std::ignore = part_bytes;
#endif
}

void run_worker(pdfcopy::SourcePages& source, int version, SplitRun& run) {
  pdfcopy::PageCopier copier(source, pdfcopy::PageCopier::Standalone::yes);
  while (!run.stop.load()) {
    const std::size_t index = run.next.fetch_add(1);
    if (index >= run.jobs.size()) return;
    auto written = write_page(copier, source, version, run.jobs[index]);
    if (!written) return run.fail(index, std::move(written.error()));
    run.written[index] = 1;
    hand_back_memory(*written);
    run.progress.advance();
  }
}

// The document to copy pages from, opened with the password when one is given.
std::expected<mupdf::Document, std::string> open_input(fz_context* ctx,
                                                       const std::filesystem::path& file,
                                                       const std::string& password) {
  if (password.empty()) return mupdf::open_readable_document(ctx, file);
  return mupdf::open_unlocked(ctx, file, password, "the document needs a password");
}

// The second worker: its own context, its own copy of the document (each worker's context is a
// private one: its allocations never take a lock another thread holds). It works only on the very
// file the first one read: if the file was replaced or changed meanwhile, or cannot be opened, it
// takes no page, and the first worker writes them all.
void run_second_worker(const std::filesystem::path& file, const platform::FileIdentity& identity,
                       const std::string& password, std::size_t pages, int version, SplitRun& run) {
  auto ctx = mupdf::new_private_context();
  if (!ctx) return;
  auto doc = open_input(ctx->get(), file, password);
  if (!doc || identity_or_none(file) != identity) return;
  pdfcopy::SourcePages source(ctx->get(), doc->get(), identity.size);
  if (!pdfcopy::read_page_tree(source) || source.pages.size() != pages) return;
  if (!pdfcopy::find_shared_resources(source)) return;
  run_worker(source, version, run);
}

Outcome<SplitResult> split(const std::filesystem::path& file,
                           const std::filesystem::path& output_dir,
                           const std::optional<std::string>& pages, const RunOptions& options) {
  const Stopwatch clock;
  if (!output_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(output_dir, error);
    if (error) return std::unexpected("Cannot create output dir: " + os_error_text(error));
  }

  const auto identity = pdf_file_identity(file);
  if (!identity) return std::unexpected("Failed to load PDF: " + identity.error());
  auto ctx = mupdf::new_private_context();
  if (!ctx) return std::unexpected("Failed to load PDF: " + ctx.error());
  auto doc = open_input(ctx->get(), file, options.password);
  if (!doc) return std::unexpected("Failed to load PDF: " + doc.error());
  pdfcopy::SourcePages source(ctx->get(), doc->get(), identity->size);
  if (auto read = pdfcopy::read_page_tree(source); !read)
    return std::unexpected("Failed to load PDF: " + read.error());
  if (auto found = pdfcopy::find_shared_resources(source); !found)
    return std::unexpected("Failed to load PDF: " + found.error());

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
  SplitRun run(jobs, progress);
  const int version = mupdf::version_of(ctx->get(), doc->get());
  const bool heavy = identity->size >= k_bytes_for_two_workers;
  std::jthread second;
  if ((jobs.size() >= k_pages_for_two_workers || (heavy && jobs.size() >= 2)) &&
      std::thread::hardware_concurrency() >= 2) {
    try {
      second = std::jthread([&] {
        try {
          run_second_worker(file, *identity, options.password, source.pages.size(), version, run);
        } catch (const std::bad_alloc&) {
          run.fail(SIZE_MAX - 1, "out of memory");
        } catch (...) {
          // The first worker writes the pages this one did not take.
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: one worker writes every page.
    }
  }
  try {
    run_worker(source, version, run);
  } catch (const std::bad_alloc&) {
    run.fail(SIZE_MAX - 1, "out of memory");
  }
  if (second.joinable()) second.join();
  if (run.failed_at != SIZE_MAX) {
    // A failed split leaves nothing behind: the pages written so far go too.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      std::error_code ignored;
      if (run.written[i] != 0) std::filesystem::remove(jobs[i].path, ignored);
    }
    if (run.failed_at == SIZE_MAX - 1) return std::unexpected("Failed to load PDF: " + run.failure);
    return std::unexpected("Failed saving page " + std::to_string(jobs[run.failed_at].page) + ": " +
                           run.failure);
  }

  SplitResult result;
  result.source_file = display_path(file);
  result.generated_files.reserve(jobs.size());
  for (const PageJob& job : jobs) result.generated_files.push_back(display_path(job.path));
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<SplitResult> split_pdf(const std::filesystem::path& file,
                               const std::filesystem::path& output_dir,
                               const std::optional<std::string>& pages) {
  return split_pdf(file, output_dir, pages, RunOptions{});
}

Outcome<SplitResult> split_pdf(const std::filesystem::path& file,
                               const std::filesystem::path& output_dir,
                               const std::optional<std::string>& pages, const RunOptions& options) {
  return sealed("Failed to load PDF: ", [&] { return split(file, output_dir, pages, options); });
}

}  // namespace orvane
