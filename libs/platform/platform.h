// What differs between one system or C library and another, behind one small interface: the
// process's edge (arguments, console, environment, signals), its identity and memory, paths as
// text, and the few file operations that need the system's own calls. Every test of a platform
// macro (`_WIN32`, `__linux__`, `__GLIBC__`...) in the program's code is in this library's files.
// Thread-safe, but for tune_allocator.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane::platform {

// ---- The process --------------------------------------------------------------------------------

// The process's arguments as UTF-8 (on Windows, converted from the wide command line).
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, char** argv);

// Console set-up: UTF-8 output and ANSI escape processing on Windows consoles, standard input and
// output in binary mode (protocol lines end in a bare line feed). Nothing to do on POSIX.
void prepare_console();

// A write to a closed pipe becomes a write error instead of ending the process (POSIX's SIGPIPE).
void ignore_broken_pipe();

// Has `stop` called, on a thread of the system's, when the console window is closed or the user
// logs off or the system shuts down (Windows, which gives a process a few seconds to end then;
// the calling thread waits there for the process to end). Elsewhere such ends come as SIGTERM
// and nothing is done. An empty `stop` takes a handler set before away. Ctrl+C comes as SIGINT
// everywhere.
void on_console_close(void (*stop)());

[[nodiscard]] bool stdout_is_terminal();
[[nodiscard]] bool stderr_is_terminal();

[[nodiscard]] bool stdin_is_terminal();
// Turns the echo of what is typed on the terminal of standard input off or back on; false where
// standard input is no terminal.
[[nodiscard]] bool set_stdin_echo(bool on);

// An environment variable as UTF-8, or nullopt when it is not set.
[[nodiscard]] std::optional<std::string> environment(const char* name);

[[nodiscard]] std::uint64_t process_id();

// The machine's physical memory in bytes; 0 where that cannot be told.
[[nodiscard]] std::uint64_t physical_memory();

// The processor the calling thread runs on now; -1 where that cannot be told.
[[nodiscard]] int current_processor();

// Keeps `thread` (a std::thread's native_handle) off `processor` (from current_processor) for the
// rest of its life, where it may run on others. A thread started beside a busy one often shares
// that one's processor for several time slices before the system moves it, however many others
// are idle. Does nothing for -1, or where threads cannot be kept off a processor.
void avoid_processor(std::thread::native_handle_type thread, int processor);
// As avoid_processor, for the calling thread.
void avoid_processor_here(int processor);

// The processor time one thread has used, readable from any thread while that thread lives. Not
// copyable; movable.
class ThreadTime {
 public:
  ThreadTime() = default;
  // The calling thread's.
  [[nodiscard]] static ThreadTime of_this_thread();
  ThreadTime(ThreadTime&& other) noexcept;
  ThreadTime& operator=(ThreadTime&& other) noexcept;
  ThreadTime(const ThreadTime&) = delete;
  ThreadTime& operator=(const ThreadTime&) = delete;
  ~ThreadTime();

  // The time used so far; nullopt for a default ThreadTime, or where it cannot be read.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> used() const;

 private:
  std::uintptr_t handle_ = 0;
  bool valid_ = false;
};

// Names the calling thread `name` (at most 15 characters) where the system shows thread names
// (/proc/PID/task/TID/comm on Linux); does nothing elsewhere.
void name_this_thread(const char* name);

// The platform of this build as release records name it: "linux-x86_64", "linux-aarch64",
// "windows-x86_64", else "windows" or "other".
[[nodiscard]] std::string_view release_platform();

// Sets the C library's allocator up for a process that runs large jobs, merges among them: blocks
// above a fixed 512 KiB come from mappings of their own, given back as they are freed. (glibc
// raises its threshold to the size of every such block freed; the large blocks of later jobs
// then grow the heap, whose freed parts stay resident.) Call once, at the start of the process,
// before any other thread runs. Nothing to do where the C library is not glibc.
void tune_allocator();

// Gives the free memory of the heap back to the system, after a large part of a job, so that
// the next large buffers land in fresh pages instead of the heap growing around the holes of the
// last ones. Nothing to do where the C library has no such call, or while a KeepMemory lives.
void give_back_memory();

// While one lives, give_back_memory() does nothing: for a process running many jobs at once on
// one heap, where handing back every thread's free memory after each large part of one job costs
// all the others more time (their heaps locked, their pages faulted in again) than it saves
// memory. Thread-safe; any number may live at once.
class KeepMemory {
 public:
  KeepMemory();
  ~KeepMemory();
  KeepMemory(const KeepMemory&) = delete;
  KeepMemory& operator=(const KeepMemory&) = delete;
};

// Whether a process with this id exists now (one this process may not signal counts as existing).
[[nodiscard]] bool process_is_running(std::uint64_t pid);

// Runs body(data) on the calling thread and returns true, or false when code it calls aborts the
// process (abort(), as a C or C++ library does on an internal failure): the abort is stopped and
// body's frames are abandoned, so whatever they held (memory, a lock) stays held. Only for calls
// into a library that may abort and whose state the caller then throws away. Thread-safe; an
// abort on any other thread still ends the process.
[[nodiscard]] bool run_stopping_abort(void (*body)(void*), void* data);

