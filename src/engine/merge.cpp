#include <memory>
#include <numeric>
#include <set>
#include <tuple>

#include "engine/atomic_output.h"
#include "engine/copy/page_copier.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/memory_pool.h"
#include "engine/mupdf/password.h"
#include "engine/page_ranges.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/qpdf/object_streams.h"
#include "engine/stopwatch.h"

namespace orvane {
namespace {

// libdeflate's level and the content size of each object stream. Level 6 gives within about 1% of
// level 9's bytes on link-heavy manuals at a fraction of its time.
constexpr int k_pack_level = 6;
constexpr std::size_t k_object_stream_bytes = std::size_t{64} << 10;

// Copies every page of `doc` to the end of `merged`, with its bookmarks under one item named
// after the input file, its form fields and its optional-content groups.
struct Appended {
  std::size_t pages = 0;
  pdfcopy::PageCopier::FormFound form;
};

std::expected<Appended, std::string> append_document(fz_context* ctx, pdf_document* doc,
                                                     std::uint64_t file_size, pdf_document* merged,
                                                     const MergeInput& input,
                                                     std::set<std::string>& field_names) {
  const std::filesystem::path& file = input.file;
  pdfcopy::SourcePages source(ctx, doc, file_size);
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
  copier.start(merged);
  if (auto done = copier.append_pages(chosen); !done) return std::unexpected(done.error());
  if (auto done = copier.append_outline(file_name_or(file, "document.pdf")); !done)
    return std::unexpected(done.error());
  const auto form = copier.append_form(pdfcopy::PageCopier::Fields::all, field_names);
  if (!form) return std::unexpected(form.error());
  if (auto done = copier.append_optional_content(); !done) return std::unexpected(done.error());
  return Appended{chosen.size(), *form};
}

Outcome<MergeResult> merge(const std::vector<MergeInput>& files,
                           const std::filesystem::path& output, const RunOptions& options) {
  if (files.empty())
    return std::unexpected(std::string("At least one PDF file is required to merge"));
  const Stopwatch clock;

  // One thread does the whole merge: its context takes no locks, and takes its memory from a pool
  // that is freed at once when the merged file is written, instead of object by object.
  auto pool = std::make_unique<mupdf::MemoryPool>();
  auto ctx = mupdf::new_pooled_context(*pool);
  if (!ctx)
    return std::unexpected("Failed to open " + display_path(files.front().file) + ": " +
                           ctx.error());

  // Every input is loaded before anything is written.
  ProgressCounter progress(options.progress, files.size());
  progress.start();
  std::vector<mupdf::Document> inputs;
  std::vector<std::uint64_t> sizes;
  inputs.reserve(files.size());
  for (const auto& input : files) {
    const auto identity = pdf_file_identity(input.file);
    if (!identity) {
      return std::unexpected("Failed to open " + display_path(input.file) + ": " +
                             identity.error());
    }
    sizes.push_back(identity->size);
    auto doc = options.password.empty()
                   ? mupdf::open_readable_document(ctx->get(), input.file)
                   : mupdf::open_unlocked(ctx->get(), input.file, options.password,
                                          "the document needs a password");
    if (!doc)
      return std::unexpected("Failed to open " + display_path(input.file) + ": " + doc.error());
    inputs.push_back(std::move(*doc));
  }

  auto merged = mupdf::create_document(ctx->get(), 17);
  if (!merged) return std::unexpected("Failed to save merged PDF: " + merged.error());
  std::set<std::string> field_names;
  std::uint64_t total_pages = 0;
  // Viewers draw all fields anew or none: only when every input with fields asks for it, so the
  // fields of the others keep their own appearance.
  bool forms = false;
  bool need_appearances = true;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto appended = append_document(ctx->get(), inputs[i].get(), sizes[i], merged->get(),
                                          files[i], field_names);
    if (!appended)
      return std::unexpected("Failed to open " + display_path(files[i].file) + ": " +
                             appended.error());
    total_pages += appended->pages;
    if (appended->form.fields) {
      forms = true;
      need_appearances = need_appearances && appended->form.need_appearances;
    }
    inputs[i].reset();  // everything needed has been copied
    progress.advance();
  }
  if (forms && need_appearances) {
    if (auto set = pdfcopy::set_need_appearances(ctx->get(), merged->get()); !set)
      return std::unexpected("Failed to save merged PDF: " + set.error());
  }

  // MuPDF writes every object on its own; the file is then rewritten with the small objects
  // (pages, links, annotations, fonts' dictionaries...) packed into object streams, which a
  // merged manual's tens of thousands of links make a large share of its size.
  AtomicOutput written(output);
  const auto file = written.open();
  if (!file) return std::unexpected("Failed to save merged PDF: " + file.error());
  if (auto saved = mupdf::save_document(ctx->get(), merged->get(), *file); !saved)
    return std::unexpected("Failed to save merged PDF: " + saved.error());
  // Every source was dropped as soon as it was copied, which closed its file: nothing but memory
  // is left to free.
  merged->abandon();
  std::ignore = ctx->release();
  pool.reset();
  AtomicOutput packed(output);
  const auto packed_file = packed.open();
  if (!packed_file) return std::unexpected("Failed to save merged PDF: " + packed_file.error());
  const auto pack = pack_written_file(*file, *packed_file, k_pack_level, k_object_stream_bytes);
  if (!pack) return std::unexpected("Failed to save merged PDF: " + pack.error());
  if (auto committed = *pack ? packed.commit() : written.commit(); !committed)
    return std::unexpected("Failed to save merged PDF: " + committed.error());

  const auto size = file_size_of(output);
  if (!size) return std::unexpected("Cannot read saved file: " + size.error());

  MergeResult result;
  result.input_files_count = files.size();
  result.total_pages = total_pages;
  result.output_file = display_path(output);
  result.output_size_bytes = *size;
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<MergeResult> merge_pdfs(const std::vector<std::filesystem::path>& files,
                                const std::filesystem::path& output) {
  std::vector<MergeInput> inputs;
  inputs.reserve(files.size());
  for (const auto& file : files) inputs.push_back({file, std::nullopt});
  return merge_pdf_pages(inputs, output);
}

Outcome<MergeResult> merge_pdf_pages(const std::vector<MergeInput>& files,
                                     const std::filesystem::path& output,
                                     const RunOptions& options) {
  return sealed("Failed to save merged PDF: ", [&] { return merge(files, output, options); });
}

}  // namespace orvane
