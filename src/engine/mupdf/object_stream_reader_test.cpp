#include "engine/mupdf/object_stream_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/copy/source_pages.h"
#include "engine/engine.h"
#include "engine/mupdf/document.h"
#include "testsupport.h"

namespace orvane::mupdf {
namespace {

std::string deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
      Z_OK);
  out.resize(size);
  return out;
}

// How an object stream is written.
struct Packing {
  std::string header;      // empty: "1 0 2 <offset> ..." for every object, as a writer puts it
  std::string dictionary;  // more entries of the stream's dictionary
  bool flate = true;       // /Filter /FlateDecode
  int first_shift = 0;     // added to /First
  std::function<void(std::string&)> damage;  // applied to the stream's data as stored
};

// A PDF whose objects 1..n (`objects`, catalog first) sit in object stream n + 1, but for the first
// `loose` ones, which stand on their own; a cross-reference stream (object n + 2) indexes them.
std::string packed_pdf(const std::vector<std::string>& objects, const Packing& packing = {},
                       int loose = 0) {
  const int count = static_cast<int>(objects.size());
  std::string header;
  std::string body;
  for (int i = loose; i < count; ++i) {
    header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
    body += objects[static_cast<std::size_t>(i)] + "\n";
  }
  if (!packing.header.empty()) header = packing.header;
  header += "\n";
  std::string data = header + body;
  if (packing.flate) data = deflated(data);
  if (packing.damage) packing.damage(data);

  const int stream = count + 1;
  const int xref = count + 2;
  std::string pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> loose_at;
  for (int i = 0; i < loose; ++i) {
    loose_at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[static_cast<std::size_t>(i)] + "\nendobj\n";
  }
  const std::size_t stream_at = pdf.size();
  pdf += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(count - loose) +
         " /First " + std::to_string(static_cast<int>(header.size()) + packing.first_shift) +
         " /Length " + std::to_string(data.size()) +
         (packing.flate ? " /Filter /FlateDecode" : "") + packing.dictionary + " >>\nstream\n" +
         data + "\nendstream\nendobj\n";
  const std::size_t xref_at = pdf.size();
  // Entries of 1 + 4 + 2 bytes: type, offset or stream, generation or index.
  std::string entries;
  const auto entry = [&](int type, std::size_t field, int second) {
    entries += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8)
      entries += static_cast<char>((field >> shift) & 255);
    entries += static_cast<char>((second >> 8) & 255);
    entries += static_cast<char>(second & 255);
  };
  entry(0, 0, 65535);
  for (int i = 0; i < count; ++i) {
    if (i < loose) {
      entry(1, loose_at[static_cast<std::size_t>(i)], 0);
    } else {
      entry(2, static_cast<std::size_t>(stream), i - loose);
    }
  }
  entry(1, stream_at, 0);
  entry(1, xref_at, 0);
  pdf += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
         " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) + " >>\nstream\n" +
         entries + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return pdf;
}

// What a walk of the page tree saw: the error, or the object number of every page.
struct Walk {
  std::string error;
  std::vector<int> pages;
  bool mixed = false;  // the reader left an object to MuPDF in a stream it had served
  bool operator==(const Walk& other) const { return error == other.error && pages == other.pages; }
};

void PrintTo(const Walk& walk, std::ostream* out) {
  *out << "error \"" << walk.error << "\", pages";
  for (int page : walk.pages) *out << " " << page;
  if (walk.mixed) *out << ", mixed";
}

// A context whose freed memory is overwritten at once, so that a walk that reads an object the
// reader dropped under it goes astray even where MuPDF's own reads are not checked.
// Each block carries its size in front of it.
constexpr std::size_t k_block_header = 16;

void* scribbled_malloc(void* /*user*/, std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + k_block_header));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + k_block_header;
}
void scribbled_free(void* /*user*/, void* data) {
  if (data == nullptr) return;
  auto* block = static_cast<unsigned char*>(data) - k_block_header;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  std::memset(block, 0xdd, size + k_block_header);
  std::free(block);
}
void* scribbled_realloc(void* user, void* old, std::size_t size) {
  void* moved = scribbled_malloc(user, size);
  if (moved == nullptr || old == nullptr) return moved;
  std::size_t old_size = 0;
  std::memcpy(&old_size, static_cast<unsigned char*>(old) - k_block_header, sizeof old_size);
  std::memcpy(moved, old, std::min(size, old_size));
  scribbled_free(user, old);
  return moved;
}
fz_alloc_context g_scribbled = {nullptr, scribbled_malloc, scribbled_realloc, scribbled_free};

