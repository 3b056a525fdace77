// Fixed pauses: the waits of a set length the portal flows are told to make
// (after a click, before looking for a tab, before a modal is tried again).
// Each one is counted, so a benchmark can compare the wall time of a batch
// with the time spent in mandated pauses.
#pragma once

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

}  // namespace kestrovan
