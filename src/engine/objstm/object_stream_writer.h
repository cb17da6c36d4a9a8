// Object streams and a cross-reference stream written as a PDF file is written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

// A PDF file written in one pass: objects that fit on one line go into object streams of about
// `stream_bytes` of content as they come (deflated at libdeflate's `level`, several at a time on
// other threads while the caller goes on, and written once deflated), the others are written
// where they come, and finish() ends the file with a
// cross-reference stream. Each object stream and the cross-reference stream take the number that
// `new_number` gives (0 when none can be had). `output` is left open. Not thread-safe.
inline constexpr std::size_t k_object_stream_groups = 2;

enum class Recode { none, deflate, reflate };

class ObjectStreamWriter {
 public:
  ObjectStreamWriter(std::FILE* output, int level, std::size_t stream_bytes,
                     std::function<int()> new_number);
  ObjectStreamWriter(const ObjectStreamWriter&) = delete;
  ObjectStreamWriter& operator=(const ObjectStreamWriter&) = delete;
  ~ObjectStreamWriter();

  // Writes bytes where the file is: the header, or an object that start_whole() began.
  void write(std::string_view bytes);
  // Records that object `number` starts where the file is; write() then gives its bytes from
  // "N 0 obj" to "endobj".
  void start_whole(int number);
  // Adds stream `number` with `head`, its dictionary without /Length and without its closing
  // ">>", and `data`: with Recode::deflate, data stored without a filter, deflated when that
  // takes no more room (and "/Filter/FlateDecode" added); with Recode::reflate, data of up to
  // 4 MiB whose first filter is Flate, deflated anew (to the same content) when that takes less.
  // Those are deflated on other threads and written later; others are written at once. With
  // `share`, a stream added before with the same head, data and recode makes this one
  // unwritten: the result is then that stream's number, else `number`; 0 when deflating the
  // streams before failed.
  [[nodiscard]] int add_stream(int number, std::string_view head, std::string_view data,
                               Recode recode, bool share);
  // Adds object `number` with `body` (its value on one line) to the object stream being filled
  // for `group` (below k_object_stream_groups): objects of one group share streams only with
  // each other, so that alike objects deflate together. False when an object stream could not be
  // numbered or deflated.
  [[nodiscard]] bool add(int number, std::string_view body, std::size_t group = 0);
  // Writes what is pending and the cross-reference stream, whose dictionary gets
  // `trailer_entries` (the trailer's entries but /Size) after its own, and flushes the file. False
  // when a number could not be had or deflating failed; the error when writing failed.
  [[nodiscard]] std::expected<bool, std::string> finish(std::string_view trailer_entries);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane
