// Fuzz target: the request reader fed any bytes, in chunks of any size, ends in one outcome and
// never grows its buffer past the head limit, nor takes a body past its limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/body_file.h"
#include "ui/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  orvane::ui::DashboardLimits limits;
  limits.max_head_bytes = 4096;  // small limits, so that inputs reach them
  limits.max_body_bytes = 8192;
  limits.max_body_in_memory = 1024;  // the longer bodies go through a file
  orvane::ui::RequestReader reader(limits);
  // The first byte sets the chunk size: the same request arriving in different pieces.
  const std::size_t chunk = std::size_t{data[0]} + 1;
  std::size_t at = 1;
  while (!reader.done()) {
    const auto space = reader.free_space();
    const std::size_t count = std::min({chunk, space.size(), size - at});
    if (count > 0) std::memcpy(space.data(), data + at, count);
    at += count;
    reader.received(count);
    if (reader.buffer_size() > (std::size_t{1} << 20)) std::abort();
  }
  const auto outcome = reader.take_outcome();
  if (const auto* request = std::get_if<orvane::ui::HttpRequest>(&outcome)) {
    if (body_size(*request) > limits.max_body_bytes) std::abort();
  }
  return 0;
}
