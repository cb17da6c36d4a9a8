#include "engine/details.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "engine/engine_limits.h"
#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/pooled_document.h"
#include "engine/paths.h"

namespace orvane {
namespace {

constexpr std::size_t k_most_outline_entries = 200;
constexpr std::uint32_t k_outline_levels = 2;

constexpr std::array<std::pair<const char*, const char*>, 8> k_info_keys = {{
    {"info:Title", "title"},
    {"info:Author", "author"},
    {"info:Subject", "subject"},
    {"info:Keywords", "keywords"},
    {"info:Creator", "creator"},
    {"info:Producer", "producer"},
    {"info:CreationDate", "creation_date"},
    {"info:ModDate", "modification_date"},
}};

Error read_error(const mupdf::Failure& failure) {
  return Error{failure.code == FZ_ERROR_MEMORY ? ErrorKind::internal : ErrorKind::damaged,
               failure.message};
}

double rounded(float value) {
  return std::round(static_cast<double>(value) * 10.0) / 10.0;
}

// Walks `item` and its siblings at `level`, and their children down to k_outline_levels.
void collect_outline(fz_context* ctx, fz_document* doc, fz_outline* item, std::uint32_t level,
                     DocumentDetails& details) {
  for (; item != nullptr; item = item->next) {
    if (details.outline.size() == k_most_outline_entries) {
      details.outline_truncated = true;
      return;
    }
    OutlineEntry entry;
    entry.level = level;
    entry.title = to_valid_utf8(item->title != nullptr ? item->title : "");
    int page = -1;
    if (item->page.page >= 0) {
      const fz_location location = item->page;
      if (!mupdf::guarded(ctx, [&] { page = fz_page_number_from_location(ctx, doc, location); })) {
        page = -1;
      }
    }
    if (page >= 0) entry.page = static_cast<std::uint64_t>(page) + 1;
    details.outline.push_back(std::move(entry));
    if (level < k_outline_levels) collect_outline(ctx, doc, item->down, level + 1, details);
  }
}

Outcome<DocumentDetails> describe(const std::filesystem::path& file, const RunOptions& options) {
  const auto size = file_size_of(file);
  if (!size) return with_prefix("Failed to open PDF: ", size.error());
  if (const auto regular = pdf_file_identity(file); !regular) {
    return with_prefix("Failed to open PDF: ", regular.error());
  }
  auto pooled = mupdf::PooledDocument::make();
  if (!pooled) return error_of(ErrorKind::internal, "Failed to open PDF: " + pooled.error());
  fz_context* ctx = pooled->ctx();
  auto opened = mupdf::open_document(ctx, file);
  if (!opened) return with_prefix("Failed to open PDF: ", opened.error());
  pooled->document() = std::move(*opened);
  pdf_document* pdf = pooled->doc();
  fz_document* doc = &pdf->super;

  DocumentDetails details;
  if (const auto read =
          mupdf::guarded(ctx,
                         [&] {
                           details.encrypted = pdf_is_dict(
                               ctx, pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Encrypt)));
                         });
      !read) {
    return with_prefix("Failed to open PDF: ", read_error(read.error()));
  }
  if (options.password.empty()) {
    if (mupdf::needs_password(ctx, pdf)) {
      details.needs_password = true;
      return details;
    }
  } else if (auto unlocked = mupdf::unlock(ctx, pdf, options.password, ""); !unlocked) {
    return with_prefix("Failed to open PDF: ", unlocked.error());
  }

  if (details.encrypted) {
    int print = 1;
    int copy = 1;
    int edit = 1;
    int annotate = 1;
    if (mupdf::guarded(ctx, [&] {
          print = fz_has_permission(ctx, doc, FZ_PERMISSION_PRINT);
          copy = fz_has_permission(ctx, doc, FZ_PERMISSION_COPY);
          edit = fz_has_permission(ctx, doc, FZ_PERMISSION_EDIT);
          annotate = fz_has_permission(ctx, doc, FZ_PERMISSION_ANNOTATE);
        })) {
      details.may_print = print != 0;
      details.may_copy = copy != 0;
      details.may_edit = edit != 0;
      details.may_annotate = annotate != 0;
    }
  }

  std::array<char, 4096> buffer{};
  for (const auto& [key, name] : k_info_keys) {
    int length = -1;
    buffer[0] = '\0';
    if (!mupdf::guarded(ctx, [&] {
          length =
              fz_lookup_metadata(ctx, doc, key, buffer.data(), static_cast<int>(buffer.size()));
        })) {
      continue;
    }
    if (length <= 1 || buffer[0] == '\0') continue;
    details.info.emplace_back(name, to_valid_utf8(buffer.data()));
  }

  int count = 0;
  if (const auto counted = mupdf::guarded(ctx, [&] { count = pdf_count_pages(ctx, pdf); });
      !counted) {
    return with_prefix("Failed to open PDF: ", read_error(counted.error()));
  }
  // Every page takes some bytes of the file: a larger count is a lie, never walked.
  if (count < 0 || static_cast<std::uint64_t>(count) > *size / limits::k_min_bytes_per_page) {
    return error_of(ErrorKind::limit, "Failed to open PDF: the page count " +
                                          std::to_string(count) + " cannot be true of this file");
  }
  for (int index = 0; index < count; ++index) {
    fz_rect box = fz_empty_rect;
    const auto bounded = mupdf::guarded(ctx, [&] {
      pdf_obj* page = pdf_lookup_page_obj(ctx, pdf, index);
      fz_rect mediabox;
      fz_matrix ctm;
      pdf_page_obj_transform(ctx, page, &mediabox, &ctm);
      box = fz_transform_rect(mediabox, ctm);
    });
    if (!bounded) break;  // a page tree that fails here gives no more pages: the sizes stop
    const double width = rounded(box.x1 - box.x0);
    const double height = rounded(box.y1 - box.y0);
    const auto page = static_cast<std::uint64_t>(index) + 1;
    auto group = std::ranges::find_if(details.page_sizes, [&](const PageSizeGroup& g) {
      return g.width_pt == width && g.height_pt == height;
    });
    if (group == details.page_sizes.end()) {
      details.page_sizes.push_back({width, height, {page}});
    } else {
      group->pages.push_back(page);
    }
  }

  fz_outline* outline = nullptr;
  if (mupdf::guarded(ctx, [&] { outline = fz_load_outline(ctx, doc); }) && outline != nullptr) {
    collect_outline(ctx, doc, outline, 1, details);
    std::ignore = mupdf::guarded(ctx, [&] { fz_drop_outline(ctx, outline); });
  }
  return details;
}

}  // namespace

Outcome<DocumentDetails> describe_pdf(const std::filesystem::path& file,
                                      const RunOptions& options) {
  return sealed("Failed to open PDF: ", [&] { return describe(file, options); });
}

}  // namespace orvane
