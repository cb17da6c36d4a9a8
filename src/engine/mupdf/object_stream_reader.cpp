#include "engine/mupdf/object_stream_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/mupdf/dictionary_skim.h"
#include "engine/mupdf/plain_lexer.h"

namespace orvane::mupdf {
namespace {

// Larger headers are left to MuPDF, and so are streams that decode to more (read forward).
constexpr int k_max_header_entries = 1 << 20;
constexpr std::size_t k_max_decoded_bytes = std::size_t{64} << 20;

constexpr unsigned char k_loaded = 1;
constexpr unsigned char k_served = 2;

// Whether `dict` (an object stream's dictionary) names no other object: then decoding the stream
// loads nothing else, and so cannot come back to this stream or rebuild the cross-reference table.
bool self_contained(fz_context* ctx, pdf_obj* dict) {
  const int len = pdf_dict_len(ctx, dict);
  for (int i = 0; i < len; ++i) {
    if (pdf_is_indirect(ctx, pdf_dict_get_val(ctx, dict, i))) return false;
  }
  return true;
}

}  // namespace

ObjectStreamReader::ObjectStreamReader(fz_context* ctx, pdf_document* doc, Serving serving,
                                       LeaveOut leave_out)
    : ctx_(ctx),
      doc_(doc),
      whole_(serving == Serving::whole_streams),
      leave_out_(leave_out),
      repaired_(doc->repair_attempted) {}

ObjectStreamReader::~ObjectStreamReader() {
  for (Cursor& cursor : cursors_) close(cursor);
  fz_drop_buffer(ctx_, spare_);
  fz_drop_stream(ctx_, memory_);
  libdeflate_free_decompressor(inflater_);
  fz_free(ctx_, marks_);
}

void ObjectStreamReader::close(Cursor& cursor) noexcept {
  keep_spare(cursor.decoded);
  fz_drop_stream(ctx_, cursor.data);
  fz_free(ctx_, cursor.numbers);
  fz_free(ctx_, cursor.offsets);
  cursor = Cursor{};
}

// Keeps `buffer` (dropped otherwise) for the next stream to be decoded whole, when the reader
// loads whole streams, which it decodes one after the other: one buffer serves them all, where
// each stream had a buffer made for it and then trimmed to its size.
void ObjectStreamReader::keep_spare(fz_buffer* buffer) noexcept {
  if (whole_ && spare_ == nullptr && buffer != nullptr && buffer->refs == 1) {
    buffer->len = 0;
    spare_ = buffer;
    return;
  }
  fz_drop_buffer(ctx_, buffer);
}

// The whole content of `stream` when its one filter is Flate without parameters and the data is
// a complete, checksum-verified zlib stream: then MuPDF's filter yields these very bytes. Null
// otherwise. May raise MuPDF errors.
fz_buffer* ObjectStreamReader::inflate_whole(int stream, pdf_obj* dict) {
  pdf_obj* filter = pdf_dict_get(ctx_, dict, PDF_NAME(Filter));
  if (inflater_ == nullptr) inflater_ = libdeflate_alloc_decompressor();  // on the first stream
  if (inflater_ == nullptr ||
      (!pdf_name_eq(ctx_, filter, PDF_NAME(FlateDecode)) &&
       !pdf_name_eq(ctx_, filter, PDF_NAME(Fl))) ||
      pdf_dict_get(ctx_, dict, PDF_NAME(DecodeParms)) != nullptr ||
      pdf_dict_get(ctx_, dict, PDF_NAME(DP)) != nullptr) {
    return nullptr;
  }
  // The bytes MuPDF's filter reads: the stream's data, decrypted where the document is encrypted.
  fz_buffer* raw = pdf_load_raw_stream_number(ctx_, doc_, stream);
  fz_buffer* out = nullptr;
  fz_var(out);
  bool whole = false;
  fz_try(ctx_) {
    // Object streams inflate to four to eight times their size (in our corpus, 97 % of them to
    // more than four): a buffer too small for the whole decodes it once more.
    std::size_t capacity = std::clamp<std::size_t>(raw->len * 8, 4096, k_max_decoded_bytes);
    if (spare_ != nullptr) {
      out = std::exchange(spare_, nullptr);
      capacity = std::max(capacity, std::min(out->cap, k_max_decoded_bytes));
      if (out->cap < capacity) fz_resize_buffer(ctx_, out, capacity);
    } else {
      out = fz_new_buffer(ctx_, capacity);
    }
    for (;;) {
      std::size_t in_used = 0;
      std::size_t size = 0;
      const libdeflate_result result = libdeflate_zlib_decompress_ex(
          inflater_, raw->data, raw->len, out->data, capacity, &in_used, &size);
      if (result == LIBDEFLATE_SUCCESS) {
        out->len = size;
        if (!whole_) fz_trim_buffer(ctx_, out);
        whole = true;
        break;
      }
      if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= k_max_decoded_bytes) break;
      capacity = std::min(capacity * 2, k_max_decoded_bytes);
      fz_resize_buffer(ctx_, out, capacity);
    }
  }
  fz_always(ctx_) {
    fz_drop_buffer(ctx_, raw);
  }
  fz_catch(ctx_) {
    fz_drop_buffer(ctx_, out);
    fz_rethrow(ctx_);
  }
  if (whole) return out;
  keep_spare(out);
  return nullptr;
}

