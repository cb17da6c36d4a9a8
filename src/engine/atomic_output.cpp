#include "engine/atomic_output.h"

#include <atomic>
#include <system_error>

#include "engine/files.h"
#include "platform/platform.h"

namespace orvane {

AtomicOutput::AtomicOutput(std::filesystem::path target) : target_(std::move(target)) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path name = target_.filename();
  name += ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(++counter);
  temp_ = target_.parent_path() / name;
}

AtomicOutput::~AtomicOutput() {
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
}

std::expected<void, std::string> AtomicOutput::commit() {
  std::error_code error;
  std::filesystem::rename(temp_, target_, error);
  if (error) return std::unexpected(os_error_text(error));
  committed_ = true;
  return {};
}

}  // namespace orvane
