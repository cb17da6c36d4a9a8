// The written file is opened by qpdf with recovery turned off: a trailer, a cross-reference table
// or stream that another reader would have to reconstruct fails here. qpdf's exceptions become
// values here.
#include "engine/qpdf/output_check.h"

#include <exception>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "engine/deflate.h"
#include "engine/qpdf/process_state.h"
#include "platform/platform.h"

namespace orvane::qpdf {
namespace {

constexpr std::uint64_t k_read_whole_bytes = 8 << 20;

// Whether `filter` is one filter of the name `name`, alone or as an array of one.
bool is_only(QPDFObjectHandle filter, const char* name) {
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  return filter.isName() && filter.getName() == name;
}

// Whether `data` is one whole zlib stream (its checksum verified), inflated a piece at a time.
bool inflates(std::string_view data) {
  ZlibInflater inflater;
  std::string room(64 << 10, '\0');
  while (true) {
    std::size_t used = 0;
    std::size_t made = 0;
    const auto status = inflater.inflate(data, room.data(), room.size(), used, made);
    data.remove_prefix(used);
    if (status == ZlibInflater::Status::done) return true;
    if (status == ZlibInflater::Status::damaged || status == ZlibInflater::Status::more)
      return false;
  }
}

// Why stream `number` of `pdf` does not decode, or nothing when it does (or is of another kind).
std::optional<std::string> undecodable(QPDF& pdf, int number) {
  QPDFObjectHandle stream = pdf.getObjectByID(number, 0);
  if (!stream.isStream()) return std::nullopt;
  const QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  const bool flate = is_only(filter, "/FlateDecode");
  const bool jpeg = is_only(filter, "/DCTDecode");
  if (!flate && !jpeg) return std::nullopt;
  const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  const std::string_view data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  const std::string name = "stream " + std::to_string(number);
  if (flate && !inflates(data)) return name + " does not inflate";
  // A JPEG's end may be followed by padding, even in the input's own images.
  if (jpeg && !data.starts_with("\xFF\xD8\xFF")) return name + " does not start as a JPEG image";
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_written_pdf(std::FILE* file,
                                                   std::optional<std::uint64_t> pages,
                                                   const std::string& password,
                                                   const std::vector<int>& remade) {
  const auto failed = [](const std::string& why) {
    return std::unexpected(std::string(k_failed_check) + why);
  };
  if (std::fflush(file) != 0) return failed("it cannot be read back");
  try {
    make_process_state();
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    // A small file is read whole first: qpdf's seeks on the stream cost more than the rest.
    const char* key = password.empty() ? nullptr : password.c_str();
    std::string bytes;
    const auto size = platform::file_length(file);
    if (size && *size <= k_read_whole_bytes) {
      bytes.resize(static_cast<std::size_t>(*size));
      if (std::fseek(file, 0, SEEK_SET) != 0 ||
          std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return failed("it cannot be read back");
      pdf.processMemoryFile("output", bytes.data(), bytes.size(), key);
    } else {
      pdf.processFile("output", file, false, key);
    }
    // The root of the page tree and the count it declares, which readers report; the tree is
    // not walked (on a file of a thousand pages that costs a fifth of the time merge takes).
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    if (!tree.isDictionary()) return failed("it has no page tree");
    QPDFObjectHandle count = tree.getKey("/Count");
    if (!count.isInteger()) return failed("its page tree has no page count");
    if (pages &&
        (count.getIntValue() < 0 || static_cast<std::uint64_t>(count.getIntValue()) != *pages)) {
      return failed("it holds " + std::to_string(count.getIntValue()) + " pages instead of " +
                    std::to_string(*pages));
    }
    for (const int number : remade) {
      if (auto why = undecodable(pdf, number)) return failed(*why);
    }
    return {};
  } catch (const QPDFExc& error) {
    return failed(error.getMessageDetail());
  } catch (const std::exception& error) {
    return failed(error.what());
  }
}

}  // namespace orvane::qpdf