// Opens `stream` and reads its header into the least recently used cursor; null when the stream
// is not plainly formed (see the header). May raise MuPDF errors.
ObjectStreamReader::Cursor* ObjectStreamReader::open(int stream) {
  pdf_xref_entry* entry = pdf_get_xref_entry(ctx_, doc_, stream);
  if (entry == nullptr || entry->type != 'n' || entry->stm_buf != nullptr) return nullptr;
  pdf_obj* dict = pdf_load_object(ctx_, doc_, stream);
  pdf_drop_obj(ctx_, dict);  // the document's cache keeps it
  if (doc_->repair_attempted != repaired_ || !pdf_obj_num_is_stream(ctx_, doc_, stream) ||
      pdf_obj_marked(ctx_, dict) || !self_contained(ctx_, dict)) {
    return nullptr;
  }
  const int count = pdf_dict_get_int(ctx_, dict, PDF_NAME(N));
  const std::int64_t first = pdf_dict_get_int(ctx_, dict, PDF_NAME(First));
  // MuPDF refuses these ranges; the header's size is ours.
  if (count < 0 || count > k_max_header_entries || first < 0 || first > PDF_MAX_OBJECT_NUMBER ||
      (count > 0 && count - 1 > PDF_MAX_OBJECT_NUMBER - first)) {
    return nullptr;
  }

  Cursor* cursor = &cursors_[0];
  for (Cursor& c : cursors_) {
    if (c.stream == 0 || c.used < cursor->used) cursor = &c;
    if (c.stream == 0) break;
  }
  close(*cursor);
  cursor->stream = stream;
  cursor->first = first;
  cursor->numbers = static_cast<int*>(fz_malloc(ctx_, sizeof(int) * (count > 0 ? count : 1)));
  cursor->offsets =
      static_cast<std::int64_t*>(fz_malloc(ctx_, sizeof(std::int64_t) * (count > 0 ? count : 1)));
  cursor->decoded = inflate_whole(stream, dict);
  cursor->data = cursor->decoded != nullptr ? fz_open_buffer(ctx_, cursor->decoded)
                                            : pdf_open_stream_number(ctx_, doc_, stream);

  // The entries MuPDF keeps: object numbers in range, each object's bytes running to the next
  // kept entry's offset.
  const int xref_len = pdf_xref_len(ctx_, doc_);
  // Plain numbers in decoded data are read in place; from the first other token on, pdf_lex reads.
  bool in_place = cursor->decoded != nullptr;
  std::size_t at = 0;
  const auto next_number = [&](std::int64_t& value) {
    if (in_place && plain_number(cursor->decoded, at, value)) return true;
    if (in_place) {
      in_place = false;
      fz_seek(ctx_, cursor->data, static_cast<std::int64_t>(at), SEEK_SET);
    }
    const bool number = pdf_lex(ctx_, cursor->data, lexbuf()) == PDF_TOK_INT;
    value = lexbuf()->i;
    return number;
  };
  bool plain = true;
  for (int i = 0; plain && i < count; ++i) {
    std::int64_t number = 0;
    std::int64_t offset = 0;
    plain = next_number(number) && next_number(offset);
    if (!plain || number <= 0 || number >= xref_len) continue;
    // Offsets must rise: no object runs backwards or is empty.
    plain = offset >= 0 && offset <= std::numeric_limits<std::int64_t>::max() / 2 &&
            (cursor->count == 0 || offset > cursor->offsets[cursor->count - 1]);
    if (!plain) continue;
    cursor->numbers[cursor->count] = static_cast<int>(number);
    cursor->offsets[cursor->count] = offset;
    ++cursor->count;
  }
  // The first object starts past the header.
  const std::int64_t header_end =
      in_place ? static_cast<std::int64_t>(at) : fz_tell(ctx_, cursor->data);
  if (plain && cursor->count > 0) plain = first + cursor->offsets[0] >= header_end;
  if (!plain) {
    close(*cursor);
    return nullptr;
  }
  if (cursor->decoded != nullptr) {  // read in place from now on
    fz_drop_stream(ctx_, cursor->data);
    cursor->data = nullptr;
  }
  return cursor;
}

