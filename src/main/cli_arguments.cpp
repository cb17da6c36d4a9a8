#include "main/cli_arguments.h"

#include <cctype>
#include <string_view>

namespace orvane::cli {

const CLI::Validator k_non_empty(
    [](std::string& value) { return value.empty() ? std::string("a path must not be empty") : ""; },
    "", "NON_EMPTY");

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) return "orvane-pdf-studio";
  const std::string name = std::filesystem::path(args[0]).filename().string();
  return name.empty() ? "orvane-pdf-studio" : name;
}

CLI::Option* add_port(CLI::App& app, unsigned& port, const std::string& help) {
  return app.add_option("-p,--port", port, help)
      ->type_name("PORT")
      ->check(CLI::Range(0u, 65535u))
      ->capture_default_str();
}

// --json and --password, as the five engine commands take them.
void add_result_options(CLI::App& app, ResultOptions& options) {
  app.add_flag("--json", options.json,
               "Print the result as one line of JSON on standard output, and nothing else there")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CLI::Option* password =
      app.add_option("-P,--password", options.password,
                     "Password of an encrypted input (never shown; other users can see it in the "
                     "process list: prefer -P -, --password-file or ORVANE_PDF_PASSWORD); - asks "
                     "for it")
          ->type_name("PASSWORD");
  app.add_option("--password-file", options.password_file,
                 "File whose first line is the password of an encrypted input")
      ->type_name("FILE")
      ->check(k_non_empty)
      ->excludes(password);
}

// --lang, --tessdata and --force, as ocr takes them and extract takes them after --ocr.
void add_ocr_options(CLI::App& app, OcrValues& ocr) {
  app.add_option("-l,--lang", ocr.languages,
                 "Languages of the scanned text, Tesseract's names joined by + (e.g. eng+deu); "
                 "English is built in, others come from an installed tessdata folder")
      ->type_name("LANG")
      ->capture_default_str();
  app.add_option("--tessdata", ocr.tessdata, "Folder of Tesseract's *.traineddata files")
      ->type_name("DIR")
      ->check(k_non_empty);
  app.add_flag("--force", ocr.force, "Read pages that already have a text layer too");
}

// The page ranges of merge's inputs: each -p belongs to the input file written just before it.
// Throws a usage error for a -p before the first file, or a second -p for one file.
std::vector<std::optional<std::string>> pages_per_file(const CLI::App& merge,
                                                       const CLI::Option* files,
                                                       const CLI::Option* pages) {
  const std::vector<std::string>& texts = pages->results();
  if (texts.empty()) return {};
  std::vector<std::optional<std::string>> per_file(files->results().size());
  std::size_t file = 0;
  std::size_t text = 0;
  for (const CLI::Option* option : merge.parse_order()) {
    if (option == files) {
      ++file;
    } else if (option == pages) {
      if (file == 0) throw CLI::ValidationError("--pages", "must follow the input file it is for");
      if (per_file[file - 1])
        throw CLI::ValidationError("--pages", "given twice for one input file");
      per_file[file - 1] = texts[text++];
    }
  }
  return per_file;
}

// "I/N" with 0 <= I < N, or nullopt.
std::optional<Shard> parse_shard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::size_t value = 0;
    for (const char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
  };
  const auto index = number(std::string_view(text).substr(0, slash));
  const auto count = number(std::string_view(text).substr(slash + 1));
  if (!index || !count || *index >= *count) return std::nullopt;
  return Shard{*index, *count};
}

const CLI::Validator k_shard(
    [](std::string& value) {
      return parse_shard(value) ? std::string() : "must be I/N with 0 <= I < N, not " + value;
    },
    "", "SHARD");

// Adds FILES and the options of runs over several inputs to `sub`; the builder then calls take().
std::shared_ptr<InputValues> add_inputs(CLI::App& sub, const std::string& description) {
  auto v = std::make_shared<InputValues>();
  sub.add_option("FILES", v->files,
                 description + "; several files, or folders for every PDF below them")
      ->required()
      ->expected(1, -1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(k_non_empty);
  sub.add_option("-j,--jobs", v->batch.jobs,
                 "Files run at once with several inputs (default: one per processor)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{4096}));
  sub.add_flag("--skip-existing", v->batch.skip_existing,
               "Skip each input whose output is already there and newer than it (resumes a run)");
  v->shard_option = sub.add_option("--shard", v->shard,
                                   "Keep only the inputs whose position modulo N is I (0-based), "
                                   "to share one run among N machines")
                        ->type_name("I/N")
                        ->check(k_shard);
  return v;
}

}  // namespace orvane::cli