void ignore_message(void* /*user*/, const char* /*message*/) {}

Context scribbled_context() {
  fz_context* ctx = fz_new_context(&g_scribbled, nullptr, FZ_STORE_DEFAULT);
  EXPECT_NE(ctx, nullptr);
  fz_set_warning_callback(ctx, ignore_message, nullptr);
  fz_set_error_callback(ctx, ignore_message, nullptr);
  return Context(ctx);
}

// How a walk loads objects out of object streams: MuPDF alone, or through a reader.
enum class Loading { mupdf, one_by_one, whole_streams };

Walk walk(const std::filesystem::path& file, Loading loading, std::vector<int>* loaded = nullptr) {
  auto ctx = std::optional<Context>(scribbled_context());
  auto doc = open_document(ctx->get(), file);
  if (!doc) return {"open: " + doc.error().message, {}};
  Walk seen;
  {
    ObjectStreamReader reader(ctx->get(), doc->get(),
                              loading == Loading::whole_streams
                                  ? ObjectStreamReader::Serving::whole_streams
                                  : ObjectStreamReader::Serving::one_object);
    pdfcopy::SourcePages source(ctx->get(), doc->get(), 1 << 20);
    if (loading != Loading::mupdf) source.stream_reader = &reader;
    if (auto read = pdfcopy::read_page_tree(source); !read) seen.error = read.error().message;
    for (const auto& slot : source.pages) seen.pages.push_back(pdf_to_num(ctx->get(), slot.page));
    seen.mixed = reader.mixed();
  }
  if (loaded != nullptr) {
    std::ignore = guarded(ctx->get(), [&] {
      for (int num = 1; num < pdf_xref_len(ctx->get(), doc->get()); ++num) {
        if (pdf_get_xref_entry(ctx->get(), doc->get(), num)->obj != nullptr) loaded->push_back(num);
      }
    });
  }
  return seen;
}

const std::string k_catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string k_page =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>";
const std::string k_link = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>";

// Three pages (3, 4 and 6) and a link, in one stream: the tree's objects are read alone, the
// link never, and the walk sees what MuPDF's own loading sees.
TEST(ObjectStreamReader, ReadsThePageTreeAloneAndSeesWhatMuPdfSees) {
  testing::TempDir dir;
  const auto file = dir / "packed.pdf";
  testing::write_file(
      file, packed_pdf({k_catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 >>", k_page,
                        k_page, k_link, k_page}));
  std::vector<int> loaded;
  const Walk alone = walk(file, Loading::one_by_one, &loaded);
  EXPECT_EQ(alone, (Walk{"", {3, 4, 6}}));
  EXPECT_EQ(alone, walk(file, Loading::mupdf));
  // The catalog, the tree's node and the streams stay; the pages were let go once seen; the link
  // was never read.
  EXPECT_EQ(loaded, (std::vector<int>{1, 2, 7, 8}));
}

