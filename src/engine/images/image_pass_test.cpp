#include "engine/images/image_pass.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "engine/deflate.h"
#include "engine/engine.h"
#include "engine/images/raster.h"
#include "testsupport.h"

namespace orvane::images {
namespace {

using testing::build_pdf;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// ---- Made images
// ----------------------------------------------------------------------------------

// A photograph's stand-in: smooth gradients with grain.
Raster photo(int width, int height, int components) {
  Raster raster{width, height, components, {}};
  unsigned state = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        state = state * 1103515245u + 12345u;
        const int grain = static_cast<int>((state >> 16) % 13) - 6;
        const int value = 40 + (x * 150 / width) + (y * (40 + 20 * c)) / height + grain;
        raster.samples.push_back(static_cast<std::uint8_t>(std::clamp(value, 0, 255)));
      }
    }
  }
  return raster;
}

// Indices 0 to 3, scattered as in a dithered map.
Raster palette_indices(int width, int height) {
  Raster raster{width, height, 1, {}};
  unsigned state = 3;
  for (int i = 0; i < width * height; ++i) {
    state = state * 1103515245u + 12345u;
    raster.samples.push_back(static_cast<std::uint8_t>((state >> 16) % 4));
  }
  return raster;
}

// A chart's stand-in: flat blocks of four colours with sharp edges.
Raster graphics(int width, int height) {
  static const std::uint8_t colours[4][3] = {
      {255, 255, 255}, {200, 30, 30}, {20, 90, 200}, {0, 0, 0}};
  Raster raster{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto* colour = colours[((x / 37) + (y / 53)) % 4];
      raster.samples.insert(raster.samples.end(), colour, colour + 3);
    }
  }
  return raster;
}

std::string deflated(const std::vector<std::uint8_t>& samples) {
  ZlibCodec codec(6);
  return codec
      .compress(std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size()),
                samples.size() * 2 + 1024)
      .value();
}

std::string stream_object(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string image_object(const std::string& tag, const Raster& raster, const std::string& extra,
                         const std::string& colour_space = "") {
  const std::string cs = !colour_space.empty()    ? colour_space
                         : raster.components == 3 ? "/DeviceRGB"
                                                  : "/DeviceGray";
  return stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(raster.width) +
                           " /Height " + std::to_string(raster.height) + " /ColorSpace " + cs +
                           " /BitsPerComponent 8 /Filter /FlateDecode /Tag (" + tag + ") " + extra,
                       deflated(raster.samples));
}

// One page (612 x 792 points) with a line of text, a link, and the images: each entry is an
// image object and the size in points at which the page draws it (0: named, never drawn).
struct Placed {
  std::string object;
  double size;
};

std::string images_pdf(const std::vector<Placed>& images) {
  std::string names;
  std::string content = "BT /F1 12 Tf 72 760 Td (Kept words) Tj ET\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Link /Rect [72 750 200 770] /Border [0 0 0] "
      "/A << /S /URI /URI (https://example.org/) >> >>"};
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string name = "/Im" + std::to_string(i);
    names += name + " " + std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(images[i].object);
    if (images[i].size > 0) {
      const double x = 20 + 100.0 * static_cast<double>(i % 5);
      const double y = 20 + 150.0 * static_cast<double>(i / 5);
      content += "q " + std::to_string(images[i].size) + " 0 0 " + std::to_string(images[i].size) +
                 " " + std::to_string(x) + " " + std::to_string(y) + " cm " + name + " Do Q\n";
    }
  }
  objects[2] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R] /Resources << /Font "
      "<< /F1 5 0 R >> /XObject << " +
      names + ">> >> /Contents 4 0 R >>";
  objects[3] = stream_object("", content);
  return build_pdf(objects);
}

