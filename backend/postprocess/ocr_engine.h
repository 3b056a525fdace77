// Reading page images with the Tesseract library: word data numbered like
// Tesseract's TSV output (block, paragraph, line), turned into a page text and
// a mean confidence, with a second "por+eng" pass when the Portuguese pass
// reads nothing or reads poorly.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backend/postprocess/pdf_images.h"
#include "backend/postprocess/text_extraction.h"

namespace tesseract {
class TessBaseAPI;
}

namespace kestrovan::postprocess {

// A second pass with "por+eng" runs when the first pass's confidence is at
// least 0 and below this value (or its text is empty).
inline constexpr double OCR_SECOND_PASS_BELOW = 45.0;

// Tesseract's word data as parallel lists, one element per box: the word's
// text, its confidence as Tesseract writes it ("96.5", "-1"), and its block,
// paragraph and line numbers (lists may be shorter than `text`).
struct OcrWordData {
    std::vector<std::string> text;
    std::vector<std::string> conf;
    std::vector<int> block_num;
    std::vector<int> par_num;
    std::vector<int> line_num;
};

// The Tesseract engine cannot be initialised (library or language data missing).
class OcrEngineUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A confidence value read as a real number; -1.0 when it is not a number.
double _parse_ocr_conf(std::string_view value);

// The page text (words of one line joined by blanks, one line per
// (block, paragraph, line) key in ascending order) and the mean of the
// confidences that are 0 or more (-1.0 when there is none).
OcrResult _extract_text_and_conf_from_ocr_data(const OcrWordData& data);

// Whether a first "por" pass calls for the "por+eng" pass: its text is empty
// or its confidence is at least 0 and below 45.
bool _needs_second_pass(const OcrResult& first);
// Whether the second pass's result is taken over the first: it has text, and
// the first had none, or its confidence is higher, or the first had no
// confidence (-1.0) and it has one.
bool _prefer_second_pass(const OcrResult& first, const OcrResult& second);

// Number of Tesseract recognitions run by this process so far (both passes
// counted), for diagnostics and tests.
long long _ocr_recognitions_run();
// Number of those recognitions cut short by a stop: Tesseract's cancel
// callback answered "cancel" and the recognition ended before its end.
long long _ocr_recognitions_cut_short();
// Number of those recognitions that ran to their end and whose words were
// taken.
long long _ocr_recognitions_completed();
// Number of engine start-ups tried for `languages` ("por", "por+eng") by this
// process so far. A start-up that failed for a language data folder is not
// tried again for that folder.
long long _ocr_engine_starts(std::string_view languages);

// One OCR thread's Tesseract engines: "por" made on first use and "por+eng"
// made only when a second pass is needed; each initialised once and reused
// for every page the thread reads. Not shared between threads.
class TesseractReader {
public:
    explicit TesseractReader(std::filesystem::path tessdata_dir);
    ~TesseractReader();
    TesseractReader(const TesseractReader&) = delete;
    TesseractReader& operator=(const TesseractReader&) = delete;

    // Word data of `image` (8-bit grey, rows packed) read at `dpi` with
    // `languages` ("por" or "por+eng"), page segmentation 3 (automatic) and
    // the LSTM engine. Recognition ends early when `cancel` becomes true.
    // Throws OcrEngineUnavailable when the engine cannot be initialised.
    OcrWordData read_words(const RasterImage& image, std::string_view languages, double dpi,
                           const std::atomic<bool>* cancel = nullptr);

    // The "por" pass, then the "por+eng" pass when the first text is empty or
    // its confidence is in [0, 45); the second result is taken when it has
    // text and the first had none, or a higher confidence, or the first had
    // no confidence and the second has one. When the "por+eng" engine cannot
    // start (no English data), the first result stands. The text is not
    // trimmed here. Throws OcrEngineUnavailable when the "por" engine cannot
    // start.
    OcrResult read_page(const RasterImage& image, double dpi, const std::atomic<bool>* cancel = nullptr);

    // A message for the user about the engines, given once per process and
    // data folder (the English data missing), then cleared.
    std::optional<std::string> take_notice();

private:
    tesseract::TessBaseAPI& engine(std::string_view languages);

    std::filesystem::path tessdata_dir_;
    std::optional<std::string> notice_;
    std::unique_ptr<tesseract::TessBaseAPI> por_;
    std::unique_ptr<tesseract::TessBaseAPI> por_eng_;
};

// Limits OpenMP inside Tesseract to the calling thread. Debian's libtesseract
// is built with OpenMP, and nested OpenMP teams on every OCR thread make OCR
// several times slower; the setting is per thread, so each OCR thread calls
// this first.
void _limit_openmp_for_this_thread();

}  // namespace kestrovan::postprocess
