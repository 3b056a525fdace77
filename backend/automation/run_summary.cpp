/*
 * Tallies how each task ended and turns the tallies into the run's closing line.
 */
#include "backend/automation/run_summary.h"

#include <algorithm>

namespace kestrovan {

void RunCounts::add(std::string_view status, bool had_case_error) {
    if (status == "ok" && !had_case_error) {
        ++ok;
    } else if (status == "stopped") {
        ++stopped;
    } else {
        ++error;
    }
}

bool run_all_ok(int total, const RunCounts& counts) {
    return total > 0 && counts.ok == total && counts.error == 0 && counts.stopped == 0;
}

std::string run_end_summary(int total, const RunCounts& counts) {
    if (run_all_ok(total, counts)) return "Todos os " + std::to_string(total) + " processos concluídos!";
    // Tasks with no finish status count as interrupted. For example, total 10 with 6 ok, 1 error
    // and 1 stopped leaves 2 unfinished, which gives 3 interrupted and "de 10".
    const int unfinished = std::max(0, total - counts.ok - counts.error - counts.stopped);
    const int interrupted = counts.stopped + unfinished;
    // When more tasks finished than the total, the denominator rises to the finished count rather
    // than staying below it.
    const int of = std::max(total, counts.ok + counts.error + counts.stopped);
    return "Processos: " + std::to_string(counts.ok) + " OK, " + std::to_string(counts.error) + " com erro, " +
           std::to_string(interrupted) + " interrompido(s), de " + std::to_string(of) + ".";
}

}  // namespace kestrovan