// Streams the reader does not read plainly, objects that are not there or do not parse: each walk
// ends exactly as it does when MuPDF loads the streams itself, or says it must be read again; and
// info counts what it counted before it read object streams one object at a time.
TEST(ObjectStreamReader, LeavesWhatItCannotReadPlainlyToMuPdf) {
  const std::string root = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
  const std::vector<std::string> objects = {k_catalog, root, k_page, k_page, k_page};
  const auto offsets = [&](const std::vector<std::string>& bodies) {
    std::vector<std::size_t> at;
    std::size_t size = 0;
    for (const auto& body : bodies) {
      at.push_back(size);
      size += body.size() + 1;
    }
    return at;
  };
  const auto at = offsets(objects);
  const auto header = [&](const std::vector<std::pair<int, std::size_t>>& entries) {
    std::string text;
    for (const auto& [num, offset] : entries)
      text += std::to_string(num) + " " + std::to_string(offset) + " ";
    return text;
  };
  const std::vector<std::pair<int, std::size_t>> plain = {
      {1, at[0]}, {2, at[1]}, {3, at[2]}, {4, at[3]}, {5, at[4]}};
  auto swapped = plain;
  std::swap(swapped[2], swapped[3]);
  auto twice = plain;
  twice[4] = {3, at[4]};  // object 3 listed again (MuPDF keeps the first), object 5 not at all
  auto out_of_range = plain;
  out_of_range[3] = {99, at[3]};

  struct Case {
    const char* name;
    std::vector<std::string> objects;
    std::function<void(Packing&)> pack;  // none: as a writer packs
    int pages;                           // what info counts; -1: it finds no page tree
    int loose = 0;                       // leading objects outside the stream
  };
  const std::vector<Case> cases = {
      {"plain", objects, {}, 3},
      {"not deflated", objects, [&](Packing& p) { p.flate = false; }, 3},
      {"predictor parameters", objects,
       [&](Packing& p) { p.dictionary = " /DecodeParms << /Predictor 1 >>"; }, 3},
      {"dictionary naming an object", objects, [&](Packing& p) { p.dictionary = " /DL 7 0 R"; }, 3},
      {"header word", objects, [&](Packing& p) { p.header = header(plain) + "x"; }, 3},
      {"header real", objects,
       [&](Packing& p) {
         p.header = "1 0 2 " + std::to_string(at[1]) + ".5 3 " + std::to_string(at[2]) + " 4 " +
                    std::to_string(at[3]) + " 5 " + std::to_string(at[4]);
       },
       -1},
      {"offsets falling", objects, [&](Packing& p) { p.header = header(swapped); }, 1},
      {"listed twice", objects, [&](Packing& p) { p.header = header(twice); }, 2},
      {"number out of range", objects, [&](Packing& p) { p.header = header(out_of_range); }, 2},
      {"first inside the header", objects, [&](Packing& p) { p.first_shift = -4; }, -1},
      {"truncated data", objects,
       [&](Packing& p) { p.damage = [](std::string& data) { data.resize(data.size() - 30); }; }, 0},
      {"damaged data", objects,
       [&](Packing& p) { p.damage = [](std::string& data) { data[data.size() / 2] ^= 0x5A; }; }, 0},
      {"page that does not parse",
       {k_catalog, root, k_page, "<< /Type /Page /Parent 2 0 R", k_page},
       {},
       1},
      // MuPDF fails each request for the stream; the reader has served page 3 before it meets
      // page 4, so info reads again.
      {"tree outside, page that does not parse",
       {k_catalog, root, k_page, "<< /Type /Page /Parent 2 0 R", k_page},
       {},
       0,
       2},
      {"page that is no dictionary", {k_catalog, root, k_page, "[1 2 3]", k_page}, {}, 2},
      {"page listed twice",
       {k_catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R] >>", k_page, k_page, k_page},
       {},
       3},
      {"kids by reference",
       {k_catalog, "<< /Type /Pages /Kids 4 0 R >>", k_page, "[3 0 R 5 0 R 3 0 R]", k_page},
       {},
       3},
      {"nested nodes and a cycle",
       {k_catalog, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>", k_page,
        "<< /Type /Pages /Kids [5 0 R 2 0 R 4 0 R] >>", k_page},
       {},
       2},
      {"no tree", {"<< /Type /Catalog /Pages 9 0 R >>", root, k_page, k_page, k_page}, {}, -1},
      // The walk holds the stream's own dictionary when the reader first opens the stream.
      {"object stream as the tree's root",
       {"<< /Type /Catalog /Pages 6 0 R >>", root, k_page, k_page, k_page},
       [&](Packing& p) { p.dictionary = " /Kids [3 0 R 4 0 R]"; },
       2,
       1},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".pdf");
    Packing packing;
    if (c.pack) c.pack(packing);
    testing::write_file(file, packed_pdf(c.objects, packing, c.loose));
    std::vector<int> mupdf_loaded;
    const Walk mupdf = walk(file, Loading::mupdf, &mupdf_loaded);
    const Walk alone = walk(file, Loading::one_by_one);
    // Either the same walk, or one that says it must be read again without the reader.
    if (!alone.mixed) {
      EXPECT_EQ(alone, mupdf);
    }
    // Whole streams: always the same walk, with the same objects left in MuPDF's cache.
    std::vector<int> whole_loaded;
    const Walk whole = walk(file, Loading::whole_streams, &whole_loaded);
    EXPECT_EQ(whole, mupdf);
    EXPECT_FALSE(whole.mixed);
    EXPECT_EQ(whole_loaded, mupdf_loaded);
    // And info, which reads again where it must, counts what it always counted; a tree that
    // reads empty is an error, as one that is not there.
    const auto info = inspect_pdf(file);
    if (c.pages > 0) {
      ASSERT_TRUE(info) << info.error().message;
      EXPECT_EQ(info->total_pages, static_cast<std::uint64_t>(c.pages));
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().message, c.pages == 0
                                          ? "Failed to parse PDF: the page tree holds no pages"
                                          : "Failed to parse PDF: cannot find page tree");
    }
  }
}

