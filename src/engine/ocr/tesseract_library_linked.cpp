// Tesseract linked into the program (see tesseract_library.h).
#include <leptonica/allheaders.h>

#include "engine/ocr/tesseract_library.h"

namespace orvane::ocr {

std::expected<const TesseractLibrary*, std::string> tesseract_library() {
  static const TesseractLibrary library{
      TessBaseAPICreate,
      TessBaseAPIDelete,
      TessBaseAPIInit4,
      TessBaseAPIInit5,
      TessBaseAPISetVariable,
      TessBaseAPISetPageSegMode,
      TessBaseAPISetImage,
      TessBaseAPISetSourceResolution,
      TessBaseAPIRecognize,
      TessBaseAPIGetIterator,
      TessBaseAPIClear,
      TessResultIteratorDelete,
      TessResultIteratorGetPageIterator,
      TessResultIteratorGetUTF8Text,
      TessResultIteratorConfidence,
      TessPageIteratorNext,
      TessPageIteratorIsAtBeginningOf,
      TessPageIteratorBoundingBox,
      TessPageIteratorBaseline,
      TessDeleteText,
      TessMonitorCreate,
      TessMonitorDelete,
      TessMonitorSetDeadlineMSecs,
      setMsgSeverity,
  };
  static const bool quiet = (setMsgSeverity(k_no_image_messages), true);
  static_cast<void>(quiet);
  return &library;
}

}  // namespace orvane::ocr
