// Tesseract loaded on first use (see tesseract_library.h).
#include <dlfcn.h>

#include <cstdlib>

#include "engine/ocr/tesseract_library.h"

namespace orvane::ocr {
namespace {

constexpr const char* k_library = "libtesseract.so.5";

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

std::expected<const TesseractLibrary*, std::string> load() {
  // Pages run in parallel on the engine's own workers, one page each: OpenMP threads inside
  // Tesseract would only compete with them. OpenMP reads its limit once, when it is loaded.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  void* handle = dlopen(k_library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* detail = dlerror();
    return std::unexpected(
        std::string("Tesseract cannot be loaded (") + k_library +
        "; Debian's package libtesseract5): " + (detail != nullptr ? detail : "not found"));
  }
  static TesseractLibrary library;
  if (!find(handle, "TessBaseAPICreate", library.create) ||
      !find(handle, "TessBaseAPIDelete", library.destroy) ||
      !find(handle, "TessBaseAPIInit4", library.init_from_folder) ||
      !find(handle, "TessBaseAPIInit5", library.init_from_memory) ||
      !find(handle, "TessBaseAPISetVariable", library.set_variable) ||
      !find(handle, "TessBaseAPISetPageSegMode", library.set_page_seg_mode) ||
      !find(handle, "TessBaseAPISetImage", library.set_image) ||
      !find(handle, "TessBaseAPISetSourceResolution", library.set_source_resolution) ||
      !find(handle, "TessBaseAPIRecognize", library.recognize) ||
      !find(handle, "TessBaseAPIGetIterator", library.get_iterator) ||
      !find(handle, "TessBaseAPIClear", library.clear) ||
      !find(handle, "TessResultIteratorDelete", library.iterator_delete) ||
      !find(handle, "TessResultIteratorGetPageIterator", library.page_iterator) ||
      !find(handle, "TessResultIteratorGetUTF8Text", library.text) ||
      !find(handle, "TessResultIteratorConfidence", library.confidence) ||
      !find(handle, "TessPageIteratorNext", library.next) ||
      !find(handle, "TessPageIteratorIsAtBeginningOf", library.is_at_beginning_of) ||
      !find(handle, "TessPageIteratorBoundingBox", library.bounding_box) ||
      !find(handle, "TessPageIteratorBaseline", library.baseline) ||
      !find(handle, "TessDeleteText", library.delete_text) ||
      !find(handle, "TessMonitorCreate", library.monitor_create) ||
      !find(handle, "TessMonitorDelete", library.monitor_delete) ||
      !find(handle, "TessMonitorSetDeadlineMSecs", library.monitor_set_deadline) ||
      !find(handle, "setMsgSeverity", library.set_image_message_severity)) {
    dlclose(handle);
    return std::unexpected(std::string("Tesseract cannot be loaded (") + k_library +
                           "): a function is missing");
  }
  library.set_image_message_severity(k_no_image_messages);
  return &library;  // the library stays loaded until the process ends
}

}  // namespace

std::expected<const TesseractLibrary*, std::string> tesseract_library() {
  static const std::expected<const TesseractLibrary*, std::string> library = load();
  return library;
}

}  // namespace orvane::ocr
