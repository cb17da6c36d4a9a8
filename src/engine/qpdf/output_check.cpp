// The written file is opened by qpdf with recovery turned off: a trailer, a cross-reference table
// or stream that another reader would have to reconstruct fails here. qpdf's exceptions become
// values here.
#include "engine/qpdf/output_check.h"

#include <exception>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace orvane::qpdf {

std::expected<void, std::string> check_written_pdf(std::FILE* file, std::uint64_t pages,
                                                   const std::string& password) {
  const auto failed = [](const std::string& why) {
    return std::unexpected(std::string(k_failed_check) + why);
  };
  if (std::fflush(file) != 0) return failed("it cannot be read back");
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processFile("output", file, false, password.empty() ? nullptr : password.c_str());
    const std::uint64_t found = QPDFPageDocumentHelper(pdf).getAllPages().size();
    if (found != pages) {
      return failed("it holds " + std::to_string(found) + " pages instead of " +
                    std::to_string(pages));
    }
    return {};
  } catch (const QPDFExc& error) {
    return failed(error.getMessageDetail());
  } catch (const std::exception& error) {
    return failed(error.what());
  }
}

}  // namespace orvane::qpdf
