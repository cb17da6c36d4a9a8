// The engine's errors: a kind that a front end chooses its answer by (a status, a protocol code,
// a password prompt) and the message that people read.
#pragma once

#include <expected>
#include <string>

namespace orvane {

enum class ErrorKind {
  not_found,        // no file at the path, or a directory or a device where a file is needed
  not_pdf,          // a file without a PDF header (empty files included)
  needs_password,   // encrypted, and no password was given
  wrong_password,   // encrypted, and the password given does not open it
  damaged,          // a PDF that cannot be read, even repaired
  limit,            // the document breaks one of the engine's bounds on work and memory
  invalid_request,  // what was asked cannot be done with this document (no such page, nothing
                    // selected, a setting out of range)
  io,               // reading or writing a file failed (permissions, a full disk, a rename)
  internal,         // out of memory, or a failure of the engine itself
  cancelled,        // the caller cancelled the work
};

struct Error {
  ErrorKind kind = ErrorKind::internal;
  std::string message;  // a fixed beginning of the operation and a detail
};

template <typename T>
using Outcome = std::expected<T, Error>;

}  // namespace orvane
