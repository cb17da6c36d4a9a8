#include "engine/mupdf/text_layer_writer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "engine/deflate.h"
#include "engine/ocr/text_layer.h"
#include "platform/platform.h"

// A TrueType font whose every glyph is blank, built into the program.
extern const std::string_view orvane_glyphless_font;

namespace orvane::mupdf {
namespace {

using ocr::k_advance;

std::string to_unicode_cmap() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Every code is its own UTF-16 unit; a range may change only the last byte, and may hold
  // at most 100 ranges. Surrogate codes are never written.
  std::vector<int> highs;
  for (int high = 0; high < 256; ++high) {
    if (high < 0xd8 || high > 0xdf) highs.push_back(high);
  }
  for (std::size_t start = 0; start < highs.size(); start += 100) {
    const std::size_t end = std::min(highs.size(), start + 100);
    cmap += std::to_string(end - start) + " beginbfrange\n";
    for (std::size_t i = start; i < end; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[i], highs[i],
                    highs[i]);
      cmap += line;
    }
    cmap += "endbfrange\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

// Every code to glyph 1, the font's one blank glyph with an outline-free advance.
std::string glyph_map() {
  std::string map(std::size_t{2} << 16, '\0');
  for (std::size_t i = 1; i < map.size(); i += 2) map[i] = '\1';
  return map;
}

// ---- MuPDF calls: C style, nothing with a destructor inside a guarded body -------------------

pdf_obj* add_stream_core(fz_context* ctx, pdf_document* doc, const char* data, std::size_t size,
                         bool deflated, pdf_obj* extra_key, int extra_value) {
  fz_buffer* buffer = nullptr;
  pdf_obj* dict = nullptr;
  pdf_obj* ref = nullptr;
  fz_var(buffer);
  fz_var(dict);
  fz_var(ref);
  fz_try(ctx) {
    buffer =
        fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size);
    dict = pdf_new_dict(ctx, doc, 3);
    if (deflated) pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    if (extra_key != nullptr) pdf_dict_put_int(ctx, dict, extra_key, extra_value);
    ref = pdf_add_stream(ctx, doc, buffer, dict, deflated ? 1 : 0);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, buffer);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  return ref;
}

struct FontStreams {
  std::string cmap;
  bool cmap_deflated = false;
  std::string map;
  bool map_deflated = false;
};

pdf_obj* add_font_core(fz_context* ctx, pdf_document* doc, const FontStreams& streams) {
  pdf_obj* file = nullptr;
  pdf_obj* descriptor = nullptr;
  pdf_obj* map = nullptr;
  pdf_obj* cid_font = nullptr;
  pdf_obj* cmap = nullptr;
  pdf_obj* font = nullptr;
  pdf_obj* dict = nullptr;
  fz_var(font);
  fz_var(file);
  fz_var(descriptor);
  fz_var(map);
  fz_var(cid_font);
  fz_var(cmap);
  fz_var(dict);
  fz_try(ctx) {
    file =
        add_stream_core(ctx, doc, orvane_glyphless_font.data(), orvane_glyphless_font.size(), false,
                        PDF_NAME(Length1), static_cast<int>(orvane_glyphless_font.size()));
    map = add_stream_core(ctx, doc, streams.map.data(), streams.map.size(), streams.map_deflated,
                          nullptr, 0);
    cmap = add_stream_core(ctx, doc, streams.cmap.data(), streams.cmap.size(),
                           streams.cmap_deflated, nullptr, 0);

    dict = pdf_new_dict(ctx, doc, 12);
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(FontDescriptor));
    pdf_dict_put_name(ctx, dict, PDF_NAME(FontName), "GlyphLessFont");
    pdf_dict_put_int(ctx, dict, PDF_NAME(Flags), 5);
    pdf_dict_put_rect(ctx, dict, PDF_NAME(FontBBox), fz_make_rect(0, 0, 500, 1000));
    pdf_dict_put_int(ctx, dict, PDF_NAME(ItalicAngle), 0);
    pdf_dict_put_int(ctx, dict, PDF_NAME(Ascent), 1000);
    pdf_dict_put_int(ctx, dict, PDF_NAME(Descent), 0);
    pdf_dict_put_int(ctx, dict, PDF_NAME(CapHeight), 1000);
    pdf_dict_put_int(ctx, dict, PDF_NAME(StemV), 80);
    pdf_dict_put(ctx, dict, PDF_NAME(FontFile2), file);
    descriptor = pdf_add_object(ctx, doc, dict);
    pdf_drop_obj(ctx, dict);
    dict = nullptr;

    dict = pdf_new_dict(ctx, doc, 8);
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
    pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), "GlyphLessFont");
    pdf_obj* info = pdf_dict_put_dict(ctx, dict, PDF_NAME(CIDSystemInfo), 3);
    pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
    pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
    pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
    pdf_dict_put(ctx, dict, PDF_NAME(FontDescriptor), descriptor);
    pdf_dict_put_int(ctx, dict, PDF_NAME(DW), static_cast<int>(k_advance * 1000));
    pdf_dict_put(ctx, dict, PDF_NAME(CIDToGIDMap), map);
    cid_font = pdf_add_object(ctx, doc, dict);
    pdf_drop_obj(ctx, dict);
    dict = nullptr;

    dict = pdf_new_dict(ctx, doc, 6);
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Type0));
    pdf_dict_put_name(ctx, dict, PDF_NAME(BaseFont), "GlyphLessFont");
    pdf_dict_put(ctx, dict, PDF_NAME(Encoding), PDF_NAME(Identity_H));
    pdf_obj* descendants = pdf_dict_put_array(ctx, dict, PDF_NAME(DescendantFonts), 1);
    pdf_array_push(ctx, descendants, cid_font);
    pdf_dict_put(ctx, dict, PDF_NAME(ToUnicode), cmap);
    font = pdf_add_object(ctx, doc, dict);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    pdf_drop_obj(ctx, cmap);
    pdf_drop_obj(ctx, cid_font);
    pdf_drop_obj(ctx, map);
    pdf_drop_obj(ctx, descriptor);
    pdf_drop_obj(ctx, file);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  return font;
}

