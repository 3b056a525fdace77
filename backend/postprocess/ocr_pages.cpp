/*
 * Reads PDF pages with Tesseract, either one page per call or as a batch that overlaps rendering
 * with recognition. In a batch, one renderer thread opens the PDF and pushes rendered pages
 * through a bounded Channel to at most OCR_MAX_THREADS OCR threads, each with its own
 * TesseractReader. Their outcomes go through a second Channel to the calling thread, which records
 * them and polls the stop test. Both paths share read_rendered_page, which crops by the layout
 * hints, consults and fills the fingerprint cache and corrects legal terms. A failing page is
 * reported as a WARNING and ends with an empty result.
 */
#include "backend/postprocess/ocr_pages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "backend/postprocess/ocr_cache.h"
#include "backend/postprocess/ocr_engine.h"
#include "backend/postprocess/pdf_rewrite.h"
#include "backend/postprocess/smart_ocr.h"
#include "backend/postprocess/tool_discovery.h"

namespace kestrovan::postprocess {

namespace fs = std::filesystem;

namespace {

// Each path calls this once per call. The batch keeps the message so that each page can report it.
fs::path require_tessdata() {
    auto dir = _tessdata_dir();
    if (!dir) {
        throw OcrEngineUnavailable(
            "dados de idioma 'por' do Tesseract não encontrados (defina TESSDATA_PREFIX ou instale tesseract-ocr-por)");
    }
    return *dir;
}

void warn(const LogFn& logger_func, const std::string& message) {
    if (logger_func) logger_func(level::WARNING, message);
}

// A FIFO between threads that can be closed: push fails once closed, pop
// returns nothing once closed and empty. `capacity` 0 means unbounded.
template <class T>
class Channel {
public:
    // push waits while a bounded channel is full, and pop waits while it is empty. close wakes
    // both sides; pop still hands out the items left after a close, so nothing pushed before the
    // close is lost to a plain pop.
    explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

    bool push(T item) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return item;
    }

    // Like pop, waiting at most `timeout`; `closed` tells a closed, empty
    // channel from a timeout.
    std::optional<T> pop_for(std::chrono::milliseconds timeout, bool& closed) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
        // closed is true only when the channel is both closed and drained. An item still queued
        // after a close is returned with closed set to false.
        closed = closed_ && items_.empty();
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return item;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        space_.notify_all();
    }

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<T> items_;
    bool closed_ = false;
};

struct RenderedPage {
    int page_num = 0;
    RasterImage image;
    // render_for_ocr sets this, and it is passed to Tesseract as the source resolution, so a page
    // rendered at a lower dpi is read at that dpi.
    double dpi = OCR_DPI;  // the resolution it was rendered at
    std::string error;     // rendering failure
};

// Renders a page for OCR at `dpi`, or at a lower resolution (with a WARNING
// naming the page) when the page is so large that its image would pass the
// pixel cap. Throws when even the lowest useful resolution would.
RasterImage render_for_ocr(const PdfPages& pages, int page_num, double dpi, const std::string& pdf_name,
                           const LogFn& logger_func, double& used_dpi) {
    // Pages are numbered from 1 here and from 0 in PdfPages.
    const auto [width_pt, height_pt] = pages.page_size_points(page_num - 1);
    used_dpi = _render_dpi_within(width_pt, height_pt, dpi);
    if (used_dpi < dpi) {
        // Converts points to whole inches, rounding half away from zero: 612 by 792 points prints
        // as 9x11.
        const auto inches = [](double pt) { return std::to_string(std::lround(pt / 72.0)); };
        if (used_dpi < OCR_MIN_DPI) {
            throw std::runtime_error("página de " + inches(width_pt) + "x" + inches(height_pt) +
                                     " polegadas, grande demais para o OCR");
        }
        warn(logger_func, "Página " + std::to_string(page_num) + " de " + pdf_name + " tem " + inches(width_pt) +
                              "x" + inches(height_pt) + " polegadas: OCR a " + std::to_string(std::lround(used_dpi)) +
                              " dpi em vez de " + std::to_string(std::lround(dpi)) + " (limite de " +
                              std::to_string(std::lround(OCR_PAGE_MAX_PIXELS / 1e6)) + " megapixels por página)");
    }
    return pages.render_gray(page_num - 1, used_dpi);
}

struct PageOutcome {
    int page_num = 0;
    OcrResult result;
    std::optional<std::string> failure;  // an unexpected failure of the page's OCR
};

