/*
 * Runs Tesseract on grey page images and turns its word boxes into a page text and a mean
 * confidence. Each TesseractReader owns up to two engines, which engine() starts lazily. The
 * process-wide counters and the table of start-up attempts and failures are shared by every
 * reader, each under its own lock. read_page calls read_words with "por" and folds the words with
 * _extract_text_and_conf_from_ocr_data. Only when _needs_second_pass says so does it repeat with
 * "por+eng" and let _prefer_second_pass choose. A stop flag passed down reaches Tesseract's cancel
 * callback, so a reading can end mid-page.
 */
#include "backend/postprocess/ocr_engine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace kestrovan::postprocess {

namespace {

// These counters are read by the _ocr_recognitions_* functions. They are atomic because every OCR
// thread updates them without a lock.
std::atomic<long long> g_recognitions{0};
std::atomic<long long> g_recognitions_cut_short{0};
std::atomic<long long> g_recognitions_completed{0};

// Engine start-ups per language set, and the (language data folder, language
// set) pairs whose start-up failed: a missing language file does not appear
// while the program runs, so a failed start-up is not tried again page after
// page.
struct EngineStarts {
    std::mutex mutex;
    // attempts is keyed by the language set alone. failed is keyed by folder, LF and language set,
    // so the same languages can still be started from another folder.
    std::map<std::string, long long> attempts;
    std::map<std::string, bool> failed;
};
EngineStarts& engine_starts() {
    static EngineStarts starts;
    return starts;
}

// Tesseract's Init touches process-wide parameter tables; engines are made
// one at a time.
std::mutex& init_mutex() {
    static std::mutex m;
    return m;
}

bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_blank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string shortest(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// What Tesseract's cancel callback consults during one recognition: the stop
// flag, and whether the callback itself answered "cancel" (a recognition that
// ended by itself just before the flag was set was not cut short).
struct CancelProbe {
    const std::atomic<bool>* flag = nullptr;
    bool cancelled = false;
};

// Given to Tesseract as the monitor's cancel function, with the probe built in read_words. The
// word count is ignored and only the flag decides.
extern "C" bool kv_ocr_cancel(void* probe, int /*words*/) {
    auto* p = static_cast<CancelProbe*>(probe);
    if (p == nullptr || p->flag == nullptr || !p->flag->load()) return false;
    p->cancelled = true;
    return true;
}

}  // namespace

// The whole trimmed text must parse: "96.5" gives 96.5 and "-1" gives -1.0, while "" and "9x" also
// give -1.0. A NaN is mapped to -1.0 as well, so it never enters a mean.
double _parse_ocr_conf(std::string_view value) {
    const std::string_view t = trim_ascii(value);
    if (t.empty()) return -1.0;
    std::string s(t);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || std::isnan(v)) return -1.0;
    return v;
}

OcrResult _extract_text_and_conf_from_ocr_data(const OcrWordData& data) {
    // Words beyond the shorter of the text and confidence lists are ignored. The numbering lists
    // default to block 0, paragraph 0 and line i, so a word without a line number stands on a line
    // of its own.
    const std::size_t n = std::min(data.text.size(), data.conf.size());
    // The ordered map sorts lines by (block, paragraph, line) whatever the order of the words, and
    // joins words that share a key in the order they arrive.
    std::map<std::tuple<long long, long long, long long>, std::string> lines;
    double sum = 0.0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view word = trim_ascii(data.text[i]);
        if (word.empty()) continue;
        const double conf = _parse_ocr_conf(data.conf[i]);
        // Only non-empty words with a confidence of 0 or more count toward the mean: "A" at 90,
        // "B" at -1 and "C" at 60 give 75.
        if (conf >= 0) {
            sum += conf;
            ++counted;
        }
        const long long block = i < data.block_num.size() ? data.block_num[i] : 0;
        const long long par = i < data.par_num.size() ? data.par_num[i] : 0;
        const long long line = i < data.line_num.size() ? data.line_num[i] : static_cast<long long>(i);
        std::string& text = lines[{block, par, line}];
        if (!text.empty()) text += ' ';
        text += word;
    }
    std::string out;
    for (const auto& [key, text] : lines) {
        if (text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += text;
    }
    OcrResult result;
    result.text = std::string(trim_ascii(out));
    result.confidence = counted > 0 ? sum / static_cast<double>(counted) : -1.0;
    return result;
}

