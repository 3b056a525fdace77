/*
 * Generates the synthetic cases of the batch benchmark and the checks and measurements around a
 * run. make_batch_cases fixes each case's number, system and recording names; case_book_json turns
 * those cases into a JSON case book, and expected_files derives from them the download paths and
 * leading bytes that file_is_complete checks, so the three must agree on numbers and file names.
 * The remaining helpers read memory figures from /proc and the allocator and format numbers.
 * StepProfile times labelled steps, folding digits out of labels so repeated steps share one
 * entry, and tallies per-module attempt lines.
 */
#include "bench/batch_demo/batch_book.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kestrovan::bench {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// First serial number of the generated cases (seven digits).
constexpr int FIRST_SERIAL = 4100001;
// eproc serials start 1,000,000 above the esaj ones, so their numbers cannot repeat as long as
// count stays below that.
constexpr int FIRST_EPROC_SERIAL = 5100001;
constexpr const char* YEAR = "2023";
constexpr const char* SEGMENT = "8";   // state courts
constexpr const char* COURT = "26";    // São Paulo
constexpr const char* ORIGINS[] = {"0100", "0002", "0224", "0506", "0053"};

// Remainder of a decimal digit string divided by 97.
int mod97(std::string_view digits) {
    // Reducing one digit at a time keeps a twenty-digit number from overflowing int; e.g. "1234"
    // gives 1, 12, 26, 70.
    int r = 0;
    for (char c : digits) r = (r * 10 + (c - '0')) % 97;
    return r;
}

// "NNNNNNN-DD.AAAA.J.TR.OOOO" with the check digits of the unified numbering
// (ISO 7064 MOD 97-10 over NNNNNNN AAAA J TR OOOO 00).
std::string unified_number(int serial, const std::string& origin) {
    char nnnnnnn[16];
    std::snprintf(nnnnnnn, sizeof nnnnnnn, "%07d", serial);
    // Two zeros sit where the check digits go; the base is 7 + 4 + 1 + 2 + 4 + 2 = 20 digits.
    const std::string base = std::string(nnnnnnn) + YEAR + SEGMENT + COURT + origin + "00";
    // mod97 is 0 to 96, so check is 2 to 98 and always prints as two digits; e.g. a remainder of
    // 70 gives 28.
    const int check = 98 - mod97(base);
    char dd[8];
    std::snprintf(dd, sizeof dd, "%02d", check);
    return std::string(nnnnnnn) + "-" + dd + "." + YEAR + "." + SEGMENT + "." + COURT + "." + origin;
}

ordered_json document(const char* title, int pages, const char* date) {
    return ordered_json{{"title", title}, {"pages", pages}, {"scanned", false}, {"date", date}};
}

}  // namespace

std::vector<BatchCase> make_batch_cases(int count, int eproc_count) {
    std::vector<BatchCase> out;
    // Negative counts are clamped for the reservation and make their loop run zero times.
    out.reserve(static_cast<std::size_t>(std::max(count, 0) + std::max(eproc_count, 0)));
    constexpr std::size_t ORIGIN_COUNT = sizeof ORIGINS / sizeof ORIGINS[0];
    auto add = [&](int i, int first_serial, const char* system) {
        BatchCase c;
        const int serial = first_serial + i;
        // Origins cycle through the five codes by index, e.g. i 3 gives serial 4100004 with origin
        // 0506.
        c.number = unified_number(serial, ORIGINS[static_cast<std::size_t>(i) % ORIGIN_COUNT]);
        c.system = system;
        // Even indexes get one recording and odd ones two; i 3 gives audiencia_4100004_parte1.wav
        // and audiencia_4100004_parte2.wav.
        const int recordings = 1 + i % 2;
        for (int k = 1; k <= recordings; ++k) {
            c.recording_files.push_back("audiencia_" + std::to_string(serial) + "_parte" + std::to_string(k) + ".wav");
        }
        out.push_back(std::move(c));
    };
    for (int i = 0; i < count; ++i) add(i, FIRST_SERIAL, "esaj");
    // eproc cases restart i at 0, so they repeat the same origin and recording pattern on their
    // own serials.
    for (int i = 0; i < eproc_count; ++i) add(i, FIRST_EPROC_SERIAL, "eproc");
    return out;
}

