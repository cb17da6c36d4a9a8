#include "engine/mupdf/shown_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "engine/content_scan.h"
#include "engine/engine_limits.h"
#include "engine/mupdf/object_stream_reader.h"
#include "text/text.h"

namespace orvane::mupdf {
namespace {

// Forms inside forms. Real pages nest a few levels.
constexpr int k_max_form_depth = 64;

// Content is decoded in steps that grow four times, from this: the first text of a page is
// mostly within its first few hundred bytes, and the whole content of a scan is shorter.
constexpr std::size_t k_first_step = 512;

// A literal or hexadecimal string of at least one byte, as the tokenizer gives it.
bool holds_bytes(std::string_view token) {
  if (token.starts_with('(')) return token.size() > 2;
  if (token.starts_with('<') && !token.starts_with("<<"))
    return std::ranges::any_of(token, [](char c) { return text::hex_value(c) >= 0; });
  return false;
}

bool shows_string(std::string_view op) {
  return op == "Tj" || op == "TJ" || op == "'" || op == "\"";
}

// A name as content writes it, with its #xx escapes decoded, as resource dictionaries key it.
std::string decoded_name(std::string_view written) {
  std::string name;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '#' && i + 2 < written.size() && text::hex_value(written[i + 1]) >= 0 &&
        text::hex_value(written[i + 2]) >= 0) {
      name +=
          static_cast<char>(text::hex_value(written[i + 1]) * 16 + text::hex_value(written[i + 2]));
      i += 2;
    } else {
      name += written[i];
    }
  }
  return name;
}

}  // namespace

struct ShownTextScan::Inflater {
  z_stream stream{};
};

ShownTextScan::~ShownTextScan() {
  if (page_inflater_ == nullptr) return;
  inflateEnd(&page_inflater_->stream);
  delete page_inflater_;
}

pdf_obj* ShownTextScan::load(pdf_obj* obj) noexcept {
  if (objects_ != nullptr && obj != nullptr) objects_->load(obj);
  return obj;
}

bool ShownTextScan::shows_text(pdf_obj* page, pdf_obj* resources) {
  pdf_obj* contents = nullptr;
  if (!guarded(ctx_, [&] { contents = load(pdf_dict_get(ctx_, load(page), PDF_NAME(Contents))); }))
    return false;
  page_left_ = limits::k_max_page_content_bytes;
  return scan(contents, true, resources, 0) == Found::text;
}

bool ShownTextScan::may_name_fonts(pdf_obj* resources, int depth) {
  if (resources == nullptr || depth > k_max_form_depth) return false;
  const int number = pdf_to_num(ctx_, resources);
  if (number > 0) {
    if (const auto known = fonts_.find(number); known != fonts_.end()) return known->second;
  }
  bool fonts = false;
  std::vector<std::pair<int, pdf_obj*>> forms;  // object number, own resources
  const auto looked = guarded(ctx_, [&] {
    pdf_obj* dict = load(resources);
    if (!pdf_is_dict(ctx_, dict)) return;
    pdf_obj* font = load(pdf_dict_get(ctx_, dict, PDF_NAME(Font)));
    if (pdf_is_dict(ctx_, font) && pdf_dict_len(ctx_, font) > 0) {
      fonts = true;
      return;
    }
    pdf_obj* xobjects = load(pdf_dict_get(ctx_, dict, PDF_NAME(XObject)));
    const int count = pdf_is_dict(ctx_, xobjects) ? pdf_dict_len(ctx_, xobjects) : 0;
    for (int i = 0; i < count; ++i) {
      pdf_obj* xobject = load(pdf_dict_get_val(ctx_, xobjects, i));
      if (!pdf_is_stream(ctx_, xobject) ||
          !pdf_name_eq(ctx_, pdf_dict_get(ctx_, xobject, PDF_NAME(Subtype)), PDF_NAME(Form))) {
        continue;
      }
      pdf_obj* own = load(pdf_dict_get(ctx_, xobject, PDF_NAME(Resources)));
      if (pdf_is_dict(ctx_, own)) forms.emplace_back(pdf_to_num(ctx_, xobject), own);
    }
  });
  if (looked && !fonts) {
    if (number > 0) fonts_[number] = false;
    fonts = std::ranges::any_of(forms, [&](const std::pair<int, pdf_obj*>& form) {
      return form_may_name_fonts(form.first, form.second, depth + 1);
    });
  }
  if (number > 0) fonts_[number] = fonts;
  return fonts;
}

