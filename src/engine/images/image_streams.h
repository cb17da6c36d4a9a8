// The image streams that compress's image pass makes, as the rewrite puts them into the document.
#pragma once

#include <string>
#include <vector>

namespace orvane::images {

// ccitt_g4: the image's own 1-bit samples, unchanged, as CCITT Group 4 (/K -1, 0 for black):
// its dictionary stays as it was but for the filter.
enum class Encoding { jpeg, flate, ccitt_g4 };

// A new stream for the image XObject `object` `generation` R (a base image or a soft mask),
// made from the image it had when it was `old_width` × `old_height` (checked before it is
// replaced): 8-bit samples of `components` components, `width` × `height`.
struct NewImageStream {
  int object = 0;
  int generation = 0;
  int old_width = 0;
  int old_height = 0;
  int width = 0;
  int height = 0;
  int components = 1;
  Encoding encoding = Encoding::flate;  // flate: PNG predictors, one per row
  // The image had /ColorSpace [/Indexed base hival lookup] and its new samples are in `base`
  // (otherwise an indexed image's new samples are indices into its palette).
  bool palette_expanded = false;
  // The device colour space to name, for an image whose data carried its own (JPEG 2000 without
  // /ColorSpace); empty when the dictionary's stays.
  std::string colour_space;
  std::string data;
};

}  // namespace orvane::images