// 1-bit rows as a scanned page of text holds them: lines of dark marks (0) on white (1).
std::vector<std::uint8_t> text_bits(int width, int height) {
  const int stride = (width + 7) / 8;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * height, 0xFF);
  unsigned state = 5;
  for (int top = 20; top + 24 < height; top += 40) {
    for (int x = 16; x + 24 < width;) {
      state = state * 1103515245u + 12345u;
      const int wide = 6 + static_cast<int>((state >> 16) % 14);
      // Each row's edges a pixel or two in or out, as a glyph's are.
      for (int y = top; y < top + 22; ++y) {
        state = state * 1103515245u + 12345u;
        const int left = x + static_cast<int>((state >> 16) % 3);
        const int right = x + wide - static_cast<int>((state >> 20) % 3);
        for (int i = left; i < right; ++i) {
          bits[y * stride + i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
        }
      }
      x += wide + 4 + static_cast<int>((state >> 24) % 8);
    }
  }
  return bits;
}

// ---- The output as qpdf reads it ---------------------------------------------------------------

nlohmann::json qpdf_objects(const std::filesystem::path& pdf) {
  const auto result = run_process({"/usr/bin/qpdf", "--json=2", "--json-key=qpdf",
                                   "--json-stream-data=none", testing::host_path(pdf)});
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::json::parse(result.out).at("qpdf").at(1);
}

// The dictionary of each tagged image stream, by tag.
std::map<std::string, nlohmann::json> tagged_images(const std::filesystem::path& pdf) {
  std::map<std::string, nlohmann::json> result;
  const nlohmann::json objects = qpdf_objects(pdf);
  for (auto entry = objects.begin(); entry != objects.end(); ++entry) {
    const nlohmann::json& value = *entry;
    if (!value.contains("stream")) continue;
    const auto& dict = value.at("stream").at("dict");
    if (dict.contains("/Tag")) result[dict.at("/Tag").get<std::string>().substr(2)] = dict;
  }
  return result;
}

// Pixels of the page rendered at `dpi` in grey.
std::string rendered(const std::filesystem::path& pdf, int dpi = 50) {
  const TempDir dir;
  const auto result =
      run_process({"/usr/bin/pdftoppm", "-r", std::to_string(dpi), "-gray", "-singlefile",
                   testing::host_path(pdf), testing::host_path(dir / "page")});
  EXPECT_EQ(result.status, 0) << result.err;
  return read_file(dir / "page.pgm");
}

double mean_difference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  }
  return sum / static_cast<double>(a.size());
}

ImageOptions at(ImageLevel level) {
  ImageOptions options;
  options.level = level;
  return options;
}

ImageOptions aiming_at(std::uint64_t bytes) {
  ImageOptions options;
  options.target_size_bytes = bytes;
  return options;
}

Outcome<CompressResult> compress_with(const std::filesystem::path& in,
                                      const std::filesystem::path& out, ImageOptions images) {
  RunOptions options;
  options.images = images;
  return compress_pdf(in, out, options);
}

// ---- The steps ---------------------------------------------------------------------------------

TEST(AverageDownTest, EveryNewPixelIsTheMeanOfTheAreaItCovers) {
  // 3 x 1 grey to 2 x 1: the middle pixel is shared half and half.
  const Raster three{3, 1, 1, {0, 90, 180}};
  EXPECT_EQ(average_down(view_of(three), 2, 1).samples, (std::vector<std::uint8_t>{30, 150}));
  // 2 x 2 RGB to 1 x 1: each component averaged on its own.
  const Raster square{2, 2, 3, {0, 10, 200, 100, 10, 200, 0, 30, 0, 100, 30, 0}};
  EXPECT_EQ(average_down(view_of(square), 1, 1).samples, (std::vector<std::uint8_t>{50, 20, 100}));
  // A flat image stays flat at any size, and no size grows.
  const Raster flat{7, 5, 1, std::vector<std::uint8_t>(35, 77)};
  const Raster small = average_down(view_of(flat), 3, 2);
  EXPECT_EQ(small.samples, std::vector<std::uint8_t>(6, 77));
  EXPECT_EQ(average_down(view_of(flat), 20, 20).width, 7);
}