bool ShownTextScan::form_may_name_fonts(int form, pdf_obj* resources, int depth) {
  if (form <= 0) return may_name_fonts(resources, depth);
  if (const auto known = form_fonts_.find(form); known != form_fonts_.end()) return known->second;
  form_fonts_[form] = false;
  const bool fonts = may_name_fonts(resources, depth);
  form_fonts_[form] = fonts;
  return fonts;
}

ShownTextScan::Found ShownTextScan::scan(pdf_obj* content, bool page_contents, pdf_obj* resources,
                                         int depth) {
  // Plain Flate data is inflated here, as little as each step asks for: MuPDF's filter inflates
  // 4 KiB at a time, most of which is past the page's first text.
  bool plain_flate = false;
  fz_stream* stream = nullptr;
  if (!guarded(ctx_, [&] {
        pdf_obj* filter = pdf_dict_get(ctx_, content, PDF_NAME(Filter));
        if (pdf_is_array(ctx_, filter) && pdf_array_len(ctx_, filter) == 1)
          filter = pdf_array_get(ctx_, filter, 0);
        plain_flate = doc_->crypt == nullptr && pdf_is_stream(ctx_, content) &&
                      pdf_name_eq(ctx_, filter, PDF_NAME(FlateDecode)) &&
                      pdf_dict_get(ctx_, content, PDF_NAME(DecodeParms)) == nullptr &&
                      pdf_dict_get(ctx_, content, PDF_NAME(DP)) == nullptr;
        if (plain_flate) {
          stream = pdf_open_raw_stream(ctx_, content);
        } else {
          stream = page_contents ? pdf_open_contents_stream(ctx_, doc_, content)
                                 : pdf_open_stream(ctx_, content);
        }
      })) {
    return Found::none;
  }
  z_stream own_inflater{};
  z_stream* shared = nullptr;
  if (plain_flate && page_contents) {
    if (page_inflater_ == nullptr) {
      auto* made = new (std::nothrow) Inflater;
      if (made != nullptr && inflateInit(&made->stream) != Z_OK) {
        delete made;
        made = nullptr;
      }
      page_inflater_ = made;
    } else if (inflateReset(&page_inflater_->stream) != Z_OK) {
      inflateEnd(&page_inflater_->stream);
      delete page_inflater_;
      page_inflater_ = nullptr;
    }
    if (page_inflater_ != nullptr) shared = &page_inflater_->stream;
  }
  if (plain_flate && shared == nullptr && inflateInit(&own_inflater) != Z_OK) {
    fz_drop_stream(ctx_, stream);
    return Found::none;
  }
  z_stream& inflater = shared != nullptr ? *shared : own_inflater;
  inflater.avail_in = 0;  // a reset keeps the last page's input, which is gone
  std::array<unsigned char, 1024> input{};
  std::string decoded;
  std::size_t filled = 0;
  bool ended = false;
  Found found = Found::none;
  for (std::size_t step = k_first_step; found == Found::none && !ended; step *= 4) {
    // Past the first step the page's resources are asked whether it could show text at all, so
    // that a long drawing with no font is not decoded to its end.
    if (page_contents && step > k_first_step && !may_name_fonts(resources, depth)) break;
    const std::size_t want =
        std::min<std::uint64_t>({filled + step, filled + page_left_, filled + budget_left_});
    if (want == filled) break;
    decoded.resize(want);
    auto* out = reinterpret_cast<unsigned char*>(decoded.data());
    const std::size_t before = filled;
    const auto read = guarded(ctx_, [&] {
      while (filled < want && !ended) {
        if (!plain_flate) {
          const std::size_t n = fz_read(ctx_, stream, out + filled, want - filled);
          ended = n == 0;
          filled += n;
          continue;
        }
        if (inflater.avail_in == 0) {
          inflater.avail_in = static_cast<uInt>(fz_read(ctx_, stream, input.data(), input.size()));
          inflater.next_in = input.data();
          if (inflater.avail_in == 0) {
            ended = true;
            break;
          }
        }
        inflater.next_out = out + filled;
        inflater.avail_out = static_cast<uInt>(want - filled);
        const int result = inflate(&inflater, Z_NO_FLUSH);
        filled = want - inflater.avail_out;
        if (result != Z_OK) ended = true;  // the end of the data, or data that does not inflate
      }
    });
    if (!read) ended = true;
    page_left_ -= filled - before;
    budget_left_ -= filled - before;
    found = scan_decoded(std::string_view(decoded).substr(0, filled), resources, depth);
  }
  if (plain_flate && shared == nullptr) inflateEnd(&own_inflater);
  fz_drop_stream(ctx_, stream);
  return found;
}