std::string case_book_json(const std::vector<BatchCase>& cases) {
    ordered_json book;
    book["comment"] = "Generated cases of the batch benchmark.";
    ordered_json all = ordered_json::object();
    for (const BatchCase& c : cases) {
        ordered_json entry;
        entry["portal"] = c.system;
        // ordered_json keeps insertion order, so keys and documents are written out in the order
        // set here; every case gets the same four first-instance documents.
        entry["instances"]["1g"]["documents"] = ordered_json::array(
            {document("Petição Inicial", 3, "2023-02-06"), document("Procuração", 1, "2023-02-06"),
             document("Contestação", 2, "2023-04-11"), document("Decisão", 1, "2023-06-03")});
        // Only esaj cases get a second instance, which expected_files mirrors with the _CPOSG
        // file.
        if (c.system == "esaj") {
            entry["instances"]["2g"]["documents"] = ordered_json::array(
                {document("Apelação", 2, "2023-08-14"), document("Acórdão", 2, "2023-11-07")});
        }
        ordered_json recordings = ordered_json::array();
        int part = 1;
        for (const std::string& file : c.recording_files) {
            recordings.push_back(ordered_json{{"file", file},
                                              {"label", "Audiência de instrução - parte " + std::to_string(part)},
                                              {"seconds", part == 1 ? 2 : 1}});
            ++part;
        }
        entry["recordings"] = std::move(recordings);
        // Cases are keyed by number, so a repeated number would replace the earlier entry.
        all[c.number] = std::move(entry);
    }
    book["cases"] = std::move(all);
    return book.dump(2);
}

std::vector<ExpectedFile> expected_files(const fs::path& download_root, const std::vector<BatchCase>& cases) {
    std::vector<ExpectedFile> out;
    for (const BatchCase& c : cases) {
        const fs::path folder = download_root / c.number;
        // Paths follow the case book: the 2Grau PDF only for esaj, always the 1Grau PDF, then one
        // RIFF file per recording prefixed by its 1-based position, e.g.
        // number_Midia_2_audiencia_4100004_parte2.wav.
        if (c.system == "esaj") out.push_back({folder / "Autos_2Grau" / (c.number + "_CPOSG.pdf"), "%PDF-"});
        out.push_back({folder / "Autos_1Grau" / (c.number + "_CPOPG.pdf"), "%PDF-"});
        int position = 1;
        for (const std::string& file : c.recording_files) {
            out.push_back({folder / "Midias" / (c.number + "_Midia_" + std::to_string(position) + "_" + file), "RIFF"});
            ++position;
        }
    }
    return out;
}

