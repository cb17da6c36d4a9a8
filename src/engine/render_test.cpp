#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "copy_test_support.h"
#include "engine/engine.h"
#include "testsupport.h"

namespace orvane {
namespace {

using testing::TempDir;

std::string error_of(const auto& outcome) {
  return outcome ? "(success)" : outcome.error().message;
}

// An image file decoded by MuPDF: its size, components and pixels.
struct Pixels {
  int width = 0;
  int height = 0;
  int components = 0;
  std::string samples;  // rows without padding
};

Pixels decode(const std::string& file) {
  auto made = mupdf::new_context();
  fz_context* ctx = made->get();
  Pixels out;
  fz_buffer* buffer = nullptr;
  fz_image* image = nullptr;
  fz_pixmap* pixmap = nullptr;
  const auto decoded = mupdf::guarded(ctx, [&] {
    buffer = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    image = fz_new_image_from_buffer(ctx, buffer);
    pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
  });
  if (decoded) {
    out.width = fz_pixmap_width(ctx, pixmap);
    out.height = fz_pixmap_height(ctx, pixmap);
    out.components = fz_pixmap_components(ctx, pixmap);
    const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pixmap));
    for (int y = 0; y < out.height; ++y) {
      out.samples.append(
          reinterpret_cast<const char*>(samples + stride * static_cast<std::size_t>(y)),
          static_cast<std::size_t>(out.width * out.components));
    }
  }
  fz_drop_pixmap(ctx, pixmap);
  fz_drop_image(ctx, image);
  fz_drop_buffer(ctx, buffer);
  return out;
}

// A binary PPM (P6) from pdftoppm.
Pixels from_ppm(const std::string& ppm) {
  Pixels out;
  int max = 0;
  int consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &out.width, &out.height, &max, &consumed) != 3)
    return out;
  out.components = 3;
  out.samples = ppm.substr(static_cast<std::size_t>(consumed) + 1);
  return out;
}

double mean_difference(const Pixels& a, const Pixels& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 255.0;
  double sum = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i)
    sum += std::abs(static_cast<unsigned char>(a.samples[i]) -
                    static_cast<unsigned char>(b.samples[i]));
  return sum / static_cast<double>(a.samples.size());
}

// Page `page` as poppler draws it, within its crop box as viewers show it.
Pixels poppler_page(const std::filesystem::path& pdf, int page, int dpi) {
  const TempDir dir;
  const std::string n = std::to_string(page);
  const auto drawn = testing::run_process(
      {"/usr/bin/pdftoppm", "-cropbox", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile",
       testing::host_path(pdf), testing::host_path(dir / "page")});
  if (drawn.status != 0) return {};
  return from_ppm(testing::read_file(dir / "page.ppm"));
}

// Samples darker than mid-gray: the ink on the page.
std::size_t ink(const Pixels& pixels) {
  std::size_t dark = 0;
  for (const char sample : pixels.samples) dark += static_cast<unsigned char>(sample) < 128 ? 1 : 0;
  return dark;
}

RenderSettings at_dpi(std::uint32_t dpi) {
  RenderSettings settings;
  settings.dpi = dpi;
  return settings;
}

TEST(RenderPdf, WritesTheSelectedPagesAsPopplerDrawsThem) {
  const TempDir dir;
  testing::write_file(dir / "doc.pdf", testing::inherited_pdf());
  const auto rendered = render_pdf(dir / "doc.pdf", dir / "out", "1,3", at_dpi(72));
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(rendered->generated_files,
            (std::vector<std::string>{display_path(dir / "out" / "doc_page_001.png"),
                                      display_path(dir / "out" / "doc_page_003.png")}));
  EXPECT_EQ(rendered->total_pages, 3u);
  for (const int page : {1, 3}) {
    SCOPED_TRACE(page);
    const Pixels ours =
        decode(testing::read_file(dir / "out" / ("doc_page_00" + std::to_string(page) + ".png")));
    const Pixels poppler = poppler_page(dir / "doc.pdf", page, 72);
    EXPECT_EQ(ours.width, poppler.width);
    EXPECT_EQ(ours.height, poppler.height);  // page 3 is turned: its width and height swap
    EXPECT_LT(mean_difference(ours, poppler), 8.0);
    EXPECT_GT(ink(ours), 100u);
    EXPECT_NEAR(static_cast<double>(ink(ours)), static_cast<double>(ink(poppler)),
                0.25 * static_cast<double>(ink(poppler)));
  }
}

TEST(RenderPdf, EachPageOfALongDocumentIsItsOwnOnEveryWorker) {
  const TempDir dir;
  std::vector<std::string> texts;
  for (int i = 1; i <= 24; ++i) texts.push_back("Page " + std::to_string(i));
  testing::write_file(dir / "long.pdf", testing::text_pdf(texts));
  const auto rendered = render_pdf(dir / "long.pdf", dir / "out", std::nullopt, at_dpi(30));
  ASSERT_TRUE(rendered) << rendered.error().message;
  ASSERT_EQ(rendered->generated_files.size(), 24u);
  for (const int page : {1, 9, 24}) {
    SCOPED_TRACE(page);
    const auto alone = render_pdf_page(dir / "long.pdf", page, at_dpi(30));
    ASSERT_TRUE(alone) << alone.error().message;
    EXPECT_EQ(testing::read_file(testing::utf8_path(rendered->generated_files[page - 1])),
              alone->bytes);
  }
}

