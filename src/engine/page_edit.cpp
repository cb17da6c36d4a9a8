#include "engine/page_edit.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "engine/failure.h"
#include "engine/files.h"
#include "engine/mupdf/password.h"
#include "engine/mupdf/repair.h"
#include "engine/progress.h"
#include "engine/stopwatch.h"

namespace orvane {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string errno_text() {
  return os_error_text(std::error_code(errno, std::generic_category()));
}

std::expected<std::string, Error> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error_of(ErrorKind::io, errno_text());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return error_of(ErrorKind::io, errno_text());
  return bytes;
}

// Progress in steps: the input opened, the edit written, the record made.
Outcome<PagesResult> edit(const std::filesystem::path& file, const std::filesystem::path& output,
                          const RunOptions& options, const qpdf::PlanMaker& make_plan,
                          const std::uint64_t& changed) {
  const Stopwatch clock;
  ProgressCounter progress(options.progress, 3);
  progress.start();
  const auto identity = pdf_file_identity(file);
  if (!identity) return with_prefix("Failed to open PDF: ", identity.error());

  // Written over itself, the input is read whole and closed first: Windows replaces no file that
  // is open, and qpdf reads its input lazily. Otherwise qpdf reads it from the open file.
  std::error_code not_same;
  const bool over_itself = std::filesystem::equivalent(file, output, not_same);
  std::string whole;
  std::unique_ptr<std::FILE, CloseFile> input;
  if (over_itself) {
    auto bytes = read_bytes(file);
    if (!bytes) return with_prefix("Failed to open PDF: ", bytes.error());
    whole = std::move(*bytes);
  } else {
    input.reset(platform::open_read_stream(file));
    if (!input) return error_of(ErrorKind::io, "Failed to open PDF: " + errno_text());
  }
  progress.advance();

  const std::string name = display_path(file);
  using Stage = qpdf::EditFailure::Stage;
  auto edited = qpdf::edit_pages({.bytes = whole, .file = input.get()}, name, options.password,
                                 identity->size, make_plan, output);
  if (!edited && edited.error().stage == Stage::input && edited.error().repairable) {
    auto bytes = over_itself ? std::expected<std::string, Error>(whole) : read_bytes(file);
    if (bytes) {
      if (const auto repaired = mupdf::repaired_copy(*bytes)) {
        auto second = qpdf::edit_pages({.bytes = *repaired}, name, options.password, identity->size,
                                       make_plan, output);
        if (second || second.error().stage != Stage::input) edited = std::move(second);
      }
    }
  }
  if (!edited) {
    const qpdf::EditFailure& failure = edited.error();
    switch (failure.stage) {
      case Stage::plan:
        return error_of(ErrorKind::invalid_request, failure.message);
      case Stage::saving:
        return error_of(ErrorKind::io, "Failed to save PDF: " + failure.message);
      case Stage::input:
        break;
    }
    if (failure.password && options.password.empty())
      return error_of(ErrorKind::needs_password,
                      "Failed to open PDF: the document needs a password");
    if (failure.password) {
      return error_of(ErrorKind::wrong_password,
                      std::string("Failed to open PDF: the password is not correct"));
    }
    return error_of(failure.bound ? ErrorKind::limit : ErrorKind::damaged,
                    "Failed to open PDF: " + failure.message);
  }
  progress.advance();

  const auto size = file_size_of(output);
  if (!size) return with_prefix("Cannot read saved file: ", size.error());
  progress.advance();
  PagesResult result;
  result.source_file = name;
  result.output_file = display_path(output);
  result.input_pages = edited->input_pages;
  result.total_pages = edited->output_pages;
  result.changed_pages = changed;
  result.output_size_bytes = *size;
  result.elapsed_ms = clock.elapsed_ms();
  return result;
}

}  // namespace

Outcome<PagesResult> edit_pdf_pages(const std::filesystem::path& file,
                                    const std::filesystem::path& output, const RunOptions& options,
                                    const qpdf::PlanMaker& make_plan,
                                    const std::uint64_t& changed) {
  return sealed("Failed to save PDF: ",
                [&] { return edit(file, output, options, make_plan, changed); });
}

std::string no_page_selected(const std::string& ranges, std::uint64_t total) {
  return "No page selected: \"" + ranges + "\" selects none of the " + std::to_string(total) +
         (total == 1 ? " page" : " pages");
}

}  // namespace orvane
