// The tests' helpers on Windows. Windows programs run by CreateProcessW with their standard
// streams on pipes, each pipe served by a thread of its own. This machine's own programs (qpdf,
// curl: under wine, Unix programs that a Windows process can start but neither wait for nor
// read) run through tests/windows/host-runner.mjs. There is no pseudo-terminal that leaves the
// output as the program wrote it (a pseudo console rewrites it with escapes of its own).
// In this order: winsock2.h before windows.h, which tlhelp32.h needs first.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "testsupport.h"

namespace orvane::testing {
namespace {

std::wstring wide(const std::string& text) {
  return platform::path_from_utf8(text).native();
}

// One argument as CommandLineToArgvW (and the C runtime) splits it back out.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument has to be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are held back until the next character shows whether they stand before a quote:
  // a\"b with one backslash is written as a\\\"b, three before the quote.
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which gets one more.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The '=' must follow directly after the name, so PATH does not match "PATHEXT=...", whose fifth
// character is E. Case is ignored, as Windows does for variable names.
bool same_name(const std::wstring& entry, const std::wstring& name) {
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with `changes` applied, as CreateProcessW takes it.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings closed by an empty one, so the step is the
    // entry's length plus its null.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring wide_name = wide(name);
    // The old entry goes first, so a value replaces it instead of standing beside it; for nullopt
    // the removal is the whole change.
    std::erase_if(entries, [&](const std::wstring& entry) { return same_name(entry, wide_name); });
    if (value) entries.push_back(wide_name + L"=" + wide(*value));
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // A second null after the last entry's own marks the end of the block.
  block += L'\0';
  return block;
}

// Reads until the last write end of the pipe is closed, when ReadFile fails. The parent's copy of
// that end must therefore be closed already, or this never returns.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    sink.append(buffer, count);
  }
}

