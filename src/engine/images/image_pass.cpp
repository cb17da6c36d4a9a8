// The pages are run through a device of this pass's own, which records each image they draw and
// the largest size it is drawn at; the image XObjects their resources name are then matched to
// those records (MuPDF loads one image object once and hands every drawing of it the same image),
// decoded, averaged down and encoded anew.
#include "engine/images/image_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>

#include "engine/engine_limits.h"
#include "engine/images/raster.h"
#include "engine/mupdf/context.h"
#include "engine/mupdf/document.h"
#include "engine/mupdf/password.h"
#include "engine/page_clock.h"
#include "platform/workers.h"

namespace orvane::images {
namespace {

// Resampled only above this multiple of the target resolution, as Ghostscript does: below it the
// bytes saved are few and the loss is not.
constexpr double k_resample_above = 1.5;
// Images this small are left as they are: icons, logos, rules drawn as images.
constexpr std::uint64_t k_min_pixels = std::uint64_t{64} << 10;
constexpr std::int64_t k_min_stream_bytes = std::int64_t{16} << 10;

// The largest size at which the pages draw one image, in points along its two axes.
struct Drawn {
  double width = 0;
  double height = 0;
};

struct Usage {
  std::unordered_map<const fz_image*, Drawn> drawn;
  std::vector<fz_image*> kept;  // every image recorded, kept so that no other takes its address
  bool failed = false;
};

struct UsageDevice {
  fz_device super;
  Usage* usage;
};

void record_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm) {
  Usage* usage = reinterpret_cast<UsageDevice*>(dev)->usage;
  const double width = std::hypot(ctm.a, ctm.b);
  const double height = std::hypot(ctm.c, ctm.d);
  try {
    auto [found, added] = usage->drawn.try_emplace(image);
    if (added) {
      usage->kept.push_back(image);
      fz_keep_image(ctx, image);
    }
    found->second.width = std::max(found->second.width, width);
    found->second.height = std::max(found->second.height, height);
  } catch (...) {
    usage->failed = true;
  }
}

void usage_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                      float /*alpha*/, fz_color_params /*params*/) {
  record_image(ctx, dev, image, ctm);
}

void usage_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                           fz_colorspace* /*cs*/, const float* /*color*/, float /*alpha*/,
                           fz_color_params /*params*/) {
  record_image(ctx, dev, image, ctm);
}

void usage_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                           fz_rect /*scissor*/) {
  record_image(ctx, dev, image, ctm);
}

fz_device* new_usage_device(fz_context* ctx, Usage* usage) {
  auto* dev = fz_new_derived_device(ctx, UsageDevice);
  dev->super.fill_image = usage_fill_image;
  dev->super.fill_image_mask = usage_fill_image_mask;
  dev->super.clip_image_mask = usage_clip_image_mask;
  dev->usage = usage;
  return &dev->super;
}

struct ObjectId {
  int num = 0;
  int gen = 0;
  auto operator<=>(const ObjectId&) const = default;
};

// The image XObjects that the resources of page `number` name, directly or through the forms
// they name, added to `images` (each once over all calls: `seen` holds what was found before).
void collect_images(fz_context* ctx, pdf_document* doc, int number, std::set<int>& seen,
                    std::vector<ObjectId>& images) {
  std::vector<pdf_obj*> pending;
  std::ignore = mupdf::guarded(ctx, [&] {
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, number);
    pending.push_back(pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)));
    while (!pending.empty()) {
      pdf_obj* resources = pending.back();
      pending.pop_back();
      pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
      const int count = pdf_dict_len(ctx, xobjects);
      for (int i = 0; i < count; ++i) {
        pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
        if (!pdf_is_indirect(ctx, xobject) || !pdf_is_stream(ctx, xobject)) continue;
        if (!seen.insert(pdf_to_num(ctx, xobject)).second) continue;
        pdf_obj* subtype = pdf_dict_get(ctx, xobject, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
          images.push_back({pdf_to_num(ctx, xobject), pdf_to_gen(ctx, xobject)});
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
          pdf_obj* inner = pdf_dict_get(ctx, xobject, PDF_NAME(Resources));
          if (inner != nullptr) pending.push_back(inner);
        }
      }
    }
  });
}

