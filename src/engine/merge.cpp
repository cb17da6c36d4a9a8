#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>

#include "engine/atomic_output.h"
#include "engine/copy/page_copier.h"
#include "engine/deflate.h"
#include "engine/engine.h"
#include "engine/engine_limits.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/object_stream_reader.h"
#include "engine/mupdf/object_taker.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/pooled_document.h"
#include "engine/objstm/object_stream_writer.h"
#include "engine/objstm/xref_check.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"

namespace orvane {
namespace {

// libdeflate's level and the content size of each object stream. Level 6 gives within about 1% of
// level 9's bytes on link-heavy manuals at a fraction of its time.
constexpr int k_pack_level = 6;
constexpr std::size_t k_object_stream_bytes = std::size_t{64} << 10;
constexpr int k_version = 17;  // of the merged file's header

// Inputs open at once: the one being copied and those opened ahead of it, whose password checks
// go on meanwhile.
constexpr std::size_t k_inputs_open_ahead = 16;
// Larger Flate data made at zlib's fastest level (a page of a few MB, an image) is kept as it is:
// deflating it anew saves about a tenth of its bytes and takes longer than the rest of a merge of
// ten small files, while small streams (fonts, short pages) save more for their size.
constexpr std::size_t k_largest_reflated = std::size_t{64} << 10;

// The merged file, written while the merge goes on: the objects copied with each page are written
// (the small ones into object streams) and dropped from the merged document as soon as the page
// is done, the pages and the copies of top-level form fields when their source is done, and what
// every source adds to (catalog, page tree, outline, form) last. So the merged document never
// holds much more than the page being copied, where it used to hold every copy until it was
// saved (a manual's tens of thousands of links, every image and content stream).
class MergedFile {
 public:
  MergedFile(fz_context* ctx, pdf_document* merged, std::FILE* file)
      : taker_(ctx, merged),
        writer_(file, k_pack_level, k_object_stream_bytes, [this] { return new_number(); }) {
    taker_.split_stream_values([this] { return new_number(); });
    writer_.write("%PDF-" + std::to_string(k_version / 10) + "." + std::to_string(k_version % 10) +
                  "\n%\xC2\xB5\xC2\xB6\n\n");
  }

  // Writes the objects `numbers` (in rising order) of the merged document and drops them from it.
  std::expected<void, std::string> write(std::span<const int> numbers) {
    // Streams first, the last made first: an object gets its number before what it refers to, so
    // a stream found to repeat one written before is known to before anything refers to it.
    taker_.streams_among(numbers, streams_);
    for (auto at = streams_.rbegin(); at != streams_.rend(); ++at) {
      if (auto written = write_object(*at); !written) return written;
    }
    for (const int num : numbers) {
      if (auto written = write_object(num); !written) return written;
    }
    return {};
  }

  // While `copier` copies into the merged document, the file numbers its object streams from the
  // copier's reserved numbers; null when it is done.
  void number_from(pdfcopy::PageCopier* copier) { numbers_ = copier; }

  // Writes every object still in the merged document and the cross-reference stream.
  std::expected<void, std::string> finish() {
    std::vector<int> left(static_cast<std::size_t>(std::max(taker_.object_count() - 1, 0)));
    std::iota(left.begin(), left.end(), 1);
    if (auto written = write(left); !written) return written;
    const auto trailer = taker_.trailer_entries();
    if (!trailer) return std::unexpected(trailer.error());
    const auto finished = writer_.finish(*trailer);
    if (!finished) return std::unexpected(finished.error());
    if (!*finished) return std::unexpected(failure());
    return {};
  }

