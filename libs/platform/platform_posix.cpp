// POSIX: arguments and environment are bytes already, paths are native bytes.
#include <fcntl.h>
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/file_calls.h"
#include "platform/platform.h"
#include "text/text.h"

namespace orvane::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // The range stops before `argv[argc]`, the null pointer that ends the array, so each string is
  // built from a real argument.
  return {argv, argv + argc};
}

void prepare_console() {}

void ignore_broken_pipe() {
  // With the signal ignored, a write to a closed pipe fails with EPIPE. The setting covers the
  // whole process, and programs started through exec inherit it.
  std::signal(SIGPIPE, SIG_IGN);
}

void on_console_close(void (*)()) {}

bool stdin_is_terminal() {
  return isatty(STDIN_FILENO) == 1;
}

bool set_stdin_echo(bool on) {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  if (on) {
    mode.c_lflag |= ECHO;
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  return tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
}

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty yields an empty string; only an unset one yields nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

int current_processor() {
#if defined(__linux__)
  return sched_getcpu();
#else
  return -1;
#endif
}

ThreadTime ThreadTime::of_this_thread() {
  ThreadTime time;
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    time.handle_ = static_cast<std::uintptr_t>(clock);
    time.valid_ = true;
  }
  return time;
}

ThreadTime::ThreadTime(ThreadTime&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), valid_(std::exchange(other.valid_, false)) {}

ThreadTime& ThreadTime::operator=(ThreadTime&& other) noexcept {
  handle_ = std::exchange(other.handle_, 0);
  valid_ = std::exchange(other.valid_, false);
  return *this;
}

ThreadTime::~ThreadTime() = default;

std::optional<std::chrono::nanoseconds> ThreadTime::used() const {
  if (!valid_) return std::nullopt;
  timespec now{};
  if (clock_gettime(static_cast<clockid_t>(handle_), &now) != 0) return std::nullopt;
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void avoid_processor(std::thread::native_handle_type thread, int processor) {
#if defined(__linux__)
  if (processor < 0 || processor >= CPU_SETSIZE) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (pthread_getaffinity_np(thread, sizeof allowed, &allowed) != 0 ||
      !CPU_ISSET(processor, &allowed))
    return;
  CPU_CLR(processor, &allowed);
  if (CPU_COUNT(&allowed) > 0)
    std::ignore = pthread_setaffinity_np(thread, sizeof allowed, &allowed);
#else
  std::ignore = thread;
  std::ignore = processor;
#endif
}

void avoid_processor_here(int processor) {
  avoid_processor(pthread_self(), processor);
}

void name_this_thread(const char* name) {
#if defined(__linux__)
  std::ignore = pthread_setname_np(pthread_self(), name);
#else
  std::ignore = name;
#endif
}

std::string_view release_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
  return "other";
#endif
}

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 512 << 10);
#endif
}

namespace {
std::atomic<int> g_memory_kept{0};
}  // namespace

KeepMemory::KeepMemory() {
  ++g_memory_kept;
}

KeepMemory::~KeepMemory() {
  --g_memory_kept;
}

void give_back_memory() {
  if (g_memory_kept.load(std::memory_order_relaxed) > 0) return;
    // Under a sanitizer the heap is the sanitizer's and glibc's own is never set up: trimming it
    // would set it up, which two threads trimming at once both do (a crash under ThreadSanitizer).
#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  malloc_trim(0);
#endif
}

