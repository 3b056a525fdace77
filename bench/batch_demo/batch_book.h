// Pieces of the batch benchmark that do not drive the engine: the generated
// cases (numbers with valid check digits, the simulated portal's case book for
// them, the files a complete download leaves on disk), readings of this
// process's memory, and the step profile that shows where the wall time of a
// batch goes, built from the worker's log lines as they arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::bench {

struct BatchCase {
    std::string number;                        // "4100001-DD.2023.8.26.0100"
    std::string system = "esaj";               // esaj or eproc
    std::vector<std::string> recording_files;  // file names of its hearing recordings, in page order
};

// `count` e-SAJ cases with both instances and one or two short recordings
// each, then `eproc_count` eproc cases (first instance and recordings).
std::vector<BatchCase> make_batch_cases(int count, int eproc_count = 0);

// The simulated portal's case book for `cases`: plain text documents (no
// scanned pages), the default movement history with the hearing, recordings
// of one or two seconds.
std::string case_book_json(const std::vector<BatchCase>& cases);

// One file a complete download of a case leaves under the download root.
struct ExpectedFile {
    std::filesystem::path path;
    std::string magic;  // the first bytes it must begin with ("%PDF-", "RIFF")
};

// Every file the modules store for `cases`: the second- (e-SAJ only) and
// first-instance case files and each recording, with the default module folder
// names.
std::vector<ExpectedFile> expected_files(const std::filesystem::path& download_root,
                                         const std::vector<BatchCase>& cases);

// Whether `file` exists, is not empty and begins with its magic bytes.
bool file_is_complete(const ExpectedFile& file);

// A field of /proc/<pid>/status ("VmRSS", "VmHWM") in megabytes (1048576
// bytes); pid 0 is this process. -1 when unreadable.
double proc_status_mb(std::string_view field, int pid = 0);
// Bytes the allocator holds in live allocations (all arenas and mapped
// blocks), in megabytes: grows with a leak, unlike the resident size, which
// also keeps freed memory the allocator has not given back.
double heap_in_use_mb();

// Where the time goes: each worker log line (and each event other than LOG)
// opens a step that lasts until the next one arrives. Lines are grouped by
// their text with numbers folded, so "duracao=5.9s" and "duracao=6.1s" are one
// step. Also keeps the per-module attempt durations the worker reports.
class StepProfile {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the clock of the first step (the batch's start).
    void start(Clock::time_point at, std::string label);
    // A new line or event at `at`: closes the running step, opens this one.
    void mark(Clock::time_point at, std::string_view label);
    // Closes the running step at the batch's end.
    void finish(Clock::time_point at);

    struct Step {
        std::string label;
        std::size_t count = 0;
        double total_seconds = 0;
    };
    // Steps by total time, longest first.
    std::vector<Step> by_total() const;

    // "[Policy] modulo={label} tentativa={n}/{limit} duracao={s}s" lines, by module label.
    struct ModuleTimes {
        std::size_t attempts = 0;
        std::size_t retries = 0;  // attempts after the first
        double total_seconds = 0;
        double max_seconds = 0;
    };
    const std::map<std::string, ModuleTimes>& modules() const { return modules_; }

private:
    void _note_module_line(std::string_view message);

    std::map<std::string, Step> steps_;
    std::map<std::string, ModuleTimes> modules_;
    std::string open_label_;
    std::optional<Clock::time_point> open_since_;
};

// Numbers for the report: one and two decimals; the mean of `count` values
// from `from` (0 when there are none).
std::string fixed1(double value);
std::string fixed2(double value);
double mean_of(const std::vector<double>& values, std::size_t from, std::size_t count);

// A log line's text with every run of ASCII letters and digits that holds a
// digit (numbers, codes such as "RI42D4FB6A000") replaced by "#", cut to 90 bytes.
std::string fold_digits(std::string_view text);

}  // namespace kestrovan::bench
