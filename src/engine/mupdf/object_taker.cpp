#include "engine/mupdf/object_taker.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/pdf_syntax.h"
#include "engine/transport_filters.h"

namespace orvane::mupdf {
namespace {

using pdf_syntax::is_delimiter;
using pdf_syntax::is_white;

constexpr char k_hex[] = "0123456789ABCDEF";

// A value split off a stream's dictionary saves its bytes there and costs a reference, an entry
// in an object stream's header and its bytes deflated: below this many, it stays in place.
constexpr std::size_t k_smallest_split = 48;
// Values split off are remembered up to this many bytes, so that streams that hold the same one
// (and so may be the same stream) refer to one object.
constexpr std::size_t k_most_split_bytes = std::size_t{8} << 20;

}  // namespace

ObjectTaker::~ObjectTaker() {
  fz_drop_buffer(ctx_, data_);
}

// The printing below gives the bytes pdf_sprint_obj gives in its compact form (a file without
// encryption), at a fraction of its cost: MuPDF formats each token through its printf and each
// character through a checked append, which made printing a sixth of a link-heavy merge.

void ObjectTaker::print(pdf_obj* obj) {
  text_.clear();
  separate_ = false;
  print_value(obj);
}

void ObjectTaker::put_token(std::string_view token) {
  if (separate_ && !text_.empty() && !is_delimiter(text_.back()) && !is_delimiter(token.front()))
    text_.push_back(' ');
  separate_ = false;
  text_.append(token);
}

void ObjectTaker::print_value(pdf_obj* obj) {
  char number[64];
  if (obj == PDF_NULL) {
    put_token("null");
  } else if (obj == PDF_TRUE) {
    put_token("true");
  } else if (obj == PDF_FALSE) {
    put_token("false");
  } else if (pdf_is_indirect(ctx_, obj)) {
    int num = pdf_to_num(ctx_, obj);
    if (num > 0) {
      const auto at = static_cast<std::size_t>(num);
      if (at >= referenced_.size()) referenced_.resize(std::max(at + 1, referenced_.size() * 2));
      referenced_[at] = 1;
      if (at < redirected_.size() && redirected_[at] > 0) num = redirected_[at];
    }
    char* end = std::to_chars(number, number + 20, num).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 20, pdf_to_gen(ctx_, obj)).ptr;
    *end++ = ' ';
    *end++ = 'R';
    put_token(std::string_view(number, static_cast<std::size_t>(end - number)));
  } else if (pdf_is_int(ctx_, obj)) {
    const char* end = std::to_chars(number, number + sizeof number, pdf_to_int(ctx_, obj)).ptr;
    put_token(std::string_view(number, static_cast<std::size_t>(end - number)));
  } else if (pdf_is_real(ctx_, obj)) {
    put_real(pdf_to_real(ctx_, obj));
  } else if (pdf_is_string(ctx_, obj)) {
    put_string(obj);
  } else if (pdf_is_name(ctx_, obj)) {
    put_name(obj);
  } else if (pdf_is_array(ctx_, obj)) {
    put_token("[");
    const int count = pdf_array_len(ctx_, obj);
    for (int i = 0; i < count; ++i) {
      print_value(pdf_array_get(ctx_, obj, i));
      separate_ = true;
    }
    put_token("]");
  } else if (pdf_is_dict(ctx_, obj)) {
    put_token("<<");
    const int count = pdf_dict_len(ctx_, obj);
    const bool splitting = obj == splitting_;
    for (int i = 0; i < count; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx_, obj, i);
      print_value(key);
      separate_ = true;
      const std::size_t at = text_.size();
      pdf_obj* value = pdf_dict_get_val(ctx_, obj, i);
      print_value(value);
      separate_ = true;
      if (splitting && text_.size() - at >= k_smallest_split && pdf_is_dict(ctx_, value) &&
          !pdf_is_indirect(ctx_, value) &&
          (pdf_name_eq(ctx_, key, PDF_NAME(Resources)) ||
           pdf_name_eq(ctx_, key, PDF_NAME(Function)))) {
        split_value(at);
      }
    }
    put_token(">>");
  }
}

