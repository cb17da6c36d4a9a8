// Error values as the engine makes them: the kind is set where the fault is known, and an
// operation puts its fixed beginning before the message, keeping the kind.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error.h"

namespace orvane {

[[nodiscard]] inline std::unexpected<Error> error_of(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

// `error` with `prefix` before its message.
[[nodiscard]] inline std::unexpected<Error> with_prefix(std::string_view prefix, Error error) {
  error.message.insert(0, prefix);
  return std::unexpected(std::move(error));
}

}  // namespace orvane
