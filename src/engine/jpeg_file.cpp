// libjpeg reports errors by calling error_exit, which here jumps back to encode_core: nothing
// with a destructor lives between the setjmp and the calls that may jump.
#include "engine/jpeg_file.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
}

namespace orvane {
namespace {

struct JumpingErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void jump_back(j_common_ptr info) {
  auto* errors = reinterpret_cast<JumpingErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->back, 1);
}

void silent(j_common_ptr /*info*/, int /*level*/) {}

// The JPEG in *out (malloc'd, *size bytes), or false with the message in errors.message.
bool encode_core(const unsigned char* pixels, int width, int height, std::size_t stride,
                 int components, int quality, JpegCoding coding, JumpingErrors& errors,
                 unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump_back;
  errors.manager.emit_message = silent;
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (coding == JpegCoding::progressive) {
    info.optimize_coding = TRUE;
    jpeg_simple_progression(&info);
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::expected<std::string, std::string> encode_jpeg(const unsigned char* pixels, int width,
                                                    int height, std::size_t stride, int components,
                                                    int quality, JpegCoding coding) {
  JumpingErrors errors{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool done =
      encode_core(pixels, width, height, stride, components, quality, coding, errors, &out, &size);
  if (!done) {
    std::free(out);
    return std::unexpected(std::string(errors.message));
  }
  struct Freed {
    unsigned char* data;
    ~Freed() { std::free(data); }
  } freed{out};
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace orvane
