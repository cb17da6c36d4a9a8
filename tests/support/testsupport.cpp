#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace orvane::testing {

std::filesystem::path source_dir() {
  if (const char* dir = std::getenv("ORVANE_SOURCE_DIR")) return dir;
  return ORVANE_DEFAULT_SOURCE_DIR;
}

std::filesystem::path testdata(const std::string& name) {
  return source_dir() / "testdata" / name;
}

// Candidates are tried in order and the first existing directory wins, so an ORVANE_CORPUS that
// names no directory falls through to the next one.
std::optional<std::filesystem::path> corpus_dir() {
  std::vector<std::filesystem::path> candidates;
  if (const char* dir = std::getenv("ORVANE_CORPUS")) candidates.emplace_back(dir);
  candidates.push_back(source_dir().parent_path() / "shared" / "corpus");
  candidates.emplace_back("/work/shared/corpus");
  for (const auto& dir : candidates) {
    if (std::filesystem::is_directory(dir)) return dir;
  }
  return std::nullopt;
}

// The process id keeps concurrent test processes apart, and the random number separates several
// directories within one process.
TempDir::TempDir() {
  std::random_device random;
  path_ =
      std::filesystem::temp_directory_path() /
      ("orvane-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

std::filesystem::path utf8_path(const std::string& text) {
  return platform::path_from_utf8(text);
}

std::filesystem::path TempDir::operator/(const std::string& name) const {
  return path_ / platform::path_from_utf8(name);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the owner's rights to the directory, which would stop its removal
  // on POSIX. The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string build_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra,
                      const std::string& version) {
  std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset must be taken before the object is appended. With version 1.4 the header is 15
    // bytes, so object 1 starts at 15.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The count is one more than the objects because entry 0 is the head of the free list.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    // Each entry must be exactly 20 bytes, including the space before the newline; the 21st holds
    // the terminating null.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
         trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string pages_pdf(const std::vector<std::string>& contents, const std::string& trailer_extra) {
  // 1 catalog, 2 pages, 3 font, then a page and its content per stream.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (const std::string& content : contents) {
    const std::size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
        "<< /F1 3 0 R >> >> /Contents " +
        std::to_string(page + 1) + " 0 R >>");
    objects.push_back(content);
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  return build_pdf(objects, trailer_extra);
}

std::string text_pdf(const std::vector<std::string>& page_texts, const std::string& trailer_extra) {
  std::vector<std::string> contents;
  for (const std::string& text : page_texts) {
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    contents.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
  }
  return pages_pdf(contents, trailer_extra);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened yields an empty string, just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace orvane::testing
