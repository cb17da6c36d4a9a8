#include "engine/mupdf/document.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <tuple>

#include "engine/mupdf/xref_screen.h"
#include "platform/platform.h"
#include "platform/workers.h"

namespace orvane::mupdf {
namespace {

// An output file that counts the bytes it was given. MuPDF's file output asks the operating
// system for its position before every object it writes (one system call per object); the
// writer needs only the count.
struct CountingFile {
  std::FILE* file = nullptr;
  std::int64_t written = 0;
};

void counting_write(fz_context* ctx, void* state, const void* data, std::size_t size) {
  auto* out = static_cast<CountingFile*>(state);
  // A short count means the write failed. fz_throw leaves by longjmp, so the count below grows
  // only for a block written whole.
  if (std::fwrite(data, 1, size, out->file) != size)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
  out->written += static_cast<std::int64_t>(size);
}

std::int64_t counting_tell(fz_context* /*ctx*/, void* state) {
  return static_cast<CountingFile*>(state)->written;
}

// Flushes but does not close, since the caller keeps the FILE. Bytes still in the C library's
// buffer may first fail to be written here, for example on a full disk.
void counting_close(fz_context* ctx, void* state) {
  if (std::fflush(static_cast<CountingFile*>(state)->file) != 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write to file: %s", std::strerror(errno));
}

// A file read through a window of k_window bytes. MuPDF's own file stream forgets what it read at
// every seek, and MuPDF seeks back and forth between an object's dictionary and its stream data:
// a manual with hundreds of object streams was read six times over, 4 KiB per system call. A seek
// that lands inside the window reads nothing again.
constexpr std::size_t k_window = std::size_t{8} << 10;

struct WindowFile {
  std::FILE* file = nullptr;
  std::int64_t start = 0;  // the file offset of window[0]
  std::size_t size = 0;    // bytes of the window read from there
  // Bytes read as zeros (see absurd_xref_start); none when `masked` is 0.
  std::int64_t masked_at = 0;
  std::size_t masked = 0;
  unsigned char window[k_window];
};

// Zeros where the window [at, at + n) meets the masked bytes.
void mask(WindowFile* state, std::int64_t at, std::size_t n) {
  if (state->masked == 0) return;
  const std::int64_t from = std::max(at, state->masked_at);
  const std::int64_t to = std::min(at + static_cast<std::int64_t>(n),
                                   state->masked_at + static_cast<std::int64_t>(state->masked));
  for (std::int64_t i = from; i < to; ++i) state->window[i - at] = '0';
}

int next_window(fz_context* ctx, fz_stream* stm, std::size_t /*max*/) {
  auto* state = static_cast<WindowFile*>(stm->state);
  // The file is positioned at stm->pos, the end of what was read.
  const std::size_t n = std::fread(state->window, 1, k_window, state->file);
  if (n < k_window && std::ferror(state->file) != 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  mask(state, stm->pos, n);
  state->start = stm->pos;
  state->size = n;
  stm->rp = state->window;
  stm->wp = state->window + n;
  stm->pos += static_cast<std::int64_t>(n);
  if (n == 0) return EOF;
  return *stm->rp++;
}

void seek_window(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
  auto* state = static_cast<WindowFile*>(stm->state);
  // fz_seek turns SEEK_CUR into SEEK_SET.
  if (whence == SEEK_SET && offset >= state->start &&
      offset <= state->start + static_cast<std::int64_t>(state->size)) {
    stm->rp = state->window + (offset - state->start);
    stm->wp = state->window + state->size;
    stm->pos = state->start + static_cast<std::int64_t>(state->size);
    return;
  }
  const std::int64_t done = platform::seek_stream(state->file, offset, whence);
  if (done < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
  stm->pos = platform::stream_position(state->file);
  state->start = stm->pos;
  state->size = 0;
  stm->rp = state->window;
  stm->wp = state->window;
}

void drop_window(fz_context* ctx, void* state_) {
  auto* state = static_cast<WindowFile*>(state_);
  if (std::fclose(state->file) < 0) fz_warn(ctx, "close error: %s", std::strerror(errno));
  fz_free(ctx, state);
}

// The offset after the last "startxref" of `file`, when the cross-reference sections it leads to
// are absurd; the file is left at its start. No MuPDF call.
std::optional<StartOffset> screen_xref(std::FILE* file) {
  if (platform::seek_stream(file, 0, SEEK_END) != 0) return std::nullopt;
  const std::int64_t size = platform::stream_position(file);
  const ReadAt read = [file](std::int64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    if (platform::seek_stream(file, offset, SEEK_SET) != 0) return std::string();
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    return bytes;
  };
  std::optional<StartOffset> found;
  try {
    if (size > 0) found = absurd_xref_start(read, size);
  } catch (const std::exception&) {
    // Out of memory for a few kilobytes: MuPDF reads the file as it is.
  }
  std::clearerr(file);
  if (platform::seek_stream(file, 0, SEEK_SET) != 0) return std::nullopt;
  return found;
}

// As fz_open_file (the same errors), through a window. A file whose cross-reference streams are
// absurd reads as one whose "startxref" offset is 0, so that MuPDF rebuilds its cross-reference
// table by scanning it instead of reading them.
fz_stream* open_window_file(fz_context* ctx, const char* name) {
  std::FILE* file = platform::open_c_path_stream(name);
  if (file == nullptr)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", name, std::strerror(errno));
  std::setvbuf(file, nullptr, _IONBF, 0);  // the window is the only buffer
  const std::optional<StartOffset> absurd = screen_xref(file);
  WindowFile* state = nullptr;
  fz_try(ctx) {
    state = fz_malloc_struct(ctx, WindowFile);
  }
  fz_catch(ctx) {
    std::fclose(file);
    fz_rethrow(ctx);
  }
  state->file = file;
  if (absurd) {
    state->masked_at = absurd->at;
    state->masked = absurd->length;
  }
  fz_stream* stm = fz_new_stream(ctx, state, next_window, drop_window);
  stm->seek = seek_window;
  return stm;
}

}  // namespace

void Document::close_and_abandon() {
  if (doc_ == nullptr) return;
  fz_stream* file = doc_->file;
  if (file != nullptr && file->refs != 1) return reset();
  doc_->file = nullptr;
  fz_drop_stream(ctx_, file);
  doc_ = nullptr;
}

std::expected<Document, Error> open_document(fz_context* ctx, const std::filesystem::path& path) {
  const std::string name = platform::c_path(path);
  pdf_document* doc = nullptr;
  bool file_opened = false;
  // As pdf_open_document, with the file read through a window.
  if (auto opened = guarded(ctx,
                            [&] {
                              fz_stream* file = open_window_file(ctx, name.c_str());
                              file_opened = true;
                              fz_try(ctx) {
                                doc = pdf_open_document_with_stream(ctx, file);
                              }
                              fz_always(ctx) {
                                fz_drop_stream(ctx, file);
                              }
                              fz_catch(ctx) {
                                fz_rethrow(ctx);
                              }
                            });
      !opened) {
    std::error_code ignored;
    const ErrorKind kind = opened.error().code == FZ_ERROR_MEMORY   ? ErrorKind::internal
                           : file_opened                            ? ErrorKind::damaged
                           : std::filesystem::exists(path, ignored) ? ErrorKind::io
                                                                    : ErrorKind::not_found;
    return std::unexpected(Error{kind, std::move(opened.error().message)});
  }
  return Document(ctx, doc);
}

std::expected<Document, Error> open_readable_document(fz_context* ctx,
                                                      const std::filesystem::path& path) {
  auto doc = open_document(ctx, path);
  if (doc && needs_password(ctx, doc->get()))
    return std::unexpected(Error{ErrorKind::needs_password, "the document needs a password"});
  return doc;
}

bool needs_password(fz_context* ctx, pdf_document* doc) {
  bool needed = false;
  // On an error `needed` stays false, so open_readable_document lets such a document through.
  std::ignore = guarded(ctx, [&] { needed = pdf_needs_password(ctx, doc) != 0; });
  return needed;
}

PasswordCheck::PasswordCheck(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {
  int revision = 0;
  std::ignore = guarded(ctx, [&] {
    if (doc->crypt != nullptr) revision = pdf_crypt_revision(ctx, doc->crypt);
  });
  // Below revision 6 a check is a few MD5, RC4 or SHA-256 rounds, not worth a thread. At 6 it
  // reads only the encryption dictionary's strings, copied when the document was opened, and
  // writes only the key it derives: nothing that another context's allocator or the opening
  // thread's work on other documents touches.
  if (revision >= 6) {
    helper_ = std::make_unique<workers::Helper>();
    if (helper_->start([this] { check(); })) {
      // Not on the opening thread's processor, which it would otherwise share for a while.
      platform::avoid_processor(helper_->native_handle(), platform::current_processor());
      return;
    }
  }
  // No thread to be had: checked here.
  needed_ = needs_password(ctx, doc);
  finished_.store(true, std::memory_order_release);
}

PasswordCheck::~PasswordCheck() = default;

void PasswordCheck::check() {
  auto ctx = new_private_context();
  if (ctx) {
    needed_ = needs_password(ctx->get(), doc_);
  } else {
    on_caller_ = true;
  }
  finished_.store(true, std::memory_order_release);
}

bool PasswordCheck::needed() {
  if (helper_ != nullptr && helper_->started()) helper_->join();
  if (on_caller_) {
    needed_ = needs_password(ctx_, doc_);
    on_caller_ = false;
  }
  return needed_;
}

int version_of(fz_context* ctx, pdf_document* doc) {
  int version = 17;
  std::ignore = guarded(ctx, [&] { version = pdf_version(ctx, doc); });
  return version;
}

std::expected<Document, std::string> create_document(fz_context* ctx, int version) {
  pdf_document* doc = nullptr;
  if (auto made = guarded(ctx, [&] { doc = pdf_create_document(ctx); }); !made)
    return std::unexpected(made.error());
  doc->version = version;
  return Document(ctx, doc);
}

std::expected<void, std::string> save_document(fz_context* ctx, pdf_document* doc,
                                               std::FILE* file) {
  pdf_write_options options = pdf_default_write_options;
  options.do_compress = 1;
  // The count starts at 0 wherever `file` stands, so the offsets MuPDF records are right only if
  // `file` is positioned at its start.
  CountingFile state{file, 0};
  fz_output* out = nullptr;
  return guarded(ctx, [&] {
    fz_try(ctx) {
      out = fz_new_output(ctx, 1 << 16, &state, counting_write, counting_close, nullptr);
      out->tell = counting_tell;
      pdf_write_document(ctx, doc, out, &options);
      // Closing pushes out what the 64 KiB buffer still holds and calls counting_close; dropping
      // alone would do neither.
      fz_close_output(ctx, out);
    }
    fz_always(ctx) {
      fz_drop_output(ctx, out);
    }
    fz_catch(ctx) {
      fz_rethrow(ctx);
    }
  });
}

}  // namespace orvane::mupdf