// Runs page `number` through `dev`: false when the run stopped before its end (it failed, or ran
// out of time), so that what the page draws is not known. An error that MuPDF recovers from (an
// image that does not decode, a damaged operator) leaves the rest of the run as it was.
bool run_page(fz_context* ctx, pdf_document* doc, int number, fz_device* dev, PageClock& clock) {
  fz_cookie cookie{};
  clock.start(0, &cookie);
  fz_page* page = nullptr;
  const bool ran = mupdf::guarded(ctx, [&] { page = fz_load_page(ctx, &doc->super, number); }) &&
                   mupdf::guarded(ctx, [&] { fz_run_page(ctx, page, dev, fz_identity, &cookie); });
  fz_drop_page(ctx, page);
  const bool late = clock.stop(0);
  return ran && !late;
}

// What an image's dictionary says about re-encoding it.
struct ImageFacts {
  bool eligible = false;
  bool bilevel = false;  // 1-bit samples under lossless filters only: they may become CCITT G4
  int width = 0;
  int height = 0;
  int components = 0;
  bool palette = false;
  bool jpeg = false;  // its data is JPEG
  bool jpx = false;   // its data is JPEG 2000
  // JPEG 2000 without /ColorSpace: the colour space is the codestream's, known once decoded.
  bool colour_space_in_data = false;
  std::int64_t length = 0;
  ObjectId mask;  // its soft mask, num 0 for none
  int mask_width = 0;
  int mask_height = 0;
};

bool name_is(fz_context* ctx, pdf_obj* obj, const char* name) {
  return pdf_is_name(ctx, obj) && std::string_view(pdf_to_name(ctx, obj)) == name;
}

// Components of a colour space whose samples this pass writes as they decode (grey, RGB, their
// calibrated and ICC forms); 0 for every other.
int plain_components(fz_context* ctx, pdf_obj* cs) {
  if (name_is(ctx, cs, "DeviceGray") || name_is(ctx, cs, "G")) return 1;
  if (name_is(ctx, cs, "DeviceRGB") || name_is(ctx, cs, "RGB")) return 3;
  if (!pdf_is_array(ctx, cs)) return 0;
  pdf_obj* family = pdf_array_get(ctx, cs, 0);
  if (name_is(ctx, family, "CalGray")) return 1;
  if (name_is(ctx, family, "CalRGB")) return 3;
  if (name_is(ctx, family, "ICCBased")) {
    const int n = pdf_dict_get_int(ctx, pdf_array_get(ctx, cs, 1), PDF_NAME(N));
    return n == 1 || n == 3 ? n : 0;
  }
  return 0;
}

// Whether `filter` (a name or an array of names) holds `name`.
bool has_filter(fz_context* ctx, pdf_obj* filter, const char* name) {
  if (name_is(ctx, filter, name)) return true;
  const int count = pdf_is_array(ctx, filter) ? pdf_array_len(ctx, filter) : 0;
  for (int i = 0; i < count; ++i) {
    if (name_is(ctx, pdf_array_get(ctx, filter, i), name)) return true;
  }
  return false;
}

void read_facts(fz_context* ctx, pdf_obj* dict, ImageFacts& facts) {
  facts.width = pdf_dict_get_int(ctx, dict, PDF_NAME(Width));
  facts.height = pdf_dict_get_int(ctx, dict, PDF_NAME(Height));
  facts.length = pdf_dict_get_int(ctx, dict, PDF_NAME(Length));
  const bool image_mask = pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask));
  const int bits = pdf_dict_get_int(ctx, dict, PDF_NAME(BitsPerComponent));
  pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  if (has_filter(ctx, filter, "CCITTFaxDecode") || has_filter(ctx, filter, "JBIG2Decode")) return;
  const bool jpx = has_filter(ctx, filter, "JPXDecode");
  if (image_mask || bits == 1) {
    facts.bilevel =
        !jpx && !has_filter(ctx, filter, "DCTDecode") && facts.width > 0 && facts.height > 0;
    return;
  }
  if (bits == 1 || (!jpx && bits != 2 && bits != 4 && bits != 8 && bits != 16)) return;
  if (jpx && pdf_dict_get_int(ctx, dict, PDF_NAME(SMaskInData)) != 0) return;
  facts.jpeg = has_filter(ctx, filter, "DCTDecode");
  facts.jpx = jpx;
  if (pdf_is_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Mask)))) return;

  pdf_obj* cs = pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace));
  if (jpx && cs == nullptr) {
    facts.colour_space_in_data = true;
  } else {
    if (pdf_is_array(ctx, cs) && name_is(ctx, pdf_array_get(ctx, cs, 0), "Indexed")) {
      facts.palette = true;
      cs = pdf_array_get(ctx, cs, 1);
    }
    facts.components = plain_components(ctx, cs);
    if (facts.components == 0) return;
  }

  pdf_obj* mask = pdf_dict_get(ctx, dict, PDF_NAME(SMask));
  if (mask != nullptr) {
    if (!pdf_is_indirect(ctx, mask) || !pdf_is_stream(ctx, mask)) return;
    if (pdf_dict_get(ctx, mask, PDF_NAME(Matte)) != nullptr) return;
    facts.mask = {pdf_to_num(ctx, mask), pdf_to_gen(ctx, mask)};
    facts.mask_width = pdf_dict_get_int(ctx, mask, PDF_NAME(Width));
    facts.mask_height = pdf_dict_get_int(ctx, mask, PDF_NAME(Height));
  }
  facts.eligible = facts.width > 0 && facts.height > 0;
}

