// What differs between Windows and POSIX at the process's edge, behind one small interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// The process's arguments as UTF-8 (on Windows, converted from the wide command line).
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, char** argv);

// Console set-up: UTF-8 output and ANSI escape processing on Windows consoles, standard input and
// output in binary mode (protocol lines end in a bare line feed). Nothing to do on POSIX.
void prepare_console();

[[nodiscard]] bool stdout_is_terminal();

// An environment variable as UTF-8, or nullopt when it is not set.
[[nodiscard]] std::optional<std::string> environment(const char* name);

}  // namespace orvane::platform
