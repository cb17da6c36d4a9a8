// Compress's image pass: the images the pages draw, resampled and encoded anew where that makes
// them smaller, as new streams for the rewrite to put in place. Everything else stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/images/image_streams.h"

namespace orvane::images {

struct ImageSettings {
  int ppi = 150;          // the resolution images are resampled to
  int jpeg_quality = 65;  // 1 to 100
};

struct ImagePass {
  std::vector<NewImageStream> streams;  // base images and their soft masks, by object number
  std::uint64_t images = 0;             // image XObjects the pages draw
  std::uint64_t resampled = 0;          // of those, the ones resampled
  std::vector<std::string> notes;       // why an image was kept that would have been resampled
};

// The document to read: its bytes, or else its file.
struct ImageSource {
  std::string_view bytes;
  std::filesystem::path file;
};

// Finds every image XObject that a page draws (its content, its forms, patterns and
// annotations) and the largest size at which any page draws it. One whose resolution there is
// above 1.5 times `settings.ppi` is decoded, averaged down to `settings.ppi` and encoded as JPEG
// (continuous tone, or a JPEG already) or Flate (graphics, and palette images, which keep their
// palette); its soft mask is averaged down with it and stays lossless. A new stream is made only
// where it is shorter than the one it replaces. An image not worth resampling becomes JPEG at its
// own size when it is continuous-tone and that is shorter: stored losslessly, or (above the
// resolution) as JPEG or JPX at a quality so far above the level's that the new JPEG takes at
// most half its bytes. A 1-bit
// image keeps its samples, as CCITT Group 4 where that is shorter (checked to decode to the same
// bits). A JPX image without /ColorSpace takes its codestream's when that is plain grey or RGB
// (then named in the new stream's dictionary). Left alone: small images, CMYK, Lab, DeviceN and
// Separation images, colour-key masks, soft masks with /Matte, JPX with its own mask, JPEGs that
// carry an orientation, images that fail to decode. A document MuPDF cannot read (or unlock with
// `password`) gives no streams: reading it is the rewrite's to fail. Thread-safe.
[[nodiscard]] ImagePass shrink_images(const ImageSource& source, const std::string& password,
                                      const ImageSettings& settings);

// Whether an image drawn at `effective_ppi` (its pixels per inch along its less dense axis, at
// the largest size a page draws it) is resampled to `target_ppi`: only above 1.5 times it.
[[nodiscard]] bool worth_resampling(double effective_ppi, int target_ppi);

}  // namespace orvane::images