struct Document {
  mupdf::Context ctx;
  mupdf::Document doc;
};

std::optional<Document> open(const ImageSource& source, const std::string& password) {
  auto ctx = mupdf::new_private_context();
  if (!ctx) return std::nullopt;
  Document result{std::move(*ctx), {}};
  fz_context* c = result.ctx.get();
  if (!source.bytes.empty()) {
    pdf_document* doc = nullptr;
    fz_stream* stream = nullptr;
    const bool opened =
        mupdf::guarded(c,
                       [&] {
                         stream = fz_open_memory(
                             c, reinterpret_cast<const unsigned char*>(source.bytes.data()),
                             source.bytes.size());
                       }) &&
        mupdf::guarded(c, [&] { doc = pdf_open_document_with_stream(c, stream); });
    fz_drop_stream(c, stream);
    if (!opened) return std::nullopt;
    result.doc = mupdf::Document(c, doc);
  } else {
    auto doc = mupdf::open_document(c, source.file);
    if (!doc) return std::nullopt;
    result.doc = std::move(*doc);
  }
  if (!mupdf::unlock(c, result.doc.get(), password, "needs a password")) return std::nullopt;
  return result;
}

// A decoded image: `pixmap` holds the samples that `view` shows (nullptr when the image could not
// be decoded as expected).
struct Decoded {
  fz_pixmap* pixmap = nullptr;
  RasterView view;
};

// MuPDF decodes damaged image data as far as it can and only warns: an image it warned about is
// not decoded as it was meant to be.
void count_warning(void* user, const char* /*message*/) {
  ++*static_cast<int*>(user);
}

void drop_warning(void* /*user*/, const char* /*message*/) {}

Decoded decode(fz_context* ctx, fz_image* image, int width, int height, int components) {
  Decoded result;
  fz_pixmap* pixmap = nullptr;
  int warnings = 0;
  fz_set_warning_callback(ctx, count_warning, &warnings);
  const auto decoded = mupdf::guarded(ctx, [&] {
    pixmap = fz_get_unscaled_pixmap_from_image(ctx, image);
    fz_flush_warnings(ctx);
  });
  fz_set_warning_callback(ctx, drop_warning, nullptr);
  if (!decoded) return result;
  if (warnings != 0 || pixmap->w != width || pixmap->h != height || pixmap->alpha != 0 ||
      pixmap->n != components) {
    fz_drop_pixmap(ctx, pixmap);
    return result;
  }
  result.pixmap = pixmap;
  result.view = {pixmap->samples, width, height, components,
                 static_cast<std::size_t>(pixmap->stride)};
  return result;
}

// The entries of an indexed colour space whose base has `components` components: each that many
// bytes in the base space; empty for any other colour space.
std::vector<std::uint8_t> palette_of(fz_context* ctx, fz_colorspace* cs, int components) {
  if (cs == nullptr || !fz_colorspace_is_indexed(ctx, cs)) return {};
  const fz_colorspace* base = cs->u.indexed.base;
  const int count = cs->u.indexed.high + 1;
  if (base == nullptr || base->n != components || count < 1 || count > 256) return {};
  const std::uint8_t* lookup = cs->u.indexed.lookup;
  return {lookup, lookup + static_cast<std::size_t>(count) * components};
}

