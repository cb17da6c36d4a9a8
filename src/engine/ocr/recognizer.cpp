#include "engine/ocr/recognizer.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/ocr/tesseract_library.h"
#include "platform/platform.h"

// English language data, built into the program.
extern const std::string_view orvane_eng_traineddata;

namespace orvane::ocr {
namespace {

bool is_language_name(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::vector<std::string> split_languages(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t plus = std::min(text.find('+', start), text.size());
    names.emplace_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  return names;
}

// Where tessdata is usually installed: the folder Tesseract's own variable names, Debian's and
// other systems' shared folders, and a "tessdata" folder beside the program.
std::vector<std::filesystem::path> usual_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto prefix = platform::environment("TESSDATA_PREFIX"); prefix && !prefix->empty()) {
    const std::filesystem::path base = platform::path_from_utf8(*prefix);
    folders.push_back(base);
    folders.push_back(base / "tessdata");
  }
  for (const char* folder :
       {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
        "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
    folders.emplace_back(folder);
  }
  if (auto program = platform::executable_path()) {
    folders.push_back(program->parent_path() / "tessdata");
  }
  return folders;
}

bool has_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string text_of(std::string_view text) {
  return std::string(text);
}

}  // namespace

std::expected<LanguageData, std::string> find_language_data(const LanguageChoice& choice) {
  const std::vector<std::string> names = split_languages(choice.languages);
  for (const std::string& name : names) {
    if (!is_language_name(name)) {
      return std::unexpected("not a language: \"" + name +
                             "\" (give Tesseract's names joined by +, such as eng+deu)");
    }
  }
  if (names.size() == 1 && names.front() == "eng" && choice.tessdata.empty()) {
    return LanguageData{"eng", {}};
  }
  const std::vector<std::filesystem::path> folders =
      choice.tessdata.empty() ? usual_folders() : std::vector{choice.tessdata};
  for (const std::filesystem::path& folder : folders) {
    if (std::ranges::all_of(names, [&](const std::string& name) {
          return has_file(folder / (name + ".traineddata"));
        })) {
      return LanguageData{choice.languages, folder};
    }
  }
  // Name the first language missing from the folder that holds most of them.
  const std::string* missing = &names.front();
  for (const std::string& name : names) {
    if (std::ranges::none_of(folders, [&](const std::filesystem::path& folder) {
          return has_file(folder / (name + ".traineddata"));
        })) {
      missing = &name;
      break;
    }
  }
  std::string looked;
  for (const std::filesystem::path& folder : folders) {
    if (!looked.empty()) looked += ", ";
    looked += platform::display_path(folder / (*missing + ".traineddata"));
  }
  return std::unexpected("no language data for \"" + *missing + "\": looked for " + looked +
                         (choice.tessdata.empty() ? " (install it, or give --tessdata DIR)" : ""));
}

std::expected<Recognizer, std::string> Recognizer::create(const LanguageData& data) {
  auto library = tesseract_library();
  if (!library) return std::unexpected(std::move(library.error()));
  const TesseractLibrary& tess = **library;
  TessBaseAPI* api = tess.create();
  if (api == nullptr) return std::unexpected(text_of("Tesseract could not start"));
  // Tesseract's messages go to its debug file, never to this program's output; Tesseract reads
  // this name as the null device on every system.
  std::string quiet_name = "debug_file";
  std::string quiet_value = "/dev/null";
  char* names[] = {quiet_name.data()};
  char* values[] = {quiet_value.data()};
  int status = 0;
  if (data.folder.empty()) {
    status = tess.init_from_memory(api, orvane_eng_traineddata.data(),
                                   static_cast<int>(orvane_eng_traineddata.size()), "eng",
                                   tesseract::OEM_DEFAULT, nullptr, 0, names, values, 1, 0);
  } else {
    const std::string folder = data.folder.string();
    status = tess.init_from_folder(api, folder.c_str(), data.languages.c_str(),
                                   tesseract::OEM_DEFAULT, nullptr, 0, names, values, 1, 0);
  }
  if (status != 0) {
    tess.destroy(api);
    return std::unexpected(
        "Tesseract refused the language data for \"" + data.languages + "\"" +
        (data.folder.empty() ? std::string() : " in " + platform::display_path(data.folder)));
  }
  tess.set_page_seg_mode(api, tesseract::PSM_AUTO);
  return Recognizer(api);
}

Recognizer::Recognizer(Recognizer&& other) noexcept : api_(std::exchange(other.api_, nullptr)) {}

Recognizer& Recognizer::operator=(Recognizer&& other) noexcept {
  std::swap(api_, other.api_);
  return *this;
}

Recognizer::~Recognizer() {
  if (api_ != nullptr) (*tesseract_library())->destroy(static_cast<TessBaseAPI*>(api_));
}

namespace {

struct Reading {
  Recognizer* recognizer;
  const GreyImage* image;
  std::expected<PageWords, std::string> (Recognizer::*read)(const GreyImage&);
  std::expected<PageWords, std::string> result;
};

void read_page(void* data) {
  auto* reading = static_cast<Reading*>(data);
  try {
    reading->result = (reading->recognizer->*reading->read)(*reading->image);
  } catch (...) {
    reading->result = std::unexpected(text_of("out of memory"));
  }
}

}  // namespace

std::expected<PageWords, std::string> Recognizer::read(const GreyImage& image) {
  if (api_ == nullptr) return std::unexpected(text_of("Tesseract is not running"));
  Reading reading{this, &image, &Recognizer::read_unstopped, {}};
  if (!platform::run_stopping_abort(read_page, &reading)) {
    api_ = nullptr;  // what Tesseract held is lost with it
    return std::unexpected(text_of("Tesseract failed on the page (it aborted)"));
  }
  return std::move(reading.result);
}

std::expected<PageWords, std::string> Recognizer::read_unstopped(const GreyImage& image) {
  const TesseractLibrary& tess = **tesseract_library();
  auto* api = static_cast<TessBaseAPI*>(api_);
  PageWords page{image.width, image.height, image.dpi, {}};
  tess.set_image(api, image.samples, image.width, image.height, 1, image.stride);
  tess.set_source_resolution(api, static_cast<int>(std::lround(image.dpi)));
  ETEXT_DESC* monitor = tess.monitor_create();
  if (monitor != nullptr) tess.monitor_set_deadline(monitor, k_page_deadline_ms);
  const int status = tess.recognize(api, monitor);
  if (monitor != nullptr) tess.monitor_delete(monitor);
  if (status != 0) {
    tess.clear(api);
    return std::unexpected(text_of("Tesseract could not read the page in time"));
  }
  TessResultIterator* results = tess.get_iterator(api);
  if (results == nullptr) {
    tess.clear(api);
    return page;  // nothing found: a blank page
  }
  TessPageIterator* at = tess.page_iterator(results);
  do {
    char* text = tess.text(results, tesseract::RIL_WORD);
    if (text == nullptr) continue;
    Word word;
    word.text = text;
    tess.delete_text(text);
    std::erase_if(word.text,
                  [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (word.text.empty()) continue;
    tess.bounding_box(at, tesseract::RIL_WORD, &word.box.left, &word.box.top, &word.box.right,
                      &word.box.bottom);
    word.confidence = tess.confidence(results, tesseract::RIL_WORD);
    if (tess.is_at_beginning_of(at, tesseract::RIL_TEXTLINE) != 0 || page.lines.empty()) {
      Line line;
      line.starts_block = tess.is_at_beginning_of(at, tesseract::RIL_BLOCK) != 0 ||
                          tess.is_at_beginning_of(at, tesseract::RIL_PARA) != 0 ||
                          page.lines.empty();
      tess.bounding_box(at, tesseract::RIL_TEXTLINE, &line.box.left, &line.box.top, &line.box.right,
                        &line.box.bottom);
      if (tess.baseline(at, tesseract::RIL_TEXTLINE, &line.baseline_x1, &line.baseline_y1,
                        &line.baseline_x2, &line.baseline_y2) == 0) {
        line.baseline_x1 = line.box.left;
        line.baseline_x2 = line.box.right;
        line.baseline_y1 = line.baseline_y2 = line.box.bottom;
      }
      page.lines.push_back(std::move(line));
    }
    page.lines.back().words.push_back(std::move(word));
  } while (tess.next(at, tesseract::RIL_WORD) != 0);
  tess.iterator_delete(results);
  tess.clear(api);
  std::erase_if(page.lines, [](const Line& line) { return line.words.empty(); });
  return page;
}

}  // namespace orvane::ocr