// Parses the object at `index` of the stream that `cursor` reads, from the bytes MuPDF would give
// it (the cursor is opened again, or closed and set to null, where the stream must be read from
// its start). Null with `left` set when it leaves the object to MuPDF. May raise MuPDF errors.
pdf_obj* ObjectStreamReader::parse_entry(Cursor*& cursor, int stream, int index, bool& left) {
  left = true;
  const std::int64_t start = cursor->first + cursor->offsets[index];
  const std::uint64_t length =
      index + 1 < cursor->count
          ? static_cast<std::uint64_t>(cursor->offsets[index + 1] - cursor->offsets[index])
          : std::numeric_limits<std::uint64_t>::max();

  fz_stream* bytes = nullptr;
  if (cursor->decoded != nullptr) {
    // The object's bytes end where the next object starts, or with the data.
    const auto size = static_cast<std::int64_t>(cursor->decoded->len);
    if (start >= size) return nullptr;
    const auto available = static_cast<std::uint64_t>(size - start);
    unsigned char* data = cursor->decoded->data + start;
    const auto data_size = static_cast<std::size_t>(std::min(length, available));
    if (leave_out_ != LeaveOut::nothing) leave_out_entries(data, data_size, leave_out_);
    bytes = over_memory(data, data_size);
  } else {
    if (fz_tell(ctx_, cursor->data) > start) {  // behind us: read the stream again
      close(*cursor);
      if ((cursor = open(stream)) == nullptr) return nullptr;
      cursor->used = ++clock_;
    }
    const auto gap = static_cast<std::size_t>(start - fz_tell(ctx_, cursor->data));
    if (fz_skip(ctx_, cursor->data, gap) != gap) {
      close(*cursor);
      cursor = nullptr;
      return nullptr;
    }
    bytes = fz_open_null_filter(ctx_, cursor->data, length, start);
  }
  left = false;
  pdf_obj* obj = nullptr;
  fz_var(bytes);
  fz_var(obj);
  fz_try(ctx_) {
    obj = pdf_parse_stm_obj(ctx_, doc_, bytes, lexbuf());
  }
  fz_always(ctx_) {
    fz_drop_stream(ctx_, bytes);
  }
  fz_catch(ctx_) {
    fz_rethrow(ctx_);
  }
  return obj;
}