// Decodes, averages down and encodes one image; nullopt when any step fails, when the result is
// not shorter than `length`, or when it would not be JPEG and `only_as_jpeg` is set.
std::optional<NewImageStream> remade(fz_context* ctx, fz_image* image, ObjectId id,
                                     const ImageFacts& facts, int components, int width, int height,
                                     std::optional<int> jpeg_quality, std::int64_t length,
                                     bool only_as_jpeg) {
  Decoded decoded = decode(ctx, image, facts.width, facts.height, components);
  if (decoded.pixmap == nullptr) return std::nullopt;
  std::optional<NewImageStream> result;
  try {
    const bool jpeg = jpeg_quality && (facts.jpeg || looks_continuous(decoded.view));
    if (only_as_jpeg && !jpeg) {
      fz_drop_pixmap(ctx, decoded.pixmap);
      return std::nullopt;
    }
    Raster small = average_down(decoded.view, width, height);
    fz_drop_pixmap(ctx, decoded.pixmap);
    decoded.pixmap = nullptr;
    // A palette image stays one: its averaged pixels take the nearest colour of its palette.
    const auto palette = facts.palette && !jpeg ? palette_of(ctx, image->colorspace, components)
                                                : std::vector<std::uint8_t>();
    if (!palette.empty()) small = indexed(small, palette);
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(length, 0));
    std::optional<std::string> data =
        jpeg ? jpeg_encoded(small, *jpeg_quality) : flate_encoded(small, limit);
    if (data && data->size() < limit) {
      result = NewImageStream{.object = id.num,
                              .generation = id.gen,
                              .old_width = facts.width,
                              .old_height = facts.height,
                              .width = small.width,
                              .height = small.height,
                              .components = small.components,
                              .encoding = jpeg ? Encoding::jpeg : Encoding::flate,
                              .palette_expanded = facts.palette && palette.empty(),
                              .colour_space = !facts.colour_space_in_data ? ""
                                              : components == 1           ? "/DeviceGray"
                                                                          : "/DeviceRGB",
                              .data = std::move(*data)};
    }
  } catch (const std::exception&) {
    result.reset();
  }
  if (decoded.pixmap != nullptr) fz_drop_pixmap(ctx, decoded.pixmap);
  return result;
}

// The 1-bit samples of image `id` (`width` × `height`, one component), as its filters decode them,
// as CCITT Group 4; nullopt unless that is shorter than `length` and decodes to the very same
// bits.
std::optional<NewImageStream> as_group_4(fz_context* ctx, pdf_document* doc, ObjectId id, int width,
                                         int height, std::int64_t length) {
  const auto stride = (static_cast<std::size_t>(width) + 7) / 8;
  const std::size_t size = stride * static_cast<std::size_t>(height);
  fz_buffer* samples = nullptr;
  fz_buffer* encoded = nullptr;
  fz_stream* memory = nullptr;
  fz_stream* fax = nullptr;
  std::vector<unsigned char> decoded;
  bool same = false;
  int warnings = 0;
  fz_set_warning_callback(ctx, count_warning, &warnings);
  const auto done = mupdf::guarded(ctx, [&] {
    samples = pdf_load_stream_number(ctx, doc, id.num);
    fz_flush_warnings(ctx);
    if (warnings != 0 || samples->len < size) return;
    encoded = fz_compress_ccitt_fax_g4(ctx, samples->data, width, height);
    if (length <= 0 || encoded->len >= static_cast<std::size_t>(length)) return;
    memory = fz_open_buffer(ctx, encoded);
    fax = fz_open_faxd(ctx, memory, -1, 0, 0, width, height, 0, 0);
    decoded.resize(size + 1);
    if (fz_read(ctx, fax, decoded.data(), decoded.size()) != size) return;
    // The bits past each row's width are padding, free to differ.
    const auto last = static_cast<unsigned char>(0xFF00 >> (8 - (width % 8 == 0 ? 8 : width % 8)));
    same = true;
    for (std::size_t row = 0; row < static_cast<std::size_t>(height) && same; ++row) {
      const unsigned char* a = samples->data + row * stride;
      const unsigned char* b = decoded.data() + row * stride;
      same = std::memcmp(a, b, stride - 1) == 0 && ((a[stride - 1] ^ b[stride - 1]) & last) == 0;
    }
  });
  fz_set_warning_callback(ctx, drop_warning, nullptr);
  std::optional<NewImageStream> result;
  if (done.has_value() && same) {
    try {
      result = NewImageStream{
          .object = id.num,
          .generation = id.gen,
          .old_width = width,
          .old_height = height,
          .width = width,
          .height = height,
          .components = 1,
          .encoding = Encoding::ccitt_g4,
          .palette_expanded = false,
          .colour_space = {},
          .data = std::string(reinterpret_cast<const char*>(encoded->data), encoded->len)};
    } catch (const std::exception&) {
      result.reset();
    }
  }
  fz_drop_stream(ctx, fax);
  fz_drop_stream(ctx, memory);
  fz_drop_buffer(ctx, encoded);
  fz_drop_buffer(ctx, samples);
  return result;
}