 private:
  std::expected<void, std::string> write_object(int num) {
    const auto taken = taker_.take(num);
    if (!taken) return std::unexpected(taken.error());
    using Kind = mupdf::ObjectTaker::Kind;
    if (taken->kind == Kind::none) return {};
    if (taken->kind == Kind::plain) {
      // The printer escapes every line break in strings and names: the value is one line.
      // Annotations (a manual's tens of thousands of links) and actions share streams with their
      // kind only.
      if (!writer_.add(num, taken->value, taken->annotation ? 1 : 0))
        return std::unexpected(failure());
      return {};
    }
    // A stream: data stored without a filter is deflated where that makes it smaller, and small
    // Flate data deflated at zlib's fastest levels is deflated anew. A stream that repeats one
    // written before (an image or a font in two inputs) is written once, unless a reference to it
    // is in the file already.
    Recode recode = Recode::none;
    if (taken->unfiltered) {
      recode = Recode::deflate;
    } else if (taken->flate_first && taken->data.size() <= k_largest_reflated &&
               fastest_deflate(taken->data)) {
      recode = Recode::reflate;
    }
    const std::string_view dict = taken->value;  // a dictionary, without /Length
    const int written = writer_.add_stream(num, dict.substr(0, dict.size() - 2), taken->data,
                                           recode, !taker_.referenced(num));
    if (written == 0) return std::unexpected(failure());
    if (written != num) taker_.redirect(num, written);
    for (const auto& split : taken->split_off) {
      if (!writer_.add(split.number, split.value)) return std::unexpected(failure());
    }
    return {};
  }

  // Whether `data` starts a zlib stream whose header says it was made at zlib's fastest level.
  static bool fastest_deflate(std::string_view data) {
    return data.size() >= 2 && (static_cast<unsigned char>(data[0]) & 0x0F) == 8 &&
           (static_cast<unsigned char>(data[1]) >> 6) == 0;
  }

  int new_number() {
    const auto num = numbers_ != nullptr ? numbers_->reserve_number() : taker_.new_number();
    return num ? *num : 0;
  }

  std::string failure() const { return "cannot write object streams"; }

  mupdf::ObjectTaker taker_;
  pdfcopy::PageCopier* numbers_ = nullptr;  // the copier at work, whose numbers streams take
  ObjectStreamWriter writer_;
  std::vector<int> streams_;  // of the objects being written
};

// Copies every page of `doc` to the end of `merged`, with its bookmarks under one item named
// after the input file, its form fields and its optional-content groups.
struct Appended {
  std::size_t pages = 0;
  pdfcopy::PageCopier::FormFound form;
  std::vector<int> finished;  // see PageCopier::take_finished_objects
};

// A copy that fails reads a damaged input or breaks a bound (the page sink's writes fail only
// for want of memory).
std::expected<Appended, Error> append_document(fz_context* ctx, pdf_document* doc,
                                               std::uint64_t file_size, pdf_document* merged,
                                               const MergeInput& input,
                                               pdfcopy::FieldNames& field_names,
                                               MergedFile& file_out) {
  const std::filesystem::path& file = input.file;
  pdfcopy::SourcePages source(ctx, doc, file_size);
  mupdf::ObjectStreamReader streams(ctx, doc, mupdf::ObjectStreamReader::Serving::whole_streams);
  source.stream_reader = &streams;
  if (auto read = pdfcopy::read_page_tree(source); !read) return std::unexpected(read.error());
  std::vector<std::size_t> chosen;
  if (input.pages) {
    const auto total =
        static_cast<std::uint32_t>(std::min<std::size_t>(source.pages.size(), UINT32_MAX));
    for (const std::uint32_t page : select_pages(*input.pages, total)) chosen.push_back(page - 1);
    if (chosen.empty()) return Appended{};
  } else {
    chosen.resize(source.pages.size());
    std::iota(chosen.begin(), chosen.end(), std::size_t{0});
  }

  pdfcopy::PageCopier copier(source, pdfcopy::PageCopier::Standalone::no);
  const auto damaged = [&copier](std::string detail) {
    return error_of(copier.broke_bound() ? ErrorKind::limit : ErrorKind::damaged,
                    std::move(detail));
  };
  copier.start(merged);
  copier.set_page_sink(
      [&file_out](std::span<const int> numbers) { return file_out.write(numbers); });
  file_out.number_from(&copier);
  const auto pages = copier.append_pages(chosen);
  file_out.number_from(nullptr);
  if (!pages) return damaged(pages.error());
  if (auto done = copier.append_outline(file_name_or(file, "document.pdf")); !done)
    return damaged(done.error());
  const auto form = copier.append_form(pdfcopy::PageCopier::Fields::all, field_names);
  if (!form) return damaged(form.error());
  if (auto done = copier.append_optional_content(); !done) return damaged(done.error());
  return Appended{chosen.size(), *form, copier.take_finished_objects()};
}

Outcome<MergeResult> merge(const std::vector<MergeInput>& files,
                           const std::filesystem::path& output, const RunOptions& options) {
  if (files.empty())
    return error_of(ErrorKind::not_found, "At least one PDF file is required to merge");
  const Stopwatch clock;

  // One thread does the whole merge: its context takes no locks, and takes its memory from a pool
  // that is freed at once when the merged file is written, instead of object by object.
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) {
    return error_of(ErrorKind::internal,
                    "Failed to open " + display_path(files.front().file) + ": " + pooled.error());
  }
  fz_context* ctx = pooled->ctx();

