/*
 * Writes a run of bytes to a file that must not exist yet. Three small helpers cover the
 * difference between the Windows and POSIX calls. The public function uses them in order: open,
 * write until nothing is left, close, then remove the file if a step after the opening failed.
 */
#include "private_file.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvane::ui {
namespace {

#ifdef _WIN32
int open_exclusive(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t size) {
  // _write takes an unsigned int count and returns an int, so 3 GiB goes out in at least three
  // calls.
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}
int close_file(int fd) {
  return _close(fd);
}
#else
int open_exclusive(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
long write_some(int fd, const char* data, std::size_t size) {
  long written = -1;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  return written;
}
int close_file(int fd) {
  return ::close(fd);
}
#endif

}  // namespace

CreateOutcome create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_exclusive(path);
  if (fd < 0) return errno == EEXIST ? CreateOutcome::exists : CreateOutcome::failed;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const long written = write_some(fd, bytes.data(), bytes.size());
    // Zero bytes written counts as failure, or the loop could spin forever.
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // The close comes first in the expression so that it runs even after a failed write.
  ok = close_file(fd) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return CreateOutcome::failed;
  }
  return CreateOutcome::created;
}

std::uint64_t current_process_id() {
#ifdef _WIN32
  return static_cast<std::uint64_t>(_getpid());
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

}  // namespace orvane::ui