TEST(IndexedTest, EachPixelTakesTheNearestEntryAndTheFirstOfEquals) {
  // Every pixel against every entry, for palettes with repeated entries and ties between entries
  // on either side of a pixel's first component.
  std::mt19937 random(26);
  for (const int n : {1, 3}) {
    for (const std::size_t entries : {std::size_t{1}, std::size_t{7}, std::size_t{256}}) {
      std::vector<std::uint8_t> palette(entries * n);
      for (auto& sample : palette) sample = static_cast<std::uint8_t>(random() % 64 * 4);
      if (entries > 1) std::copy_n(palette.begin(), n, palette.end() - n);  // a repeated entry
      Raster raster{40, 40, n, std::vector<std::uint8_t>(std::size_t{1600} * n)};
      for (auto& sample : raster.samples) sample = static_cast<std::uint8_t>(random() % 128 * 2);
      const Raster result = indexed(raster, palette);
      ASSERT_EQ(result.components, 1);
      for (std::size_t i = 0; i < result.samples.size(); ++i) {
        int best = INT_MAX;
        std::size_t want = 0;
        for (std::size_t e = 0; e < entries; ++e) {
          int distance = 0;
          for (int c = 0; c < n; ++c) {
            const int d = raster.samples[i * n + c] - palette[e * n + c];
            distance += d * d;
          }
          if (distance < best) {
            best = distance;
            want = e;
          }
        }
        ASSERT_EQ(result.samples[i], want) << "components " << n << ", entries " << entries;
      }
    }
  }
}

TEST(LooksContinuousTest, TellsPhotographsFromGraphics) {
  EXPECT_TRUE(looks_continuous(view_of(photo(300, 200, 3))));
  EXPECT_TRUE(looks_continuous(view_of(photo(300, 200, 1))));
  EXPECT_FALSE(looks_continuous(view_of(graphics(300, 200))));
  EXPECT_FALSE(looks_continuous(view_of(Raster{50, 50, 1, std::vector<std::uint8_t>(2500, 255)})));
}

TEST(ImageEncodingTest, JpegAndFlateDecodeToTheirImages) {
  const Raster image = photo(64, 48, 3);
  const auto jpeg = jpeg_encoded(image, 80);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
  EXPECT_LT(jpeg->size(), image.samples.size());
  // Nothing fits in too few bytes.
  EXPECT_FALSE(flate_encoded(image, 10));
  EXPECT_TRUE(flate_encoded(graphics(64, 48), 64 * 48 * 3));
}

TEST(ParseSizeTest, ReadsSizesAsPeopleWriteThem) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"5MB", 5'000'000},       {"800KB", 800'000},          {"800kb", 800'000},
      {"1.5 MB", 1'500'000},    {"2MiB", 2'097'152},         {"12345", 12345},
      {"1GB", 1'000'000'000},   {"0", std::nullopt},         {"", std::nullopt},
      {"MB", std::nullopt},     {"5 parsecs", std::nullopt}, {"-5MB", std::nullopt},
      {"1.2.3MB", std::nullopt}};
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_size(text), bytes);
  }
}

// ---- The pass over a document ------------------------------------------------------------------