// A stream over `size` bytes at `data`, as fz_open_memory makes it: one stream, set anew for each
// object, where a stream made and dropped for each of them took a try frame and two allocations.
// Another reference to it is returned, for the caller to drop. May raise MuPDF errors.
fz_stream* ObjectStreamReader::over_memory(unsigned char* data, std::size_t size) {
  if (memory_ == nullptr) memory_ = fz_open_memory(ctx_, data, size);
  // The fields fz_open_memory and fz_new_stream set.
  memory_->error = 0;
  memory_->eof = 0;
  memory_->progressive = 0;
  memory_->avail = 0;
  memory_->bits = 0;
  memory_->rp = data;
  memory_->wp = data + size;
  memory_->pos = static_cast<std::int64_t>(size);
  return fz_keep_stream(ctx_, memory_);
}

// Loads object `num` of `stream` into MuPDF's cache; false when it leaves it to MuPDF. May raise
// MuPDF errors.
bool ObjectStreamReader::load_from_stream(int num, int stream) {
  Cursor* cursor = nullptr;
  for (Cursor& c : cursors_) {
    if (c.stream == stream) cursor = &c;
  }
  if (cursor == nullptr && (cursor = open(stream)) == nullptr) return false;
  cursor->used = ++clock_;

  // MuPDF keeps the first definition of an object that a header lists twice.
  int index = 0;
  while (index < cursor->count && cursor->numbers[index] != num) ++index;
  if (index == cursor->count) return false;
  bool left = false;
  pdf_obj* obj = parse_entry(cursor, stream, index, left);
  if (left) return false;

  pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx_, doc_, num);
  if (entry->type != 'o' || entry->ofs != stream || entry->obj != nullptr) {
    pdf_drop_obj(ctx_, obj);
    return false;
  }
  if (marks_ == nullptr) {
    fz_try(ctx_) {
      const int len = pdf_xref_len(ctx_, doc_);
      marks_ = static_cast<unsigned char*>(fz_calloc(ctx_, static_cast<std::size_t>(len), 1));
      marks_len_ = len;
    }
    fz_catch(ctx_) {
      pdf_drop_obj(ctx_, obj);
      fz_rethrow(ctx_);
    }
  }
  entry->obj = obj;
  fz_drop_buffer(ctx_, entry->stm_buf);
  entry->stm_buf = nullptr;
  pdf_set_obj_parent(ctx_, obj, num);
  if (num < marks_len_) marks_[num] |= k_loaded;
  if (stream < marks_len_) marks_[stream] |= k_served;
  return true;
}

// Loads every object of `stream` that MuPDF's cache lacks, as MuPDF's own loading of the stream
// does, once all of them have parsed; false when it loads nothing and leaves the stream to MuPDF.
// May raise MuPDF errors.
bool ObjectStreamReader::load_whole_stream(int stream) {
  Cursor* cursor = nullptr;
  for (Cursor& c : cursors_) {
    if (c.stream == stream) cursor = &c;
  }
  if (cursor == nullptr && (cursor = open(stream)) == nullptr) return false;
  cursor->used = ++clock_;
  const int count = cursor->count;
  if (count == 0) return false;

  auto** parsed =
      static_cast<pdf_obj**>(fz_calloc(ctx_, static_cast<std::size_t>(count), sizeof(pdf_obj*)));
  // Copies: the cursor may be read again from the start, and so move, while the objects parse.
  int* numbers = static_cast<int*>(fz_malloc(ctx_, sizeof(int) * static_cast<std::size_t>(count)));
  std::copy_n(cursor->numbers, count, numbers);
  bool whole = false;
  fz_var(cursor);
  fz_var(whole);
  fz_try(ctx_) {
    bool left = false;
    for (int i = 0; i < count && !left; ++i) parsed[i] = parse_entry(cursor, stream, i, left);
    whole = !left;
    for (int i = 0; whole && i < count; ++i) {
      pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx_, doc_, numbers[i]);
      if (entry->type != 'o' || entry->ofs != stream || entry->obj != nullptr) continue;
      entry->obj = std::exchange(parsed[i], nullptr);
      fz_drop_buffer(ctx_, entry->stm_buf);
      entry->stm_buf = nullptr;
      pdf_set_obj_parent(ctx_, entry->obj, numbers[i]);
    }
  }
  fz_always(ctx_) {
    for (int i = 0; i < count; ++i) pdf_drop_obj(ctx_, parsed[i]);
    fz_free(ctx_, parsed);
    fz_free(ctx_, numbers);
    // Its objects are in MuPDF's cache now: the decoded data is not kept.
    if (cursor != nullptr) close(*cursor);
  }
  fz_catch(ctx_) {
    fz_rethrow(ctx_);
  }
  return whole;
}