// Moves the value printed from `at` on into an object of its own, printing a reference to it
// instead; leaves it where it is when no number can be had.
void ObjectTaker::split_value(std::size_t at) {
  const std::string_view value = std::string_view(text_).substr(at);
  int num = 0;
  if (const auto found = split_numbers_.find(value); found != split_numbers_.end()) {
    num = found->second;
  } else {
    num = new_number_();
    if (num <= 0) return;
    if (split_bytes_ > k_most_split_bytes) {
      split_numbers_.clear();
      split_bytes_ = 0;
    }
    split_bytes_ += value.size();
    split_numbers_.emplace(value, num);
    split_off_.push_back({num, std::string(value)});
  }
  text_.resize(at);
  char number[24];
  char* end = std::to_chars(number, number + 20, num).ptr;
  std::memcpy(end, " 0 R", 4);
  put_token(std::string_view(number, static_cast<std::size_t>(end + 4 - number)));
  separate_ = true;
}

// As MuPDF's printf prints a float for "%g": the shortest digits that read back as the same
// float (fz_grisu), never with an exponent, "-" for a negative sign, "0" for zero.
void ObjectTaker::put_real(float value) {
  if (std::isnan(value)) value = 0;
  if (std::isinf(value)) value = value < 0 ? -FLT_MAX : FLT_MAX;
  char text[64];
  std::size_t length = 0;
  if (std::signbit(value)) text[length++] = '-';
  if (value == 0) {
    text[length++] = '0';
  } else {
    char digits[40];
    int exponent = 0;
    int count = fz_grisu(value, digits, &exponent);
    int point = exponent + count;
    const char* digit = digits;
    if (point <= 0) {
      text[length++] = '.';
      while (point++ < 0) text[length++] = '0';
      while (count-- > 0) text[length++] = *digit++;
    } else {
      while (count-- > 0) {
        text[length++] = *digit++;
        if (--point == 0 && count > 0) text[length++] = '.';
      }
      while (point-- > 0) text[length++] = '0';
    }
  }
  put_token(std::string_view(text, length));
}

void ObjectTaker::put_name(pdf_obj* obj) {
  const char* name = pdf_to_name(ctx_, obj);
  put_token("/");
  for (const char* at = name; *at != '\0'; ++at) {
    const char c = *at;
    const auto byte = static_cast<unsigned char>(c);
    if (is_delimiter(c) || is_white(c) || c == '#' || byte < 32 || byte >= 127) {
      text_.push_back('#');
      text_.push_back(k_hex[byte >> 4]);
      text_.push_back(k_hex[byte & 15]);
    } else {
      text_.push_back(c);
    }
  }
}

void ObjectTaker::put_string(pdf_obj* obj) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx_, obj));
  const std::size_t size = pdf_to_str_len(ctx_, obj);
  // Hexadecimal for text with a byte-order mark, or where escapes would take more room.
  bool hex = size >= 2 &&
             ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
  if (!hex) {
    std::size_t literal = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char c = bytes[i];
      if (c > 126 || c == 0) {
        literal += 4;
      } else if (std::strchr("\n\r\t\b\f()\\", c) != nullptr) {
        literal += 2;
      } else if (c < 32) {
        literal += 4;
      } else {
        literal += 1;
      }
    }
    hex = literal > size * 2;
  }
  if (hex) {
    put_token("<");
    for (std::size_t i = 0; i < size; ++i) {
      text_.push_back(k_hex[bytes[i] >> 4]);
      text_.push_back(k_hex[bytes[i] & 15]);
    }
    text_.push_back('>');
    return;
  }
  put_token("(");
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = bytes[i];
    switch (c) {
      case '\n':
        text_.append("\\n");
        break;
      case '\r':
        text_.append("\\r");
        break;
      case '\t':
        text_.append("\\t");
        break;
      case '\b':
        text_.append("\\b");
        break;
      case '\f':
        text_.append("\\f");
        break;
      case '(':
        text_.append("\\(");
        break;
      case ')':
        text_.append("\\)");
        break;
      case '\\':
        text_.append("\\\\");
        break;
      default:
        if (c < 32 || c >= 127) {
          text_.push_back('\\');
          text_.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
          text_.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          text_.push_back(static_cast<char>('0' + (c & 7)));
        } else {
          text_.push_back(static_cast<char>(c));
        }
    }
  }
  text_.push_back(')');
}

