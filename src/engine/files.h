// What the operations ask of the file system directly: file sizes and error texts.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <ios>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/error.h"
#include "platform/platform.h"

namespace orvane {

// The operating system's text for an error code ("No such file or directory").
[[nodiscard]] std::string os_error_text(const std::error_code& error);

// not_found for an error that says there is no such file (or no such directory on its way),
// io for the rest.
[[nodiscard]] ErrorKind os_error_kind(const std::error_code& error);

// Size of the file at `path` (symbolic links followed; 0 for a directory), or the operating
// system's error text.
[[nodiscard]] std::expected<std::uint64_t, Error> file_size_of(const std::filesystem::path& path);

// The identity of the file at `path` when it is a regular file. Otherwise a not_found error
// (io where the system refused to tell): "cannot open <path>: No such file or directory",
// "...: Is a directory", "...: not a regular file" (a device such as /dev/zero, a FIFO, a
// socket), which the engine refuses instead of reading without end or waiting forever.
[[nodiscard]] std::expected<platform::FileIdentity, Error> regular_file_identity(
    const std::filesystem::path& path);

// As regular_file_identity, for a file the engine opens as a PDF: one with no "%PDF-" header in
// its first KiB (where every PDF reader looks for it) is refused as not_pdf. MuPDF would repair
// any such file, and a program or a library that holds PDF snippets then reads as an empty
// document.
[[nodiscard]] std::expected<platform::FileIdentity, Error> pdf_file_identity(
    const std::filesystem::path& path);

// The identity of the file at `path`, all zero when there is none.
[[nodiscard]] platform::FileIdentity identity_or_none(const std::filesystem::path& path);

// Runs an operation's body and turns whatever it throws into its error: `prefix` and a detail,
// of kind io for a failure of the file system or a stream, internal for the rest. The engine's
// public operations are sealed with it, so no exception ever leaves them.
template <typename Body>
[[nodiscard]] auto sealed(std::string_view prefix, Body&& body) noexcept -> decltype(body()) {
  const auto failed = [&](ErrorKind kind, const char* detail) {
    return std::unexpected(Error{kind, std::string(prefix) + detail});
  };
  try {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return failed(ErrorKind::internal, "out of memory");
    } catch (const std::filesystem::filesystem_error& error) {
      return failed(ErrorKind::io, error.what());
    } catch (const std::ios_base::failure& error) {
      return failed(ErrorKind::io, error.what());
    } catch (const std::exception& error) {
      return failed(ErrorKind::internal, error.what());
    } catch (...) {
      return failed(ErrorKind::internal, "unexpected failure");
    }
  } catch (...) {
    // Not even the message could be made.
    return std::unexpected(Error{ErrorKind::internal, std::string("out of memory")});
  }
}

}  // namespace orvane