bool _needs_second_pass(const OcrResult& first) {
    // Text with a confidence of -1.0 is kept without a second pass. A confidence of 30 triggers
    // one; 45 does not.
    return first.text.empty() || (first.confidence >= 0 && first.confidence < OCR_SECOND_PASS_BELOW);
}

bool _prefer_second_pass(const OcrResult& first, const OcrResult& second) {
    // Examples: if the first pass has text at -1.0 and the second has text at 10, the second is
    // taken. If both have text at 50, the first stays.
    return !second.text.empty() && (first.text.empty() || second.confidence > first.confidence ||
                                     (first.confidence == -1.0 && second.confidence != -1.0));
}

long long _ocr_recognitions_run() { return g_recognitions.load(); }

long long _ocr_recognitions_cut_short() { return g_recognitions_cut_short.load(); }

long long _ocr_recognitions_completed() { return g_recognitions_completed.load(); }

long long _ocr_engine_starts(std::string_view languages) {
    auto& starts = engine_starts();
    std::lock_guard lock(starts.mutex);
    auto it = starts.attempts.find(std::string(languages));
    return it == starts.attempts.end() ? 0 : it->second;
}

void _limit_openmp_for_this_thread() { omp_set_max_active_levels(0); }

TesseractReader::TesseractReader(std::filesystem::path tessdata_dir) : tessdata_dir_(std::move(tessdata_dir)) {}

TesseractReader::~TesseractReader() {
    if (por_) por_->End();
    if (por_eng_) por_eng_->End();
}

tesseract::TessBaseAPI& TesseractReader::engine(std::string_view languages) {
    // Every language set other than "por" uses the por_eng_ slot. The slot is filled only after a
    // successful start-up, so a failed one leaves it empty; the next call then meets the recorded
    // failure and throws at once.
    std::unique_ptr<tesseract::TessBaseAPI>& slot = languages == "por" ? por_ : por_eng_;
    if (!slot) {
        const std::string failure = "Tesseract não inicializou com o idioma '" + std::string(languages) +
                                    "' (tessdata: " + tessdata_dir_.string() + ")";
        const std::string key = tessdata_dir_.string() + '\n' + std::string(languages);
        auto& starts = engine_starts();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        int rc = 0;
        bool first_failure = false;
        {
            // Start-ups are serialised; the check of an earlier failure is
            // made under the same lock, so threads starting together try once.
            std::lock_guard lock(init_mutex());
            {
                // The lock order is init_mutex, then starts.mutex. A start-up already known to
                // fail throws before the attempt counter is raised, so only real tries are
                // counted.
                std::lock_guard starts_lock(starts.mutex);
                if (starts.failed.count(key)) throw OcrEngineUnavailable(failure);
                ++starts.attempts[std::string(languages)];
            }
            const std::string dir = tessdata_dir_.string();
            // Tesseract starts a multi-language engine even when one of the
            // languages has no data (it prints an error and goes on without
            // it): every language's data is checked first.
            bool data_present = true;
            std::string_view rest = languages;
            // An empty folder skips the check and passes a null path to Init. "por+eng" is split
            // into "por" and "eng", and each needs its own .traineddata file in the folder.
            while (!rest.empty() && !dir.empty()) {
                const std::size_t plus = rest.find('+');
                const std::string lang(rest.substr(0, plus));
                rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
                if (!std::filesystem::exists(tessdata_dir_ / (lang + ".traineddata"))) data_present = false;
            }
            rc = data_present ? api->Init(dir.empty() ? nullptr : dir.c_str(), std::string(languages).c_str(),
                                          tesseract::OEM_LSTM_ONLY)
                              : -1;
            if (rc != 0) {
                std::lock_guard starts_lock(starts.mutex);
                // emplace reports whether this call recorded the failure first, so the notice
                // below is set once per folder and language set.
                first_failure = starts.failed.emplace(key, true).second;
            }
        }
        if (rc != 0) {
            if (first_failure && languages != "por") {
                notice_ = "Dados de idioma do Tesseract para '" + std::string(languages) +
                          "' não encontrados (tessdata: " + tessdata_dir_.string() +
                          "); o OCR segue só com 'por'";
            }
            throw OcrEngineUnavailable(failure);
        }
        api->SetPageSegMode(tesseract::PSM_AUTO);
        slot = std::move(api);
    }
    return *slot;
}

