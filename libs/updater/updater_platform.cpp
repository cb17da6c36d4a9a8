/*
 * Implements the same three functions twice, and the preprocessor picks the Windows or the POSIX
 * set. The write functions share one pattern: once the file is open the outcome says `created`,
 * the first error stops the writing, and the file is closed on success and failure alike. Removing
 * a partly written file is left to the caller.
 */
#include "updater_platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <vector>

namespace orvane::updater::platform {

#ifdef _WIN32

std::expected<std::filesystem::path, std::string> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::unexpected(
          std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
    }
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length is complete. Otherwise the buffer doubles, from 260 to 520 characters and on,
    // and the call is repeated.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

unsigned long process_id() {
  return GetCurrentProcessId();
}

WriteOutcome write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                const std::filesystem::path& /*like*/) {
  const auto last_error = [] {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  };
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, last_error()};
  WriteOutcome outcome{true, {}};
  while (!bytes.empty() && !outcome.error) {
    // WriteFile takes a 32-bit count, so larger inputs go out in pieces of at most 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr)) outcome.error = last_error();
    bytes.remove_prefix(written);
  }
  if (!outcome.error && !FlushFileBuffers(file)) outcome.error = last_error();
  // Closing can fail too, but an earlier error is kept because it is nearer the cause.
  if (!CloseHandle(file) && !outcome.error) outcome.error = last_error();
  return outcome;
}

#else

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

WriteOutcome write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                const std::filesystem::path& like) {
  const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return {false, last_error()};
  WriteOutcome outcome{true, {}};
  struct stat model {};
  // The mode given to open() counts only for a new file and is narrowed by the umask, so the
  // model's bits are set explicitly; the mask 0777 drops set-user-ID and similar bits. If the
  // model cannot be read, the mode stays as it is and no error is raised.
  if (stat(like.c_str(), &model) == 0 && fchmod(fd, model.st_mode & 0777) != 0) {
    outcome.error = last_error();
  }
  while (!bytes.empty() && !outcome.error) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A call interrupted by a signal wrote nothing, so the same bytes are tried again.
      if (errno != EINTR) outcome.error = last_error();
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!outcome.error && fsync(fd) != 0) outcome.error = last_error();
  if (close(fd) != 0 && !outcome.error) outcome.error = last_error();
  return outcome;
}

#endif

}  // namespace orvane::updater::platform
