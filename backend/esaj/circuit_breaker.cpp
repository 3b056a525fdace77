/*
 * Implements a three-state breaker whose counters and state sit behind one mutex. Failures trip it
 * to OPEN at the threshold. state() is the only place that moves OPEN to HALF_OPEN once the
 * cool-down has passed. allow_request() rations trial admissions in HALF_OPEN, and
 * record_success() closes it. Each transition builds its log message while holding the lock and
 * logs only after releasing it, and the clock is read before the lock is taken.
 */
#include "backend/esaj/circuit_breaker.h"

#include <chrono>

#include "backend/esaj/process_log.h"

namespace kestrovan::esaj {

std::string_view to_string(CircuitState state) {
    switch (state) {
        case CircuitState::CLOSED:
            return "closed";
        case CircuitState::OPEN:
            return "open";
        case CircuitState::HALF_OPEN:
            return "half_open";
    }
    // Reached only for a value outside the three enumerators, which is reported as "closed".
    return "closed";
}

// steady_clock never jumps with wall-clock changes; its epoch is arbitrary, so only differences
// between readings mean anything.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

nlohmann::ordered_json CircuitStats::to_json() const {
    nlohmann::ordered_json j;
    j["state"] = state;
    j["failure_count"] = failure_count;
    j["total_trips"] = total_trips;
    j["recovery_timeout"] = recovery_timeout;
    return j;
}

CircuitBreaker::CircuitBreaker(int failure_threshold, double recovery_timeout, int half_open_max_calls,
                               MonotonicClock clock, LogFn log)
    : failure_threshold_(failure_threshold),
      recovery_timeout_(recovery_timeout),
      half_open_max_calls_(half_open_max_calls),
      clock_(clock ? std::move(clock) : MonotonicClock(&monotonic_seconds)),
      log_(log ? std::move(log) : process_log_fn()) {}

void CircuitBreaker::set_log(LogFn log) {
    std::lock_guard lock(mutex_);
    log_ = log ? std::move(log) : process_log_fn();
}

void CircuitBreaker::_log(std::string_view level, const std::string& message) const {
    // An empty message means no transition happened, so nothing is logged.
    if (message.empty()) return;
    LogFn log;
    {
        std::lock_guard lock(mutex_);
        // The function is copied under the lock so that a concurrent set_log cannot change it
        // during the call.
        log = log_;
    }
    // Called without the lock: the log function may read the breaker.
    if (log) log(level, message);
}

std::string CircuitBreaker::_advance_locked(double now) {
    // With the latest failure at 100 s and a 60 s timeout, a read at 160 s moves to HALF_OPEN and
    // a read at 159.9 s stays OPEN. Zeroing half_open_calls_ gives each reopening a fresh set of
    // trial admissions.
    if (state_ == CircuitState::OPEN && now - last_failure_time_ >= recovery_timeout_) {
        state_ = CircuitState::HALF_OPEN;
        half_open_calls_ = 0;
        return "Circuit breaker: OPEN -> HALF_OPEN (tentando recuperacao)";
    }
    return {};
}

CircuitState CircuitBreaker::state() {
    // The clock is read before the lock is taken: nothing outside the breaker
    // runs while it is held.
    const double now = clock_();
    std::string message;
    CircuitState current;
    {
        std::lock_guard lock(mutex_);
        message = _advance_locked(now);
        current = state_;
    }
    _log(level::INFO, message);
    return current;
}

CircuitStats CircuitBreaker::stats() {
    CircuitStats out;
    // state() locks and logs on its own, so the counts below are read under a second lock hold and
    // may belong to a slightly later moment.
    out.state = std::string(to_string(state()));
    std::lock_guard lock(mutex_);
    out.failure_count = failure_count_;
    out.total_trips = total_trips_;
    out.recovery_timeout = recovery_timeout_;
    return out;
}

bool CircuitBreaker::allow_request() {
    const CircuitState seen = state();
    if (seen == CircuitState::OPEN) return false;
    // OPEN and CLOSED are answered without touching the admission counter; only HALF_OPEN needs
    // the recheck under the lock.
    if (seen == CircuitState::CLOSED) return true;
    std::lock_guard lock(mutex_);
    // The state may have moved since it was read; answer for the state now.
    switch (state_) {
        case CircuitState::CLOSED:
            return true;
        case CircuitState::OPEN:
            return false;
        case CircuitState::HALF_OPEN:
            // With half_open_max_calls 1, the first caller gets true and every later caller gets
            // false until a success or failure is recorded.
            if (half_open_calls_ < half_open_max_calls_) {
                ++half_open_calls_;
                return true;
            }
            return false;
    }
    return false;
}

void CircuitBreaker::record_success() {
    std::string message;
    {
        std::lock_guard lock(mutex_);
        // The state is set to CLOSED from any state, OPEN included, and the count is zeroed, so
        // only failures with no success between them accumulate toward the threshold.
        if (state_ == CircuitState::HALF_OPEN) message = "Circuit breaker: HALF_OPEN -> CLOSED (e-SAJ recuperado)";
        state_ = CircuitState::CLOSED;
        failure_count_ = 0;
    }
    _log(level::INFO, message);
}

void CircuitBreaker::record_failure() {
    const double now = clock_();
    std::string message;
    {
        std::lock_guard lock(mutex_);
        ++failure_count_;
        // Every failure moves the cool-down start, including failures reported while already OPEN.
        last_failure_time_ = now;
        // failure_count_ is not zeroed on the move to HALF_OPEN, so with threshold 5 a failed
        // trial takes the count from 5 to 6 and reopens at once.
        if (failure_count_ >= failure_threshold_) {
            // total_trips_ counts only entries into OPEN, not repeated failures while open.
            if (state_ != CircuitState::OPEN) {
                ++total_trips_;
                // The cool-down is truncated to whole seconds in the message.
                message = "Circuit breaker: " + std::string(to_string(state_)) +
                          " -> OPEN (falhas=" + std::to_string(failure_count_) + ", trip #" +
                          std::to_string(total_trips_) +
                          ", cooldown=" + std::to_string(static_cast<long long>(recovery_timeout_)) + "s)";
            }
            state_ = CircuitState::OPEN;
        }
    }
    _log(level::WARNING, message);
}

void CircuitBreaker::reset() {
    {
        std::lock_guard lock(mutex_);
        // total_trips_, last_failure_time_ and half_open_calls_ are left as they are.
        state_ = CircuitState::CLOSED;
        failure_count_ = 0;
    }
    _log(level::INFO, "Circuit breaker: resetado manualmente");
}

CircuitBreaker esaj_circuit_breaker(5, 60.0, 1);

}  // namespace kestrovan::esaj
