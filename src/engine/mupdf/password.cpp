#include "engine/mupdf/password.h"

namespace orvane::mupdf {
namespace {

// -1: MuPDF failed; 0: the document needs no password; 1: it needs one.
int needs(fz_context* ctx, pdf_document* doc) {
  // volatile, because a local changed after fz_try's setjmp has no defined value once a longjmp
  // comes back.
  volatile int result = -1;
  fz_try(ctx) {
    result = pdf_needs_password(ctx, doc) ? 1 : 0;
  }
  fz_catch(ctx) {
    result = -1;
  }
  return result;
}

bool authenticate(fz_context* ctx, pdf_document* doc, const char* password) {
  volatile bool opened = false;
  fz_try(ctx) {
    opened = pdf_authenticate_password(ctx, doc, password) != 0;
  }
  fz_catch(ctx) {
    opened = false;
  }
  return opened;
}

}  // namespace

Error wrong_password() {
  return Error{ErrorKind::wrong_password, "the password is not correct"};
}

std::expected<void, Error> unlock(fz_context* ctx, pdf_document* doc, const std::string& password,
                                  std::string_view needs_password) {
  const int state = needs(ctx, doc);
  if (state == 0) return {};
  if (state < 0 || password.empty())
    return std::unexpected(Error{ErrorKind::needs_password, std::string(needs_password)});
  if (!authenticate(ctx, doc, password.c_str())) return std::unexpected(wrong_password());
  return {};
}

std::expected<Document, Error> open_unlocked(fz_context* ctx, const std::filesystem::path& path,
                                             const std::string& password,
                                             std::string_view needs_password) {
  auto doc = open_document(ctx, path);
  if (!doc) return doc;
  if (auto unlocked = unlock(ctx, doc->get(), password, needs_password); !unlocked) {
    return std::unexpected(std::move(unlocked.error()));
  }
  return doc;
}

}  // namespace orvane::mupdf
