#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/paths.h"
#include "main/commands/commands.h"
#include "main/commands/console.h"
#include "platform/platform.h"

namespace orvane::cli {
namespace {

// One line of standard input without its line end; nullopt at its end. On a terminal it is
// asked for, and not echoed as it is typed.
std::optional<std::string> read_secret_line() {
  const bool terminal = platform::stdin_is_terminal();
  bool hidden = false;
  if (terminal) {
    print_err("Password: ");
    hidden = platform::set_stdin_echo(false);
  }
  std::string line;
  bool got = false;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    got = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (hidden) (void)platform::set_stdin_echo(true);
  if (terminal) print_err("\n");
  if (!got) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

std::expected<void, std::string> resolve_password(ResultOptions& options) {
  if (options.password_file) {
    std::ifstream file(*options.password_file, std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line)) {
      return std::unexpected("Cannot read the password file " +
                             display_path(*options.password_file));
    }
    if (line.ends_with('\r')) line.pop_back();
    options.password = std::move(line);
    return {};
  }
  if (options.password == "-") {
    auto typed = read_secret_line();
    if (!typed) return std::unexpected(std::string("Cannot read the password from standard input"));
    options.password = std::move(*typed);
    return {};
  }
  if (options.password.empty()) {
    if (const char* given = std::getenv("ORVANE_PDF_PASSWORD")) options.password = given;
  }
  return {};
}

}  // namespace orvane::cli
