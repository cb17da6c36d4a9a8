// Helpers for the tests: places, temporary directories, small hand-made PDFs, child processes, and
// what the tests need to know of the system they run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

// The repository's root (for testdata/).
[[nodiscard]] std::filesystem::path source_dir();
[[nodiscard]] std::filesystem::path testdata(const std::string& name);
// The shared corpus of real PDFs (ORVANE_CORPUS, else ../shared/corpus beside the checkout, else
// /work/shared/corpus); nullopt when none is there.
[[nodiscard]] std::optional<std::filesystem::path> corpus_dir();

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8 (on Windows too).
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A classic PDF with a correct cross-reference table. objects[i] is the body of object i + 1
// (without "obj"/"endobj"); the trailer holds /Size, /Root 1 0 R and `trailer_extra`.
[[nodiscard]] std::string build_pdf(const std::vector<std::string>& objects,
                                    const std::string& trailer_extra = {},
                                    const std::string& version = "1.4");

// A PDF of one page per content stream in `contents` (each a whole object body: the stream's
// dictionary and data), every page 612 x 792 with Helvetica as /F1.
[[nodiscard]] std::string pages_pdf(const std::vector<std::string>& contents,
                                    const std::string& trailer_extra = {});

// A PDF of `page_texts.size()` pages, each showing its text in Helvetica.
[[nodiscard]] std::string text_pdf(const std::vector<std::string>& page_texts,
                                   const std::string& trailer_extra = {});

void write_file(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  std::string input;                                      // written to standard input, then closed
  bool stdout_is_terminal = false;    // standard output on a pseudo-terminal (terminals_available)
  std::filesystem::path working_dir;  // empty: the current one
  int timeout_seconds = 120;
};

// A path from UTF-8 text (on Windows too).
[[nodiscard]] std::filesystem::path utf8_path(const std::string& text);

// A file name that is not valid Unicode: `before`, then byte 0xFF (on Windows, a lone surrogate),
// then `after`.
[[nodiscard]] std::filesystem::path not_unicode_name(const std::string& before,
                                                     const std::string& after);

// The path as this machine's own tools take it (/usr/bin/qpdf through run_process): under wine,
// the file's Unix name; elsewhere its text.
[[nodiscard]] std::string host_path(const std::filesystem::path& path);

// The id of a process other than this one that keeps running while the tests do.
[[nodiscard]] std::uint64_t other_running_process();

// Whether these tests run on Windows (under wine, or not).
[[nodiscard]] bool on_windows();

// Whether files have what POSIX gives them: permission bits, owners, FIFOs, devices under /dev,
// symbolic links anyone may make (not on Windows).
[[nodiscard]] bool posix_files();

// Whether this process may give its files to another user (root on POSIX; never on Windows), and
// giving one to `nobody`.
[[nodiscard]] bool can_give_files_away();
[[nodiscard]] bool give_file_away(const std::filesystem::path& path);

// Sets an environment variable of this process (nullopt removes it); UTF-8.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// The environment variable that names the temporary directory: TMPDIR, on Windows TMP.
[[nodiscard]] const char* temp_directory_variable();

// Makes a FIFO at `path`; false on failure, and always where there are none (Windows).
[[nodiscard]] bool make_fifo(const std::filesystem::path& path);

// Lowers the number of files this process may have open to `count` (the previous limit is given
// back to *previous); false where that cannot be done (Windows).
[[nodiscard]] bool limit_open_files(std::uint64_t count, std::uint64_t* previous);

// Whether run_process can put standard output on a pseudo-terminal (not on Windows).
[[nodiscard]] bool terminals_available();

// Runs `argv` (argv[0] is the program path) to its end and collects its output. On Windows, a
// program whose name does not end in .exe is this machine's own (under wine, a Unix program): it
// runs through tests/windows/host-runner.mjs.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        const ProcessOptions& options = {});

// A program (a Windows program on Windows) running in the background with its standard output and
// standard error on pipes; killed at the end of the scope. `options.input` and the timeout are
// not used.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  // Standard output up to and including the line that contains `text`, or all of it so far when
  // no such line came within `seconds` or the program ended.
  std::string output_through(const std::string& text, int seconds = 20);

  // Asks the program to stop as a user does (SIGTERM) and waits up to `seconds` for it to end:
  // its exit status, or -1 when it did not end in time or cannot be asked (Windows).
  int ask_to_stop(int seconds = 20);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::testing