// With the ASCII85 and ASCIIHex layers at the front of its filters, `data` as the layers below
// read it (a new buffer), and `dict`'s filters and their parameters without those layers; null,
// with `dict` as it was, when there are none, when the parameters do not line up with the
// filters, or when a layer does not decode whole.
fz_buffer* ObjectTaker::without_text_layers(pdf_obj* dict, fz_buffer* data) {
  pdf_obj* filter = pdf_dict_get(ctx_, dict, PDF_NAME(Filter));
  pdf_obj* parms = pdf_dict_get(ctx_, dict, PDF_NAME(DecodeParms));
  const bool listed = pdf_is_array(ctx_, filter);
  const int count = listed ? pdf_array_len(ctx_, filter) : 1;
  if (listed && parms != nullptr && !pdf_is_null(ctx_, parms) &&
      !(pdf_is_array(ctx_, parms) && pdf_array_len(ctx_, parms) == count)) {
    return nullptr;
  }
  const auto text_layer = [&](int i) {
    pdf_obj* name = listed ? pdf_array_get(ctx_, filter, i) : filter;
    if (pdf_name_eq(ctx_, name, PDF_NAME(ASCII85Decode)) || pdf_name_eq(ctx_, name, PDF_NAME(A85)))
      return 85;
    if (pdf_name_eq(ctx_, name, PDF_NAME(ASCIIHexDecode)) || pdf_name_eq(ctx_, name, PDF_NAME(AHx)))
      return 16;
    return 0;
  };
  int layers = 0;
  while (layers < count && text_layer(layers) != 0) ++layers;
  if (layers == 0) return nullptr;

  unsigned char* bytes = nullptr;
  const std::size_t size = fz_buffer_storage(ctx_, data, &bytes);
  // In a member: a MuPDF error below would skip a local's destructor.
  decoded_.assign(reinterpret_cast<const char*>(bytes), size);
  for (int i = 0; i < layers; ++i) {
    const bool ascii85 = text_layer(i) == 85;
    auto next = ascii85 ? decode_ascii85(decoded_) : decode_ascii_hex(decoded_);
    if (!next) return nullptr;
    decoded_.swap(*next);
  }
  fz_buffer* out = fz_new_buffer_from_copied_data(
      ctx_, reinterpret_cast<const unsigned char*>(decoded_.data()), decoded_.size());
  std::string().swap(decoded_);

  // What is left: nothing, one filter (a name, with its parameters when it has any) or a list.
  const int left = count - layers;
  if (left == 0) {
    pdf_dict_del(ctx_, dict, PDF_NAME(DecodeParms));
    pdf_dict_del(ctx_, dict, PDF_NAME(Filter));
  } else if (left == 1) {
    pdf_obj* last = pdf_array_get(ctx_, parms, count - 1);
    if (last != nullptr && !pdf_is_null(ctx_, last)) {
      pdf_dict_put(ctx_, dict, PDF_NAME(DecodeParms), last);
    } else {
      pdf_dict_del(ctx_, dict, PDF_NAME(DecodeParms));
    }
    pdf_dict_put(ctx_, dict, PDF_NAME(Filter), pdf_array_get(ctx_, filter, count - 1));
  } else {
    for (int i = 0; i < layers; ++i) {
      pdf_array_delete(ctx_, filter, 0);
      if (pdf_is_array(ctx_, parms)) pdf_array_delete(ctx_, parms, 0);
    }
  }
  return out;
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
    if (fz_buffer* plain = without_text_layers(obj, entry->stm_buf)) {
      fz_drop_buffer(ctx_, entry->stm_buf);
      entry->stm_buf = plain;
    }
    // Parameters without a filter would apply to a Flate filter added: such data stays as it is.
    taken.unfiltered =
        pdf_dict_get(ctx_, obj, PDF_NAME(Filter)) == nullptr &&
        pdf_dict_get(ctx_, obj, PDF_NAME(DecodeParms)) == nullptr &&
        !(pdf_name_eq(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Type)), PDF_NAME(Metadata)) &&
          pdf_name_eq(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Subtype)), PDF_NAME(XML)));
    pdf_obj* filter = pdf_dict_get(ctx_, obj, PDF_NAME(Filter));
    if (pdf_is_array(ctx_, filter)) filter = pdf_array_get(ctx_, filter, 0);
    taken.flate_first =
        pdf_name_eq(ctx_, filter, PDF_NAME(FlateDecode)) || pdf_name_eq(ctx_, filter, PDF_NAME(Fl));
    split_off_.clear();
    splitting_ = new_number_ ? obj : nullptr;
    print(obj);
    splitting_ = nullptr;
    taken.split_off = split_off_;
    // A number for a split value may have grown the object table: its entries moved.
    entry = pdf_get_xref_entry_no_null(ctx_, doc_, num);
    data_ = entry->stm_buf;  // the entry's reference passes to data_
    entry->stm_buf = nullptr;
    unsigned char* bytes = nullptr;
    const std::size_t size = fz_buffer_storage(ctx_, data_, &bytes);
    taken.data = std::string_view(reinterpret_cast<const char*>(bytes), size);
    taken.kind = Kind::stream;
  } else {
    print(obj);
    taken.kind = Kind::plain;
    pdf_obj* type = pdf_dict_get(ctx_, obj, PDF_NAME(Type));
    taken.annotation = pdf_is_dict(ctx_, obj) &&
                       (pdf_name_eq(ctx_, type, PDF_NAME(Annot)) ||
                        (pdf_is_name(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Subtype))) &&
                         pdf_is_array(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Rect)))) ||
                        ((type == nullptr || pdf_name_eq(ctx_, type, PDF_NAME(Action))) &&
                         pdf_is_name(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(S))) &&
                         pdf_dict_get(ctx_, obj, PDF_NAME(K)) == nullptr));
  }
  taken.value = text_;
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
  const std::string_view text = text_;
  if (!text.starts_with("<<") || !text.ends_with(">>"))
    return std::unexpected(std::string("the trailer is not a dictionary"));
  return std::string(text.substr(2, text.size() - 4));
}