TEST(RenderPdf, GrayJpegAndThumbnails) {
  const TempDir dir;
  testing::write_file(dir / "doc.pdf", testing::inherited_pdf());
  RenderSettings gray = at_dpi(50);
  gray.format = ImageFormat::jpeg;
  gray.colour = ImageColour::gray;
  const auto rendered = render_pdf(dir / "doc.pdf", dir.path(), "2", gray);
  ASSERT_TRUE(rendered) << rendered.error().message;
  EXPECT_EQ(rendered->format, "jpeg");
  const std::string jpeg = testing::read_file(dir / "doc_page_002.jpg");
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(decode(jpeg).components, 1);

  RenderSettings thumbnail;
  thumbnail.fit_pixels = 120;
  const auto thumbnails = render_pdf_pages(dir / "doc.pdf", std::nullopt, thumbnail);
  ASSERT_TRUE(thumbnails) << thumbnails.error().message;
  ASSERT_EQ(thumbnails->size(), 3u);
  for (const PageImage& image : *thumbnails) {
    SCOPED_TRACE(image.page);
    EXPECT_EQ(std::max(image.width_pixels, image.height_pixels), 120u);
    const Pixels decoded = decode(image.bytes);
    EXPECT_EQ(decoded.width, static_cast<int>(image.width_pixels));
  }
}

TEST(RenderPdf, APageBeyondThePixelLimitFailsByNameAndLeavesNothing) {
  const TempDir dir;
  testing::write_file(dir / "doc.pdf", testing::text_pdf({"A", "B", "C"}));
  RenderSettings small = at_dpi(72);
  small.max_pixels = 1000;
  const auto rendered = render_pdf(dir / "doc.pdf", dir / "out", std::nullopt, small);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().kind, ErrorKind::limit);
  const std::string& message = rendered.error().message;
  EXPECT_TRUE(message.starts_with("Failed rendering page 1: the page is ")) << message;
  EXPECT_TRUE(message.ends_with("beyond the limit of 1000 pixels per page")) << message;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));

  small.shrink_to_limit = true;
  const auto shrunk = render_pdf_page(dir / "doc.pdf", 2, small);
  ASSERT_TRUE(shrunk) << shrunk.error().message;
  EXPECT_LE(std::uint64_t{shrunk->width_pixels} * shrunk->height_pixels, 1000u);
  EXPECT_GT(std::uint64_t{shrunk->width_pixels} * shrunk->height_pixels, 900u);
  EXPECT_LT(shrunk->dpi, 72.0);
  EXPECT_EQ(decode(shrunk->bytes).width, static_cast<int>(shrunk->width_pixels));
}

// A page that draws a form that draws ten forms... twelve levels down is drawn for as long as the
// time bound on a page allows, then the render fails naming it, and leaves nothing.
TEST(RenderPdf, APageTooSlowToDrawFailsByNameAndLeavesNothing) {
  const TempDir dir;
  const auto rendered = render_pdf(testing::testdata("hostile/form-fan-out.pdf"), dir / "out",
                                   std::nullopt, at_dpi(36));
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().kind, ErrorKind::limit);
  EXPECT_EQ(rendered.error().message,
            "Failed rendering page 1: the page takes more than 10 seconds to draw");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST(RenderPdf, RefusesSettingsAndPagesThatAreNotThere) {
  const TempDir dir;
  testing::write_file(dir / "doc.pdf", testing::text_pdf({"A", "B", "C"}));
  EXPECT_EQ(error_of(render_pdf(dir / "doc.pdf", dir.path(), std::nullopt, at_dpi(0))),
            "Invalid render settings: dpi 0 is outside 1-600");
  EXPECT_EQ(error_of(render_pdf_page(dir / "doc.pdf", 1, at_dpi(601))),
            "Invalid render settings: dpi 601 is outside 1-600");
  EXPECT_EQ(error_of(render_pdf_page(dir / "doc.pdf", 4, at_dpi(72))),
            "No page 4: the document has 3 pages");
  EXPECT_EQ(error_of(render_pdf(dir / "doc.pdf", dir.path(), "9", at_dpi(72))),
            "No page selected: \"9\" selects none of the 3 pages");
  const auto locked = testing::testdata("locked-3-pages.pdf");
  EXPECT_EQ(error_of(render_pdf_page(locked, 1, at_dpi(72))),
            "Failed to open PDF: the document needs a password");
  RunOptions options;
  options.password = "open sesame";
  EXPECT_TRUE(render_pdf_page(locked, 1, at_dpi(72), options));
}

}  // namespace
}  // namespace orvane
