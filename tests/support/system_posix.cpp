// The tests' helpers on POSIX: child processes by fork and exec, standard output on a pipe or a
// pseudo-terminal; FIFOs, owners, the environment.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "testsupport.h"

namespace orvane::testing {

// The byte 0xFF occurs in no UTF-8 sequence, so the name cannot be decoded as text, yet POSIX
// accepts it in a file name.
std::filesystem::path not_unicode_name(const std::string& before, const std::string& after) {
  return before + "\xFF" + after;
}

std::string host_path(const std::filesystem::path& path) {
  return path.string();
}

std::uint64_t other_running_process() {
  return 1;  // init
}

bool on_windows() {
  return false;
}

bool posix_files() {
  return true;
}

bool make_fifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool limit_open_files(std::uint64_t count, std::uint64_t* previous) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  *previous = limit.rlim_cur;
  limit.rlim_cur = count;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Changing a file's owner to another user needs privilege, so an effective uid of 0 stands for it.
bool can_give_files_away() {
  return ::geteuid() == 0;
}

bool give_file_away(const std::filesystem::path& path) {
  return ::chown(path.c_str(), 65534, 65534) == 0;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // An empty string sets the variable to an empty value; only nullopt removes it.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

const char* temp_directory_variable() {
  return "TMPDIR";
}

bool terminals_available() {
  return true;
}

namespace {

// In the forked child: the working directory and environment of `options`, then `argv`.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // _exit leaves out the exit handlers and stdio buffers copied from the parent, which exit would
  // run and flush a second time.
  if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : options.env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // The pointers borrow from argv, which stays alive until execv replaces the process. execv needs
  // the closing null.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // execv does not search PATH, so argv[0] has to be a path. It returns only on failure, which the
  // parent then sees as status 127.
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  int out_read = -1, out_write = -1;
  // With a terminal, out_read is the master side and out_write the slave. Raw mode keeps the
  // terminal from turning "\n" into "\r\n" on the way.
  if (options.stdout_is_terminal) {
    termios raw_mode{};
    cfmakeraw(&raw_mode);
    if (openpty(&out_read, &out_write, nullptr, &raw_mode, nullptr) != 0)
      throw std::runtime_error("openpty");
  } else {
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    out_read = out_pipe[0];
    out_write = out_pipe[1];
  }

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_write, 1);
    dup2(err_pipe[1], 2);
    // After dup2 the originals must go: a child still holding in_pipe[1] would never see the end
    // of its own standard input.
    for (int fd : {in_pipe[0], in_pipe[1], out_read, out_write, err_pipe[0], err_pipe[1]})
      close(fd);
    exec_child(argv, options);
  }
  // If the parent kept the child's write ends open, its reads would never reach end of file and
  // the loop would run to the deadline.
  close(in_pipe[0]);
  close(out_write);
  close(err_pipe[1]);

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could hang here while the child waits for its full output
    // pipe to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // A child that exits with input unread would otherwise kill the test process by SIGPIPE.
  // Ignored, the signal becomes a failed write, which closes in_fd below. The setting outlasts
  // this call.
  signal(SIGPIPE, SIG_IGN);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true;
  // The loop ends when both outputs are closed; input still unwritten does not keep it going.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_read, POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), 200) < 0) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        const ssize_t n =
            write(in_fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      std::string& sink = p.fd == out_read ? result.out : result.err;
      // A closed pipe reads as 0, while on Linux a master whose slave side is closed reads as -1;
      // both count as the end of that stream.
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else {
        (p.fd == out_read ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_read);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal death is reported as shells do: SIGKILL at the deadline gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

struct BackgroundProcess::State {
  pid_t pid = -1;
  int out = -1;
  std::string output;
};

// Only standard output is captured; standard input and error stay those of the test process.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options)
    : state_(std::make_unique<State>()) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  state_->pid = fork();
  if (state_->pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    exec_child(argv, options);
  }
  close(out[1]);
  state_->out = out[0];
}

BackgroundProcess::~BackgroundProcess() {
  if (state_->pid > 0) {
    kill(state_->pid, SIGKILL);
    waitpid(state_->pid, nullptr, 0);
  }
  close(state_->out);
}

int BackgroundProcess::ask_to_stop(int seconds) {
  if (state_->pid <= 0) return -1;
  kill(state_->pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
      state_->pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Returns all output since the start, not just the part through `text`. On timeout or end of
// output it returns what has arrived, so the caller has to check for the text itself.
std::string BackgroundProcess::output_through(const std::string& text, int seconds) {
  std::string& output = state_->output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t found = output.find(text);
    // Waiting for a newline after the text gives the caller a whole line: with "port " sought,
    // "port 80" may still lack digits, "port 8080\n" does not.
    if (found != std::string::npos && output.find('\n', found) != std::string::npos) break;
    pollfd fd{state_->out, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t count = read(state_->out, buffer, sizeof buffer);
      if (count <= 0) break;
      output.append(buffer, static_cast<std::size_t>(count));
    }
  }
  return output;
}

}  // namespace orvane::testing