fz_image* load_image(fz_context* ctx, pdf_document* doc, ObjectId id) {
  fz_image* image = nullptr;
  pdf_obj* ref = nullptr;
  std::ignore = mupdf::guarded(ctx, [&] {
    ref = pdf_new_indirect(ctx, doc, id.num, id.gen);
    image = pdf_load_image(ctx, doc, ref);
  });
  pdf_drop_obj(ctx, ref);
  return image;
}

std::string describe(ObjectId id) {
  return "image " + std::to_string(id.num) + " " + std::to_string(id.gen) + " R";
}

// One image to make anew: its size after averaging (its own when it only becomes JPEG) and that
// of its soft mask (0 when the mask stays).
struct Plan {
  ObjectId id;
  ImageFacts facts;
  int width = 0;
  int height = 0;
  bool resample = false;
  int mask_width = 0;
  int mask_height = 0;
  bool group_4 = false;    // bilevel: its samples as they are, in CCITT G4
  std::int64_t limit = 0;  // the new stream's bytes are fewer than this
};

struct Made {
  std::optional<NewImageStream> base;
  std::optional<NewImageStream> mask;
  bool resampled = false;
};

// Threads beside the caller's that decode and encode images, two images at least for each: each
// holds a document and an image decoded.
constexpr std::size_t k_max_helpers = 3;
// More threads, up to one for each image, while the largest images that many threads could hold
// at once decode to this much at most: a few pages of scans each get a thread of their own.
constexpr std::size_t k_most_helpers = 7;
constexpr std::uint64_t k_decoded_at_once = std::uint64_t{512} << 20;

// How many threads make the images of `plans`.
std::size_t threads_for(const std::vector<Plan>& plans) {
  std::size_t threads = std::clamp<std::size_t>(plans.size() / 2, 1, 1 + k_max_helpers);
  std::vector<std::uint64_t> decoded;
  decoded.reserve(plans.size());
  for (const Plan& plan : plans) {
    decoded.push_back(static_cast<std::uint64_t>(plan.facts.width) * plan.facts.height *
                      std::max(plan.facts.components, 1));
  }
  std::sort(decoded.begin(), decoded.end(), std::greater<>());
  std::uint64_t held = 0;
  for (std::size_t count = 1; count <= std::min(decoded.size(), 1 + k_most_helpers); ++count) {
    held += decoded[count - 1];
    if (held > k_decoded_at_once) break;
    threads = std::max(threads, count);
  }
  return threads;
}

Made make(fz_context* ctx, pdf_document* doc, const Plan& plan, const ImageSettings& settings) {
  Made result;
  if (plan.group_4) {
    result.base =
        as_group_4(ctx, doc, plan.id, plan.facts.width, plan.facts.height, plan.facts.length);
    return result;
  }
  fz_image* image = load_image(ctx, doc, plan.id);
  if (image == nullptr) return result;
  result.base = remade(ctx, image, plan.id, plan.facts, plan.facts.components, plan.width,
                       plan.height, settings.jpeg_quality, plan.limit, !plan.resample);
  fz_drop_image(ctx, image);
  result.resampled = result.base && plan.resample;
  if (!result.base || plan.mask_width == 0) return result;
  const ObjectId id = plan.facts.mask;
  fz_image* mask = load_image(ctx, doc, id);
  if (mask == nullptr) return result;
  ImageFacts facts;
  facts.width = plan.facts.mask_width;
  facts.height = plan.facts.mask_height;
  std::int64_t length = 0;
  pdf_obj* ref = nullptr;
  if (mupdf::guarded(ctx, [&] { ref = pdf_new_indirect(ctx, doc, id.num, id.gen); })) {
    std::ignore =
        mupdf::guarded(ctx, [&] { length = pdf_dict_get_int(ctx, ref, PDF_NAME(Length)); });
  }
  pdf_drop_obj(ctx, ref);
  result.mask = remade(ctx, mask, id, facts, 1, plan.mask_width, plan.mask_height, std::nullopt,
                       length, false);
  fz_drop_image(ctx, mask);
  return result;
}

}  // namespace