bool process_is_running(std::uint64_t pid) {
  // kill() gives special meaning to 0 (the caller's own process group) and to negative numbers
  // (other groups), so 0 and anything that would not fit a positive pid_t are turned away before
  // the cast.
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only runs the existence and permission checks. EPERM means that
  // the process is there but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat info {};
  // A path that cannot be examined counts as not owned. The comparison uses the effective user id,
  // which is also what new files get as their owner.
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  // /proc/self/exe is a link that the kernel keeps to the running executable, so neither argv[0]
  // nor the working directory matters.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

bool listeners_reuse_address() {
  return true;
}

std::error_condition system_error_condition(int value) {
  return std::system_category().default_error_condition(value);
}

std::string system_error_message(int value) {
  return std::system_category().message(value);
}

std::string display_path(const std::filesystem::path& path) {
  return text::to_valid_utf8(path.native());
}

std::optional<std::string> unicode_text(const std::filesystem::path& path) {
  if (!text::is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string c_path(const std::filesystem::path& path) {
  return path.native();
}

std::optional<std::filesystem::path> create_private_directory(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string of
  // our own, and it holds the final name once the call has succeeded.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mode 0700
  return std::filesystem::path(pattern);
}

int open_exclusive(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // O_EXCL with O_CREAT makes an existing name fail with EEXIST, which create_private_file reads
    // from errno to report `exists`. An open interrupted by a signal is tried again.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long write_some(int fd, std::string_view bytes) {
  long written = -1;
  do {
    // The count may be smaller than `bytes.size()`, so a caller has to loop over the rest, as
    // create_private_file does.
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written;
}

int close_file(int fd) {
  return ::close(fd);
}

WriteOutcome write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                const std::filesystem::path& like) {
  const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
  // A new file starts without any access for group and others; the fchmod below then sets the
  // wanted bits. A file that already exists keeps its mode until then.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return {false, last_error()};
  WriteOutcome outcome{true, {}};
  struct stat model {};
  // If `like` cannot be examined, the mode is left alone and this is no error. fchmod is not
  // subject to the umask, so the bits are copied exactly, and the mask 0777 drops set-user-ID and
  // similar bits.
  if (stat(like.c_str(), &model) == 0 && fchmod(fd, model.st_mode & 0777) != 0) {
    outcome.error = last_error();
  }
  while (!bytes.empty() && !outcome.error) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // After EINTR nothing was consumed and no error is recorded, so the loop repeats the same
      // write. Any other error ends it through the loop condition.
      if (errno != EINTR) outcome.error = last_error();
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!outcome.error && fsync(fd) != 0) outcome.error = last_error();
  // The descriptor is closed on every path from here, but a close error is only reported when no
  // earlier one would be hidden by it.
  if (close(fd) != 0 && !outcome.error) outcome.error = last_error();
  return outcome;
}

std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  FileIdentity id;
  id.kind = S_ISREG(st.st_mode)   ? FileIdentity::Kind::regular
            : S_ISDIR(st.st_mode) ? FileIdentity::Kind::directory
                                  : FileIdentity::Kind::other;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one number: 5 s and 20 ns become 5000000020.
  id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.mode = static_cast<unsigned>(st.st_mode) & 07777;
  return id;
}

std::FILE* create_private_stream(const std::filesystem::path& path) {
  const int fd = open_exclusive(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    // close and unlink may change errno, so the reason fdopen failed is kept and put back for the
    // caller.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
  }
  return file;
}

std::FILE* open_c_path_stream(const char* name) {
  return std::fopen(name, "rb");
}

int seek_stream(std::FILE* file, std::int64_t offset, int whence) {
  return ::fseeko(file, static_cast<off_t>(offset), whence);
}

std::int64_t stream_position(std::FILE* file) {
  return ::ftello(file);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
  // The "e" opens the file close-on-exec, so programs started later do not inherit it.
  return std::fopen(path.c_str(), "rbe");
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_length(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t length = ::ftello(file);
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

unsigned new_file_mode() {
  // Setting the umask to read it back would race with other threads creating files.
  unsigned mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      // The mask is printed in octal, hence %o. A line "Umask: 0077" gives 077 and a result of
      // 0600.
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = value;
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

bool set_file_mode(std::FILE* file, unsigned mode) {
  return ::fchmod(::fileno(file), static_cast<mode_t>(mode)) == 0;
}

bool is_read_only(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool sync_file(std::FILE* file) {
  return ::fsync(::fileno(file)) == 0;
}

namespace {

thread_local sigjmp_buf* t_abort_target = nullptr;

extern "C" void stop_abort(int signal) {
  if (t_abort_target != nullptr) siglongjmp(*t_abort_target, 1);
  // Not inside run_stopping_abort: the process ends as it would have.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool run_stopping_abort(void (*body)(void*), void* data) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action = {};
    action.sa_handler = stop_abort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(SIGABRT, &action, nullptr);
  });
  sigjmp_buf target;
  sigjmp_buf* const outer = t_abort_target;
  if (sigsetjmp(target, 1) != 0) {
    t_abort_target = outer;
    return false;
  }
  t_abort_target = &target;
  body(data);
  t_abort_target = outer;
  return true;
}

}  // namespace orvane::platform
