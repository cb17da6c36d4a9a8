#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/deflate.h"
#include "engine/engine.h"
#include "engine/sample_content.h"
#include "testsupport.h"

namespace orvane {
namespace {

using sample::noise;
using sample::repeated_text;
using sample::varied_text;
using testing::build_pdf;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// ---- Independent checkers: qpdf's command line and poppler's renderer ---------------------------

bool qpdf_check_passes(const std::filesystem::path& pdf) {
  // Status 0 rules out warnings as well as errors, since qpdf exits with 3 when it only warns.
  return run_process({"/usr/bin/qpdf", "--check", testing::host_path(pdf)}).status == 0;
}

// The objects of `pdf` as qpdf's JSON shows them ("obj:N G R" -> {"stream": {"dict": ...}} etc.),
// plus "pages": the page objects with their content streams.
nlohmann::json qpdf_json(const std::filesystem::path& pdf) {
  const auto result =
      run_process({"/usr/bin/qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages",
                   "--json-stream-data=none", testing::host_path(pdf)});
  EXPECT_EQ(result.status, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  // In version 2 of the JSON format "qpdf" is an array of two: a header with general facts, then
  // the map of objects used here.
  nlohmann::json objects = json.at("qpdf").at(1);
  objects["pages"] = json.at("pages");
  return objects;
}

// `ref` is written as the JSON writes references, such as "6 0 R", which makes the key "obj:6 0
// R". at() throws on a missing key, so an object that is absent or is not a stream fails the test.
nlohmann::json stream_dict(const nlohmann::json& objects, const std::string& ref) {
  return objects.at("obj:" + ref).at("stream").at("dict");
}

nlohmann::json object_value(const nlohmann::json& objects, const std::string& ref) {
  return objects.at("obj:" + ref).at("value");
}

// The stream's content with every filter undone.
std::string decoded(const std::filesystem::path& pdf, const std::string& ref) {
  // --show-object is given the bare object number, so "6 0 R" is cut to "6".
  const std::string number = ref.substr(0, ref.find(' '));
  const auto result = run_process({"/usr/bin/qpdf", "--show-object=" + number,
                                   "--filtered-stream-data", testing::host_path(pdf)});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// The first pages rendered at a low resolution, as raw pixels.
std::string rendering(const std::filesystem::path& pdf, int pages = 3) {
  TempDir dir;
  // At 40 dots per inch a page of 612 by 792 points becomes 340 by 440 pixels, which keeps the
  // comparison quick.
  const auto result = run_process({"/usr/bin/pdftoppm", "-r", "40", "-l", std::to_string(pages),
                                   testing::host_path(pdf), testing::host_path(dir / "page")});
  std::string pixels;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry);
  // A directory is listed in no particular order; sorting the names makes two renderings join
  // their pages in the same order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) pixels += read_file(file);
  return result.status == 0 ? pixels : std::string();
}

// /Length counts `data` alone: the line break before "endstream" is not part of the stream.
std::string stream_object(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// A one-page document whose page shows `content`; `extra` objects follow as 6, 7, ... and the
// catalog refers to them as /Extra [6 0 R 7 0 R ...] so that they are reachable.
std::string page_pdf(const std::string& content, const std::vector<std::string>& extra = {},
                     const std::string& version = "1.4", const std::string& resources = "") {
  std::string refs;
  // Objects 1 to 5 are the fixed ones below, so extra[0] becomes "6 0 R" and extra[1] "7 0 R".
  // Tests that pass `resources` name their images by these numbers.
  for (std::size_t i = 0; i < extra.size(); ++i) refs += std::to_string(6 + i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Extra [" + refs + "] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " +
          resources + " >> /Contents 4 0 R >>",
      stream_object("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  objects.insert(objects.end(), extra.begin(), extra.end());
  return build_pdf(objects, "", version);
}

// What a test needs after a run: the reported figures, the output's path and its objects as qpdf
// lists them.
struct Compressed {
  CompressResult result;
  std::filesystem::path output;
  nlohmann::json objects;
};

Compressed compress_bytes(const TempDir& dir, const std::string& pdf) {
  const auto input = dir / "in.pdf";
  const auto output = dir / "out.pdf";
  write_file(input, pdf);
  auto result = compress_pdf(input, output);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(qpdf_check_passes(output));
  return {result.value_or(CompressResult{}), output, qpdf_json(output)};
}

std::string page_content_ref(const nlohmann::json& objects) {
  return objects.at("pages").at(0).at("contents").at(0).get<std::string>();
}

// Goes from the trailer's /Root to the catalog and takes the entry of /Extra at `index`, which is
// the index in page_pdf's `extra`. The array keeps its order even when the objects behind it are
// renumbered or merged.
std::string extra_ref(const nlohmann::json& objects, std::size_t index) {
  const std::string catalog = objects.at("trailer").at("value").at("/Root").get<std::string>();
  return object_value(objects, catalog).at("/Extra").at(index).get<std::string>();
}

// ---- The stream rules
// -----------------------------------------------------------------------------

TEST(CompressTest, DeflatesUnfilteredStreamsAndLeavesShortOnesAndEmptyFilterLists) {
  TempDir dir;
  const std::string text = repeated_text(1000);
  const std::string short_data = "0123456789abcdefghi";  // 19 bytes
  const std::string empty_filter_data = repeated_text(500);
  const auto out =
      compress_bytes(dir, page_pdf(text, {stream_object("", short_data),
                                          stream_object("/Filter []", empty_filter_data)}));

  const std::string content = page_content_ref(out.objects);
  const auto dict = stream_dict(out.objects, content);
  EXPECT_EQ(dict.at("/Filter"), "/FlateDecode");
  // The deflated content may take at most 980 bytes: 981 + 19 already reaches 1,000.
  EXPECT_LT(dict.at("/Length").get<int>() + 19, 1000);
  EXPECT_EQ(decoded(out.output, content), text);

  const auto short_dict = stream_dict(out.objects, extra_ref(out.objects, 0));
  EXPECT_FALSE(short_dict.contains("/Filter"));
  EXPECT_EQ(short_dict.at("/Length"), 19);

  const auto empty_dict = stream_dict(out.objects, extra_ref(out.objects, 1));
  // The text would deflate well, so its raw length of 500 shows that a /Filter entry that is
  // present but empty leaves the stream as it was.
  EXPECT_EQ(empty_dict.at("/Filter"), nlohmann::json::array());
  EXPECT_EQ(empty_dict.at("/Length"), 500);
  EXPECT_EQ(decoded(out.output, extra_ref(out.objects, 1)), empty_filter_data);
}

TEST(CompressTest, LeavesXmpMetadataReadable) {
  TempDir dir;
  // The 2,000 spaces would shrink to almost nothing, so a missing /Filter in the output cannot be
  // put down to a lack of savings.
  const std::string xmp = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'>" +
                          std::string(2000, ' ') + "</x:xmpmeta><?xpacket end='w'?>";
  const auto out = compress_bytes(
      dir, page_pdf(repeated_text(300), {stream_object("/Type /Metadata /Subtype /XML", xmp)}));
  const auto dict = stream_dict(out.objects, extra_ref(out.objects, 0));
  EXPECT_FALSE(dict.contains("/Filter"));
  // The search runs over the raw bytes of the output, where a compressed packet would not be
  // found.
  EXPECT_NE(read_file(out.output).find(xmp), std::string::npos);
}

// The PNG-predicted rows of a 64x64 RGB image of stripes.
std::string predicted_image_rows() {
  // Each row is a filter byte and 64 pixels of 3 bytes, 193 bytes in all, so the 64 rows make
  // 12,352 bytes. After the filter byte come differences from the row above, not the colours
  // themselves.
  std::string rows;
  unsigned state = 7;
  for (int y = 0; y < 64; ++y) {
    rows.push_back('\x02');  // PNG Up
    for (int x = 0; x < 64; ++x) {
      state = state * 1103515245u + 12345u;
      const char shade = static_cast<char>(((state >> 16) % 4) * 60);
      rows.append({shade, shade, static_cast<char>(y * 4)});
    }
  }
  return rows;
}

TEST(CompressTest, RecompressesFlateKeepingDecodeParmsAndContent) {
  TempDir dir;
  ZlibCodec fast(1);
  const std::string content = varied_text(400);
  const std::string image_rows = predicted_image_rows();
  const std::string parms = "<< /Predictor 12 /Colors 3 /Columns 64 /BitsPerComponent 8 >>";
  // The second argument caps the packed size, and compress() returns no value when the result does
  // not fit; 100,000 leaves ample room, so the result is dereferenced directly.
  const std::string fast_image = *fast.compress(image_rows, 100000);
  const std::string image = stream_object(
      "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms " +
          parms,
      fast_image);
  // The deflated text is the first extra object, number 6, and the image the second, number 7, as
  // the /XObject resource says.
  const std::string pdf =
      page_pdf("q 100 0 0 100 72 600 cm /Im1 Do Q\n",
               {stream_object("/Filter /FlateDecode", *fast.compress(content, 100000)), image},
               "1.4", "/XObject << /Im1 7 0 R >>");
  const auto out = compress_bytes(dir, pdf);

  const std::string text_ref = extra_ref(out.objects, 0);
  EXPECT_EQ(stream_dict(out.objects, text_ref).at("/Filter"), "/FlateDecode");
  EXPECT_LT(stream_dict(out.objects, text_ref).at("/Length").get<std::size_t>(),
            fast.compress(content, 100000)->size());
  EXPECT_EQ(decoded(out.output, text_ref), content);

  const std::string image_ref = extra_ref(out.objects, 1);
  const auto image_dict = stream_dict(out.objects, image_ref);
  EXPECT_EQ(image_dict.at("/Filter"), "/FlateDecode");
  // The recompressed data are still predicted rows. Without the predictor and the column count a
  // reader would take the filter bytes and differences for pixels.
  EXPECT_EQ(image_dict.at("/DecodeParms").at("/Predictor"), 12);
  EXPECT_EQ(image_dict.at("/DecodeParms").at("/Columns"), 64);
  EXPECT_LT(image_dict.at("/Length").get<std::size_t>(), fast_image.size());
  EXPECT_EQ(rendering(out.output), rendering(dir / "in.pdf"));
}

// Flate streams of 1 MiB and more are inflated as they are read: content of up to 4 MiB is then
// deflated whole, exactly as a smaller stream's is; longer content in pieces joined into one
// stream, no larger than a whole deflate; a damaged one stays as it is.
TEST(CompressTest, RecompressesLargeFlateStreamsWholeOrInPieces) {
  TempDir dir;
  ZlibCodec fast(1);
  ZlibCodec thorough(10);
  const std::string pixels = noise(std::size_t{1024} * 2200, 16);
  const std::string long_text = varied_text(90000);
  ASSERT_GT(long_text.size(), std::size_t{4} << 20);
  const std::string whole_stored = *fast.compress(pixels, 2 * pixels.size());
  const std::string pieces_stored = *fast.compress(long_text, long_text.size());
  ASSERT_GE(pieces_stored.size(), std::size_t{1} << 20);
  std::string damaged = whole_stored;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  const auto out = compress_bytes(
      dir, page_pdf(repeated_text(100), {stream_object("/Filter /FlateDecode", whole_stored),
                                         stream_object("/Filter /FlateDecode", pieces_stored),
                                         stream_object("/Filter /FlateDecode", damaged)}));

  const std::string whole_ref = extra_ref(out.objects, 0);
  EXPECT_EQ(stream_dict(out.objects, whole_ref).at("/Length").get<std::size_t>(),
            thorough.compress(pixels, pixels.size())->size());
  EXPECT_EQ(decoded(out.output, whole_ref), pixels);

  const std::string pieces_ref = extra_ref(out.objects, 1);
  EXPECT_LE(stream_dict(out.objects, pieces_ref).at("/Length").get<std::size_t>(),
            thorough.compress(long_text, long_text.size())->size());
  EXPECT_EQ(decoded(out.output, pieces_ref), long_text);

  EXPECT_EQ(stream_dict(out.objects, extra_ref(out.objects, 2)).at("/Length").get<std::size_t>(),
            damaged.size());
}

// Many small streams (shared out over several threads), small ones whose content is much longer
// than they are (left to the calling thread), and damaged ones, alone and beside a mask image of
// a megapixel (whose deflate work sends them all to threads by how much each deflates): each
// recompressed stream is what one level-10 deflate of its content gives.
TEST(CompressTest, RecompressesSmallStreamsSharedOutAsOneThreadWould) {
  ZlibCodec fast(1);
  ZlibCodec thorough(10);
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < 120; ++i) contents.push_back(varied_text(40 + i));
  for (std::size_t i = 0; i < 3; ++i) contents.push_back(repeated_text(200000 + i * 1000));
  const std::string mask = repeated_text(1 << 20);
  // A document of many objects gives its streams helper threads within its memory share; a small
  // one keeps them on the calling thread. The bytes are the same either way.
  for (const auto& [with_mask, many_objects] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
    SCOPED_TRACE(with_mask ? "beside a mask" : "alone");
    SCOPED_TRACE(many_objects ? "among 8,000 objects" : "among few objects");
    TempDir dir;
    std::vector<std::string> extra;
    for (const std::string& content : contents) {
      extra.push_back(stream_object("/Filter /FlateDecode", *fast.compress(content, 1 << 20)));
    }
    const std::string damaged = "x\x9c this is not deflate data at all";
    extra.push_back(stream_object("/Filter /FlateDecode", damaged));
    extra.push_back(stream_object("", varied_text(100)));  // unfiltered
    if (with_mask) {
      extra.push_back(
          stream_object("/Filter /FlateDecode /Subtype /Image /Width 1024 /Height 1024 "
                        "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                        *fast.compress(mask, 1 << 20)));
    }
    if (many_objects) extra.insert(extra.end(), 8000, "<< /N 1 >>");
    const auto out = compress_bytes(dir, page_pdf("", extra));

    for (std::size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string ref = extra_ref(out.objects, i);
      EXPECT_EQ(stream_dict(out.objects, ref).at("/Length").get<std::size_t>(),
                thorough.compress(contents[i], 1 << 20)->size());
      EXPECT_EQ(decoded(out.output, ref), contents[i]);
    }
    EXPECT_EQ(stream_dict(out.objects, extra_ref(out.objects, contents.size()))
                  .at("/Length")
                  .get<std::size_t>(),
              damaged.size());
    const std::string plain = varied_text(100);
    const std::string plain_ref = extra_ref(out.objects, contents.size() + 1);
    EXPECT_EQ(stream_dict(out.objects, plain_ref).at("/Length").get<std::size_t>(),
              thorough.compress(plain, 1 << 20)->size());
    EXPECT_EQ(decoded(out.output, plain_ref), plain);
    if (with_mask) {
      const std::string mask_ref = extra_ref(out.objects, contents.size() + 2);
      EXPECT_EQ(stream_dict(out.objects, mask_ref).at("/Length").get<std::size_t>(),
                thorough.compress(mask, 1 << 20)->size());
      EXPECT_EQ(decoded(out.output, mask_ref), mask);
    }
  }
}

TEST(CompressTest, DropsTextEncodingLayersButNeverReencodesImages) {
  TempDir dir;
  const std::string content = repeated_text(3000);
  // ASCIIHex over page content, and over a JPEG image.
  const auto hex = [](const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
      if (out.size() % 64 == 0) out += '\n';
    }
    // '>' is the end marker of ASCIIHex data.
    return out + ">";
  };
  // A real JPEG: the sample rendered very small.
  ASSERT_EQ(run_process({"/usr/bin/pdftoppm", "-jpeg", "-r", "8", "-singlefile",
                         testing::host_path(testing::testdata("sample.pdf")),
                         testing::host_path(dir / "tiny")})
                .status,
            0);
  const std::string jpeg = read_file(dir / "tiny.jpg");
  // /AHx is the short name of ASCIIHexDecode. The 1 by 1 size need not fit the JPEG, as the page
  // does not draw this image and only its bytes are compared.
  const auto out = compress_bytes(
      dir, page_pdf(repeated_text(100),
                    {stream_object("/Filter /ASCIIHexDecode", hex(content)),
                     stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                   "/Filter [/AHx /DCTDecode]",
                                   hex(jpeg))}));

  const std::string text_ref = extra_ref(out.objects, 0);
  EXPECT_EQ(stream_dict(out.objects, text_ref).at("/Filter"), "/FlateDecode");
  EXPECT_EQ(decoded(out.output, text_ref), content);

  const auto image_dict = stream_dict(out.objects, extra_ref(out.objects, 1));
  // Only the outer layer goes: the filter stays an array, now with one entry, and the length is
  // that of the JPEG file itself.
  EXPECT_EQ(image_dict.at("/Filter"), nlohmann::json::array({"/DCTDecode"}));
  EXPECT_EQ(image_dict.at("/Length"), jpeg.size());
  EXPECT_NE(read_file(out.output).find(jpeg), std::string::npos);
}

TEST(CompressTest, StoresIdenticalStreamsOnce) {
  // Gray images in pairs: small and unfiltered, and Flate streams of 1 MiB and more (their stored
  // bytes are let go while they are recompressed), one that recompressing cannot make smaller and
  // one that it can.
  struct Case {
    const char* name;
    int width, height;
    unsigned shades;  // pixels are noise of this many levels
    bool flate;
  };
  ZlibCodec fast(1);
  for (const Case c : {Case{"small unfiltered", 64, 64, 7, false},
                       Case{"large, stays as it is", 1024, 1100, 256, true},
                       Case{"large, made smaller", 1024, 2200, 16, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string pixels;
    unsigned state = 7;
    for (int i = 0; i < c.width * c.height; ++i) {
      state = state * 1103515245u + 12345u;
      pixels.push_back(static_cast<char>((state >> 16) % c.shades));
    }
    const std::string data = c.flate ? *fast.compress(pixels, 2 * pixels.size()) : pixels;
    if (c.flate) {
      ASSERT_GE(data.size(), std::size_t{1} << 20);
    }
    const std::string image = stream_object(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(c.width) + " /Height " +
            std::to_string(c.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8" +
            (c.flate ? " /Filter /FlateDecode" : ""),
        data);
    const std::string pdf =
        page_pdf("q 100 0 0 100 72 600 cm /A Do Q q 100 0 0 100 300 600 cm /B Do Q\n",
                 {image, image}, "1.4", "/XObject << /A 6 0 R /B 7 0 R >>");
    const auto out = compress_bytes(dir, pdf);

    int images = 0;
    for (const auto& [key, value] : out.objects.items()) {
      if (value.contains("stream") && value["stream"]["dict"].value("/Subtype", "") == "/Image") {
        ++images;
      }
    }
    EXPECT_EQ(images, 1);
    EXPECT_EQ(extra_ref(out.objects, 0), extra_ref(out.objects, 1));
    EXPECT_EQ(decoded(out.output, extra_ref(out.objects, 0)), pixels);
  }
}

// ---- The document
// ----------------------------------------------------------------------------------

TEST(CompressTest, DropsUnreachableObjectsAndKeepsReachableOnes) {
  TempDir dir;
  // Nothing refers to object 5, the old content, or to object 7, while the catalog's /Kept entry
  // leads to object 6. page_pdf would list its extra objects in the catalog and so make them
  // reachable.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Kept 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      stream_object("", "0 0 m 100 100 l S\n"),
      stream_object("", "(an old page content, now replaced) Tj\n" + repeated_text(200)),
      "<< /Marker (still-reachable-marker) >>",
      "<< /Marker (unreachable-marker) >>"};
  const auto out = compress_bytes(dir, build_pdf(objects));

  // Rewrites the output with streams decoded and object streams opened up. In the compressed file
  // a marker could be missing from a search merely because it is packed.
  const auto expanded = run_process(
      {"/usr/bin/qpdf", "--qdf", "--object-streams=disable", testing::host_path(out.output), "-"});
  EXPECT_NE(expanded.out.find("still-reachable-marker"), std::string::npos);
  EXPECT_EQ(expanded.out.find("unreachable-marker"), std::string::npos);
  EXPECT_EQ(expanded.out.find("an old page content"), std::string::npos);
}

TEST(CompressTest, PacksObjectsIntoObjectStreamsRaisingOnlyOlderVersions) {
  struct Case {
    std::string input_version;
    std::string output_header;
  };
  // Object streams came with PDF 1.5, so 1.3 and 1.4 are raised to it, while 1.5, 1.7 and 2.0 keep
  // their own version.
  for (const Case& c : {Case{"1.3", "%PDF-1.5"}, Case{"1.4", "%PDF-1.5"}, Case{"1.5", "%PDF-1.5"},
                        Case{"1.7", "%PDF-1.7"}, Case{"2.0", "%PDF-2.0"}}) {
    SCOPED_TRACE(c.input_version);
    TempDir dir;
    std::vector<std::string> annotations;
    // Three hundred small dictionaries that differ only in two numbers: they are not streams, so
    // the large saving demanded below can come only from packing them together.
    for (int i = 0; i < 300; ++i) {
      annotations.push_back("<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(i) +
                            " 10 " + std::to_string(i + 20) + " 30] /C [1 0 0] >>");
    }
    const auto out =
        compress_bytes(dir, page_pdf(repeated_text(500), annotations, c.input_version));
    const std::string bytes = read_file(out.output);
    EXPECT_TRUE(bytes.starts_with(c.output_header)) << bytes.substr(0, 10);
    EXPECT_NE(bytes.find("/Type /ObjStm"), std::string::npos);
    // A plain cross-reference table cannot point at an object inside an object stream, so a
    // cross-reference stream has to come with it.
    EXPECT_NE(bytes.find("/Type /XRef"), std::string::npos);
    EXPECT_LT(out.result.compressed_size_bytes, out.result.original_size_bytes / 3);
  }
}

TEST(CompressTest, ReportsSizesAndRatio) {
  TempDir dir;
  // 20,000 bytes of repeated lines shrink for certain, so the plain subtraction below cannot fall
  // under zero.
  const auto out = compress_bytes(dir, page_pdf(repeated_text(20000)));
  const auto& r = out.result;
  EXPECT_EQ(r.original_size_bytes, std::filesystem::file_size(dir / "in.pdf"));
  EXPECT_EQ(r.compressed_size_bytes, std::filesystem::file_size(out.output));
  EXPECT_EQ(r.bytes_saved, r.original_size_bytes - r.compressed_size_bytes);
  EXPECT_DOUBLE_EQ(
      r.compression_ratio_percent,
      static_cast<double>(r.bytes_saved) / static_cast<double>(r.original_size_bytes) * 100.0);
  EXPECT_GE(r.elapsed_ms, 0.0);
}

TEST(CompressTest, NeverLargerThanItsInput) {
  // Already as small as a rewrite can make it: the output is the input, byte for byte.
  TempDir dir;
  const auto first = compress_bytes(dir, page_pdf(repeated_text(5000)));
  const std::string once = read_file(first.output);
  write_file(dir / "once.pdf", once);
  const auto again = compress_pdf(dir / "once.pdf", dir / "twice.pdf");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_LE(again->compressed_size_bytes, again->original_size_bytes);

  const std::string tiny =
      build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  write_file(dir / "tiny.pdf", tiny);
  const auto tiny_result = compress_pdf(dir / "tiny.pdf", dir / "tiny-out.pdf");
  ASSERT_TRUE(tiny_result.has_value()) << tiny_result.error().message;
  EXPECT_EQ(read_file(dir / "tiny-out.pdf"), tiny);
  EXPECT_EQ(tiny_result->bytes_saved, 0u);
  EXPECT_EQ(tiny_result->compression_ratio_percent, 0.0);
}

// Inputs up to 8 MiB are read whole before they are parsed; a larger one is parsed from its file.
TEST(CompressTest, ReadsALargeInputFromItsFile) {
  TempDir dir;
  const std::string photo = noise(std::size_t{9} << 20, 256);  // never decoded
  const std::string text = repeated_text(3000);
  const auto out = compress_bytes(
      dir, page_pdf(text, {stream_object("/Subtype /Image /Width 3072 /Height 3072 /ColorSpace "
                                         "/DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                                         photo)}));
  EXPECT_GT(out.result.original_size_bytes, std::uint64_t{9} << 20);
  EXPECT_LT(out.result.compressed_size_bytes, out.result.original_size_bytes);
  EXPECT_EQ(decoded(out.output, page_content_ref(out.objects)), text);
  EXPECT_EQ(stream_dict(out.objects, extra_ref(out.objects, 0)).at("/Length").get<std::size_t>(),
            photo.size());
}

TEST(CompressTest, WritesOverItsInputWhenAskedTo) {
  TempDir dir;
  const std::string original = page_pdf(repeated_text(4000));
  write_file(dir / "same.pdf", original);
  write_file(dir / "copy.pdf", original);
  const auto result = compress_pdf(dir / "same.pdf", dir / "same.pdf");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->original_size_bytes, original.size());
  EXPECT_EQ(result->compressed_size_bytes, std::filesystem::file_size(dir / "same.pdf"));
  EXPECT_LT(result->compressed_size_bytes, original.size());
  EXPECT_TRUE(qpdf_check_passes(dir / "same.pdf"));
  EXPECT_EQ(rendering(dir / "same.pdf"), rendering(dir / "copy.pdf"));
  // Nothing but the output is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(CompressTest, CompressesWhatMupdfRepairsWhenQpdfCannotReadIt) {
  TempDir dir;
  const std::string intact = page_pdf(repeated_text(8000));
  // No cross-reference table and no trailer: qpdf finds no trailer, MuPDF rebuilds one.
  const std::string damaged = intact.substr(0, intact.find("\nxref\n") + 1);
  write_file(dir / "intact.pdf", intact);
  write_file(dir / "damaged.pdf", damaged);
  const auto result = compress_pdf(dir / "damaged.pdf", dir / "out.pdf");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_LT(result->compressed_size_bytes, damaged.size() / 4);
  EXPECT_TRUE(qpdf_check_passes(dir / "out.pdf"));
  EXPECT_EQ(rendering(dir / "out.pdf"), rendering(dir / "intact.pdf"));
}

TEST(CompressTest, FailsWithItsMessagesAndWritesNothing) {
  TempDir dir;
  write_file(dir / "good.pdf", page_pdf(repeated_text(1000)));
  write_file(dir / "text.pdf", "This is a plain text file, not a PDF.\n");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string name;
    std::filesystem::path input;
    std::filesystem::path output;
    std::string message_start;
  };
  for (const Case& c : {
           Case{"missing input", dir / "missing.pdf", dir / "a.pdf", "Cannot read file size: "},
           Case{"not a PDF", dir / "text.pdf", dir / "b.pdf", "Failed to parse PDF: "},
           Case{"a directory", dir / "folder", dir / "d.pdf", "Failed to parse PDF: "},
           Case{"missing output directory", dir / "good.pdf", dir / "no" / "such" / "c.pdf",
                "Failed to save compressed PDF: "},
       }) {
    SCOPED_TRACE(c.name);
    const auto result = compress_pdf(c.input, c.output);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    EXPECT_GT(result.error().message.size(), c.message_start.size());
    EXPECT_FALSE(std::filesystem::exists(c.output));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            3);
}

TEST(CompressTest, GivesTheSameBytesFromSeveralThreadsAtOnce) {
  TempDir dir;
  std::vector<std::filesystem::path> inputs;
  for (int i = 0; i < 6; ++i) {
    inputs.push_back(dir / ("in" + std::to_string(i) + ".pdf"));
    // The sizes run from 3,000 to 8,000 bytes, so the inputs differ and a result mixed up between
    // threads would not match its serial twin.
    write_file(inputs.back(), page_pdf(repeated_text(3000 + 1000 * static_cast<std::size_t>(i))));
  }
  std::vector<std::string> serial;
  for (const auto& input : inputs) {
    ASSERT_TRUE(compress_pdf(input, dir / "serial.pdf").has_value());
    serial.push_back(read_file(dir / "serial.pdf"));
  }
  std::vector<std::future<bool>> runs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while the task runs. The
    // vectors are shared by reference and only read, and each task writes to an output of its own.
    runs.push_back(std::async(std::launch::async, [&, i] {
      const auto output = dir / ("parallel" + std::to_string(i) + ".pdf");
      return compress_pdf(inputs[i], output).has_value() && read_file(output) == serial[i];
    }));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get());
}

// ---- Real files
// ----------------------------------------------------------------------------------

TEST(CompressTest, RealFilesRenderTheSameAndPassQpdfCheck) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  for (const std::string name : {
           "py-pdf-sample-files/001-trivial/minimal-document.pdf",
           "py-pdf-sample-files/012-libreoffice-form/libreoffice-form.pdf",
           "py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
           "debian-docs/python-reportlab-doc/reportlab-userguide.pdf",
           "libreoffice/lo-template-Vivid.pdf",
           "pdfjs-tests/secHandler.pdf",
           "pdfjs-tests/issue7229.pdf",
       }) {
    SCOPED_TRACE(name);
    const auto input = *corpus / name;
    if (!std::filesystem::exists(input)) continue;
    TempDir dir;
    const auto result = compress_pdf(input, dir / "out.pdf");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_LE(result->compressed_size_bytes, result->original_size_bytes);
    EXPECT_TRUE(qpdf_check_passes(dir / "out.pdf"));
    const std::string before = rendering(input);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(rendering(dir / "out.pdf"), before);
  }
}

TEST(CompressTest, OddAndDamagedFilesNeverGrowOrCrash) {
  const auto corpus = testing::corpus_dir();
  if (!corpus || !std::filesystem::is_directory(*corpus / "odd")) GTEST_SKIP() << "no corpus";
  for (const auto& entry : std::filesystem::directory_iterator(*corpus / "odd")) {
    SCOPED_TRACE(entry.path().filename().string());
    TempDir dir;
    const auto result = compress_pdf(entry.path(), dir / "out.pdf");
    if (!result) {
      EXPECT_TRUE(result.error().message.starts_with("Failed to parse PDF: "))
          << result.error().message;
      continue;
    }
    EXPECT_LE(result->compressed_size_bytes, result->original_size_bytes);
  }
}

}  // namespace
}  // namespace orvane