  if (files.size() > limits::k_max_merge_inputs) {
    return error_of(ErrorKind::limit, "At most " + std::to_string(limits::k_max_merge_inputs) +
                                          " PDF files can be merged at once");
  }

  // The inputs are opened a few ahead of the one being copied, and each is closed once copied, so
  // that a merge of thousands of files keeps only a few of them open.
  ProgressCounter progress(options.progress, files.size());
  progress.start();
  std::vector<mupdf::Document> inputs(files.size());
  std::vector<std::uint64_t> sizes(files.size(), 0);
  std::size_t opened = 0;  // inputs [0, opened) have been opened (and maybe copied and closed)
  // Slow password checks (see PasswordCheck) go on while the next inputs are opened and the first
  // ones copied. Each input's check is over before it is copied; any failure is still reported
  // first, before any later input's, and before anything that failed while the merge went on,
  // as if every input had been checked before the next was opened. Until all checks are over,
  // progress is held back. Declared after `inputs`: destroyed (waited for) before them.
  std::vector<std::unique_ptr<mupdf::PasswordCheck>> checks(files.size());
  std::size_t checked = 0;  // inputs [0, checked) are known to need no password
  // The first input of [checked, until) that needs a password, after waiting for their checks.
  const auto locked = [&](std::size_t until) -> std::optional<Error> {
    for (; checked < until; ++checked) {
      if (checks[checked] != nullptr && checks[checked]->needed()) {
        return Error{ErrorKind::needs_password, "Failed to open " +
                                                    display_path(files[checked].file) +
                                                    ": the document needs a password"};
      }
    }
    return std::nullopt;
  };
  // Reports `error`, unless an input not yet checked needs a password.
  const auto failed = [&](Error error) -> std::unexpected<Error> {
    if (auto first = locked(opened)) return std::unexpected(std::move(*first));
    return std::unexpected(std::move(error));
  };
  // The output could not be made or written.
  const auto unsaved = [&](const std::string& detail) {
    return failed(Error{ErrorKind::io, "Failed to save merged PDF: " + detail});
  };
  const auto unopened = [&](const MergeInput& input, Error error) {
    return with_prefix("Failed to open " + display_path(input.file) + ": ", std::move(error));
  };
  // Opens the inputs up to `until` (at most every one); the first that fails is the error, unless
  // one before it needs a password.
  const auto open_until = [&](std::size_t until) -> std::optional<Error> {
    for (until = std::min(until, files.size()); opened < until; ++opened) {
      const std::size_t i = opened;
      const auto& input = files[i];
      const auto identity = pdf_file_identity(input.file);
      if (!identity) {
        if (auto first = locked(i)) return first;
        return unopened(input, identity.error()).error();
      }
      sizes[i] = identity->size;
      auto doc = options.password.empty() ? mupdf::open_document(ctx, input.file)
                                          : mupdf::open_unlocked(ctx, input.file, options.password,
                                                                 "the document needs a password");
      if (!doc) {
        if (auto first = locked(i)) return first;
        return unopened(input, std::move(doc.error())).error();
      }
      inputs[i] = std::move(*doc);
      if (options.password.empty())
        checks[i] = std::make_unique<mupdf::PasswordCheck>(ctx, inputs[i].get());
    }
    return std::nullopt;
  };
  // An input that is missing or not a PDF file fails the merge before anything is copied, after
  // any input before it that needs a password (those are opened and closed one by one).
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (auto identity = pdf_file_identity(files[k].file); identity) continue;
    for (std::size_t i = 0; i < k; ++i) {
      if (auto failure = open_until(i + 1)) return std::unexpected(std::move(*failure));
      if (auto first = locked(i + 1)) return std::unexpected(std::move(*first));
      checks[i].reset();
      inputs[i].reset();
    }
    if (auto failure = open_until(k + 1)) return std::unexpected(std::move(*failure));
    // It can be read after all: everything is opened again in turn.
    for (std::size_t i = 0; i <= k; ++i) {
      checks[i].reset();
      inputs[i].reset();
    }
    opened = 0;
    break;
  }
  if (auto failure = open_until(k_inputs_open_ahead)) return std::unexpected(std::move(*failure));
  // Progress told of inputs copied while some checks were still going on.
  std::uint64_t held_progress = 0;
  const auto advance = [&]() -> std::optional<Error> {
    ++held_progress;
    if (checked < opened) {
      if (!std::all_of(checks.begin() + static_cast<std::ptrdiff_t>(checked),
                       checks.begin() + static_cast<std::ptrdiff_t>(opened),
                       [](const auto& check) { return check == nullptr || check->finished(); }))
        return std::nullopt;
      if (auto first = locked(opened)) return first;
    }
    for (; held_progress > 0; --held_progress) progress.advance();
    return std::nullopt;
  };