TEST(ImagePassTest, ResamplesWhatTheRulesSayAndLeavesTheRest) {
  const Raster rgb = photo(600, 600, 3);
  const Raster cmyk{600, 600, 1, photo(1200, 1200, 1).samples};  // 4 x 600 x 600 samples
  const TempDir dir;
  const auto input = dir / "in.pdf";
  write_file(input, images_pdf({
                        {image_object("photo", rgb, ""), 72},  // 600 ppi
                        {image_object("chart", graphics(600, 600), ""), 72},
                        {image_object("palette", palette_indices(600, 600), "",
                                      "[/Indexed /DeviceRGB 3 <FFFFFFC81E1E145AC8000000>]"),
                         72},
                        {image_object("grey", photo(600, 600, 1), "/Decode [1 0]"), 72},
                        {image_object("at-150", rgb, ""), 288},  // 150 ppi: not above 1.5x
                        {image_object("at-240", rgb, ""), 180},  // 240 ppi: above 1.5x
                        {image_object("small", photo(200, 200, 3), ""), 10},
                        {image_object("unused", rgb, ""), 0},
                        {image_object("cmyk", cmyk, "", "/DeviceCMYK"), 72},
                        {image_object("keyed", rgb, "/Mask [0 10 0 10 0 10]"), 72},
                    }));
  const auto output = dir / "out.pdf";
  const auto result = compress_with(input, output, at(ImageLevel::ebook));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->images);
  EXPECT_EQ(result->images->images, 9u);  // every one but the unused one
  EXPECT_EQ(result->images->images_resampled, 5u);

  auto images = tagged_images(output);
  struct Expected {
    std::string tag;
    int width;
    std::string filter;
  };
  for (const Expected& expected : std::vector<Expected>{{"photo", 150, "/DCTDecode"},
                                                        {"chart", 150, "/FlateDecode"},
                                                        {"palette", 150, "/FlateDecode"},
                                                        {"grey", 150, "/DCTDecode"},
                                                        {"at-150", 600, "/DCTDecode"},
                                                        {"at-240", 375, "/DCTDecode"},
                                                        {"small", 200, "/FlateDecode"},
                                                        {"unused", 600, "/FlateDecode"},
                                                        {"cmyk", 600, "/FlateDecode"},
                                                        {"keyed", 600, "/FlateDecode"}}) {
    SCOPED_TRACE(expected.tag);
    ASSERT_TRUE(images.contains(expected.tag));
    const auto& image = images[expected.tag];
    EXPECT_EQ(image.at("/Width"), expected.width);
    EXPECT_EQ(image.at("/Filter"), expected.filter);
  }
  EXPECT_FALSE(images["grey"].contains("/Decode"));  // applied to the new samples
  EXPECT_EQ(images["chart"].at("/DecodeParms").at("/Predictor"), 15);
  EXPECT_EQ(images["palette"].at("/ColorSpace").at(0), "/Indexed");  // its own palette
  EXPECT_EQ(images["palette"].at("/DecodeParms").at("/Colors"), 1);

  // The page looks as it did, text and link kept.
  EXPECT_LT(mean_difference(rendered(input), rendered(output)), 3.0);
  const auto text = run_process({"/usr/bin/pdftotext", testing::host_path(output), "-"});
  EXPECT_NE(text.out.find("Kept words"), std::string::npos);
  EXPECT_NE(read_file(output).size(), 0u);
  bool link = false;
  const nlohmann::json objects = qpdf_objects(output);
  for (auto entry = objects.begin(); entry != objects.end(); ++entry) {
    const nlohmann::json& value = *entry;
    if (value.contains("value") && value["value"].is_object() &&
        value["value"].value("/Subtype", "") == "/Link")
      link = value["value"].at("/A").at("/URI") == "u:https://example.org/";
  }
  EXPECT_TRUE(link);
}

TEST(ImagePassTest, SoftMasksFollowTheirImageLosslessly) {
  const Raster mask = photo(400, 400, 1);
  // images_pdf numbers the images from 7: the masks are 9 and 10.
  const TempDir dir;
  write_file(dir / "in.pdf",
             images_pdf({{image_object("base", photo(600, 600, 3), "/SMask 9 0 R"), 72},
                         {image_object("matted", photo(600, 600, 3), "/SMask 10 0 R"), 72},
                         {image_object("mask", mask, ""), 0},
                         {image_object("matte", mask, "/Matte [0 0 0]"), 0}}));
  const auto result = compress_with(dir / "in.pdf", dir / "out.pdf", at(ImageLevel::ebook));
  ASSERT_TRUE(result) << result.error().message;
  auto images = tagged_images(dir / "out.pdf");
  EXPECT_EQ(images["base"].at("/Width"), 150);
  EXPECT_EQ(images["mask"].at("/Width"), 100);  // its own size, by the same factor
  EXPECT_EQ(images["mask"].at("/Filter"), "/FlateDecode");
  EXPECT_EQ(images["matted"].at("/Width"), 600);
  EXPECT_EQ(images["matte"].at("/Width"), 400);
  EXPECT_LT(mean_difference(rendered(dir / "in.pdf"), rendered(dir / "out.pdf")), 3.0);
}