// What is left of a loaded object.
enum class Left { all, all_but_annots, type_and_parent, type_and_content };

// Object 3 of `file` as text, keys sorted ("error" where it does not load): as a reader that leaves
// out `leave_out` loads it, or (`leave_out` nothing) as MuPDF loads it, with only what `left` says.
std::string object_three(const std::filesystem::path& file, ObjectStreamReader::LeaveOut leave_out,
                         Left left = Left::all) {
  auto ctx = new_context();
  EXPECT_TRUE(ctx);
  auto doc = open_document(ctx->get(), file);
  if (!doc) return "open: " + doc.error().message;
  fz_context* c = ctx->get();
  std::string text = "error";
  ObjectStreamReader reader(c, doc->get(), ObjectStreamReader::Serving::one_object, leave_out);
  std::ignore = guarded(c, [&] {
    pdf_obj* ref = pdf_new_indirect(c, doc->get(), 3, 0);
    if (leave_out != ObjectStreamReader::LeaveOut::nothing) reader.load(ref);
    pdf_obj* obj = pdf_resolve_indirect(c, ref);
    if (left == Left::all_but_annots && pdf_is_dict(c, obj)) pdf_dict_del(c, obj, PDF_NAME(Annots));
    const bool content = left == Left::type_and_content;
    for (int i = pdf_dict_len(c, obj) - 1; (left == Left::type_and_parent || content) && i >= 0;
         --i) {
      pdf_obj* key = pdf_dict_get_key(c, obj, i);
      if (!pdf_name_eq(c, key, PDF_NAME(Type)) && !pdf_name_eq(c, key, PDF_NAME(Parent)) &&
          !(content && (pdf_name_eq(c, key, PDF_NAME(Contents)) ||
                        pdf_name_eq(c, key, PDF_NAME(Resources))))) {
        pdf_dict_del(c, obj, key);
      }
    }
    if (pdf_is_dict(c, obj)) pdf_sort_dict(c, obj);
    std::size_t length = 0;
    char* printed = pdf_sprint_obj(c, nullptr, 0, &length, obj, 1, 0);
    text.assign(printed, length);
    fz_free(c, printed);
    pdf_drop_obj(c, ref);
  });
  return text;
}

