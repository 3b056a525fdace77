// Extracts the text of every PDF page and, when Tesseract's Portuguese data is found, picks pages
// for OCR, runs them in one parallel batch and merges the results into the page texts. Page text
// comes from PdfPages, while qpdf is opened alongside only to test the page images. A page is
// picked from its trimmed length, a garbage test on slash-number runs and square symbols, the
// large-image test and should_apply_ocr's verdict; pages whose declared image exceeds the decode
// cap are then dropped. The first pass stores its decisions by page index, and the OCR results are
// joined with them to build ocr_details; to_json serialises the finished record.
#define POINTERHOLDER_TRANSITION 4
#include "backend/postprocess/text_extraction.h"

// Selects the 8-bit code-unit API of pcre2.h; it must be defined before the header is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "backend/common/formats.h"
#include "backend/postprocess/ocr_pages.h"
#include "backend/postprocess/page_render.h"
#include "backend/postprocess/pdf_images.h"
#include "backend/postprocess/pdf_rewrite.h"
#include "backend/postprocess/smart_ocr.h"
#include "backend/postprocess/tool_discovery.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

namespace {

// Decodes the code point starting at `i` (advancing `i`); invalid bytes count
// as one character each.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The lead byte sets the length: 0xC0–0xDF means two bytes, 0xE0–0xEF three and 0xF0–0xF7
    // four. A stray continuation byte or a byte of 0xF8 and above gives one U+FFFD. For example,
    // "é" is C3 A9: cp starts at 0x03, then (0x03<<6)|0x29 = 0xE9.
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t cp = c;
    if (c >= 0xC0 && c < 0xE0) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c < 0xF0) {
        len = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c < 0xF8) {
        len = 4;
        cp = c & 0x07u;
    } else if (c >= 0x80) {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text counts as one replacement and advances a single
    // byte, so the following bytes are decoded on their own.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0u) != 0x80u) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    i += len;
    return cp;
}