bool worth_resampling(double effective_ppi, int target_ppi) {
  return target_ppi > 0 && effective_ppi > k_resample_above * target_ppi;
}

ImagePass shrink_images(const ImageSource& source, const std::string& password,
                        const ImageSettings& settings) {
  ImagePass pass;
  auto opened = open(source, password);
  if (!opened) return pass;
  fz_context* ctx = opened->ctx.get();
  pdf_document* doc = opened->doc.get();

  int pages = 0;
  if (!mupdf::guarded(ctx, [&] { pages = pdf_count_pages(ctx, doc); })) return pass;

  Usage usage;
  std::set<int> seen;
  std::vector<ObjectId> candidates;
  std::set<int> unsure;  // named by a page that could not be run whole
  fz_device* dev = nullptr;
  if (!mupdf::guarded(ctx, [&] { dev = new_usage_device(ctx, &usage); })) return pass;
  {
    PageClock clock(1);
    for (int page = 0; page < pages && !usage.failed; ++page) {
      const std::size_t before = candidates.size();
      const bool whole = run_page(ctx, doc, page, dev, clock);
      collect_images(ctx, doc, page, seen, candidates);
      if (!whole) {
        for (std::size_t i = before; i < candidates.size(); ++i) unsure.insert(candidates[i].num);
      }
    }
  }
  std::ignore = mupdf::guarded(ctx, [&] { fz_close_device(ctx, dev); });
  fz_drop_device(ctx, dev);

  // What to make of each image, decided on this document; the making is shared out below.
  std::vector<Plan> plans;
  std::set<int> planned;
  for (const ObjectId id : candidates) {
    if (usage.failed) break;
    fz_image* image = load_image(ctx, doc, id);
    if (image == nullptr) continue;
    const auto drawn = usage.drawn.find(image);
    const int orientation = image->orientation;
    const bool one_bit_grey = image->bpc == 1 && image->n == 1;
    // Of the colour spaces a JPEG 2000 codestream may carry, only MuPDF's plain grey and RGB
    // (not an embedded ICC profile) are written again as the device space they name.
    const int codestream_components = image->colorspace == fz_device_gray(ctx)  ? 1
                                      : image->colorspace == fz_device_rgb(ctx) ? 3
                                                                                : 0;
    fz_drop_image(ctx, image);
    if (drawn == usage.drawn.end()) continue;
    ++pass.images;
    ImageFacts facts;
    pdf_obj* dict = nullptr;
    if (mupdf::guarded(ctx, [&] { dict = pdf_load_object(ctx, doc, id.num); })) {
      std::ignore = mupdf::guarded(ctx, [&] { read_facts(ctx, dict, facts); });
    }
    pdf_drop_obj(ctx, dict);
    if (facts.colour_space_in_data) {
      facts.components = codestream_components;
      facts.eligible = facts.eligible && codestream_components != 0;
    }
    const auto pixels = static_cast<std::uint64_t>(std::max(facts.width, 0)) *
                        static_cast<std::uint64_t>(std::max(facts.height, 0));
    const double inches_wide = drawn->second.width / 72.0;
    const double inches_high = drawn->second.height / 72.0;
    const bool wanted = facts.eligible && !unsure.contains(id.num) && !planned.contains(id.num) &&
                        pixels >= k_min_pixels && facts.length >= k_min_stream_bytes &&
                        inches_wide > 0 && inches_high > 0 && orientation <= 1;
    // 1-bit images keep their every pixel: CCITT G4 where that is shorter than their Flate.
    if (facts.bilevel && one_bit_grey && !unsure.contains(id.num) && !planned.contains(id.num) &&
        pixels >= k_min_pixels && pixels <= limits::k_max_image_pixels &&
        facts.length >= k_min_stream_bytes) {
      planned.insert(id.num);
      plans.push_back({.id = id, .facts = facts, .group_4 = true});
      continue;
    }
    const double ppi = wanted ? std::min(facts.width / inches_wide, facts.height / inches_high) : 0;
    // An image stored losslessly at no more than the resolution still becomes JPEG when it is
    // continuous-tone: that is most of what a lossy level saves on photographs.
    const bool resample = wanted && worth_resampling(ppi, settings.ppi);
    // A JPEG or JPEG 2000 image is lossy already: encoded again at its own size it only loses,
    // unless it is above the resolution and was stored at a quality far above the level's, so
    // that its new JPEG takes at most half its bytes.
    const bool lossy = facts.jpeg || facts.jpx;
    const bool reencode = wanted && !resample && !facts.palette && settings.jpeg_quality > 0 &&
                          (!lossy || ppi > settings.ppi);
    if (!resample && !reencode) continue;
    // Under a bit a sample, a lossy image is stored at about the level's quality or below: its
    // new JPEG would not be half its size, and decoding it to find out is most of the pass's time.
    if (lossy && !resample &&
        static_cast<std::uint64_t>(facts.length) * 8 <
            pixels * static_cast<std::uint64_t>(facts.components))
      continue;
    if (pixels > limits::k_max_image_pixels) {
      pass.notes.push_back(describe(id) + ": " + std::to_string(facts.width) + " x " +
                           std::to_string(facts.height) + " pixels, more than the " +
                           std::to_string(limits::k_max_image_pixels) +
                           " an image may have to be resampled; kept as it is");
      continue;
    }
    Plan plan{id, facts, facts.width, facts.height, resample, 0, 0};
    plan.limit = lossy && !resample ? facts.length / 2 : facts.length;
    if (resample) {
      const double scale = settings.ppi / ppi;
      plan.width = std::max(1, static_cast<int>(std::lround(facts.width * scale)));
      plan.height = std::max(1, static_cast<int>(std::lround(facts.height * scale)));
    }
    planned.insert(id.num);
    // The soft mask, averaged down by the same factor where it is larger than that.
    if (resample && facts.mask.num != 0 && !planned.contains(facts.mask.num) &&
        static_cast<std::uint64_t>(facts.mask_width) * facts.mask_height <=
            limits::k_max_image_pixels) {
      const auto scaled = [](int size, int to, int from) {
        return std::min(size, std::max(1, static_cast<int>(std::lround(size * double(to) / from))));
      };
      const int mask_width = scaled(facts.mask_width, plan.width, facts.width);
      const int mask_height = scaled(facts.mask_height, plan.height, facts.height);
      if (mask_width != facts.mask_width || mask_height != facts.mask_height) {
        plan.mask_width = mask_width;
        plan.mask_height = mask_height;
        planned.insert(facts.mask.num);
      }
    }
    plans.push_back(plan);
  }
  for (fz_image* image : usage.kept) fz_drop_image(ctx, image);
  usage.kept.clear();
  if (usage.failed) return ImagePass{};

  // Each worker decodes from a document of its own (a document is never used by two threads);
  // the first uses this one.
  std::vector<Made> made(plans.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&](fz_context* c, pdf_document* d) {
    for (std::size_t i = next++; i < plans.size(); i = next++) {
      made[i] = make(c, d, plans[i], settings);
    }
  };
  // From the process's budget.
  workers::run_workers(threads_for(plans), [&](std::size_t index, std::size_t /*count*/) {
    if (index == 0) return work(ctx, doc);
    try {
      auto own = open(source, password);
      if (own) work(own->ctx.get(), own->doc.get());
    } catch (const std::exception&) {
      // The image it was making is kept as it is; the others are made by the other threads.
    }
  });
  for (Made& one : made) {
    if (!one.base) continue;
    pass.streams.push_back(std::move(*one.base));
    if (one.resampled) ++pass.resampled;
    if (one.mask) pass.streams.push_back(std::move(*one.mask));
  }
  return pass;
}

}  // namespace orvane::images
