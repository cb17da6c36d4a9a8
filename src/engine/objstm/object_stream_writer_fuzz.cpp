// Fuzz target: the object-stream writer and its cross-reference stream. The bytes choose objects
// (strings, numbers, dictionaries of any bytes, streams with and without deflating, some written
// whole), their numbers with gaps, the size of the object streams and whether alike streams are
// shared; the file written is read back by MuPDF, which must find it whole (no repair), with
// every object and every stream's data as given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mupdf/context.h"
#include "engine/objstm/object_stream_writer.h"

namespace {

// The fuzzer's bytes, taken one field at a time; zeros once they are used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string take(std::size_t most) {
    const std::size_t n = std::min<std::size_t>(most, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Any bytes as a literal string on one line: delimiters and the unprintable escaped.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (const unsigned char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c > 126) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ")";
}

std::string hex(std::string_view bytes) {
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (const unsigned char c : bytes) {
    out += k_digits[c >> 4];
    out += k_digits[c & 15];
  }
  return out + ">";
}

// A one-line object made of the next bytes.
std::string body(Bytes& in) {
  const std::uint8_t kind = in.byte();
  const std::size_t length = in.byte() % 48;
  switch (kind % 5) {
    case 0:
      return std::to_string(static_cast<int>(in.byte()) * 65536 + in.byte() * 256 + in.byte() -
                            8388608);
    case 1:
      return literal(in.take(length));
    case 2:
      return hex(in.take(length));
    case 3:
      return "[" + literal(in.take(length)) + " 1 0 R /N" + std::to_string(in.byte()) + " true]";
    default:
      return "<</A " + hex(in.take(length)) + "/B[" + std::to_string(in.byte()) + " null]>>";
  }
}

struct Written {
  int number = 0;
  std::string body;  // a packed or whole object
  std::string data;  // a stream's data, as decoded
  bool stream = false;
};

struct Read {
  bool whole = false;  // opened without repair
  int size = 0;        // pdf_xref_len
  bool same = true;
  int bad_number = 0;
};

// MuPDF's reading of `file`: each of `objects` compared with the object its body parses to, each
// stream's data with what was given.
void read_back(fz_context* ctx, const std::string& file, const std::vector<Written>& objects,
               Read& read) {
  fz_stream* stm = nullptr;
  fz_stream* text = nullptr;
  pdf_document* doc = nullptr;
  pdf_obj* found = nullptr;
  pdf_obj* expected = nullptr;
  fz_buffer* data = nullptr;
  pdf_lexbuf lexbuf;
  pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
  fz_var(stm);
  fz_var(text);
  fz_var(doc);
  fz_var(found);
  fz_var(expected);
  fz_var(data);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    doc = pdf_open_document_with_stream(ctx, stm);
    read.whole = !pdf_was_repaired(ctx, doc);
    read.size = pdf_xref_len(ctx, doc);
    for (const Written& object : objects) {
      found = pdf_load_object(ctx, doc, object.number);
      if (object.stream) {
        data = pdf_load_stream_number(ctx, doc, object.number);
        unsigned char* bytes = nullptr;
        const std::size_t size = fz_buffer_storage(ctx, data, &bytes);
        if (size != object.data.size() ||
            (size > 0 && std::memcmp(bytes, object.data.data(), size) != 0)) {
          read.same = false;
        }
        fz_drop_buffer(ctx, data);
        data = nullptr;
      } else {
        text = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(object.body.data()),
                              object.body.size());
        expected = pdf_parse_stm_obj(ctx, doc, text, &lexbuf);
        if (pdf_objcmp(ctx, found, expected) != 0) read.same = false;
        pdf_drop_obj(ctx, expected);
        expected = nullptr;
        fz_drop_stream(ctx, text);
        text = nullptr;
      }
      pdf_drop_obj(ctx, found);
      found = nullptr;
      if (!read.same) {
        read.bad_number = object.number;
        break;
      }
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, data);
    pdf_drop_obj(ctx, expected);
    pdf_drop_obj(ctx, found);
    fz_drop_stream(ctx, text);
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    pdf_lexbuf_fin(ctx, &lexbuf);
  }
  fz_catch(ctx) {
    read.whole = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::size_t stream_bytes = 16 + in.byte() * 16;
  const int level = 1 + in.byte() % 12;

  // The objects and their numbers first: the writer's own numbers come after them.
  std::vector<Written> objects;
  std::vector<std::uint8_t> how;  // 0..3 packed (group = how % 2), 4 whole, 5..6 stream
  objects.push_back({1, "<</Type/Catalog/Pages 2 0 R>>", {}, false});
  objects.push_back({2, "<</Type/Pages/Kids[]/Count 0>>", {}, false});
  how.push_back(0);
  how.push_back(1);
  int number = 2;
  while (!in.empty() && objects.size() < 400) {
    const std::uint8_t choice = in.byte();
    number += 1 + (choice >> 6);  // gaps of up to three free numbers
    Written object{number, {}, {}, false};
    const std::uint8_t kind = choice % 7;
    if (kind >= 5) {
      object.stream = true;
      object.data = in.take(in.byte() * (kind == 6 ? 8 : 1));
    } else {
      object.body = body(in);
    }
    objects.push_back(std::move(object));
    how.push_back(kind);
  }
  const bool share = size % 2 == 1;

  std::FILE* out = std::tmpfile();
  if (out == nullptr) return 0;
  int next = number;
  bool ok = true;
  {
    orvane::ObjectStreamWriter writer(out, level, stream_bytes, [&] { return ++next; });
    writer.write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    std::vector<Written> shared;
    for (std::size_t i = 0; i < objects.size() && ok; ++i) {
      Written& object = objects[i];
      if (how[i] <= 3) {
        ok = writer.add(object.number, object.body, how[i] % 2);
      } else if (how[i] == 4) {
        writer.start_whole(object.number);
        writer.write(std::to_string(object.number) + " 0 obj\n" + object.body + "\nendobj\n");
      } else {
        const auto recode = how[i] == 5 ? orvane::Recode::none : orvane::Recode::deflate;
        const int kept = writer.add_stream(object.number, "<</Type/XObject/Subtype/Form",
                                           object.data, recode, share);
        if (kept == 0) ok = false;
        // A shared stream stands under the number of the first one like it.
        object.number = kept;
      }
    }
    if (ok) {
      const auto finished = writer.finish("/Root 1 0 R");
      ok = finished.has_value() && *finished;
    }
  }
  std::string file;
  if (ok) {
    std::rewind(out);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
      file.append(buffer, n);
  }
  std::fclose(out);
  if (!ok) return 0;

  auto ctx = orvane::mupdf::new_private_context();
  if (!ctx) return 0;
  Read read;
  read_back(ctx->get(), file, objects, read);
  if (!read.whole) {
    std::fprintf(stderr, "the file written does not open without repair\n");
    std::abort();
  }
  if (read.size != next + 1) {
    std::fprintf(stderr, "cross-reference size %d, expected %d\n", read.size, next + 1);
    std::abort();
  }
  if (!read.same) {
    std::fprintf(stderr, "object %d reads back otherwise\n", read.bad_number);
    std::abort();
  }
  return 0;
}