TEST(ImagePassTest, JpegsAreReencodedAboveTheTargetOrWhenStoredFarFinerThanTheLevel) {
  const Raster rgb = photo(900, 900, 3);
  const std::string usual = jpeg_encoded(rgb, 75).value();
  const std::string fine = jpeg_encoded(rgb, 98).value();
  const auto jpeg_object = [&](const std::string& tag, const std::string& data) {
    return stream_object(
        "/Type /XObject /Subtype /Image /Width 900 /Height 900 /ColorSpace "
        "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Tag (" +
            tag + ")",
        data);
  };
  const TempDir dir;
  write_file(dir / "in.pdf", images_pdf({{jpeg_object("above", usual), 72},
                                         {jpeg_object("at", usual), 432},
                                         {jpeg_object("fine", fine), 360},  // 180 ppi
                                         {jpeg_object("fine-at", fine), 432}}));
  const auto result = compress_with(dir / "in.pdf", dir / "out.pdf", at(ImageLevel::ebook));
  ASSERT_TRUE(result) << result.error().message;
  auto images = tagged_images(dir / "out.pdf");
  const std::string out = read_file(dir / "out.pdf");
  EXPECT_EQ(images["above"].at("/Width"), 150);
  EXPECT_EQ(images["above"].at("/Filter"), "/DCTDecode");
  EXPECT_EQ(images["at"].at("/Width"), 900);
  EXPECT_NE(out.find(usual), std::string::npos);  // its bytes as they were
  // Above the target but not 1.5 times it, stored at a quality far above the level's: half its
  // bytes or fewer. At the target, the same bytes are kept.
  EXPECT_EQ(images["fine"].at("/Width"), 900);
  EXPECT_LE(images["fine"].at("/Length").get<std::size_t>(), fine.size() / 2);
  EXPECT_EQ(images["fine-at"].at("/Length").get<std::size_t>(), fine.size());
  EXPECT_LT(mean_difference(rendered(dir / "in.pdf"), rendered(dir / "out.pdf")), 3.0);
}

TEST(ImagePassTest, OneBitImagesBecomeGroupFourWithEveryPixelKept) {
  const std::vector<std::uint8_t> samples = text_bits(1700, 1100);
  const auto one_bit = [&](const std::string& tag, const std::string& entries) {
    return stream_object("/Type /XObject /Subtype /Image /Width 1700 /Height 1100 " + entries +
                             " /Filter /FlateDecode /Tag (" + tag + ")",
                         deflated(samples));
  };
  const TempDir dir;
  write_file(dir / "in.pdf",
             images_pdf({{one_bit("scan", "/ColorSpace /DeviceGray /BitsPerComponent 1"), 408},
                         {one_bit("mask", "/ImageMask true /Decode [1 0]"), 408}}));
  const auto result = compress_with(dir / "in.pdf", dir / "out.pdf", at(ImageLevel::ebook));
  ASSERT_TRUE(result) << result.error().message;
  auto images = tagged_images(dir / "out.pdf");
  for (const std::string tag : {"scan", "mask"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(images[tag].at("/Filter"), "/CCITTFaxDecode");
    EXPECT_EQ(images[tag].at("/DecodeParms").at("/K"), -1);
    EXPECT_EQ(images[tag].at("/Width"), 1700);
  }
  EXPECT_EQ(images["mask"].at("/Decode"), nlohmann::json::parse(R"([1, 0])"));
  EXPECT_LT(std::filesystem::file_size(dir / "out.pdf"),
            std::filesystem::file_size(dir / "in.pdf"));
  // Drawn at 300 dpi, one device pixel to an image pixel: the same page.
  EXPECT_EQ(rendered(dir / "in.pdf", 300), rendered(dir / "out.pdf", 300));
}

TEST(ImagePassTest, JpegTwoThousandWithoutColourSpaceTakesTheCodestreamsOwn) {
  // A 600 x 600 RGB photograph in a JP2 file drawn one inch wide; its dictionary names no colour
  // space, as the codestream carries it.
  const TempDir dir;
  const auto input = testing::testdata("images/jpx-colour-in-codestream.pdf");
  const auto result = compress_with(input, dir / "out.pdf", at(ImageLevel::ebook));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->images->images_resampled, 1u);
  const nlohmann::json objects = qpdf_objects(dir / "out.pdf");
  int images = 0;
  for (const auto& value : objects) {
    if (!value.contains("stream")) continue;
    const auto& dict = value.at("stream").at("dict");
    if (!dict.contains("/Subtype") || dict.at("/Subtype") != "/Image") continue;
    ++images;
    EXPECT_EQ(dict.at("/Width"), 150);
    EXPECT_EQ(dict.at("/ColorSpace"), "/DeviceRGB");
    EXPECT_EQ(dict.at("/Filter"), "/DCTDecode");
  }
  EXPECT_EQ(images, 1);
  EXPECT_LT(mean_difference(rendered(input), rendered(dir / "out.pdf")), 3.0);
}

