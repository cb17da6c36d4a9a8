#include "engine/qpdf/spill_file.h"

#include <algorithm>
#include <cerrno>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFSystemError.hh>
#include <string>

#include "platform/platform.h"

namespace orvane::qpdf {

SpillFile::~SpillFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SpillFile::store(QPDFObjGen id, std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  if (file_ == nullptr || !platform::seek_file(file_, end_) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return false;
  }
  spans_[id] = {end_, bytes.size()};
  end_ += bytes.size();
  return true;
}

bool SpillFile::append(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  if (file_ == nullptr || !platform::seek_file(file_, end_ + appended_) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return false;
  }
  appended_ += bytes.size();
  return true;
}

void SpillFile::end(QPDFObjGen id) {
  const std::lock_guard lock(mutex_);
  spans_[id] = {end_, appended_};
  end_ += appended_;
  appended_ = 0;
}

void SpillFile::abandon() {
  const std::lock_guard lock(mutex_);
  appended_ = 0;
}

void SpillFile::provideStreamData(QPDFObjGen const& id, Pipeline* pipeline) {
  const auto [offset, size] = spans_.at(id);
  if (!platform::seek_file(file_, offset))
    throw QPDFSystemError("reading back a stream from a temporary file", errno);
  std::string chunk(std::min<std::size_t>(size, std::size_t{1} << 20), '\0');
  for (std::size_t left = size; left > 0;) {
    const std::size_t piece = std::min(left, chunk.size());
    if (std::fread(chunk.data(), 1, piece, file_) != piece)
      throw QPDFSystemError("reading back a stream from a temporary file", errno);
    pipeline->write(reinterpret_cast<const unsigned char*>(chunk.data()), piece);
    left -= piece;
  }
  pipeline->finish();
}

}  // namespace orvane::qpdf