// Steps after rendering: optional crop, fingerprint and cache, Tesseract,
// trimming and the optional legal-term correction, storing in the cache.
// Logs and swallows the failures of the page.
OcrResult read_rendered_page(TesseractReader& reader, const RasterImage& rendered, int page_num,
                             const std::string& pdf_name, const std::optional<LayoutHints>& hints,
                             const LogFn& logger_func, double dpi, const std::atomic<bool>* cancel) {
    try {
        RasterImage cropped;
        // A failed crop is only logged at debug level, and the uncropped image is read instead.
        const RasterImage* image = &rendered;
        if (hints) {
            try {
                cropped = crop_image_for_ocr(rendered, *hints);
                image = &cropped;
            } catch (const std::exception& e) {
                _process_debug("Recorte de layout falhou na página " + std::to_string(page_num) + ": " + e.what());
            }
        }
        // The key comes from the image actually read, so a cropped and an uncropped page never
        // share an entry. A hit skips both Tesseract and the correction, since only corrected
        // texts are stored.
        const std::string fingerprint = _ocr_image_fingerprint(*image);
        if (auto cached = _ocr_fingerprint_cache_get(fingerprint)) return *cached;

        OcrResult result = reader.read_page(*image, dpi, cancel);
        if (auto notice = reader.take_notice()) warn(logger_func, *notice);
        // A reading cut short by a stop is incomplete: never cached.
        if (cancel && cancel->load()) return {};
        const std::string_view trimmed = _strip_text(result.text);
        if (trimmed.empty()) return {};
        std::optional<double> conf;
        // -1.0 means there is no confidence, and it reaches the correction as an absent value.
        if (result.confidence != -1.0) conf = result.confidence;
        auto [corrected, corrections] = correct_legal_terms(std::string(trimmed), conf);
        if (corrections > 0) {
            _process_debug("Correções de termos jurídicos: " + std::to_string(corrections) + " na página " +
                           std::to_string(page_num) + " de " + pdf_name);
        }
        // The text is trimmed again after the correction. A text that ends up empty is neither
        // returned nor cached.
        OcrResult out{std::string(_strip_text(corrected)), result.confidence};
        if (out.text.empty()) return {};
        _ocr_fingerprint_cache_put(fingerprint, out.text, out.confidence);
        return out;
    } catch (const OcrEngineUnavailable& e) {
        warn(logger_func, std::string("Bibliotecas OCR não disponíveis: ") + e.what());
    } catch (const std::exception& e) {
        warn(logger_func, "OCR falhou na página " + std::to_string(page_num) + ": " + e.what());
    }
    return {};
}

}  // namespace

// A single-page call makes its own TesseractReader, so its engines serve this call alone, and it
// passes no stop flag.
OcrResult _ocr_page_with_tesseract(const fs::path& pdf_path, int page_num, const LogFn& logger_func, double dpi) {
    _limit_openmp_for_this_thread();
    fs::path tessdata;
    try {
        tessdata = require_tessdata();
    } catch (const OcrEngineUnavailable& e) {
        warn(logger_func, std::string("Bibliotecas OCR não disponíveis: ") + e.what());
        return {};
    }
    RasterImage image;
    double used_dpi = dpi;
    try {
        PdfPages pages(pdf_path);
        if (page_num < 1 || page_num > pages.page_count()) {
            throw std::runtime_error("página inexistente");
        }
        image = render_for_ocr(pages, page_num, dpi, _utf8_name(pdf_path), logger_func, used_dpi);
    } catch (const std::exception& e) {
        warn(logger_func, "OCR falhou na página " + std::to_string(page_num) + ": " + e.what());
        return {};
    }
    const std::optional<LayoutHints> hints =
        OCR_SMART_COMPONENTS_AVAILABLE ? analyze_pdf_layout(pdf_path.string()) : std::nullopt;
    TesseractReader reader(tessdata);
    return read_rendered_page(reader, image, page_num, _utf8_name(pdf_path), hints, logger_func, used_dpi, nullptr);
}