TEST(ImagePassTest, OverridesTakeThePlaceOfTheLevelsSettings) {
  const TempDir dir;
  write_file(dir / "in.pdf", images_pdf({{image_object("photo", photo(600, 600, 3), ""), 72}}));
  ImageOptions overridden = at(ImageLevel::screen);
  overridden.ppi = 200;
  overridden.jpeg_quality = 90;
  const auto result = compress_with(dir / "in.pdf", dir / "out.pdf", overridden);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->images->ppi, 200);
  EXPECT_EQ(result->images->jpeg_quality, 90);
  EXPECT_EQ(tagged_images(dir / "out.pdf")["photo"].at("/Width"), 200);
}

TEST(ImagePassTest, LosslessIsTodaysCompressByteForByte) {
  const TempDir dir;
  write_file(dir / "in.pdf", images_pdf({{image_object("photo", photo(600, 600, 3), ""), 72}}));
  const auto plain = compress_pdf(dir / "in.pdf", dir / "plain.pdf");
  const auto lossless =
      compress_with(dir / "in.pdf", dir / "lossless.pdf", at(ImageLevel::lossless));
  ASSERT_TRUE(plain && lossless);
  EXPECT_EQ(read_file(dir / "plain.pdf"), read_file(dir / "lossless.pdf"));
  EXPECT_FALSE(plain->images);
  EXPECT_EQ(to_compact_json(*plain).find("image"), std::string::npos);
  EXPECT_NE(to_compact_json(*lossless).find("\"image_level\":\"lossless\""), std::string::npos);
}

TEST(ImagePassTest, TargetSizeKeepsTheFirstSettingsThatReachIt) {
  const TempDir dir;
  write_file(dir / "in.pdf", images_pdf({{image_object("photo", photo(1200, 1200, 3), ""), 144},
                                         {image_object("scan", photo(1200, 1200, 1), ""), 144}}));
  const auto ebook = compress_with(dir / "in.pdf", dir / "ebook.pdf", at(ImageLevel::ebook));
  ASSERT_TRUE(ebook);

  // Reached: an ebook-sized target is met by the first settings that reach it, not by screen.
  const auto reached =
      compress_with(dir / "in.pdf", dir / "reached.pdf",
                    aiming_at(ebook->compressed_size_bytes + ebook->compressed_size_bytes / 2));
  ASSERT_TRUE(reached) << reached.error().message;
  EXPECT_TRUE(reached->images->target_met);
  EXPECT_EQ(reached->images->level, "ebook");
  EXPECT_LE(reached->compressed_size_bytes, *reached->images->target_size_bytes);

  // Not reached: the output is the smallest made, and says so.
  const auto missed = compress_with(dir / "in.pdf", dir / "missed.pdf", aiming_at(1000));
  ASSERT_TRUE(missed) << missed.error().message;
  EXPECT_FALSE(missed->images->target_met);
  EXPECT_EQ(missed->images->level, "screen");
  EXPECT_LT(missed->compressed_size_bytes, ebook->compressed_size_bytes);
  EXPECT_EQ(missed->compressed_size_bytes, std::filesystem::file_size(dir / "missed.pdf"));
}