bool is_white_space(char32_t cp) {
    // The set includes the 0x1C–0x1F separators, NEL (0x85) and no-break spaces, so trimming
    // removes these too.
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_square_symbol(char32_t cp) {
    return cp == 0x25A1 || cp == 0x25A0 || cp == 0x25AA || cp == 0x25AB || cp == 0x25FB || cp == 0x25FC;
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    // The decoder always advances `i` by at least one byte, so the loop ends, and each invalid
    // byte counts as one character.
    for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

// Matches of "/\d+" (a slash and digits, any Unicode decimal digit).
class SlashNumberPattern {
public:
    SlashNumberPattern() {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // UTF and UCP make \d match any Unicode decimal digit. MATCH_INVALID_UTF lets matching run
        // over invalid UTF-8 instead of failing. If compilation fails, code_ stays null and
        // count() returns 0.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("/\\d+"), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    }
    ~SlashNumberPattern() { pcre2_code_free(code_); }
    SlashNumberPattern(const SlashNumberPattern&) = delete;
    SlashNumberPattern& operator=(const SlashNumberPattern&) = delete;

    std::size_t count(std::string_view text) const {
        if (!code_) return 0;
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
        std::size_t n = 0;
        PCRE2_SIZE start = 0;
        // `<=` allows a match attempt at the very end of the text; any negative return, whether no
        // match or an error, ends the count.
        while (start <= text.size()) {
            const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md,
                                       nullptr);
            if (rc < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            ++n;
            // Matching resumes after each match, stepping one byte past an empty one; "a/12/3"
            // counts 2.
            start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        }
        pcre2_match_data_free(md);
        return n;
    }

private:
    pcre2_code* code_ = nullptr;
};

const SlashNumberPattern& slash_numbers() {
    // Compiled once, on first use; the initialisation of a function-local static is thread-safe in
    // C++.
    static const SlashNumberPattern pattern;
    return pattern;
}

// `v` rounded to two decimals (the exact binary value rounded half to even,
// independent of the C locale).
double round2(double v) {
    char buf[64];
    // to_chars rounds the exact binary value, so 2.675, stored just below 2.675, gives "2.67".
    // from_chars then reads the digits back.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    double out = v;
    std::from_chars(buf, res.ptr, out);
    return out;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

void log_line(const LogFn& logger_func, std::string_view lvl, const std::string& message) {
    if (logger_func) logger_func(lvl, message);
}

// "[1, 2, 3]" with the first ten numbers, then "..." when there are more.
std::string page_list(const std::vector<int>& pages) {
    std::string out = "[";
    for (std::size_t i = 0; i < pages.size() && i < 10; ++i) {
        if (i) out += ", ";
        out += std::to_string(pages[i]);
    }
    out += "]";
    // With 12 pages, the first ten numbers are listed and "..." follows the closing bracket.
    if (pages.size() > 10) out += "...";
    return out;
}

}  // namespace

std::string_view _strip_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
        std::size_t probe = start;
        const char32_t cp = next_code_point(text, probe);
        // If decoding from that lead byte does not end exactly at `end`, the tail is an invalid
        // sequence and trimming stops. A trailing U+3000 (E3 80 80) decodes over exactly those
        // three bytes and is removed.
        if (probe != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t _trimmed_length(std::string_view text) { return count_code_points(_strip_text(text)); }

bool _is_garbage_text(std::string_view text) {
    const std::size_t length = _trimmed_length(text);
    // Texts under 50 trimmed characters are never called garbage.
    if (length < 50) return false;
    const std::size_t slash_numbers_found = slash_numbers().count(text);
    std::size_t squares = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (is_square_symbol(next_code_point(text, i))) ++squares;
    }
    // With 60 characters, 4 slash numbers and 7 squares, 4 + 7 = 11 > 10, so the text is garbage.
    if (slash_numbers_found + squares > 10) return true;
    // Otherwise slash numbers must exceed 5% of the trimmed length: 6 in 100 characters is
    // garbage, 5 is not.
    return static_cast<double>(slash_numbers_found) > 0.05 * static_cast<double>(length);
}

std::string _merge_ocr_text(std::string_view native_text, const OcrResult& ocr) {
    const std::string_view native = _strip_text(native_text);
    // The native text is kept only when it is not garbage, has at least 20 characters and the OCR
    // confidence is below 40; a confidence of -1 also falls below. Otherwise the OCR text replaces
    // it.
    if (_is_garbage_text(native) || _trimmed_length(native) < 20 || ocr.confidence >= 40.0) return ocr.text;
    return std::string(native) + "\n\n[OCR extraído da página]\n" + ocr.text;
}

nlohmann::ordered_json to_json(const ExtractionRecord& record) {
    nlohmann::ordered_json j;
    j["pages_text"] = record.pages_text;
    j["total_pages"] = record.total_pages;
    j["ocr_count"] = record.ocr_count;
    j["pages_with_ocr"] = record.pages_with_ocr;
    nlohmann::ordered_json details = nlohmann::ordered_json::array();
    for (const auto& d : record.ocr_details) {
        nlohmann::ordered_json e;
        e["page_number"] = d.page_number;
        // The confidence key is omitted when the page has no confidence value.
        if (d.confidence) e["confidence"] = *d.confidence;
        e["reason"] = d.reason;
        e["probability"] = d.probability;
        e["native_chars"] = d.native_chars;
        e["has_large_image"] = d.has_large_image;
        e["is_garbage"] = d.is_garbage;
        details.push_back(std::move(e));
    }
    j["ocr_details"] = std::move(details);
    nlohmann::ordered_json timings = nlohmann::ordered_json::object();
    // The timings are written in the map's key order.
    for (const auto& [key, value] : record.timings_ms) timings[key] = value;
    j["timings_ms"] = std::move(timings);
    if (record.anonimizacao) j["anonimizacao"] = *record.anonimizacao;
    if (record.classificacao) j["classificacao"] = *record.classificacao;
    return j;
}

ExtractionRecord extract_text_from_pdf_with_ocr(const fs::path& pdf_path, const LogFn& logger_func, bool enable_ocr,
                                                const StopCheck& stop_check) {
    const auto started = std::chrono::steady_clock::now();

    // OCR needs the Tesseract library (linked in) and its Portuguese data.
    bool ocr_available = false;
    if (enable_ocr) {
        // OCR is enabled only when the tessdata directory is found; otherwise every page keeps its
        // native text.
        if (_tessdata_dir()) {
            ocr_available = true;
            log_line(logger_func, level::INFO, "OCR disponível via Tesseract (API) e Poppler (renderização)");
            if (OCR_SMART_COMPONENTS_AVAILABLE) {
                log_line(logger_func, level::INFO, "OCR smart: quality-classifier + layout crop + postprocess habilitados");
            }
        } else {
            log_line(logger_func, level::WARNING,
                     "Bibliotecas OCR não disponíveis: dados de idioma 'por' do Tesseract não encontrados");
            log_line(logger_func, level::INFO,
                     "Páginas escaneadas ficarão sem OCR. Instale o Tesseract com o idioma português "
                     "(tesseract-ocr-por) ou defina TESSDATA_PREFIX.");
        }
    }

    std::optional<PdfPages> pages;
    try {
        pages.emplace(pdf_path);
    } catch (const std::exception& e) {
        // Any failure to open the PDF is rethrown as PdfReadError, the same type as a failure to
        // read a page.
        throw PdfReadError(e.what());
    }
    ExtractionRecord record;
    record.total_pages = pages->page_count();

    // The image test reads the page resources with qpdf; when qpdf cannot
    // read the file, pages count as having no large image.
    std::optional<QPDF> objects;
    std::vector<QPDFPageObjectHelper> object_pages;
    if (ocr_available) {
        try {
            objects.emplace();
            objects->setSuppressWarnings(true);
            objects->processFile(_library_path(pdf_path).c_str());
            object_pages = QPDFPageDocumentHelper(*objects).getAllPages();
        } catch (const std::exception& e) {
            _process_debug(std::string("Teste de imagem grande indisponível: ") + e.what());
            object_pages.clear();
        }
    }

    std::map<int, PageDecision> decisions;  // zero-based page index -> decision
    std::vector<int> ocr_pages;             // one-based, ascending
    for (int i = 0; i < record.total_pages; ++i) {
        std::string text;
        try {
            text = pages->text(i);
        } catch (const std::exception& e) {
            // A single unreadable page aborts the whole extraction.
            throw PdfReadError(e.what());
        }
        if (ocr_available) {
            const std::size_t n = _trimmed_length(text);
            const bool large =
                static_cast<std::size_t>(i) < object_pages.size() && _page_has_large_image(object_pages[static_cast<std::size_t>(i)]);
            const bool garbage = _is_garbage_text(text);
            const OcrDecision d = should_apply_ocr(text, 60, false);
            // Only the first five pages get a DEBUG line.
            if (i < 5) {
                log_line(logger_func, level::DEBUG,
                         "Página " + std::to_string(i + 1) + ": chars=" + std::to_string(n) +
                             ", img_grande=" + formats::py_bool(large) + ", lixo=" + formats::py_bool(garbage) +
                             ", prob_ocr=" + formats::two_decimals(d.probability) + ", razoes=" +
                             formats::py_list_repr(d.reasons.empty() ? std::vector<std::string>{"none"} : d.reasons));
            }
            // For example, a page with a large image and 100 characters is picked; with 150
            // characters it needs a probability of at least 0.3 or another reason.
            bool needs = garbage || (large && n < 120) || n < 20 || d.needs_ocr || (large && d.probability >= 0.3);
            // The decode cap can be checked only for pages that qpdf read.
            if (needs && static_cast<std::size_t>(i) < object_pages.size()) {
                // Rendering the page would decode its images whole: one that
                // declares more pixels than the cap keeps the page out of OCR.
                long long w = 0, h = 0;
                if (_page_largest_declared_image(object_pages[static_cast<std::size_t>(i)], &w, &h) >
                    IMAGE_DECODE_MAX_SAMPLES) {
                    log_line(logger_func, level::WARNING,
                             "Página " + std::to_string(i + 1) + " de " + _utf8_name(pdf_path) +
                                 " sem OCR: imagem de " + std::to_string(w) + "x" + std::to_string(h) +
                                 " pixels, acima do limite de decodificação");
                    needs = false;
                }
            }
            if (needs) {
                PageDecision pd;
                // When should_apply_ocr gave no reasons, the fallback label is used.
                pd.reason = d.reasons.empty() ? "garbage/native_scan" : join(d.reasons, ",");
                pd.probability = d.probability;
                pd.native_chars = n;
                pd.has_large_image = large;
                pd.is_garbage = garbage;
                decisions[i] = pd;
                ocr_pages.push_back(i + 1);
            }
        }
        record.pages_text.push_back(std::move(text));
    }
    // Both readers are released before the OCR batch, which works from pdf_path on its own.
    pages.reset();
    objects.reset();

    if (!ocr_pages.empty()) {
        log_line(logger_func, level::INFO,
                 "Detectadas " + std::to_string(ocr_pages.size()) + " de " + std::to_string(record.total_pages) +
                     " páginas para OCR (páginas: " + page_list(ocr_pages) + ")");
        // A stop requested before the batch skips OCR entirely, and the pages keep their native
        // text.
        if (stop_check && stop_check()) {
            log_line(logger_func, level::WARNING, "OCR interrompido pelo usuário");
        } else {
            // `k` is used only in the log line; _ocr_pages_batch is not given a thread count.
            const std::size_t k = std::min(OCR_MAX_THREADS, ocr_pages.size());
            log_line(logger_func, level::INFO, "Iniciando OCR paralelo (" + std::to_string(k) + " workers)...");
            const std::map<int, OcrResult> results =
                _ocr_pages_batch(pdf_path, ocr_pages, logger_func, OCR_DPI, stop_check);
            for (int page_num : ocr_pages) {
                auto it = results.find(page_num);
                // Pages with no result or empty OCR text keep their native text and are not
                // counted as OCR pages.
                if (it == results.end() || it->second.text.empty()) continue;
                const OcrResult& ocr = it->second;
                const auto index = static_cast<std::size_t>(page_num - 1);
                record.pages_text[index] = _merge_ocr_text(record.pages_text[index], ocr);
                ++record.ocr_count;
                // pages_with_ocr stores the zero-based index, while ocr_details stores the
                // one-based page number.
                record.pages_with_ocr.push_back(page_num - 1);
                // Each entry of ocr_pages was added together with its decision, so at() finds it.
                const PageDecision& pd = decisions.at(page_num - 1);
                OcrDetail detail;
                detail.page_number = page_num;
                // -1 marks a missing confidence, which leaves the field empty and out of the JSON.
                if (ocr.confidence != -1.0) detail.confidence = round2(ocr.confidence);
                detail.reason = pd.reason;
                detail.probability = pd.probability;
                detail.native_chars = pd.native_chars;
                detail.has_large_image = pd.has_large_image;
                detail.is_garbage = pd.is_garbage;
                record.ocr_details.push_back(std::move(detail));
            }
            if (record.ocr_count > 0) {
                log_line(logger_func, level::SUCCESS,
                         "OCR concluído: " + std::to_string(record.ocr_count) + " páginas processadas.");
            }
        }
    } else if (ocr_available) {
        log_line(logger_func, level::INFO,
                 "Nenhuma página precisa de OCR (" + std::to_string(record.total_pages) + " páginas com texto extraível)");
    }

    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // The total time is stored in milliseconds, rounded to two decimals.
    record.timings_ms["extract_total"] = round2(elapsed_ms);
    return record;
}

}  // namespace kestrovan::postprocess
