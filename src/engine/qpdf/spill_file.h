// New stream bytes kept on disk until qpdf's writer asks for them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string_view>
#include <utility>

namespace orvane::qpdf {

// New stream bytes kept in a temporary file until the writer asks for them, so that the
// recompressed streams of a large document are not all held in memory at once.
class SpillFile : public QPDFObjectHandle::StreamDataProvider {
 public:
  SpillFile() : file_(std::tmpfile()) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() override;

  // Keeps `bytes` as `id`'s; false when they could not be written (then nothing is kept). Safe to
  // call from several threads at once.
  bool store(QPDFObjGen id, std::string_view bytes);

  // Appends bytes that end() then makes `id`'s, or that are dropped (abandon()); false when they
  // could not be written. Not to be mixed with store() while the bytes are being appended.
  bool append(std::string_view bytes);
  void end(QPDFObjGen id);
  void abandon();

  void provideStreamData(QPDFObjGen const& id, Pipeline* pipeline) override;

 private:
  std::mutex mutex_;
  std::FILE* file_;
  std::uint64_t end_ = 0;
  std::uint64_t appended_ = 0;
  std::map<QPDFObjGen, std::pair<std::uint64_t, std::size_t>> spans_;
};

}  // namespace orvane::qpdf