// Entries are left out only where they, and all before them, read plainly (and for a page of a
// counter, where the whole dictionary does); what is left is what MuPDF makes of it, and the
// walk is the walk MuPDF's own loading makes.
// A catalog whose /Pages names a page held in an object stream: the tree above it is found
// through the page's /Parent, whichever entries a reader leaves out of pages.
TEST(ObjectStreamReader, FindsTheTreeAboveAPageTheCatalogNames) {
  testing::TempDir dir;
  const auto file = dir / "names-a-page.pdf";
  testing::write_file(file, packed_pdf({"<< /Type /Catalog /Pages 3 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}));
  for (const bool count_text : {false, true}) {
    SCOPED_TRACE(count_text);
    RunOptions options;
    options.count_text_layers = count_text;
    const auto info = inspect_pdf(file, options);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->total_pages, 2u);
  }
}

TEST(ObjectStreamReader, LeavesOutEntriesOnlyWhereItReadsThemPlainly) {
  using LeaveOut = ObjectStreamReader::LeaveOut;
  std::string many;
  for (int i = 0; i < 40; ++i) many += " /K" + std::to_string(i) + " " + std::to_string(i);
  struct Case {
    const char* name;
    std::string object;  // object 3, listed as the one page of the tree
    Left annotations;    // what a reader that leaves out annotations leaves
    Left counted;        // what a reader for a counter leaves
  };
  const std::string page = "<< /Type /Page /Parent 2 0 R";
  const std::vector<Case> cases = {
      {"references", page + " /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R] /Contents 7 0 R >>",
       Left::all_but_annots, Left::type_and_parent},
      {"with what it draws",
       page + " /Resources << /Font << /F1 9 0 R >> >> /MediaBox [0 0 9 9] /Contents [7 0 R 8 0 "
              "R] /Annots [5 0 R] >>",
       Left::all_but_annots, Left::type_and_parent},
      {"written tight", "<</Type/Page/Annots[5 0 R 6 0 R]/Rotate 90/Parent 2 0 R>>",
       Left::all_but_annots, Left::type_and_parent},
      {"after a number of its own", page + " /Rotate 0 /Annots [5 0 R] >>", Left::all_but_annots,
       Left::type_and_parent},
      {"after nested values",
       page + " /Group << /S /Transparency /CS [/ICCBased 9 0 R] >> /UserUnit 1.5 /Annots [ 5 0 R "
              "] >>",
       Left::all_but_annots, Left::type_and_parent},
      {"empty", page + " /Annots [] >>", Left::all_but_annots, Left::type_and_parent},
      {"given twice", page + " /Annots [5 0 R] /Annots [6 0 R] >>", Left::all_but_annots,
       Left::type_and_parent},
      {"in a nested dictionary", page + " /Extra << /Annots [5 0 R] >> >>", Left::all,
       Left::type_and_parent},
      {"not references alone", page + " /Annots [5 0 R /Link] >>", Left::all,
       Left::type_and_parent},
      {"by reference", page + " /Annots 8 0 R >>", Left::all, Left::type_and_parent},
      {"after a string", page + " /T (a [b) /Annots [5 0 R] >>", Left::all, Left::all},
      {"before a string", page + " /Annots [5 0 R] /T (a [b) >>", Left::all_but_annots,
       Left::all_but_annots},
      {"after a comment", page + " % /Annots [6 0 R]\n /Annots [5 0 R] >>", Left::all, Left::all},
      {"after an escaped name", page + " /A#20B 1 /Annots [5 0 R] >>", Left::all, Left::all},
      {"after two numbers that are no reference", page + " /A 1 2 /B /Annots [5 0 R] >>", Left::all,
       Left::all},
      {"after a signed number", page + " /A -1 /Annots [5 0 R] >>", Left::all, Left::all},
      {"after a hexadecimal string", page + " /ID <00ff> /Annots [5 0 R] >>", Left::all, Left::all},
      {"a node of the tree", "<< /Type /Pages /Kids [] /Annots [5 0 R] >>", Left::all_but_annots,
       Left::all_but_annots},
      {"last typed a page", "<< /Type /Pages /Kids [] /Type /Page /Annots [5 0 R] >>",
       Left::all_but_annots, Left::type_and_parent},
      {"last typed a node", page + " /Annots [5 0 R] /Type /Pages >>", Left::all_but_annots,
       Left::all_but_annots},
      {"untyped", "<< /Parent 2 0 R /Annots [5 0 R] >>", Left::all_but_annots,
       Left::all_but_annots},
      {"many entries", page + " /Annots [5 0 R]" + many + " >>", Left::all_but_annots,
       Left::all_but_annots},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".pdf");
    testing::write_file(file, packed_pdf({k_catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          c.object, k_link}));
    const auto mupdf = [&](Left left) { return object_three(file, LeaveOut::nothing, left); };
    EXPECT_EQ(object_three(file, LeaveOut::annotations), mupdf(c.annotations));
    EXPECT_EQ(object_three(file, LeaveOut::all_but_page_type), mupdf(c.counted));
    EXPECT_EQ(object_three(file, LeaveOut::all_but_page_content),
              mupdf(c.counted == Left::type_and_parent ? Left::type_and_content : c.counted));
    EXPECT_NE(mupdf(Left::all), "error");
    const Walk by_mupdf = walk(file, Loading::mupdf);
    EXPECT_EQ(walk(file, Loading::one_by_one), by_mupdf);
    const auto info = inspect_pdf(file);
    if (by_mupdf.pages.empty()) {
      EXPECT_FALSE(info) << "no pages is no success";
    } else {
      ASSERT_TRUE(info) << info.error().message;
      EXPECT_EQ(info->total_pages, by_mupdf.pages.size());
    }
  }
}

}  // namespace
}  // namespace orvane::mupdf