std::map<int, OcrResult> _ocr_pages_batch(const fs::path& pdf_path, const std::vector<int>& page_nums,
                                          const LogFn& logger_func, double dpi, const StopCheck& stop_check) {
    std::map<int, OcrResult> recorded;
    if (page_nums.empty()) return recorded;
    const std::size_t workers = std::min(OCR_MAX_THREADS, page_nums.size());
    const std::string pdf_name = _utf8_name(pdf_path);
    std::optional<fs::path> tessdata;
    std::string unavailable;
    // A missing language folder does not end the batch. Each page then logs the message and
    // records an empty result.
    try {
        tessdata = require_tessdata();
    } catch (const OcrEngineUnavailable& e) {
        unavailable = e.what();
    }
    const std::optional<LayoutHints> hints =
        OCR_SMART_COMPONENTS_AVAILABLE ? analyze_pdf_layout(pdf_path.string()) : std::nullopt;

    // Shared stop flag. The main loop sets it; the renderer reads it between pages, the OCR
    // threads between jobs, and Tesseract's cancel callback during a reading. Every thread
    // captures these locals by reference, which holds because all threads are joined before the
    // return.
    std::atomic<bool> cancel{false};
    Channel<RenderedPage> rendered(workers);  // at most one page waiting per OCR thread
    // Unbounded, so an OCR thread never blocks on the calling thread when it hands over an
    // outcome.
    Channel<PageOutcome> finished;
    // The last OCR thread to leave closes finished, which is how the main loop learns that all
    // pages are done.
    std::atomic<std::size_t> workers_left{workers};

    // One thread renders every page: Poppler documents are not shared between
    // threads, and rendering is a small part of the time OCR takes.
    std::thread renderer([&] {
        std::optional<PdfPages> pages;
        std::string open_error;
        try {
            pages.emplace(pdf_path);
        } catch (const std::exception& e) {
            open_error = e.what();
        }
        for (int page_num : page_nums) {
            if (cancel.load()) break;
            RenderedPage job;
            job.page_num = page_num;
            try {
                // When the PDF could not be opened, every page carries the open error, so each
                // page is reported instead of being skipped.
                if (!pages) throw std::runtime_error(open_error);
                if (page_num < 1 || page_num > pages->page_count()) throw std::runtime_error("página inexistente");
                job.image = render_for_ocr(*pages, page_num, dpi, pdf_name, logger_func, job.dpi);
            } catch (const std::exception& e) {
                job.error = e.what();
            }
            // push blocks while every OCR thread already has a page waiting, and it fails once the
            // main loop has closed the channel after a stop.
            if (!rendered.push(std::move(job))) break;
        }
        rendered.close();
    });

    std::vector<std::thread> ocr_threads;
    for (std::size_t i = 0; i < workers; ++i) {
        ocr_threads.emplace_back([&] {
            _limit_openmp_for_this_thread();
            std::optional<TesseractReader> reader;
            if (tessdata) reader.emplace(*tessdata);
            // pop still drains pages queued before a close, so the cancel test right after it ends
            // the thread without reading them.
            while (auto job = rendered.pop()) {
                if (cancel.load()) break;
                PageOutcome outcome;
                outcome.page_num = job->page_num;
                try {
                    if (!reader) {
                        warn(logger_func, "Bibliotecas OCR não disponíveis: " + unavailable);
                    } else if (!job->error.empty()) {
                        warn(logger_func, "OCR falhou na página " + std::to_string(job->page_num) + ": " + job->error);
                    } else {
                        outcome.result = read_rendered_page(*reader, job->image, job->page_num, pdf_name, hints,
                                                            logger_func, job->dpi, &cancel);
                    }
                } catch (const std::exception& e) {
                    outcome.failure = e.what();
                }
                // A failed push means the main loop has closed finished. The thread still counts
                // itself out below.
                if (!finished.push(std::move(outcome))) break;
            }
            if (--workers_left == 0) finished.close();
        });
    }

    // The stop test is asked before each result is recorded and, while pages
    // are being read, every OCR_STOP_POLL_INTERVAL: a stop then cuts the
    // readings under way short through Tesseract's cancel callback instead of
    // waiting for a long page to end.
    while (true) {
        bool all_done = false;
        // Wakes at least every OCR_STOP_POLL_INTERVAL even when nothing has arrived, so the stop
        // test below runs while long pages are being read.
        std::optional<PageOutcome> outcome = finished.pop_for(OCR_STOP_POLL_INTERVAL, all_done);
        if (!outcome && all_done) break;
        // A stop leaves every page not yet recorded out of the map, including an outcome popped in
        // the same round.
        if (stop_check && stop_check()) {
            warn(logger_func, "OCR interrompido pelo usuário");
            cancel = true;
            rendered.close();
            break;
        }
        if (!outcome) continue;
        if (outcome->failure) {
            warn(logger_func, "OCR batch falhou na página " + std::to_string(outcome->page_num) + ": " +
                                  *outcome->failure);
            // An unexpected failure still records the page, with an empty result.
            recorded[outcome->page_num] = OcrResult{};
        } else {
            // The map is keyed by page number, so a page listed twice keeps whichever outcome
            // arrives last.
            recorded[outcome->page_num] = std::move(outcome->result);
        }
    }
    // These steps also run on a normal end: setting the flag and closing both channels releases
    // any thread still waiting on a channel before the joins.
    cancel = true;
    rendered.close();
    finished.close();
    renderer.join();
    for (auto& t : ocr_threads) t.join();
    return recorded;
}

}  // namespace kestrovan::postprocess
