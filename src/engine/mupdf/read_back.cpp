#include "engine/mupdf/read_back.h"

#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/objstm/xref_check.h"

namespace orvane::mupdf {
namespace {

void load_pages_core(fz_context* ctx, pdf_document* doc, int count, int& pages, bool& repaired) {
  pages = pdf_count_pages(ctx, doc);
  repaired = pdf_was_repaired(ctx, doc) != 0;
  for (int i = 0; i < pages && i < count; ++i) {
    pdf_page* page = pdf_load_page(ctx, doc, i);
    fz_drop_page(ctx, &page->super);
  }
}

}  // namespace

std::expected<void, std::string> check_read_back(const std::filesystem::path& path,
                                                 std::uint64_t pages, const std::string& password) {
  const auto failed = [](const std::string& why) {
    return std::unexpected(std::string(k_failed_check) + why);
  };
  auto ctx = new_private_context();
  if (!ctx) return failed("it cannot be read back");
  auto doc = password.empty() ? open_document(ctx->get(), path)
                              : open_unlocked(ctx->get(), path, password, "it needs a password");
  if (!doc) return failed(doc.error().message);
  int count = 0;
  bool repaired = false;
  const int wanted = pages > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(pages);
  if (auto read = guarded(
          ctx->get(), [&] { load_pages_core(ctx->get(), doc->get(), wanted, count, repaired); });
      !read) {
    return failed(read.error().message);
  }
  if (repaired) return failed("it opens only when repaired");
  if (count < 0 || static_cast<std::uint64_t>(count) != pages)
    return failed("it holds " + std::to_string(count) + " pages instead of " +
                  std::to_string(pages));
  return {};
}

}  // namespace orvane::mupdf
