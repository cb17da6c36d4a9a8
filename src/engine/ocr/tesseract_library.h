// The few functions of Tesseract's C interface that OCR calls, reached through one table. Where
// the program is linked to Tesseract (Windows) the table holds the linked functions; elsewhere
// Tesseract is loaded the first time a page is read, so that no other command pays at every start
// for loading it and the forty libraries it needs.
#pragma once

#include <tesseract/capi.h>

#include <expected>
#include <string>

namespace orvane::ocr {

struct TesseractLibrary {
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIDelete) destroy;
  decltype(&TessBaseAPIInit4) init_from_folder;
  decltype(&TessBaseAPIInit5) init_from_memory;
  decltype(&TessBaseAPISetVariable) set_variable;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode;
  decltype(&TessBaseAPISetImage) set_image;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetIterator) get_iterator;
  decltype(&TessBaseAPIClear) clear;
  decltype(&TessResultIteratorDelete) iterator_delete;
  decltype(&TessResultIteratorGetPageIterator) page_iterator;
  decltype(&TessResultIteratorGetUTF8Text) text;
  decltype(&TessResultIteratorConfidence) confidence;
  decltype(&TessPageIteratorNext) next;
  decltype(&TessPageIteratorIsAtBeginningOf) is_at_beginning_of;
  decltype(&TessPageIteratorBoundingBox) bounding_box;
  decltype(&TessPageIteratorBaseline) baseline;
  decltype(&TessDeleteText) delete_text;
  decltype(&TessMonitorCreate) monitor_create;
  decltype(&TessMonitorDelete) monitor_delete;
  decltype(&TessMonitorSetDeadlineMSecs) monitor_set_deadline;
  // Leptonica's setMsgSeverity: its messages go to standard error unless set to none.
  int (*set_image_message_severity)(int);
};

// Leptonica's L_SEVERITY_NONE.
inline constexpr int k_no_image_messages = 6;

// Tesseract, loaded once (thread-safe). The error says which library could not be loaded.
[[nodiscard]] std::expected<const TesseractLibrary*, std::string> tesseract_library();

}  // namespace orvane::ocr
