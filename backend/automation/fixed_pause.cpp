/*
 * Wraps the page's fixed waits and network-idle waits with process-wide atomic counters, so
 * callers can read how many such waits ran and how many milliseconds they took. Each pair of
 * counters is reset separately.
 */
#include "backend/automation/fixed_pause.h"

#include <algorithm>
#include <atomic>

namespace kestrovan {

namespace {
std::atomic<std::uint64_t> g_pause_count{0};
std::atomic<std::uint64_t> g_pause_total_ms{0};
std::atomic<std::uint64_t> g_idle_count{0};
std::atomic<std::uint64_t> g_idle_total_ms{0};

// Adds the time from its construction to its end to the network-idle totals.
class IdleClock {
public:
    IdleClock() = default;
    // Runs when the wait returns or throws, so a timed-out network-idle wait is counted with its
    // elapsed time too.
    ~IdleClock() {
        using std::chrono::milliseconds;
        const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start_);
        g_idle_count.fetch_add(1);
        g_idle_total_ms.fetch_add(static_cast<std::uint64_t>(std::max<long long>(0, spent.count())));
    }
    IdleClock(const IdleClock&) = delete;
    IdleClock& operator=(const IdleClock&) = delete;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
}  // namespace

FixedPauseTotals fixed_pause_totals() { return {g_pause_count.load(), g_pause_total_ms.load()}; }

void reset_fixed_pause_totals() {
    g_pause_count = 0;
    g_pause_total_ms = 0;
}

void fixed_pause(const browser::Page& page, long long ms) {
    // Zero or negative pauses return without waiting and are not counted.
    if (ms <= 0) return;
    g_pause_count.fetch_add(1);
    // The requested time is added before waiting, so the totals hold the asked-for milliseconds
    // rather than measured ones, and a wait that throws is still counted.
    g_pause_total_ms.fetch_add(static_cast<std::uint64_t>(ms));
    page.wait_for_timeout(browser::Milliseconds{ms});
}

NetworkIdleTotals network_idle_totals() { return {g_idle_count.load(), g_idle_total_ms.load()}; }

void reset_network_idle_totals() {
    g_idle_count = 0;
    g_idle_total_ms = 0;
}

void wait_for_network_idle(const browser::Page& page, std::chrono::milliseconds limit) {
    const IdleClock clock;
    page.wait_for_load_state(browser::LoadState::networkidle, limit);
}

}  // namespace kestrovan