  if (auto created = mupdf::create_document(ctx, k_version); created) {
    pooled->document() = std::move(*created);
  } else {
    return unsaved(created.error());
  }
  pdf_document* merged = pooled->doc();
  AtomicOutput written(output);
  const auto file = written.open();
  if (!file) {
    // An input that cannot be read is still named before the output, as when nothing was written
    // before every input had been read: their page trees are what copying fails on first.
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (auto failure = open_until(i + 1)) return std::unexpected(std::move(*failure));
      if (auto first = locked(i + 1)) return std::unexpected(std::move(*first));
      pdfcopy::SourcePages source(ctx, inputs[i].get(), sizes[i]);
      if (auto read = pdfcopy::read_page_tree(source); !read)
        return unopened(files[i], std::move(read.error()));
      checks[i].reset();
      inputs[i].reset();
    }
    return error_of(ErrorKind::io, "Failed to save merged PDF: " + file.error());
  }
  // Dropped before the document and the context.
  auto merged_file = std::make_unique<MergedFile>(ctx, merged, *file);
  pdfcopy::FieldNames field_names;
  std::uint64_t total_pages = 0;
  // Viewers draw all fields anew or none: only when every input with fields asks for it, so the
  // fields of the others keep their own appearance.
  bool forms = false;
  bool need_appearances = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto failure = open_until(i + k_inputs_open_ahead)) {
      return failed(std::move(*failure));
    }
    if (auto first = locked(i + 1)) return std::unexpected(std::move(*first));
    const auto appended = append_document(ctx, inputs[i].get(), sizes[i], merged, files[i],
                                          field_names, *merged_file);
    if (!appended) return failed(unopened(files[i], std::move(appended.error())).error());
    total_pages += appended->pages;
    if (appended->form.fields) {
      forms = true;
      need_appearances = need_appearances && appended->form.need_appearances;
    }
    checks[i].reset();  // over: locked() waited for it
    inputs[i].reset();  // everything needed has been copied
    if (auto done = merged_file->write(appended->finished); !done) return unsaved(done.error());
    if (auto first = advance()) return std::unexpected(std::move(*first));
  }
  if (forms && need_appearances) {
    if (auto set = pdfcopy::set_need_appearances(ctx, merged); !set) return unsaved(set.error());
  }
  if (auto done = merged_file->finish(); !done) return unsaved(done.error());
  merged_file.reset();
  // Every source was dropped as soon as it was copied, which closed its file: nothing but memory
  // is left to free.
  pooled->finish();
  if (auto self_check = check_own_pdf(*file, total_pages); !self_check)
    return error_of(ErrorKind::internal, "Failed to save merged PDF: " + self_check.error());
  if (auto committed = written.commit(); !committed)
    return error_of(ErrorKind::io, "Failed to save merged PDF: " + committed.error());

  const auto size = file_size_of(output);
  if (!size) return with_prefix("Cannot read saved file: ", size.error());

  MergeResult result;
  result.input_files_count = files.size();
  result.total_pages = total_pages;
  result.output_file = display_path(output);
  result.output_size_bytes = *size;
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<MergeResult> merge_pdfs(const std::vector<MergeInput>& files,
                                const std::filesystem::path& output, const RunOptions& options) {
  return sealed("Failed to save merged PDF: ", [&] { return merge(files, output, options); });
}

}  // namespace orvane
