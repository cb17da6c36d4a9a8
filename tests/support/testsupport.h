// Helpers for the tests: places, temporary directories, small hand-made PDFs, child processes.
#pragma once

#include <filesystem>
#include <map>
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
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// A classic PDF with a correct cross-reference table. objects[i] is the body of object i + 1
// (without "obj"/"endobj"); the trailer holds /Size, /Root 1 0 R and `trailer_extra`.
[[nodiscard]] std::string build_pdf(const std::vector<std::string>& objects,
                                    const std::string& trailer_extra = {},
                                    const std::string& version = "1.4");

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
  bool stdout_is_terminal = false;                        // standard output on a pseudo-terminal
  std::filesystem::path working_dir;                      // empty: the current one
  int timeout_seconds = 120;
};

// Runs `argv` (argv[0] is the program path) to its end and collects its output.
[[nodiscard]] ProcessResult run_process(const std::vector<std::string>& argv,
                                        const ProcessOptions& options = {});

}  // namespace orvane::testing
