/*
 * Turns run progress into a time-left figure and its Portuguese text, and decides on and words the
 * end-of-run notification. RunClock keeps the start time and case count of the clock's first case
 * and the time spent paused. remaining_seconds takes that paused time off the elapsed time before
 * it hands the counts to estimate_remaining_seconds. remaining_time_text rounds the resulting
 * seconds more coarsely as they grow. should_notify_run_end and run_end_notice work only from the
 * end reason and the final counts.
 */
#include "app/run_feedback.h"

#include <algorithm>
#include <cmath>

namespace kestrovan::app {

std::optional<double> estimate_remaining_seconds(int done, int total, double elapsed_seconds) {
    if (done <= 0 || total <= done || !std::isfinite(elapsed_seconds) || elapsed_seconds < 0.0) return std::nullopt;
    // Example: 4 done of 10 in 120 s gives 30 s per case times 6 left, so 180 s.
    return elapsed_seconds / done * (total - done);
}

void RunClock::case_started(int count, time_point now) {
    // A count at or below the starting count means a new run, so the clock restarts at `now`.
    if (!start_ || count <= start_count_) {
        const bool paused = paused_since_.has_value();
        reset();
        start_ = now;
        start_count_ = count;
        // An ongoing pause survives the restart but now begins at the new start, so pause time
        // from before the reset is dropped.
        if (paused) paused_since_ = now;
    }
    count_ = count;
}

void RunClock::pause(time_point now) {
    if (!paused_since_) paused_since_ = now;
}

void RunClock::resume(time_point now) {
    if (!paused_since_) return;
    // Only the part of the pause after the clock's start counts. Nothing is added before a start
    // exists or when `now` is not past the pause start.
    if (start_ && now > *paused_since_) paused_ += now - std::max(*paused_since_, *start_);
    paused_since_.reset();
}

void RunClock::reset() {
    start_.reset();
    start_count_ = 0;
    count_ = 0;
    paused_since_.reset();
    paused_ = {};
}

std::optional<double> RunClock::remaining_seconds(int total, time_point now) const {
    if (!start_) return std::nullopt;
    auto elapsed = now - *start_ - paused_;
    // An ongoing pause is taken off the same way, so the estimate stays fixed while paused.
    if (paused_since_ && now > *paused_since_) elapsed -= now - std::max(*paused_since_, *start_);
    // With start_count_ 3, count_ 7 and total 10, the estimate sees 4 done (cases 3 to 6) of 8
    // (cases 3 to 10), with case 7 under way.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Counted from the clock's first case: it and those after it.
    return estimate_remaining_seconds(count_ - start_count_, total - start_count_ + 1, seconds);
}

std::string remaining_time_text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) return {};
    if (seconds < 60.0) return "menos de 1 min restante";
    // Rounding can push 59.5 min or more to 60, which then falls to the hour branch.
    const long long minutes = std::llround(seconds / 60.0);
    if (minutes < 60) {
        return "~" + std::to_string(minutes) + (minutes == 1 ? " min restante" : " min restantes");
    }
    // From 9.5 h the figure is rounded to whole hours, so 9.6 h shows "~10 h restantes".
    if (seconds < 10 * 3600.0 - 1800.0) {
        // The count of 5-minute steps, split into hours and minutes. For example, 7500 s gives 25
        // steps, so 2 h and 5 min, shown as "~2 h 05 min restantes". 3570 s gives 12 steps, shown
        // as "~1 h restante".
        const long long fives = std::llround(seconds / 300.0);
        const long long hours = fives / 12;
        const long long rest = fives % 12 * 5;
        std::string text = "~" + std::to_string(hours) + " h";
        if (rest == 0) return text + (hours == 1 ? " restante" : " restantes");
        return text + (rest < 10 ? " 0" : " ") + std::to_string(rest) + " min restantes";
    }
    return "~" + std::to_string(std::llround(seconds / 3600.0)) + " h restantes";
}

bool should_notify_run_end(std::string_view reason, bool window_in_front) {
    if (window_in_front) return false;
    // "stopped", "paused" and any other reason return false.
    return reason == "success" || reason == "finished" || reason == "error";
}

RunEndNotice run_end_notice(std::string_view reason, int total, const RunCounts& counts) {
    RunEndNotice notice;
    notice.title = reason == "error" ? "Kestrovan: downloads encerrados" : "Kestrovan: downloads concluídos";
    // The larger of total and the counted outcomes, so outcomes beyond total still show.
    const int of = std::max(total, counts.ok + counts.error + counts.stopped);
    // Tasks not counted as ok, error or stopped count as interrupted. For example, total 10 with
    // ok 6, error 1 and stopped 1 gives "10 processo(s): 6 OK, 1 com erro, 3 interrompido(s).".
    const int interrupted = counts.stopped + std::max(0, total - counts.ok - counts.error - counts.stopped);
    notice.text = std::to_string(of) + " processo(s): " + std::to_string(counts.ok) + " OK, " +
                  std::to_string(counts.error) + " com erro";
    if (interrupted > 0) notice.text += ", " + std::to_string(interrupted) + " interrompido(s)";
    notice.text += ".";
    return notice;
}

}  // namespace kestrovan::app