// The running executable's absolute path, or the operating system's error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

// Whether a listening socket should be allowed to bind while old connections linger in TIME_WAIT,
// as listeners do on POSIX (on Windows the same option would let two listeners share a port).
[[nodiscard]] bool listeners_reuse_address();

// The operating system's error number `value` (errno; on Windows a Win32 or Winsock error, as
// Asio reports them): the portable condition it stands for where there is one, and its message.
[[nodiscard]] std::error_condition system_error_condition(int value);
[[nodiscard]] std::string system_error_message(int value);

// ---- Paths as text ------------------------------------------------------------------------------

// The path as the caller gave it, as UTF-8 text; what is not valid Unicode becomes U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// The path's text when all of it is valid Unicode; nullopt otherwise.
[[nodiscard]] std::optional<std::string> unicode_text(const std::filesystem::path& path);

// A path from UTF-8 text. On POSIX the bytes are kept as they are, so a path that is not valid
// UTF-8 still names its file.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// The path as C libraries' file functions take it (MuPDF's): UTF-8 on Windows, the native bytes
// elsewhere.
[[nodiscard]] std::string c_path(const std::filesystem::path& path);

// ---- Files --------------------------------------------------------------------------------------

enum class CreateOutcome { created, exists, failed };

// Creates `path` exclusively (never through an existing file or link), owner read/write only, and
// writes `bytes` into it. On `failed` nothing is left behind.
[[nodiscard]] CreateOutcome create_private_file(const std::filesystem::path& path,
                                                std::string_view bytes);

// Whether `path` itself (not what a link names) belongs to the user this process runs as. On
// Windows, where the temporary directory is the user's own, always true.
[[nodiscard]] bool owned_by_current_user(const std::filesystem::path& path);

// Creates a new directory in `parent` named `prefix` followed by a unique part, that only this
// process's user can enter (never an existing directory or link); nullopt when it cannot.
[[nodiscard]] std::optional<std::filesystem::path> create_private_directory(
    const std::filesystem::path& parent, std::string_view prefix);

struct WriteOutcome {
  bool created = false;  // the file was opened (so a failed write leaves a file behind)
  std::error_code error;
};

// Creates or truncates `path`, writes `bytes`, gives it the permissions of `like` (where the
// system has them; so a new executable stays executable) and flushes it to the disk.
[[nodiscard]] WriteOutcome write_file_durably(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              const std::filesystem::path& like);

// What tells one file from another, and what kind of file it is. A file replaced by another
// (an editor saving) or rewritten in place has another identity.
struct FileIdentity {
  enum class Kind { regular, directory, other };  // other: a device, a FIFO, a socket
  Kind kind = Kind::other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  unsigned mode = 0;  // permission bits, where the system has them
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, symbolic links followed; the error when there is none.
[[nodiscard]] std::expected<FileIdentity, std::error_code> file_identity(
    const std::filesystem::path& path);

// Creates `path` exclusively (never through an existing file or link), owner read/write only,
// open for writing and reading back; nullptr with errno set on failure.
[[nodiscard]] std::FILE* create_private_stream(const std::filesystem::path& path);

// Opens `path` for reading in binary mode; nullptr with errno set on failure.
[[nodiscard]] std::FILE* open_read_stream(const std::filesystem::path& path);

// Opens the file that `name` names, as c_path gives it, for reading in binary mode: fopen's
// "rb", on Windows with `name` taken as UTF-8. nullptr with errno set on failure.
[[nodiscard]] std::FILE* open_c_path_stream(const char* name);

// fseek with 64-bit offsets everywhere: 0 on success, -1 with errno set on failure.
[[nodiscard]] int seek_stream(std::FILE* file, std::int64_t offset, int whence);

// ftell with 64-bit positions everywhere: -1 with errno set on failure.
[[nodiscard]] std::int64_t stream_position(std::FILE* file);

// Moves the position of `file` to `offset` bytes from its start (64-bit everywhere).
[[nodiscard]] bool seek_file(std::FILE* file, std::uint64_t offset);

// The length of `file` in bytes, its position left at the end; nullopt when it cannot be told.
[[nodiscard]] std::optional<std::uint64_t> file_length(std::FILE* file);

// The permission bits a new file gets (0666 less the umask), read without changing the umask.
[[nodiscard]] unsigned new_file_mode();

// Gives the open file `file` the permission bits `mode`; true where the system has no such bits.
[[nodiscard]] bool set_file_mode(std::FILE* file, unsigned mode);

// Whether the file at `path` is marked read-only: no write permission for anyone (POSIX), the
// read-only attribute (Windows). False when it cannot be told.
[[nodiscard]] bool is_read_only(const std::filesystem::path& path);

// Writes what the system holds of the open file `file` (already flushed) through to the disk.
[[nodiscard]] bool sync_file(std::FILE* file);

// 16 hexadecimal digits from the system's random source, for names nobody can predict.
[[nodiscard]] std::string random_hex();

}  // namespace orvane::platform
