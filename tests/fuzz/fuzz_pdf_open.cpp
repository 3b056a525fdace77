// Arbitrary bytes as a downloaded case-file PDF: opened by qpdf (signature
// check, as the crop and the compression do first), read page by page by
// Poppler (the text extraction, without OCR) and by MuPDF (the layout-aware
// clean text). Each may refuse the file with its own error; none may crash,
// hang or take memory without bound. scripts/fuzz runs this target in
// libFuzzer's child processes with a memory limit; the replay test opens each
// input in a child process with an address-space limit.
#define POINTERHOLDER_TRANSITION 4
#include <fstream>
#include <string>

#include <qpdf/QPDF.hh>

#include "backend/layout_utils.h"
#include "backend/postprocess/pdf_signature.h"
#include "backend/postprocess/text_extraction.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kestrovan::fuzz {

int pdf_open(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_path("input.pdf");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        (void)postprocess::_pdf_has_digital_signature(pdf);
    } catch (const std::exception&) {
        // qpdf refuses the file: the crop and the compression report that.
    }
    try {
        const auto record = postprocess::extract_text_from_pdf_with_ocr(path, {}, false);
        check(record.pages_text.size() == static_cast<std::size_t>(record.total_pages),
              "page texts and page count differ");
    } catch (const postprocess::PdfReadError&) {
        // Poppler refuses the file: the export reports that.
    }
    (void)postprocess::extract_clean_text(path, 5);
    return 0;
}

}  // namespace kestrovan::fuzz
