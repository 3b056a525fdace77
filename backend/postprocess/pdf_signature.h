// Detection of digital signatures in a PDF. Rewriting a signed PDF in full (as
// the crop and the compression do) breaks its signatures, so those operations
// warn before they go on.
#pragma once

#include <string>

#include "backend/common/log.h"

class QPDF;

namespace kestrovan::postprocess {

// True when the document holds a signature field (/FT /Sig, in the form's
// field tree) or a signature dictionary (one with a /ByteRange entry).
bool _pdf_has_digital_signature(QPDF& pdf);

// Logs the WARNING that rewriting `name` invalidates its digital signature
// when the document carries one; returns whether it does.
bool _warn_if_signed(QPDF& pdf, const std::string& name, const LogFn& logger_func);

// The warning's text for the file `name`.
std::string _signature_warning(const std::string& name);

}  // namespace kestrovan::postprocess
