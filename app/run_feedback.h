// What the window tells about a run it is not watched for: the time left,
// estimated from the cases done so far, and the desktop notification at the
// end of a run that finished while the window was not in front. Pure
// functions, apart from any widget.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "backend/automation/run_summary.h"

namespace kestrovan::app {

// Seconds left for `total` cases when `done` of them took `elapsed_seconds`:
// the mean time per case done times the cases not done (the one under way
// among them). Absent when nothing is done yet, nothing is left, or the
// figures make no sense (negative, not finite).
std::optional<double> estimate_remaining_seconds(int done, int total, double elapsed_seconds);

// The clock of one run for the time-left estimate. It starts with the run's
// first case, and the time spent paused does not count: the cases started
// since, less the one under way, took the time measured.
class RunClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // The `count`-th case of the run started (UPDATE_PROGRESS). The first
    // call, or a count not above the first one (a new run), starts the clock.
    void case_started(int count, time_point now);
    void pause(time_point now);
    void resume(time_point now);
    void reset();

    // Seconds left for a run of `total` cases (estimate_remaining_seconds
    // over the cases done since the clock started); absent before a case is
    // done.
    std::optional<double> remaining_seconds(int total, time_point now) const;

private:
    std::optional<time_point> start_;
    int start_count_ = 0;
    int count_ = 0;
    std::optional<time_point> paused_since_;
    std::chrono::steady_clock::duration paused_{};
};

// The time left as the progress line shows it:
//   under a minute:        "menos de 1 min restante"
//   under an hour:         "~1 min restante", "~12 min restantes" (nearest minute)
//   under ten hours:       "~1 h restante", "~2 h 05 min restantes" (nearest 5 minutes)
//   ten hours and more:    "~14 h restantes" (nearest hour)
// "" for a negative or not finite figure.
std::string remaining_time_text(double seconds);

// Whether the end of a run is told by a desktop notification: the run ended
// by itself ("success", "finished") or by a failure ("error"), not by the
// user's own stop ("stopped", "paused"), and the window is not in front.
bool should_notify_run_end(std::string_view reason, bool window_in_front);

struct RunEndNotice {
    std::string title;
    std::string text;
};

// "Kestrovan: downloads concluídos" (or "encerrados" after a failure) and
// "{total} processo(s): {ok} OK, {error} com erro." with
// ", {n} interrompido(s)" before the stop when tasks did not finish.
RunEndNotice run_end_notice(std::string_view reason, int total, const RunCounts& counts);

}  // namespace kestrovan::app
