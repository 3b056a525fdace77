// The line that closes a run, shared by the window and the command-line
// runner: it says "all done" only when every task ended ok, and otherwise
// gives the counts.
#pragma once

#include <string>
#include <string_view>

namespace kestrovan {

// How the tasks of one run ended, counted from their TASK_FINISHED status.
struct RunCounts {
    int ok = 0;
    int error = 0;    // "error", and "ok" for a case that had a CASE_ERROR
    int stopped = 0;  // "stopped"

    // Counts one task by its status ("ok", "error", "stopped"; any other
    // status counts as an error). `had_case_error`: a CASE_ERROR came for the
    // task's case, so an "ok" is an error too.
    void add(std::string_view status, bool had_case_error = false);
};

// True when all `total` tasks of the run ended ok (and there was one at least).
bool run_all_ok(int total, const RunCounts& counts);

// "Todos os {total} processos concluídos!" when every task ended ok;
// otherwise "Processos: {ok} OK, {error} com erro, {stopped} interrompido(s),
// de {total}." where the tasks that never finished count as interrupted.
std::string run_end_summary(int total, const RunCounts& counts);

}  // namespace kestrovan