// A resource name for the font that page `page_obj`'s own fonts do not use yet.
void free_font_name_core(fz_context* ctx, pdf_obj* page_obj, char* name, std::size_t size) {
  pdf_obj* fonts = pdf_dict_get(ctx, pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources)),
                                PDF_NAME(Font));
  std::snprintf(name, size, "OCRText");
  for (int n = 1; pdf_dict_gets(ctx, fonts, name) != nullptr; ++n) {
    std::snprintf(name, size, "OCRText%d", n);
  }
}

void add_layer_core(fz_context* ctx, pdf_document* doc, int index, const char* font_name,
                    pdf_obj* font, pdf_obj* q_stream, pdf_obj* layer) {
  pdf_obj* resources = nullptr;
  pdf_obj* contents = nullptr;
  fz_var(resources);
  fz_var(contents);
  fz_try(ctx) {
    pdf_obj* page_obj = pdf_lookup_page_obj(ctx, doc, index);
    pdf_obj* old_resources = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
    resources = pdf_is_dict(ctx, old_resources) ? pdf_copy_dict(ctx, old_resources)
                                                : pdf_new_dict(ctx, doc, 1);
    pdf_obj* old_fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    if (pdf_is_dict(ctx, old_fonts)) {
      pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), pdf_copy_dict(ctx, old_fonts));
    } else {
      pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    }
    pdf_dict_puts(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), font_name, font);

    pdf_obj* old_contents = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
    contents = pdf_new_array(ctx, doc, 4);
    pdf_array_push(ctx, contents, q_stream);
    if (pdf_is_array(ctx, old_contents)) {
      const int n = pdf_array_len(ctx, old_contents);
      for (int i = 0; i < n; ++i)
        pdf_array_push(ctx, contents, pdf_array_get(ctx, old_contents, i));
    } else if (old_contents != nullptr) {
      pdf_array_push(ctx, contents, old_contents);
    }
    pdf_array_push(ctx, contents, layer);
    pdf_dict_put(ctx, page_obj, PDF_NAME(Resources), resources);
    pdf_dict_put(ctx, page_obj, PDF_NAME(Contents), contents);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, contents);
    pdf_drop_obj(ctx, resources);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

struct FileOutput {
  std::FILE* file;
};

