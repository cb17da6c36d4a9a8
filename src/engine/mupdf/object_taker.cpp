#include "engine/mupdf/object_taker.h"

namespace orvane::mupdf {

ObjectTaker::~ObjectTaker() {
  fz_drop_buffer(ctx_, data_);
  fz_free(ctx_, text_);
}

// Prints `obj` compactly into text_, growing it as needed. May throw MuPDF errors.
void ObjectTaker::print(pdf_obj* obj) {
  std::size_t length = 0;
  char* printed = pdf_sprint_obj(ctx_, text_, capacity_, &length, obj, 1, 0);
  if (printed != text_) {
    // It did not fit: MuPDF allocated a larger buffer, which is kept for the next objects.
    fz_free(ctx_, text_);
    text_ = printed;
    capacity_ = length + 1;
  }
  length_ = length;
}

void ObjectTaker::take_core(int num, Taken& taken) {
  fz_drop_buffer(ctx_, data_);
  data_ = nullptr;
  if (num <= 0 || num >= pdf_xref_len(ctx_, doc_)) return;
  pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx_, doc_, num);
  if (entry->type != 'n' || entry->obj == nullptr) return;
  pdf_obj* obj = entry->obj;
  if (entry->stm_buf != nullptr && pdf_is_dict(ctx_, obj)) {
    pdf_dict_del(ctx_, obj, PDF_NAME(Length));
    taken.unfiltered =
        pdf_dict_get(ctx_, obj, PDF_NAME(Filter)) == nullptr &&
        !(pdf_name_eq(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Type)), PDF_NAME(Metadata)) &&
          pdf_name_eq(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Subtype)), PDF_NAME(XML)));
    print(obj);
    data_ = entry->stm_buf;  // the entry's reference passes to data_
    entry->stm_buf = nullptr;
    unsigned char* bytes = nullptr;
    const std::size_t size = fz_buffer_storage(ctx_, data_, &bytes);
    taken.data = std::string_view(reinterpret_cast<const char*>(bytes), size);
    taken.kind = Kind::stream;
  } else {
    print(obj);
    taken.kind = Kind::plain;
  }
  taken.value = std::string_view(text_, length_);
  entry->obj = nullptr;
  entry->type = 'f';
  pdf_drop_obj(ctx_, obj);
}

std::expected<ObjectTaker::Taken, std::string> ObjectTaker::take(int num) {
  Taken taken;
  Taken* out = &taken;
  if (auto done = guarded(ctx_, [&] { take_core(num, *out); }); !done)
    return std::unexpected(std::move(done.error()));
  return taken;
}

std::expected<int, std::string> ObjectTaker::new_number() {
  int num = 0;
  if (auto done = guarded(ctx_, [&] { num = pdf_create_object(ctx_, doc_); }); !done)
    return std::unexpected(std::move(done.error()));
  return num;
}

std::expected<std::string, std::string> ObjectTaker::trailer_entries() {
  if (auto done = guarded(ctx_,
                          [&] {
                            pdf_obj* trailer = pdf_copy_dict(ctx_, pdf_trailer(ctx_, doc_));
                            fz_try(ctx_) {
                              pdf_dict_del(ctx_, trailer, PDF_NAME(Size));
                              print(trailer);
                            }
                            fz_always(ctx_) {
                              pdf_drop_obj(ctx_, trailer);
                            }
                            fz_catch(ctx_) {
                              fz_rethrow(ctx_);
                            }
                          });
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  std::string_view text(text_, length_);
  if (!text.starts_with("<<") || !text.ends_with(">>"))
    return std::unexpected(std::string("the trailer is not a dictionary"));
  return std::string(text.substr(2, text.size() - 4));
}

int ObjectTaker::object_count() const {
  return pdf_xref_len(ctx_, doc_);
}

}  // namespace orvane::mupdf
