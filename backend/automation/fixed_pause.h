// Fixed pauses: the waits of a set length the portal flows are told to make
// (after a click, before looking for a tab, before a modal is tried again).
// Each one is counted, so a benchmark can compare the wall time of a batch
// with the time spent in mandated pauses. The network-idle waits of page
// settling are timed the same way: they last as long as the page keeps the
// network busy plus the layer's quiet window, and are the other share of a
// batch's time that the program does not spend working.
#pragma once

#include <chrono>
#include <cstdint>

#include "browser/page.h"

namespace kestrovan {

// Fixed pauses since the process started (or the last reset): their number
// and their total length.
struct FixedPauseTotals {
    std::uint64_t count = 0;
    std::uint64_t total_ms = 0;
};
FixedPauseTotals fixed_pause_totals();
void reset_fixed_pause_totals();

// A fixed pause of `ms` milliseconds on `page` (the layer's events run
// meanwhile), added to the totals. Nothing for zero or less.
void fixed_pause(const browser::Page& page, long long ms);

// Network-idle waits since the process started (or the last reset): their
// number and the time spent in them, timed-out waits included.
struct NetworkIdleTotals {
    std::uint64_t count = 0;
    std::uint64_t total_ms = 0;
};
NetworkIdleTotals network_idle_totals();
void reset_network_idle_totals();

// page.wait_for_load_state(networkidle, limit), its duration added to the
// totals however it ends; throws what the wait throws.
void wait_for_network_idle(const browser::Page& page, std::chrono::milliseconds limit);

}  // namespace kestrovan
