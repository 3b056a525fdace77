// A circuit breaker for calls to an unreliable service (the court portal):
// after `failure_threshold` failures in a row it opens and refuses calls; once
// `recovery_timeout` seconds have passed since the latest failure, the next
// read of its state lets `half_open_max_calls` trial calls through; a success
// closes it again, a failure of a trial reopens it at once.
//
// Calling order for a protected call: ask allow_request() and skip the call
// when it says no; afterwards report record_success() or record_failure().
// call() does all three around a callable.
//
// A breaker may be shared between threads. Its lock is never held while
// anything outside the breaker runs (the protected call, the log function), so
// those may call back into the breaker.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/common/log.h"

namespace kestrovan::esaj {

enum class CircuitState { CLOSED, OPEN, HALF_OPEN };

// "closed", "open", "half_open".
std::string_view to_string(CircuitState state);

// Seconds of a monotonic clock (floating point); injectable for tests.
using MonotonicClock = std::function<double()>;
double monotonic_seconds();

struct CircuitStats {
    std::string state;  // the state's value text
    int failure_count = 0;
    int total_trips = 0;
    double recovery_timeout = 0.0;

    // {"state", "failure_count", "total_trips", "recovery_timeout"} in that order.
    nlohmann::ordered_json to_json() const;
};

// Thrown by CircuitBreaker::call() when the circuit refuses the call.
class CircuitOpenError : public std::runtime_error {
public:
    CircuitOpenError() : std::runtime_error("Circuit breaker: chamada recusada (circuito aberto)") {}
};

class CircuitBreaker {
public:
    // An empty `clock` means the steady clock, an empty `log` the process log.
    explicit CircuitBreaker(int failure_threshold = 5, double recovery_timeout = 60.0, int half_open_max_calls = 1,
                            MonotonicClock clock = {}, LogFn log = {});

    CircuitBreaker(const CircuitBreaker&) = delete;
    CircuitBreaker& operator=(const CircuitBreaker&) = delete;

    int failure_threshold() const { return failure_threshold_; }
    double recovery_timeout() const { return recovery_timeout_; }
    int half_open_max_calls() const { return half_open_max_calls_; }

    // The current state, after moving from OPEN to HALF_OPEN when the cool-down
    // has passed since the latest failure (the only place where that happens).
    CircuitState state();
    // The state (read as above) and the counts.
    CircuitStats stats();

    // True when a call to the protected service may go ahead. In HALF_OPEN each
    // true answer uses one of the `half_open_max_calls` admissions.
    bool allow_request();
    void record_success();
    void record_failure();
    // Closes the circuit by hand; total trips are kept.
    void reset();

    // Runs `operation` under the breaker: throws CircuitOpenError without
    // calling it when refused; records a success when it returns and a failure
    // when it throws (the exception is passed on).
    template <class F>
    std::invoke_result_t<F&> call(F&& operation) {
        if (!allow_request()) throw CircuitOpenError();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                operation();
                record_success();
            } else {
                auto result = operation();
                record_success();
                return result;
            }
        } catch (...) {
            record_failure();
            throw;
        }
    }

    void set_log(LogFn log);

private:
    // Applies the cool-down move (at monotonic time `now`) under the held lock;
    // returns the message to log once the lock is released (empty when nothing
    // moved).
    std::string _advance_locked(double now);
    void _log(std::string_view level, const std::string& message) const;

    const int failure_threshold_;
    const double recovery_timeout_;
    const int half_open_max_calls_;
    MonotonicClock clock_;
    LogFn log_;

    mutable std::mutex mutex_;
    CircuitState state_ = CircuitState::CLOSED;
    int failure_count_ = 0;
    double last_failure_time_ = 0.0;
    int half_open_calls_ = 0;
    int total_trips_ = 0;
};

// The breaker shared by the e-SAJ routines: 5 failures, 60 s cool-down, one
// trial call.
extern CircuitBreaker esaj_circuit_breaker;

}  // namespace kestrovan::esaj