// Writes block while the pipe is full, so this needs a thread of its own. If the child closes its
// input or exits, WriteFile fails and the rest is dropped.
void feed(HANDLE pipe, const std::string& input) {
  std::size_t written = 0;
  while (written < input.size()) {
    DWORD count = 0;
    // Pieces of at most 65536 bytes keep the cast to DWORD from cutting off a larger size.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 16));
    if (!WriteFile(pipe, input.data() + written, piece, &count, nullptr)) break;
    written += count;
  }
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose end `child_end` (0 read, 1 write) the child inherits.
Pipe make_pipe(int child_end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // CreatePipe made both ends inheritable; this takes the parent's end back. A child that
  // inherited the write end of its own input would never see that input end.
  SetHandleInformation(child_end == 0 ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Children inherit every inheritable handle: two runs at once would hand each other's pipe ends
// on, and a pipe stays open while any child holds its write end.
std::mutex g_spawn;

bool is_windows_program(const std::string& program) {
  // More than four characters are required, so a bare ".exe" does not count; the case of the
  // extension is ignored.
  return program.size() > 4 &&
         CompareStringOrdinal(wide(program.substr(program.size() - 4)).c_str(), -1, L".exe", -1,
                              TRUE) == CSTR_EQUAL;
}

// JSON strings hold Unicode text, not arbitrary bytes, so program input and output travel as hex:
// byte 0x4A becomes "4a".
std::string to_hex(std::string_view bytes) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // unsigned char matters: as a negative char, a byte from 0x80 up would give a negative index
  // after the shift.
  for (const unsigned char c : bytes) {
    hex += k_digits[c >> 4];
    hex += k_digits[c & 15];
  }
  return hex;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // stoi throws when a pair does not begin with a hex digit, so such an answer does not pass as
    // output.
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// One request to the host runner named by ORVANE_HOST_RUNNER ("<port>:<token>").
ProcessResult run_on_host(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const auto runner = platform::environment("ORVANE_HOST_RUNNER");
  if (!runner || runner->find(':') == std::string::npos) {
    throw std::runtime_error(argv[0] + " runs only through tests/windows/host-runner.mjs");
  }
  nlohmann::json request = {{"token", runner->substr(runner->find(':') + 1)},
                            {"argv", argv},
                            {"input", to_hex(options.input)},
                            {"timeout", options.timeout_seconds},
                            {"env", nlohmann::json::object()}};
  for (const auto& [name, value] : options.env) {
    // JSON null keeps a variable to be removed apart from one set to an empty string.
    request["env"][name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
  if (!options.working_dir.empty()) request["cwd"] = host_path(options.working_dir);
  // dump() without indentation escapes newlines inside strings, so the one added here is the only
  // one and ends the request.
  const std::string line = request.dump() + "\n";

  // A static initializer runs once even when threads arrive together, so later requests reuse the
  // result of the first WSAStartup.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const SOCKET connection = started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  if (connection == INVALID_SOCKET) throw std::runtime_error("host runner: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::stoi(runner->substr(0, runner->find(':')))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  bool ok = connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // send may take only part of the line, so the loop goes on from what was sent. A failure clears
  // `ok`, which also skips the reading below.
  for (std::size_t sent = 0; ok && sent < line.size();) {
    const int count = send(connection, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    ok = count > 0;
    if (ok) sent += static_cast<std::size_t>(count);
  }
  char buffer[65536];
  // The answer has no length in front: it is complete when the other side closes and recv returns
  // 0. An answer cut short by an error is left for the JSON parser to reject with an exception.
  for (int count = 0; ok && (count = recv(connection, buffer, sizeof buffer, 0)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(count));
  }
  closesocket(connection);
  if (!ok || received.empty()) throw std::runtime_error("host runner: no answer for " + argv[0]);
  const nlohmann::json response = nlohmann::json::parse(received);
  ProcessResult result;
  result.status = response.at("status").get<int>();
  result.out = from_hex(response.at("out").get<std::string>());
  result.err = from_hex(response.at("err").get<std::string>());
  return result;
}

}  // namespace

std::filesystem::path not_unicode_name(const std::string& before, const std::string& after) {
  // 0xD800 is a high surrogate with no low one after it: allowed in a Windows file name, but
  // without a valid UTF-8 form.
  return wide(before) + L'\xD800' + wide(after);
}

// wine's kernel32 names a Windows path's Unix file; real Windows has no such function.
std::string host_path(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  static const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name != nullptr) {
    if (char* name = unix_name(path.c_str())) {
      std::string text = name;
      // The name was allocated on the process heap, so it is freed there, once copied.
      HeapFree(GetProcessHeap(), 0, name);
      return text;
    }
  }
  return platform::display_path(path);
}

std::uint64_t other_running_process() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  std::uint64_t found = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0;
       more = Process32NextW(snapshot, &entry)) {
    // Process 0 is the system's idle process, not one that can be opened, and the test's own
    // process is not "other".
    if (entry.th32ProcessID != 0 && entry.th32ProcessID != GetCurrentProcessId()) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  if (found == 0) throw std::runtime_error("no other process is running");
  return found;
}

bool on_windows() {
  return true;
}

bool posix_files() {
  return false;
}

bool make_fifo(const std::filesystem::path&) {
  return false;
}

bool limit_open_files(std::uint64_t, std::uint64_t*) {
  return false;
}

bool can_give_files_away() {
  return false;
}

bool give_file_away(const std::filesystem::path&) {
  return false;
}

// The C runtime's copy of the environment and the system's (GetTempPathW reads that one) both.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // For _wputenv_s an empty value means removal, so here nullopt and an empty string both leave
  // the variable unset.
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

const char* temp_directory_variable() {
  return "TMP";
}

bool terminals_available() {
  return false;
}

namespace {

// A Windows program started by CreateProcessW with its standard streams on the pipes' child ends
// (closed here once the child has them); nullopt with the error when it does not start.
struct Started {
  PROCESS_INFORMATION process{};
  // After a successful start only in.write, out.read and err.read are open; the other three fields
  // keep the values of closed handles. Nothing here closes handles on destruction, so copies are
  // harmless and the holder closes each one once.
  Pipe in, out, err;
};

std::optional<Started> start(const std::vector<std::string>& argv, const ProcessOptions& options,
                             DWORD& start_error) {
  // CreateProcessW may write into the command line, so it gets a mutable string of its own.
  std::wstring command_line;
  for (const std::string& arg : argv) append_quoted(command_line, wide(arg));
  std::wstring environment = environment_block(options.env);
  const std::wstring program = wide(argv.at(0));
  const std::wstring directory = options.working_dir.native();

  Started child;
  BOOL started = FALSE;
  {
    // The lock spans everything from making the inheritable handles to closing them. Released
    // sooner, it would let another start pass these pipe ends to its own child and keep the pipes
    // from ending.
    const std::lock_guard lock(g_spawn);
    child.in = make_pipe(0);
    child.out = make_pipe(1);
    child.err = make_pipe(1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child.in.read;
    startup.hStdOutput = child.out.write;
    startup.hStdError = child.err.write;
    started =
        CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                       directory.empty() ? nullptr : directory.c_str(), &startup, &child.process);
    // Read at once, since the CloseHandle calls below may replace the thread's last error.
    start_error = GetLastError();
    // With the parent's copies gone, the readers see the end of output when the child's handles
    // close. This is done after a failed start too.
    CloseHandle(child.in.read);
    CloseHandle(child.out.write);
    CloseHandle(child.err.write);
  }
  if (!started) {
    for (HANDLE handle : {child.in.write, child.out.read, child.err.read}) CloseHandle(handle);
    return std::nullopt;
  }
  // The thread handle has no use here; the process handle stays open for waiting, terminating and
  // the exit code.
  CloseHandle(child.process.hThread);
  return child;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (options.stdout_is_terminal) throw std::logic_error("no pseudo-terminal on Windows");
  if (!is_windows_program(argv.at(0))) return run_on_host(argv, options);
  ProcessResult result;
  DWORD start_error = 0;
  // A program that cannot start gives status 127, as a failed execv does on POSIX, with the reason
  // in `err` instead of an exception.
  const auto child = start(argv, options, start_error);
  if (!child) {
    result.status = 127;
    result.err = "CreateProcessW failed with error " + std::to_string(start_error);
    return result;
  }
  const HANDLE process = child->process.hProcess;

  // Each stream has its own thread because the pipe calls block: a child stuck on a full error
  // pipe would otherwise stall while the parent fed it input or read its output.
  std::thread writer([&] {
    feed(child->in.write, options.input);
    // Closing the write end is what tells the child that its input is over; with empty input this
    // happens at once.
    CloseHandle(child->in.write);
  });
  std::thread out_reader([&] { drain(child->out.read, result.out); });
  std::thread err_reader([&] { drain(child->err.read, result.err); });
  const DWORD limit = static_cast<DWORD>(options.timeout_seconds) * 1000;
  if (WaitForSingleObject(process, limit) != WAIT_OBJECT_0) {
    // Status 137 matches what the POSIX helper reports after SIGKILL. TerminateProcess only begins
    // the ending, so the second wait is needed before the exit code is read.
    TerminateProcess(process, 128 + 9);
    WaitForSingleObject(process, INFINITE);
  }
  // The joins come after the process has ended, when its pipe ends are closed and blocked reads
  // and writes return. Until they are done, `result` belongs to the reader threads.
  writer.join();
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  result.status = static_cast<int>(code);
  CloseHandle(process);
  CloseHandle(child->out.read);
  CloseHandle(child->err.read);
  return result;
}

// Standard input stays open (as a terminal would) until the program is killed.
struct BackgroundProcess::State {
  Started child;
  // Guards `output` and `ended`, which the output thread and the callers share; `changed` signals
  // a change to either. `errors` needs no lock, as only its reader thread touches it.
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool ended = false;
  std::string errors;
  std::thread out_reader;
  std::thread err_reader;
};

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options)
    : state_(std::make_unique<State>()) {
  if (!is_windows_program(argv.at(0))) throw std::logic_error("only Windows programs run here");
  DWORD start_error = 0;
  auto child = start(argv, options, start_error);
  if (!child) {
    throw std::runtime_error("CreateProcessW failed with error " + std::to_string(start_error));
  }
  // This copies handle values without duplicating them; from here on the destructor closes them
  // through the state.
  state_->child = *child;
  State& state = *state_;
  // The thread holds a reference to the State, which lives on the heap and so keeps its address.
  // The lock is taken after each read, not during it, so a silent program does not block
  // output_through.
  state.out_reader = std::thread([&state] {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(state.child.out.read, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      const std::lock_guard lock(state.mutex);
      state.output.append(buffer, count);
      state.changed.notify_all();
    }
    const std::lock_guard lock(state.mutex);
    // Wakes a waiting caller when the output ends, so it need not sit out the whole timeout.
    state.ended = true;
    state.changed.notify_all();
  });
  // The errors are not handed out, but they must be read: a program that filled the error pipe
  // would block.
  state.err_reader = std::thread([&state] { drain(state.child.err.read, state.errors); });
}

BackgroundProcess::~BackgroundProcess() {
  State& state = *state_;
  // The order matters: ending the program releases the reads the threads are blocked in, the joins
  // then finish, and only then may the handles and the state go. Destroying a thread not yet
  // joined would terminate the test process.
  TerminateProcess(state.child.process.hProcess, 128 + 9);
  WaitForSingleObject(state.child.process.hProcess, INFINITE);
  state.out_reader.join();
  state.err_reader.join();
  for (HANDLE handle : {state.child.process.hProcess, state.child.in.write, state.child.out.read,
                        state.child.err.read}) {
    CloseHandle(handle);
  }
}

int BackgroundProcess::ask_to_stop(int) {
  return -1;
}

std::string BackgroundProcess::output_through(const std::string& text, int seconds) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  // The predicate is checked before the first wait and after each wake-up, so text that has
  // already arrived returns at once. On timeout the output so far is returned, with the lock held
  // during the copy.
  state.changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
    const std::size_t found = state.output.find(text);
    return state.ended ||
           (found != std::string::npos && state.output.find('\n', found) != std::string::npos);
  });
  return state.output;
}

}  // namespace orvane::testing