OcrWordData TesseractReader::read_words(const RasterImage& image, std::string_view languages, double dpi,
                                        const std::atomic<bool>* cancel) {
    if (image.components != 1 || image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("imagem da página inválida para OCR");
    }
    tesseract::TessBaseAPI& api = engine(languages);
    // The image has one byte per pixel and packed rows, so the line stride equals the image width.
    api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    api.SetSourceResolution(static_cast<int>(std::lround(dpi)));
    CancelProbe probe{cancel};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = kv_ocr_cancel;
    monitor.cancel_this = &probe;
    ++g_recognitions;
    OcrWordData data;
    const int rc = api.Recognize(cancel ? &monitor : nullptr);
    // The flag is tested after Recognize returns, so a flag set just after a complete reading also
    // drops its words. Such a reading counts in the run total but not as completed.
    if (cancel && cancel->load()) {
        // Stopped: whatever was read is incomplete (or no longer wanted) and
        // dropped. Counted as cut short only when the callback ended it.
        if (probe.cancelled) ++g_recognitions_cut_short;
        api.Clear();
        return data;
    }
    if (rc != 0) {
        api.Clear();
        throw std::runtime_error("Tesseract falhou ao reconhecer a página");
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        // Numbered as Tesseract's TSV output numbers its rows: blocks,
        // paragraphs within a block, lines within a paragraph, from 1.
        int block = 0, par = 0, line = 0;
        // A continue inside this do-while jumps to the Next condition, so empty boxes are skipped
        // without ending the walk.
        do {
            if (it->Empty(tesseract::RIL_WORD)) continue;
            if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
                ++block;
                par = 0;
                line = 0;
            }
            if (it->IsAtBeginningOf(tesseract::RIL_PARA)) {
                ++par;
                line = 0;
            }
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
            std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
            data.text.emplace_back(word ? word.get() : "");
            // The confidence is written as the shortest decimal that reads back as the same
            // double, so _parse_ocr_conf recovers the exact value.
            data.conf.push_back(shortest(static_cast<double>(it->Confidence(tesseract::RIL_WORD))));
            data.block_num.push_back(block);
            data.par_num.push_back(par);
            data.line_num.push_back(line);
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    ++g_recognitions_completed;
    return data;
}

OcrResult TesseractReader::read_page(const RasterImage& image, double dpi, const std::atomic<bool>* cancel) {
    OcrResult first = _extract_text_and_conf_from_ocr_data(read_words(image, "por", dpi, cancel));
    // There is no second pass after a stop. Only an unavailable second engine is caught below, so
    // any other failure of the second pass reaches the caller.
    if (!_needs_second_pass(first) || (cancel && cancel->load())) return first;
    OcrWordData second_words;
    try {
        second_words = read_words(image, "por+eng", dpi, cancel);
    } catch (const OcrEngineUnavailable&) {
        // Without the English data the Portuguese reading is the best there is.
        return first;
    }
    OcrResult second = _extract_text_and_conf_from_ocr_data(second_words);
    return _prefer_second_pass(first, second) ? second : first;
}

std::optional<std::string> TesseractReader::take_notice() {
    // Moving out of an optional leaves it holding a moved-from string, so reset is needed for the
    // next call to return absent.
    std::optional<std::string> out = std::move(notice_);
    notice_.reset();
    return out;
}

}  // namespace kestrovan::postprocess
