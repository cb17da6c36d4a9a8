#include <unistd.h>

#include <cstdlib>

#include "platform.h"

namespace orvane::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_console() {}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace orvane::platform