TEST(ImagePassTest, KeepsEncryptionAndWritesOverItsInput) {
  const TempDir dir;
  write_file(dir / "plain.pdf", images_pdf({{image_object("photo", photo(600, 600, 3), ""), 72}}));
  ASSERT_EQ(run_process({"/usr/bin/qpdf", "--encrypt", "open sesame", "owner", "256", "--",
                         testing::host_path(dir / "plain.pdf"), testing::host_path(dir / "in.pdf")})
                .status,
            0);
  RunOptions options;
  options.password = "open sesame";
  options.images = at(ImageLevel::ebook);
  const auto result = compress_pdf(dir / "in.pdf", dir / "in.pdf", options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->images->images_resampled, 1u);
  const auto check = run_process(
      {"/usr/bin/qpdf", "--password=open sesame", "--check", testing::host_path(dir / "in.pdf")});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("R = 6"), std::string::npos) << check.out;
}

TEST(ImagePassTest, BadImagesAreLeftAsTheyAre) {
  // A stream that does not decode, and one that claims more pixels than the bound allows.
  const std::string garbage(40000, 'x');
  const auto claimed = [&](const std::string& tag, const std::string& size) {
    return stream_object("/Type /XObject /Subtype /Image " + size +
                             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "
                             "/Tag (" +
                             tag + ")",
                         garbage);
  };
  const TempDir dir;
  write_file(dir / "in.pdf", images_pdf({{claimed("broken", "/Width 600 /Height 600"), 72},
                                         {claimed("huge", "/Width 20000 /Height 20000"), 72},
                                         {image_object("photo", photo(600, 600, 3), ""), 72}}));
  const auto result = compress_with(dir / "in.pdf", dir / "out.pdf", at(ImageLevel::ebook));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->images->images_resampled, 1u);
  ASSERT_EQ(result->images->notes.size(), 1u);
  EXPECT_NE(result->images->notes[0].find("20000 x 20000 pixels"), std::string::npos);
  auto images = tagged_images(dir / "out.pdf");
  EXPECT_EQ(images["broken"].at("/Width"), 600);
  EXPECT_EQ(images["huge"].at("/Width"), 20000);
  EXPECT_EQ(images["photo"].at("/Width"), 150);
}

TEST(ImagePassTest, CorpusFilesKeepTheirTextAndImagesAndNeverGrow) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const TempDir dir;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*corpus)) {
    if (entry.path().extension() != ".pdf" || entry.file_size() > (std::uintmax_t{8} << 20) ||
        entry.path().parent_path().filename() == "odd")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto output = dir / "out.pdf";
    const auto result = compress_with(entry.path(), output, at(ImageLevel::screen));
    if (!result) continue;  // files that need a password, say
    ++files;
    EXPECT_LE(result->compressed_size_bytes, result->original_size_bytes);
    const auto words = [](const std::filesystem::path& pdf) {
      const auto text = run_process({"/usr/bin/pdftotext", testing::host_path(pdf), "-"});
      std::size_t count = 0;
      bool in_word = false;
      for (char c : text.out) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
        if (!space && !in_word) ++count;
        in_word = !space;
      }
      return count;
    };
    EXPECT_EQ(words(entry.path()), words(output));
    // Every image the pages draw is still there (pdfimages lists one line per drawing).
    const auto drawings = [](const std::filesystem::path& pdf) {
      const auto list = run_process({"/usr/bin/pdfimages", "-list", testing::host_path(pdf)});
      return std::count(list.out.begin(), list.out.end(), '\n');
    };
    EXPECT_EQ(drawings(entry.path()), drawings(output));
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace orvane::images
