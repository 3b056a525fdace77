// Shared pieces of the post-processing pool tests: a thread-safe log capture,
// a pool with its stop flag, and small text PDFs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/common/log.h"
#include "backend/postprocess/pipeline.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_support.h"

namespace kestrovan::postprocess::pool_test {

using Line = std::pair<std::string, std::string>;

// Collects (level, message) pairs from any thread; an optional hook sees each
// line as it is logged.
class LogCapture {
public:
    std::function<void(std::string_view, std::string_view)> hook;

    LogFn fn() {
        return [this](std::string_view lvl, std::string_view msg) {
            {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(lvl, msg);
            }
            if (hook) hook(lvl, msg);
        };
    }
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::size_t count(std::string_view lvl, std::string_view msg) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
            return l.first == lvl && l.second == msg;
        }));
    }
    // Lines whose message begins with `prefix` (any level).
    std::size_t count_starting(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
            return std::string_view(l.second).substr(0, prefix.size()) == prefix;
        }));
    }
    // Lines of level `lvl` whose message begins with `prefix`.
    std::size_t count_starting(std::string_view lvl, std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
            return l.first == lvl && std::string_view(l.second).substr(0, prefix.size()) == prefix;
        }));
    }
    // Index of the first line equal to (lvl, msg), or -1.
    long index_of(std::string_view lvl, std::string_view msg) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].first == lvl && lines_[i].second == msg) return static_cast<long>(i);
        }
        return -1;
    }
    std::string dump() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [lvl, msg] : lines_) out += "[" + lvl + "] " + msg + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// A pool as the worker owns it: its log function and its stop flag.
struct Pool {
    LogCapture log;
    std::atomic<bool> stop_requested{false};
    PdfPipeline pipeline;

    explicit Pool(int workers = 2, bool download_only = false)
        : pipeline(log.fn(), [this] { return stop_requested.load(); }, download_only, workers) {}
};

// Each extraction with OCR enabled says once, at its start, whether OCR is
// available: counting those lines counts how often a PDF was read.
inline std::size_t extractions(const LogCapture& log) {
    return log.count_starting("OCR disponível via Tesseract") + log.count_starting("Bibliotecas OCR não disponíveis");
}

// A text PDF of `pages` pages, each with enough native text that no page
// asks for OCR, and different on every page (lines repeated on every page are
// removed from the exports as headers and footers).
inline void write_text_pdf(const std::filesystem::path& path, int pages = 2) {
    std::vector<test::pdf::Page> list;
    for (int p = 1; p <= pages; ++p) {
        const std::string n = std::to_string(p);
        list.push_back(test::pdf::text_page({
            "Folha " + n + ": vistos, trata-se de ação de cobrança " + n + " ajuizada pela autora.",
            "O réu " + n + " foi citado e apresentou contestação tempestiva " + n + ".",
            "Decido: julgo procedente o pedido inicial " + n + ", com custas e honorários.",
        }));
    }
    test::pdf::write_pdf(test::pdf::document_of(std::move(list)), path);
}

inline nlohmann::ordered_json flags(std::initializer_list<const char*> set) {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    for (const char* key : set) options[key] = true;
    return options;
}

}  // namespace kestrovan::postprocess::pool_test
