// Single objects out of object streams, for a reader that needs a few objects of a large file.
//
// MuPDF parses every object of an object stream the first time any one of them is asked for. A
// reader that wants only the page tree of a file whose page objects sit in streams full of link
// annotations would parse tens of thousands of objects it never reads. ObjectStreamReader parses
// just the asked-for object, with MuPDF's own parser, from the same bytes MuPDF would give it
// (the object's range in the decoded stream), and leaves it in MuPDF's cache, where MuPDF then
// finds it. Whenever the stream is not plainly formed (its header does not list whole numbers in
// rising order of offset, its dictionary points at other objects, the object is missing or does
// not parse, the data ends early), it loads nothing and leaves the object to MuPDF, which then
// does what it always does, errors and all.
//
// MuPDF fails a whole stream when one of its objects does not parse, and then that request loads
// none of them. So once the reader has served an object of a stream and must leave another object
// of the same stream to MuPDF, what it served may differ from what MuPDF would have made of the
// stream: mixed() tells, and the reader serves nothing more. A broken object that nobody asks for
// stays unseen: the reader still serves the stream's good objects, where MuPDF would fail them.
//
// A reader made with Serving::whole_streams loads instead every object of the stream that the
// asked-for object is in, in the order of the stream's header, just as MuPDF loads them, only
// from data decoded in one go (MuPDF inflates it a few KiB at a time and reads each object
// through a filter of its own). When an object of the stream does not parse, or the stream is not
// plainly formed, it loads none of them and leaves the stream to MuPDF, which then loads what it
// always loads and fails as it always fails: what is in MuPDF's cache, and what each request
// gives, is what MuPDF alone makes of the file. Such a reader is never mixed().
//
// A reader of the page tree alone may have some entries of the dictionaries left out (LeaveOut;
// only with Serving::one_object).
//
// Not thread-safe: a reader belongs to the thread of its context.
#pragma once

#include <array>
#include <cstdint>

#include "engine/mupdf/context.h"
#include "engine/mupdf/dictionary_skim.h"

struct libdeflate_decompressor;

namespace orvane::mupdf {

class ObjectStreamReader {
 public:
  // What load() leaves out of the dictionaries it parses (see dictionary_skim.h).
  using LeaveOut = mupdf::LeaveOut;

  enum class Serving { one_object, whole_streams };

  ObjectStreamReader(fz_context* ctx, pdf_document* doc, Serving serving = Serving::one_object,
                     LeaveOut leave_out = LeaveOut::nothing);
  ObjectStreamReader(const ObjectStreamReader&) = delete;
  ObjectStreamReader& operator=(const ObjectStreamReader&) = delete;
  ~ObjectStreamReader();

  // When `obj` is a reference to an object of an object stream that MuPDF has not loaded yet,
  // loads that object alone, or its whole stream (see above). Never raises; may run inside a
  // MuPDF try frame.
  void load(pdf_obj* obj) noexcept;

  // When `obj` is a reference to an object that load() put in MuPDF's cache and that nothing else
  // holds, takes it out again (MuPDF loads it anew if it is asked for later): a reader that has
  // seen all it needs of a page's object frees its memory. Does nothing with
  // Serving::whole_streams. Never raises.
  void forget(pdf_obj* obj) noexcept;

  // Whether an object was left to MuPDF in a stream the reader had served objects of (see above):
  // then a reader that must see what MuPDF sees reads again without one.
  [[nodiscard]] bool mixed() const { return mixed_; }

 private:
  // An object stream's header (the object numbers and offsets MuPDF keeps) and its data: decoded
  // whole when it is plainly deflated, else read forward through MuPDF's filters.
  struct Cursor {
    int stream = 0;  // object number of the stream; 0 when the cursor is free
    fz_buffer* decoded = nullptr;
    fz_stream* data = nullptr;  // when not decoded whole
    std::int64_t first = 0;
    int count = 0;
    int* numbers = nullptr;
    std::int64_t* offsets = nullptr;
    std::uint64_t used = 0;  // when the cursor last served, for replacing the oldest
  };

  bool load_from_stream(int num, int stream);
  bool load_whole_stream(int stream);
  pdf_obj* parse_entry(Cursor*& cursor, int stream, int index, bool& left);
  Cursor* open(int stream);
  fz_buffer* inflate_whole(int stream, pdf_obj* dict);
  void keep_spare(fz_buffer* buffer) noexcept;
  fz_stream* over_memory(unsigned char* data, std::size_t size);
  void close(Cursor& cursor) noexcept;
  // The document's own buffer, which MuPDF lexes object streams with (numbers lex alike): the
  // reader runs between MuPDF's own reads, never inside one. A buffer of the reader's own, as
  // large, raised the peak memory of a merge by more than its 64 KiB.
  pdf_lexbuf* lexbuf() { return &doc_->lexbuf.base; }

  fz_context* ctx_;
  pdf_document* doc_;
  bool whole_;  // Serving::whole_streams
  LeaveOut leave_out_;
  libdeflate_decompressor* inflater_ = nullptr;
  // Page trees are mostly written in page order: a handful of streams serve a walk.
  std::array<Cursor, 8> cursors_{};
  fz_buffer* spare_ = nullptr;   // see keep_spare
  fz_stream* memory_ = nullptr;  // see over_memory
  std::uint64_t clock_ = 0;
  // By object number, whether load() put the object in the cache (k_loaded), and for an object
  // stream whether it served an object of it (k_served); allocated on the first load.
  unsigned char* marks_ = nullptr;
  int marks_len_ = 0;
  bool mixed_ = false;
  int repaired_;  // the document's repair flag when the cursors were opened
};

}  // namespace orvane::mupdf
