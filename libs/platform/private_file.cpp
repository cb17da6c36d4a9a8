// Private files, on top of the system's own calls (file_calls.h), and the random part of their
// names.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/file_calls.h"
#include "platform/platform.h"

namespace orvane::platform {

CreateOutcome create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_exclusive(path);
  if (fd < 0) return errno == EEXIST ? CreateOutcome::exists : CreateOutcome::failed;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const long written = write_some(fd, bytes);
    // A count of zero also ends the loop as a failure, since it would otherwise repeat without
    // progress.
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // The close stands left of `&&` so that it runs even after a failed write, and before the
  // removal below.
  ok = close_file(fd) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return CreateOutcome::failed;
  }
  return CreateOutcome::created;
}

std::string random_hex() {
  thread_local std::random_device device;
  // Two 32-bit draws fill the upper and lower halves; leading zeros keep the text at 16 digits.
  const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace orvane::platform
