#include "engine/qpdf/process_state.h"

#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFLogger.hh>
#include <tuple>

namespace orvane::qpdf {

void make_process_state() {
  static const bool made =
      QPDFLogger::defaultLogger() != nullptr && QPDFCryptoProvider::getImpl() != nullptr;
  std::ignore = made;
}

}  // namespace orvane::qpdf