void file_write(fz_context* ctx, void* opaque, const void* data, std::size_t size) {
  auto* out = static_cast<FileOutput*>(opaque);
  if (std::fwrite(data, 1, size, out->file) != size) {
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write output");
  }
}

// The whole document, every object written again (streams as they are stored).
void save_whole_core(fz_context* ctx, pdf_document* doc, FileOutput& state) {
  fz_output* out = nullptr;
  fz_var(out);
  fz_try(ctx) {
    out = fz_new_output(ctx, 1 << 16, &state, file_write, nullptr, nullptr);
    pdf_write_document(ctx, doc, out, &pdf_default_write_options);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, out);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

// The update appended to the file `name` that holds the original's bytes.
void save_update_core(fz_context* ctx, pdf_document* doc, const char* name) {
  pdf_write_options options = pdf_default_write_options;
  options.do_incremental = 1;
  pdf_save_document(ctx, doc, name, &options);
}

}  // namespace

TextLayerWriter::~TextLayerWriter() {
  pdf_drop_obj(ctx_, font_);
  pdf_drop_obj(ctx_, q_stream_);
}

std::expected<void, std::string> TextLayerWriter::add(int index, const ocr::PageWords& page,
                                                      fz_matrix to_user) {
  if (page.lines.empty()) return {};
  if (font_ == nullptr) {
    ZlibCodec codec(9);
    const auto deflated_or_not = [&](std::string data, bool& deflated) {
      std::optional<std::string> smaller = codec.compress(data, data.size());
      deflated = smaller.has_value();
      return smaller ? std::move(*smaller) : std::move(data);
    };
    FontStreams streams;
    streams.cmap = deflated_or_not(to_unicode_cmap(), streams.cmap_deflated);
    streams.map = deflated_or_not(glyph_map(), streams.map_deflated);
    auto made = guarded(ctx_, [&] {
      font_ = add_font_core(ctx_, doc_, streams);
      static constexpr char k_q[] = "q\n";
      q_stream_ = add_stream_core(ctx_, doc_, k_q, 2, false, nullptr, 0);
    });
    if (!made) return made;
  }
  char name[32] = {};
  if (auto named = guarded(ctx_,
                           [&] {
                             free_font_name_core(ctx_, pdf_lookup_page_obj(ctx_, doc_, index), name,
                                                 sizeof name);
                           });
      !named) {
    return named;
  }
  const std::string content = ocr::text_layer_content(page, to_user, name);
  ZlibCodec codec(9);
  std::optional<std::string> deflated = codec.compress(content, content.size());
  pdf_obj* layer = nullptr;
  auto added = guarded(ctx_, [&] {
    layer = deflated
                ? add_stream_core(ctx_, doc_, deflated->data(), deflated->size(), true, nullptr, 0)
                : add_stream_core(ctx_, doc_, content.data(), content.size(), false, nullptr, 0);
    add_layer_core(ctx_, doc_, index, name, font_, q_stream_, layer);
  });
  pdf_drop_obj(ctx_, layer);
  return added;
}

std::expected<void, std::string> save_with_update(fz_context* ctx, pdf_document* doc,
                                                  const std::filesystem::path& original,
                                                  std::FILE* file,
                                                  const std::filesystem::path& file_path) {
  bool incremental = false;
  if (auto asked =
          guarded(ctx, [&] { incremental = pdf_can_be_saved_incrementally(ctx, doc) != 0; });
      !asked) {
    return asked;
  }
  FileOutput state{file};
  if (!incremental) return guarded(ctx, [&] { save_whole_core(ctx, doc, state); });
  std::ifstream in(original, std::ios::binary);
  std::vector<char> buffer(std::size_t{1} << 20);
  std::uint64_t copied = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, got, file) != got) {
      return std::unexpected(std::string("cannot write output"));
    }
    copied += got;
  }
  if (in.bad() || copied == 0) {
    return std::unexpected("cannot read " + platform::display_path(original));
  }
  if (std::fflush(file) != 0) return std::unexpected(std::string("cannot write output"));
  const std::string name = platform::c_path(file_path);
  return guarded(ctx, [&] { save_update_core(ctx, doc, name.c_str()); });
}

}  // namespace orvane::mupdf
