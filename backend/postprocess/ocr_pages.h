// OCR of chosen pages of a PDF: the pages are rendered one at a time by a
// single rendering thread (Poppler, 150 dpi grey) and read by up to four OCR
// threads, each with its own Tesseract engines made once. Results go through
// the process-wide fingerprint cache, so an identical page image is read once.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "backend/common/log.h"
#include "backend/postprocess/page_render.h"
#include "backend/postprocess/text_extraction.h"

namespace kestrovan::postprocess {

inline constexpr std::size_t OCR_MAX_THREADS = 4;
// How often the batch asks the stop test while pages are being read.
inline constexpr std::chrono::milliseconds OCR_STOP_POLL_INTERVAL{100};

// OCR of the one-based `page_nums` of `pdf_path` on min(4, pages) threads.
// Returns page number -> result. Results are recorded in the order pages
// finish; `stop_check` is asked before recording each and every 100 ms while
// pages are being read: once it answers true, "OCR interrompido pelo
// usuário" is logged, pages not started are dropped, pages being read are cut
// short (Tesseract's cancel callback), and nothing more is recorded. A page
// whose OCR failed is recorded as (empty text, -1.0). A page too large for
// the pixel cap at `dpi` is read at a lower resolution, with a WARNING.
// `logger_func` is called from the OCR threads and must be thread-safe.
std::map<int, OcrResult> _ocr_pages_batch(const std::filesystem::path& pdf_path, const std::vector<int>& page_nums,
                                          const LogFn& logger_func = {}, double dpi = OCR_DPI,
                                          const StopCheck& stop_check = {});

// OCR of one page (one-based) on the calling thread: render, fingerprint and
// cache, Tesseract "por" then "por+eng" when needed. Never throws: failures
// are logged ("Bibliotecas OCR não disponíveis: {e}" when the engine or its
// language data cannot be loaded, else "OCR falhou na página {n}: {e}") and
// give (empty text, -1.0).
OcrResult _ocr_page_with_tesseract(const std::filesystem::path& pdf_path, int page_num,
                                   const LogFn& logger_func = {}, double dpi = OCR_DPI);

}  // namespace kestrovan::postprocess