ShownTextScan::Found ShownTextScan::scan_decoded(std::string_view content, pdf_obj* resources,
                                                 int depth) {
  ContentTokenizer tokens(content);
  std::string_view word;
  std::string_view last_name;
  bool string_given = false;
  for (auto token = tokens.next(word); token != ContentTokenizer::Token::end;
       token = tokens.next(word)) {
    switch (token) {
      case ContentTokenizer::Token::other:
        string_given = string_given || holds_bytes(word);
        break;
      case ContentTokenizer::Token::name:
        last_name = word;
        break;
      case ContentTokenizer::Token::keyword:
        if (string_given && shows_string(word)) return Found::text;
        if (word == "Do" && !last_name.empty() &&
            scan_named_form(last_name, resources, depth) == Found::text) {
          return Found::text;
        }
        if (word == "ID") std::ignore = tokens.skip_inline_image();
        string_given = false;
        last_name = {};
        break;
      default:
        break;
    }
  }
  return Found::none;
}

ShownTextScan::Found ShownTextScan::scan_named_form(std::string_view name, pdf_obj* resources,
                                                    int depth) {
  if (depth + 1 > k_max_form_depth) return Found::none;
  const std::string key = decoded_name(name);
  pdf_obj* form = nullptr;
  pdf_obj* own = nullptr;
  const auto looked = guarded(ctx_, [&] {
    pdf_obj* xobjects = load(pdf_dict_get(ctx_, load(resources), PDF_NAME(XObject)));
    pdf_obj* xobject = load(pdf_dict_gets(ctx_, xobjects, key.c_str()));
    if (!pdf_is_stream(ctx_, xobject) ||
        !pdf_name_eq(ctx_, pdf_dict_get(ctx_, xobject, PDF_NAME(Subtype)), PDF_NAME(Form))) {
      return;
    }
    form = xobject;
    own = load(pdf_dict_get(ctx_, xobject, PDF_NAME(Resources)));
    if (!pdf_is_dict(ctx_, own)) own = nullptr;
  });
  if (!looked || form == nullptr) return Found::none;
  const int number = pdf_to_num(ctx_, form);
  // A form without resources of its own uses those of what draws it, so what it shows depends
  // on them too.
  pdf_obj* used = own != nullptr ? own : resources;
  const std::pair<int, pdf_obj*> key_of_form(number, own != nullptr ? nullptr : resources);
  if (const auto known = forms_.find(key_of_form); known != forms_.end()) return known->second;
  forms_[key_of_form] = Found::none;
  const Found found = (own == nullptr || form_may_name_fonts(number, own, depth + 1))
                          ? scan(form, false, used, depth + 1)
                          : Found::none;
  forms_[key_of_form] = found;
  return found;
}

}  // namespace orvane::mupdf
