// Objects of a document taken out of it to be written to a file: each printed as a PDF file holds
// it, then dropped from the document, whose memory shrinks as its objects are written.
//
// Not thread-safe: a taker belongs to the thread of its context.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/mupdf/context.h"

namespace orvane::mupdf {

class ObjectTaker {
 public:
  enum class Kind { none, plain, stream };

  // What take() found. The views stay valid until the next take() or the taker's end.
  struct SplitOff;
  struct Taken {
    Kind kind = Kind::none;  // none: a free entry, or one already taken
    // The value on one line, printed as MuPDF's compact writer prints it; for a stream, its
    // dictionary without /Length.
    std::string_view value;
    // A stream's data as stored (encoded as its /Filter says), but for ASCII85 and ASCIIHex
    // layers at the front of its filters, which are decoded and dropped from its dictionary.
    std::string_view data;
    // A stream stored without any filter or parameters that is not XML metadata.
    bool unfiltered = false;
    bool flate_first = false;  // a stream whose first filter is Flate, after the text layers
    // A dictionary with /Type /Annot, or with /Subtype and /Rect, or an action (a name /S, no
    // /Type but /Action, no /K).
    bool annotation = false;
    // For a stream, with split_stream_values(): the large dictionaries written in its
    // dictionary as /Resources or /Function, now objects of their own that `value` refers to.
    std::span<const SplitOff> split_off;
  };

  // An object made of a value that a stream's dictionary held in place.
  struct SplitOff {
    int number = 0;
    std::string value;  // on one line, as `Taken::value`
  };

  // From now on the resources and functions that a stream's dictionary holds in place, when they
  // take a fair number of bytes, become objects of their own numbered by `new_number` (0 when
  // none can be had; then they stay in place): outside the dictionary, which is stored as it is,
  // they can go into object streams and be deflated. take() gives them with the stream.
  void split_stream_values(std::function<int()> new_number) { new_number_ = std::move(new_number); }

  // `doc` must be a document made in memory (pdf_create_document), whose objects live in its
  // object table, and must outlive the taker.
  ObjectTaker(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}
  ObjectTaker(const ObjectTaker&) = delete;
  ObjectTaker& operator=(const ObjectTaker&) = delete;
  ~ObjectTaker();

  // Object `num`, printed and then dropped from the document: its entry becomes free, so a later
  // reference to it reads null. The error is MuPDF's message.
  [[nodiscard]] std::expected<Taken, std::string> take(int num);

  // A new free object number of the document (for an object that the caller writes itself); the
  // error is MuPDF's message.
  [[nodiscard]] std::expected<int, std::string> new_number();

  // The entries of the document's trailer but /Size, printed compactly ("/Root 1 0 R").
  [[nodiscard]] std::expected<std::string, std::string> trailer_entries();

  // `obj` printed as take() prints a value (for checking it against pdf_sprint_obj).
  [[nodiscard]] std::expected<std::string, std::string> printed(pdf_obj* obj);

  // The length of the document's object table.
  [[nodiscard]] int object_count() const;

  // Sets `streams` to the objects among `numbers` (in their order) that are streams take() has
  // not taken yet; to none when MuPDF fails.
  void streams_among(std::span<const int> numbers, std::vector<int>& streams) const;

  // From now on a reference to object `from` is printed as one to `to`: `from` is not written, as
  // `to`, already written, has the same value.
  void redirect(int from, int to);

  // Whether a reference to object `num` has been printed (by take() or trailer_entries()), which
  // is then in the file as it is.
  [[nodiscard]] bool referenced(int num) const {
    return num > 0 && static_cast<std::size_t>(num) < referenced_.size() &&
           referenced_[static_cast<std::size_t>(num)] != 0;
  }

 private:
  void take_core(int num, Taken& taken);
  fz_buffer* without_text_layers(pdf_obj* dict, fz_buffer* data);
  void print(pdf_obj* obj);
  void print_value(pdf_obj* obj);
  void put_token(std::string_view token);
  void put_real(float value);
  void put_string(pdf_obj* obj);
  void put_name(pdf_obj* obj);
  void split_value(std::size_t at);

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  fz_context* ctx_;
  pdf_document* doc_;
  std::string text_;       // the last object printed
  bool separate_ = false;  // a token ended: the next one needs a space unless either is a delimiter
  fz_buffer* data_ = nullptr;        // the last stream's data, kept after its entry let it go
  std::function<int()> new_number_;  // see split_stream_values
  pdf_obj* splitting_ = nullptr;     // the stream dictionary whose values are split off
  std::vector<SplitOff> split_off_;
  // The values split off so far and their objects.
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> split_numbers_;
  std::size_t split_bytes_ = 0;
  std::string decoded_;                    // a stream's data while its text layers are decoded
  std::vector<int> redirected_;            // by object number: what it is printed as, or 0
  std::vector<unsigned char> referenced_;  // by object number: printed in a reference?
};

}  // namespace orvane::mupdf
