// Private files, on top of the system's own calls (file_calls.h).
#include <cerrno>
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
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ok = close_file(fd) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return CreateOutcome::failed;
  }
  return CreateOutcome::created;
}

}  // namespace orvane::platform
