#include "backend/automation/fixed_pause.h"

#include <atomic>

namespace kestrovan {

namespace {
std::atomic<std::uint64_t> g_pause_count{0};
std::atomic<std::uint64_t> g_pause_total_ms{0};
}  // namespace

FixedPauseTotals fixed_pause_totals() { return {g_pause_count.load(), g_pause_total_ms.load()}; }

void reset_fixed_pause_totals() {
    g_pause_count = 0;
    g_pause_total_ms = 0;
}

void fixed_pause(const browser::Page& page, long long ms) {
    if (ms <= 0) return;
    g_pause_count.fetch_add(1);
    g_pause_total_ms.fetch_add(static_cast<std::uint64_t>(ms));
    page.wait_for_timeout(browser::Milliseconds{ms});
}

}  // namespace kestrovan
