// Objects of a document taken out of it to be written to a file: each printed as a PDF file holds
// it, then dropped from the document, whose memory shrinks as its objects are written.
//
// Not thread-safe: a taker belongs to the thread of its context.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "engine/mupdf/context.h"

namespace orvane::mupdf {

class ObjectTaker {
 public:
  enum class Kind { none, plain, stream };

  // What take() found. The views stay valid until the next take() or the taker's end.
  struct Taken {
    Kind kind = Kind::none;  // none: a free entry, or one already taken
    // The value on one line, printed as MuPDF's compact writer prints it; for a stream, its
    // dictionary without /Length.
    std::string_view value;
    std::string_view data;    // a stream's data as stored (encoded as its /Filter says)
    bool unfiltered = false;  // a stream stored without any filter that is not XML metadata
  };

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

 private:
  void take_core(int num, Taken& taken);
  void print(pdf_obj* obj);
  void print_value(pdf_obj* obj);
  void put_token(std::string_view token);
  void put_real(float value);
  void put_string(pdf_obj* obj);
  void put_name(pdf_obj* obj);

  fz_context* ctx_;
  pdf_document* doc_;
  std::string text_;       // the last object printed
  bool separate_ = false;  // a token ended: the next one needs a space unless either is a delimiter
  fz_buffer* data_ = nullptr;  // the last stream's data, kept after its entry let it go
};

}  // namespace orvane::mupdf