void ObjectStreamReader::forget(pdf_obj* obj) noexcept {
  if (whole_ || marks_ == nullptr || !pdf_is_indirect(ctx_, obj) ||
      pdf_get_indirect_document(ctx_, obj) != doc_ || doc_->repair_attempted != repaired_) {
    return;
  }
  const int num = pdf_to_num(ctx_, obj);
  if (num <= 0 || num >= marks_len_ || (marks_[num] & k_loaded) == 0) return;
  marks_[num] &= static_cast<unsigned char>(~k_loaded);
  fz_try(ctx_) {
    pdf_xref_entry* entry = pdf_get_xref_entry(ctx_, doc_, num);
    if (entry != nullptr && entry->type == 'o' && entry->obj != nullptr &&
        pdf_obj_refs(ctx_, entry->obj) == 1) {
      pdf_drop_obj(ctx_, entry->obj);
      entry->obj = nullptr;
    }
  }
  fz_catch(ctx_) {
    // Kept in the cache: only memory.
  }
}

void ObjectStreamReader::load(pdf_obj* obj) noexcept {
  if (mixed_ || !pdf_is_indirect(ctx_, obj) || pdf_get_indirect_document(ctx_, obj) != doc_) return;
  const int num = pdf_to_num(ctx_, obj);
  if (num <= 0 || num >= pdf_xref_len(ctx_, doc_)) return;
  // Most requests are for objects already loaded (or not in a stream): no try frame for them.
  // The lookup raises only for negative numbers.
  if (const pdf_xref_entry* entry = pdf_get_xref_entry(ctx_, doc_, num);
      entry == nullptr || entry->type != 'o' || entry->obj != nullptr) {
    return;
  }
  if (doc_->repair_attempted != repaired_) {
    // A rebuilt table may place the streams' objects anywhere: start again.
    for (Cursor& cursor : cursors_) close(cursor);
    repaired_ = doc_->repair_attempted;
  }
  int stream = 0;
  bool served = false;
  fz_var(stream);
  fz_var(served);
  fz_try(ctx_) {
    pdf_xref_entry* entry = pdf_get_xref_entry(ctx_, doc_, num);
    if (entry != nullptr && entry->type == 'o' && entry->obj == nullptr && entry->ofs > 0 &&
        entry->ofs < pdf_xref_len(ctx_, doc_)) {
      stream = static_cast<int>(entry->ofs);
      if (whole_) {
        std::ignore = load_whole_stream(stream);
      } else {
        served = load_from_stream(num, stream);
      }
    }
  }
  fz_catch(ctx_) {
    // Whatever went wrong, MuPDF meets it again, as it always would, when the object is resolved.
    for (Cursor& cursor : cursors_) {
      if (cursor.stream == stream) close(cursor);
    }
  }
  if (stream != 0 && !served && stream < marks_len_ && (marks_[stream] & k_served) != 0)
    mixed_ = true;
}

}  // namespace orvane::mupdf