std::expected<std::string, std::string> ObjectTaker::printed(pdf_obj* obj) {
  if (auto done = guarded(ctx_, [&] { print(obj); }); !done)
    return std::unexpected(std::move(done.error()));
  return text_;
}

int ObjectTaker::object_count() const {
  return pdf_xref_len(ctx_, doc_);
}

void ObjectTaker::streams_among(std::span<const int> numbers, std::vector<int>& streams) const {
  streams.clear();
  // One try frame for the whole lot: a page's objects are many.
  std::vector<int>* out = &streams;
  const auto looked = guarded(ctx_, [&] {
    const int count = pdf_xref_len(ctx_, doc_);
    for (const int num : numbers) {
      if (num <= 0 || num >= count) continue;
      const pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx_, doc_, num);
      if (entry->type == 'n' && entry->obj != nullptr && entry->stm_buf != nullptr &&
          pdf_is_dict(ctx_, entry->obj)) {
        out->push_back(num);
      }
    }
  });
  if (!looked) streams.clear();
}

void ObjectTaker::redirect(int from, int to) {
  if (from <= 0) return;
  const auto at = static_cast<std::size_t>(from);
  if (at >= redirected_.size()) redirected_.resize(std::max(at + 1, redirected_.size() * 2), 0);
  redirected_[at] = to;
}

}  // namespace orvane::mupdf
