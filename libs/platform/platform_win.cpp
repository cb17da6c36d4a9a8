// Windows: wide arguments, environment and paths to UTF-8, a UTF-8 console with ANSI escapes,
// binary standard streams.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <utility>

#include "platform/file_calls.h"
#include "platform/platform.h"
#include "text/text.h"

namespace orvane::platform {
namespace {

std::string to_utf8(const wchar_t* text) {
  // A length of -1 makes the call read up to the terminator and count it in the result. So 1 means
  // an empty text and 0 a failure, and both return an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  // The terminator is written too; it falls on the string's own closing null, just past the `size
  // - 1` characters.
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void enable_ansi(DWORD handle_id) {
  HANDLE handle = GetStdHandle(handle_id);
  DWORD mode = 0;
  // GetConsoleMode fails for a handle that is no console, so output redirected to a file or pipe
  // is left alone. The new flag is added to the modes already set.
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

std::error_code last_error() {
  // GetLastError holds the latest error of this thread, so this has to run straight after the
  // failing call, before another system call can replace the value.
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace

std::vector<std::string> utf8_arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  // The parameters are ignored because `argv` has already been converted to the narrow code page,
  // which can lose characters. If the command line cannot be parsed, the result is an empty list.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(to_utf8(wide[i]));
  // The pointer array and its strings are one allocation, so a single LocalFree releases them all,
  // and only after the last conversion.
  if (wide != nullptr) LocalFree(wide);
  return args;
}

void prepare_console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  enable_ansi(STD_OUTPUT_HANDLE);
  enable_ansi(STD_ERROR_HANDLE);
  // In text mode the C runtime would turn "\n" into "\r\n" on output, and drop the carriage return
  // again on input.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void ignore_broken_pipe() {}

namespace {

std::atomic<void (*)()> g_console_close{nullptr};

BOOL WINAPI console_closing(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;  // Ctrl+C and Ctrl+Break: the C runtime's signals
  void (*stop)() = g_console_close.load();
  if (stop == nullptr) return FALSE;
  stop();
  // Returning would end the process now: wait for it to end on its own, within the system's
  // grace.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void on_console_close(void (*stop)()) {
  static std::once_flag installed;
  g_console_close = stop;
  std::call_once(installed, [] { SetConsoleCtrlHandler(console_closing, TRUE); });
}

bool stdin_is_terminal() {
  return _isatty(_fileno(stdin)) != 0;
}

bool set_stdin_echo(bool on) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) return false;
  mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  return SetConsoleMode(input, mode) != 0;
}

bool stdout_is_terminal() {
  return _isatty(_fileno(stdout)) != 0;
}

bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

std::optional<std::string> environment(const char* name) {
  // Each character is widened on its own, with no decoding, so `name` must be plain ASCII.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  // Called without a buffer, this returns the size needed with the terminator counted. A variable
  // that is set but empty therefore gives 1, and 0 is left for one that cannot be read.
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // Going through c_str() ends the text at the terminator, which `value` holds as an ordinary last
  // character.
  return to_utf8(value.c_str());
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(GetCurrentProcessId());
}

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

int current_processor() {
  return -1;
}

void avoid_processor(std::thread::native_handle_type /*thread*/, int /*processor*/) {}

void avoid_processor_here(int /*processor*/) {}

ThreadTime ThreadTime::of_this_thread() {
  ThreadTime time;
  HANDLE handle = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle,
                      THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0) != 0) {
    time.handle_ = reinterpret_cast<std::uintptr_t>(handle);
    time.valid_ = true;
  }
  return time;
}

ThreadTime::ThreadTime(ThreadTime&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), valid_(std::exchange(other.valid_, false)) {}

ThreadTime& ThreadTime::operator=(ThreadTime&& other) noexcept {
  if (this != &other) {
    if (valid_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, 0);
    valid_ = std::exchange(other.valid_, false);
  }
  return *this;
}

ThreadTime::~ThreadTime() {
  if (valid_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<std::chrono::nanoseconds> ThreadTime::used() const {
  if (!valid_) return std::nullopt;
  FILETIME created{}, ended{}, kernel{}, user{};
  if (GetThreadTimes(reinterpret_cast<HANDLE>(handle_), &created, &ended, &kernel, &user) == 0) {
    return std::nullopt;
  }
  const auto ticks = [](FILETIME t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // In units of 100 ns.
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

void name_this_thread(const char* /*name*/) {}

std::string_view release_platform() {
#if defined(__x86_64__) || defined(_M_X64)
  return "windows-x86_64";
#else
  return "windows";
#endif
}

void tune_allocator() {}

void give_back_memory() {}

KeepMemory::KeepMemory() = default;
KeepMemory::~KeepMemory() = default;

bool process_is_running(std::uint64_t pid) {
  // Process ids are 32-bit here; without this check the cast below would cut a larger number down
  // to the id of some other process.
  if (pid > 0xFFFFFFFFu) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied shows that there is a process to be denied access to, so it counts as running.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so opening it proves
  // nothing and the exit code decides.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

bool owned_by_current_user(const std::filesystem::path&) {
  return true;
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_error().message());
    // A path that does not fit is cut short and the returned length equals the buffer size, so
    // only a smaller length means the whole path. Otherwise the buffer doubles, 260 to 520 to
    // 1040, and the call is repeated.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

bool listeners_reuse_address() {
  return false;
}

// The C++ runtime of mingw-w64's GCC 12 knows neither Winsock's codes nor Windows' messages.
std::error_condition system_error_condition(int value) {
  using std::errc;
  static constexpr std::pair<int, errc> k_socket_errors[] = {
      {WSAEINTR, errc::interrupted},
      {WSAEACCES, errc::permission_denied},
      {WSAEINVAL, errc::invalid_argument},
      {WSAEMFILE, errc::too_many_files_open},
      {WSAEWOULDBLOCK, errc::operation_would_block},
      {WSAEADDRINUSE, errc::address_in_use},
      {WSAEADDRNOTAVAIL, errc::address_not_available},
      {WSAENETDOWN, errc::network_down},
      {WSAENETUNREACH, errc::network_unreachable},
      {WSAECONNABORTED, errc::connection_aborted},
      {WSAECONNRESET, errc::connection_reset},
      {WSAENOBUFS, errc::no_buffer_space},
      {WSAENOTCONN, errc::not_connected},
      {WSAETIMEDOUT, errc::timed_out},
      {WSAECONNREFUSED, errc::connection_refused},
      {WSAEHOSTUNREACH, errc::host_unreachable},
      {ERROR_ACCESS_DENIED, errc::permission_denied},
      {ERROR_FILE_NOT_FOUND, errc::no_such_file_or_directory},
      {ERROR_PATH_NOT_FOUND, errc::no_such_file_or_directory},
      {ERROR_NOT_ENOUGH_MEMORY, errc::not_enough_memory},
      {ERROR_OUTOFMEMORY, errc::not_enough_memory},
      {ERROR_BROKEN_PIPE, errc::broken_pipe},
      {ERROR_NO_DATA, errc::broken_pipe},
      {ERROR_OPERATION_ABORTED, errc::operation_canceled},
  };
  // The table is searched first and the runtime's own mapping serves only for codes it lacks.
  // Several codes may share a condition: a missing file and a missing directory on the way to it
  // both become no_such_file_or_directory.
  for (const auto& [code, condition] : k_socket_errors) {
    if (code == value) return std::make_error_condition(condition);
  }
  return std::system_category().default_error_condition(value);
}

std::string system_error_message(int value) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of a buffer of its own in `text`, which
  // explains the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are, since no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? to_utf8(text) : std::string();
  if (text != nullptr) LocalFree(text);
  // "Only one usage of each socket address is normally permitted.\r\n"
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // A number without a system message still gives a usable text, such as "Error 12345".
  return message.empty() ? "Error " + std::to_string(value) : message;
}

std::string display_path(const std::filesystem::path& path) {
  // Lone surrogates become U+FFFD (append_utf8 replaces them); everything else converts exactly.
  std::string out;
  const std::wstring& w = path.native();
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    // The bound on `i + 1` comes before the read of the next unit, so a high surrogate at the very
    // end is passed on alone.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      // Each half of a pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    text::append_utf8(out, cp);
  }
  return out;
}

std::optional<std::string> unicode_text(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  for (std::size_t i = 0; i < w.size(); ++i) {
    const wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed by a low one, and the pair is then skipped as a whole. A
      // low surrogate met by the branch below therefore has no partner.
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string tells std::filesystem that the text is UTF-8; a plain std::string would be
  // read in the system's narrow code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string c_path(const std::filesystem::path& path) {
  return display_path(path);
}

// The per-user temporary directory is the user's own; each name is fresh and random.
std::optional<std::filesystem::path> create_private_directory(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path path =
        parent /
        path_from_utf8(std::string(prefix) + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    // create_directory returns false without an error when the directory already exists, and only
    // that case goes on to another name. A real error, such as a missing parent, ends the search
    // at once.
    if (std::filesystem::create_directory(path, error)) return path;
    if (error) return std::nullopt;
  }
  return std::nullopt;
}

int open_exclusive(const std::filesystem::path& path) {
  // _O_BINARY keeps line feeds as they are, and _O_NOINHERIT keeps the descriptor out of child
  // processes.
  return _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

long write_some(int fd, std::string_view bytes) {
  // _write takes an unsigned count but returns an int, so a piece is held to 1 GiB, which fits
  // both. The caller sends the rest in further calls.
  const unsigned chunk =
      bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
  return _write(fd, bytes.data(), chunk);
}

int close_file(int fd) {
  return _close(fd);
}

WriteOutcome write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                                const std::filesystem::path& /*like*/) {
  // The share mode 0 keeps others from opening the file until it is closed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, last_error()};
  WriteOutcome outcome{true, {}};
  while (!bytes.empty() && !outcome.error) {
    // WriteFile takes a 32-bit count, so longer content goes out in pieces of at most 1 GiB: 2.5
    // GiB takes at least three rounds.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr)) outcome.error = last_error();
    bytes.remove_prefix(written);
  }
  // Flushing needs the handle still open, so it comes before the close, and it is skipped once a
  // write has failed.
  if (!outcome.error && !FlushFileBuffers(file)) outcome.error = last_error();
  if (!CloseHandle(file) && !outcome.error) outcome.error = last_error();
  return outcome;
}

std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path) {
  struct _stat64 st {};
  if (_wstat64(path.c_str(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  FileIdentity id;
  const unsigned type = st.st_mode & _S_IFMT;
  id.kind = type == _S_IFREG   ? FileIdentity::Kind::regular
            : type == _S_IFDIR ? FileIdentity::Kind::directory
                               : FileIdentity::Kind::other;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // The time is in whole seconds here, so the result is a multiple of 1000000000. `inode` and
  // `mode` keep their zero defaults.
  id.modified_ns = static_cast<std::int64_t>(st.st_mtime) * 1000000000;
  return id;
}

std::FILE* create_private_stream(const std::filesystem::path& path) {
  // _O_EXCL maps to CREATE_NEW, which fails on any existing name, a link included.
  const int fd = open_exclusive(path);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "w+b");
  if (file == nullptr) {
    _close(fd);
    // The descriptor is closed first, because Windows does not normally remove a file that the C
    // runtime still holds open.
    _wremove(path.c_str());
  }
  return file;
}

std::FILE* open_c_path_stream(const char* name) {
  return _wfopen(path_from_utf8(name).c_str(), L"rb");
}

int seek_stream(std::FILE* file, std::int64_t offset, int whence) {
  return _fseeki64(file, offset, whence);
}

std::int64_t stream_position(std::FILE* file) {
  return _ftelli64(file);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
  // Shared for deletion as well: an output written over this very file renames itself onto it
  // while it is still open.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // CreateFileW reports through GetLastError and leaves errno alone, so the code is translated
    // for callers that read errno as they would after fopen.
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND     ? ENOENT
            : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                                                                               : EIO;
    return nullptr;
  }
  // Ownership moves up one layer at a time: once this succeeds, closing the descriptor closes the
  // handle, and once _fdopen succeeds, fclose closes both. Each failure below therefore closes
  // only the topmost layer reached.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
  return file;
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_length(std::FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
  const __int64 length = _ftelli64(file);
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

unsigned new_file_mode() {
  // There are no such bits to report; set_file_mode ignores the value.
  return 0;
}

bool set_file_mode(std::FILE* /*file*/, unsigned /*mode*/) {
  return true;
}

bool is_read_only(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool sync_file(std::FILE* file) {
  return _commit(_fileno(file)) == 0;
}

namespace {

thread_local std::jmp_buf* t_abort_target = nullptr;

extern "C" void stop_abort(int signal) {
  if (t_abort_target != nullptr) std::longjmp(*t_abort_target, 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool run_stopping_abort(void (*body)(void*), void* data) {
  // abort() raises SIGABRT before it says anything: a handler that leaves by longjmp stops it.
  static std::once_flag installed;
  std::call_once(installed, [] { std::signal(SIGABRT, stop_abort); });
  std::jmp_buf target;
  std::jmp_buf* const outer = t_abort_target;
  if (setjmp(target) != 0) {
    t_abort_target = outer;
    // The C runtime gives the handler back to the default at each signal.
    std::signal(SIGABRT, stop_abort);
    return false;
  }
  t_abort_target = &target;
  body(data);
  t_abort_target = outer;
  return true;
}

}  // namespace orvane::platform
