#include "engine/mupdf/context.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace orvane::mupdf {
namespace {

// Whatever a guarded body raises comes back with its code and message, and leaves MuPDF's error
// stack as it found it: an error thrown afterwards on the same context is still caught.
TEST(Guarded, KeepsTheCodeAndTheMessage) {
  auto ctx = new_context();
  ASSERT_TRUE(ctx) << ctx.error();
  fz_context* c = ctx->get();
  struct Case {
    const char* name;
    void (*raise)(fz_context*);
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"mupdf syntax", [](fz_context* x) { fz_throw(x, FZ_ERROR_SYNTAX, "bad %s", "token"); },
       FZ_ERROR_SYNTAX, "bad token"},
      {"mupdf try later", [](fz_context* x) { fz_throw(x, FZ_ERROR_TRYLATER, "later"); },
       FZ_ERROR_TRYLATER, "later"},
      {"bad_alloc", [](fz_context*) { throw std::bad_alloc(); }, FZ_ERROR_MEMORY, "out of memory"},
      {"std exception", [](fz_context*) { throw std::runtime_error("boom"); }, FZ_ERROR_GENERIC,
       "boom"},
      {"anything else", [](fz_context*) { throw 42; }, FZ_ERROR_GENERIC, "unexpected failure"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto done = guarded(c, [&] { k.raise(c); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, k.code);
    EXPECT_EQ(done.error().message, k.message);
    EXPECT_EQ(std::string(done.error()), k.message);
    const auto after = guarded(c, [&] { fz_throw(c, FZ_ERROR_ABORT, "after"); });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, FZ_ERROR_ABORT);
  }
  EXPECT_TRUE(guarded(c, [] {}));
}

}  // namespace
}  // namespace orvane::mupdf