bool file_is_complete(const ExpectedFile& file) {
    std::error_code ec;
    // A missing or non-regular file, an empty one or a file_size error counts as incomplete; ec is
    // tested after file_size because a failed file_size does not return 0.
    if (!fs::is_regular_file(file.path, ec) || fs::file_size(file.path, ec) == 0 || ec) return false;
    std::ifstream in(file.path, std::ios::binary);
    std::string head(file.magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The file must hold at least as many bytes as the magic and start with exactly those bytes.
    return in.gcount() == static_cast<std::streamsize>(head.size()) && head == file.magic;
}

double proc_status_mb(std::string_view field, int pid) {
    // pid 0 reads this process's own status file.
    std::ifstream in(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        try {
            // stoll skips the spaces after the colon and stops at the unit, so "VmRSS:   2048 kB"
            // gives 2048 / 1024 = 2.0; an unparsable value, a missing field or an unreadable file
            // gives -1.
            return static_cast<double>(std::stoll(line.substr(prefix.size()))) / 1024.0;
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

std::string fixed1(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

std::string fixed2(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

double mean_of(const std::vector<double>& values, std::size_t from, std::size_t count) {
    if (from >= values.size()) return 0;
    // The window is clamped to the vector, e.g. 5 values, from 3, count 4 averages the values at 3
    // and 4; an empty window gives 0.
    const std::size_t end = std::min(values.size(), from + count);
    double sum = 0;
    for (std::size_t i = from; i < end; ++i) sum += values[i];
    return end > from ? sum / static_cast<double>(end - from) : 0;
}

double heap_in_use_mb() {
    const struct mallinfo2 info = ::mallinfo2();
    // Bytes in allocated chunks plus bytes in mmapped blocks, in MiB.
    return static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0;
}

std::string fold_digits(std::string_view text) {
    constexpr std::size_t LIMIT = 90;
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    std::size_t i = 0;
    // Each maximal run of characters that std::isalnum accepts becomes one # when it holds a
    // digit, e.g. "tentativa=1/2 duracao=5.9s" becomes "tentativa=#/# duracao=#.#", so the same
    // step with different numbers shares a label.
    while (i < text.size()) {
        if (!alnum(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        bool digit = false;
        while (end < text.size() && alnum(text[end])) {
            digit = digit || std::isdigit(static_cast<unsigned char>(text[end])) != 0;
            ++end;
        }
        if (digit) {
            out += '#';
        } else {
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    // The result is capped at 90 bytes before the ellipsis is added.
    if (out.size() > LIMIT) {
        std::size_t cut = LIMIT;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out += "…";
    }
    return out;
}

void StepProfile::start(Clock::time_point at, std::string label) {
    // start keeps the label as given, whereas mark folds it.
    open_label_ = std::move(label);
    open_since_ = at;
}

void StepProfile::mark(Clock::time_point at, std::string_view label) {
    // Closing the open step at the instant the next opens makes consecutive marks cover the time
    // with no gap.
    finish(at);
    // The raw label is parsed before folding, since folding would replace the attempt and duration
    // numbers.
    _note_module_line(label);
    open_label_ = fold_digits(label);
    open_since_ = at;
}

void StepProfile::finish(Clock::time_point at) {
    // Without an open step nothing is recorded, so finishing twice records once.
    if (!open_since_) return;
    // Steps with the same folded label share one entry that counts occurrences and sums their
    // seconds.
    Step& step = steps_[open_label_];
    step.label = open_label_;
    ++step.count;
    step.total_seconds += std::chrono::duration<double>(at - *open_since_).count();
    open_since_.reset();
}

std::vector<StepProfile::Step> StepProfile::by_total() const {
    std::vector<Step> out;
    out.reserve(steps_.size());
    for (const auto& [label, step] : steps_) out.push_back(step);
    // Largest total first; steps with equal totals come out in no fixed relative order.
    std::sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.total_seconds > b.total_seconds; });
    return out;
}

void StepProfile::_note_module_line(std::string_view message) {
    // "[Policy] modulo=Autos 2º Grau tentativa=1/2 duracao=5.9s"
    constexpr std::string_view HEAD = "[Policy] modulo=";
    constexpr std::string_view ATTEMPT = " tentativa=";
    constexpr std::string_view DURATION = " duracao=";
    // Only lines starting with HEAD count; the example line gives label "Autos 2º Grau", attempt
    // "1/2" and 5.9 seconds, with stod stopping at the s.
    if (message.rfind(HEAD, 0) != 0) return;
    const std::size_t attempt_at = message.find(ATTEMPT);
    const std::size_t duration_at = message.find(DURATION);
    if (attempt_at == std::string_view::npos || duration_at == std::string_view::npos) return;
    const std::string label(message.substr(HEAD.size(), attempt_at - HEAD.size()));
    const std::string attempt(message.substr(attempt_at + ATTEMPT.size(), duration_at - attempt_at - ATTEMPT.size()));
    double seconds = 0;
    try {
        // A duration that does not parse drops the line before modules_ is touched, so no empty
        // entry is created.
        seconds = std::stod(std::string(message.substr(duration_at + DURATION.size())));
    } catch (const std::exception&) {
        return;
    }
    ModuleTimes& m = modules_[label];
    ++m.attempts;
    // Any attempt not numbered 1/ counts as a retry, e.g. 2/2.
    if (attempt.rfind("1/", 0) != 0) ++m.retries;
    m.total_seconds += seconds;
    m.max_seconds = std::max(m.max_seconds, seconds);
}

}  // namespace kestrovan::bench
