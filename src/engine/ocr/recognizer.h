// Tesseract reading one grey image at a time: words with their boxes and confidence, in reading
// order, grouped into lines and blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::ocr {

// A box in image pixels, y downwards; `right` and `bottom` are past the last pixel.
struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct Word {
  std::string text;  // UTF-8, never empty, no white space
  PixelBox box;
  float confidence = 0;  // 0 to 100
};

struct Line {
  PixelBox box;
  // The base line through two points (x1, y1) and (x2, y2), in pixels.
  int baseline_x1 = 0;
  int baseline_y1 = 0;
  int baseline_x2 = 0;
  int baseline_y2 = 0;
  bool starts_block = false;  // the first line of a block (a column, a paragraph apart)
  std::vector<Word> words;    // left to right, never empty
};

// What one page gave: its lines in reading order (none for a blank page).
struct PageWords {
  int width = 0;  // of the image read, in pixels
  int height = 0;
  double dpi = 0;
  std::vector<Line> lines;
};

// The language data to read with: `languages` in Tesseract's form ("eng", "eng+deu"). English
// alone is read from the data built into the program; any other choice from one folder that holds
// every language named.
struct LanguageChoice {
  std::string languages = "eng";
  std::filesystem::path tessdata;  // empty: the folders where tessdata is usually installed
};

// The folder and languages Tesseract is started with; `folder` empty for the built-in English.
struct LanguageData {
  std::string languages;
  std::filesystem::path folder;
};

// The data for `choice`. Errors: a language name that is not one, or a missing file, named with
// every place it was looked for.
[[nodiscard]] std::expected<LanguageData, std::string> find_language_data(
    const LanguageChoice& choice);

// An 8-bit grey image, rows top to bottom, `stride` bytes apart.
struct GreyImage {
  const unsigned char* samples = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  double dpi = 300;
};

// How long Tesseract may take over one page.
inline constexpr int k_page_deadline_ms = 120'000;

// One Tesseract engine. Not thread-safe: one per thread; several may read at once.
class Recognizer {
 public:
  // Starts Tesseract with `data`. Errors: Tesseract cannot be loaded, or refuses the data.
  [[nodiscard]] static std::expected<Recognizer, std::string> create(const LanguageData& data);

  Recognizer(Recognizer&& other) noexcept;
  Recognizer& operator=(Recognizer&& other) noexcept;
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;
  ~Recognizer();

  // The words of `image`. Errors: Tesseract failed on it, took longer than k_page_deadline_ms,
  // or aborted: that abort is stopped, and this engine is given up (see usable()).
  [[nodiscard]] std::expected<PageWords, std::string> read(const GreyImage& image);

  // False once Tesseract aborted inside read(): its state is lost, and a new engine must read the
  // pages after.
  [[nodiscard]] bool usable() const { return api_ != nullptr; }

 private:
  explicit Recognizer(void* api) : api_(api) {}
  std::expected<PageWords, std::string> read_unstopped(const GreyImage& image);
  void* api_ = nullptr;  // TessBaseAPI
};

}  // namespace orvane::ocr
