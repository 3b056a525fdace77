// Text extraction of a case-file PDF, page by page: the native text layer read
// with Poppler, a per-page decision whether OCR is needed (text missing, too
// short or garbage, or a page that is a full-page scan), OCR of those pages with
// Tesseract on parallel threads, and the merge of the OCR text into the page
// texts. The result is one ExtractionRecord, consumed by the TXT and JSON
// exports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/common/log.h"

namespace kestrovan::postprocess {

// A test without arguments that answers true once the user asked to stop.
using StopCheck = std::function<bool()>;

// Result of the "does this page need OCR" question (`should_apply_ocr`).
struct OcrDecision {
    bool needs_ocr = false;
    double probability = 0.0;          // 0 to 1
    std::vector<std::string> reasons;  // short labels, e.g. "fallback"
};

// Why a page was chosen for OCR.
struct PageDecision {
    std::string reason;            // the decision's labels joined by ",", or "garbage/native_scan"
    double probability = 0.0;
    std::size_t native_chars = 0;  // length (in characters) of the trimmed native text
    bool has_large_image = false;
    bool is_garbage = false;
};

// One page's OCR outcome: the text and Tesseract's mean word confidence
// (0 to 100), or -1.0 when there is none. An empty text always has -1.0.
struct OcrResult {
    std::string text;
    double confidence = -1.0;
};

// Detail of one page whose OCR gave text.
struct OcrDetail {
    int page_number = 0;                // one-based
    std::optional<double> confidence;   // rounded to two decimals; absent when none
    // The page decision record of that page.
    std::string reason;
    double probability = 0.0;
    std::size_t native_chars = 0;
    bool has_large_image = false;
    bool is_garbage = false;
};

// The extraction record.
struct ExtractionRecord {
    std::vector<std::string> pages_text;  // one UTF-8 text per page, in page order
    int total_pages = 0;
    int ocr_count = 0;                    // pages whose OCR gave text
    std::vector<int> pages_with_ocr;      // zero-based indices of those pages, ascending
    std::vector<OcrDetail> ocr_details;   // one per such page, same order
    std::map<std::string, double> timings_ms;  // "extract_total", rounded to two decimals

    // Filled in by the TXT export when it anonymises or classifies the text;
    // absent otherwise and never set by the extraction itself.
    std::optional<nlohmann::ordered_json> anonimizacao;
    std::optional<nlohmann::ordered_json> classificacao;
};

// The record as a JSON object with the field names above (ocr_details entries
// carry page_number, confidence when present, reason, probability,
// native_chars, has_large_image, is_garbage; anonimizacao and classificacao
// only when present).
nlohmann::ordered_json to_json(const ExtractionRecord& record);

// Thrown by extract_text_from_pdf_with_ocr when the PDF cannot be opened or a
// page's native text cannot be read; the caller reports it.
class PdfReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Extracts the text of every page of `pdf_path`, with OCR of the pages that
// need it when `enable_ocr` is true and the OCR engine and its Portuguese
// language data are available. `logger_func` may be empty (nothing is logged);
// `stop_check` may be empty (never stops). Throws PdfReadError when the PDF
// cannot be opened or read; OCR failures never throw (the page keeps its
// native text).
ExtractionRecord extract_text_from_pdf_with_ocr(const std::filesystem::path& pdf_path,
                                                const LogFn& logger_func = {}, bool enable_ocr = true,
                                                const StopCheck& stop_check = {});

// The built-in rule used when the optional text-quality component is absent:
// OCR when the trimmed text has fewer than `ocr_min_chars` characters or
// `force` is set. Delegates to the component when it is available.
OcrDecision should_apply_ocr(std::string_view text, int ocr_min_chars = 60, bool force = false);

// Page tests and helpers of the extraction, exposed for the exports and tests.
// Garbage text layer: many "/123" fragments or square symbols.
bool _is_garbage_text(std::string_view text);

// `text` without leading and trailing white space (Unicode white space, as
// Python's str.strip() removes it).
std::string_view _strip_text(std::string_view text);

// Length in characters (Unicode code points) of `text` once trimmed of
// leading and trailing white space, as the page decision counts it.
std::size_t _trimmed_length(std::string_view text);

// The page text after OCR: with E the trimmed native text, the OCR text alone
// when E is garbage, shorter than 20 characters or the OCR confidence is at
// least 40; else E, a blank line, "[OCR extraído da página]" and the OCR text.
std::string _merge_ocr_text(std::string_view native_text, const OcrResult& ocr);

}  // namespace kestrovan::postprocess
