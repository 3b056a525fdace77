// Retry with exponential backoff and jitter.
//
// An operation is a callable that returns a value or throws. It is called until
// it returns or the attempts are used up (1 + `max_retries`); between attempts
// the retry waits min(base_delay * backoff_factor^attempt, max_delay) seconds
// plus a jitter drawn uniformly from [0, a tenth of that]. The wait sleeps on a
// condition variable that a stop request wakes at once; the retry then gives
// up with RetryStopped. Failures that are not retryable pass through at once.
//
//     std::stop_source stop;                       // owned by the worker
//     RetryEnvironment env{.stop = stop.get_token()};
//     auto page = retry_with_backoff([&] { return fetch(url); }, "fetch", {}, env);
//
// Lines go to the process log (or the environment's log function), never to
// the window.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "backend/common/log.h"

namespace kestrovan::esaj {

struct RetrySettings {
    int max_retries = 3;       // retries after the first attempt (at most 4 attempts)
    double base_delay = 1.0;   // seconds
    double max_delay = 30.0;   // cap of the wait before the jitter is added
    double backoff_factor = 2.0;
    // Which failures are retried. Empty: every std::exception. Anything not
    // derived from std::exception, and RetryStopped, is never retried.
    std::function<bool(const std::exception&)> retryable;
};

// Waits `seconds`; returns false when a stop request ended the wait early.
using Sleeper = std::function<bool(double seconds)>;
// A value drawn uniformly from [0, upper].
using JitterSource = std::function<double(double upper)>;

// Where the retry waits, draws its jitter and logs. Every member may be left
// empty for the default.
struct RetryEnvironment {
    std::stop_token stop;  // a stop request wakes the wait and ends the retry
    Sleeper sleep;         // default: interruptible_sleep on `stop`
    JitterSource jitter;   // default: the thread's pseudo-random generator
    LogFn log;             // default: the process log
};

// Thrown when a stop request ends the wait between two attempts. Holds the
// failure of the last attempt.
class RetryStopped : public std::runtime_error {
public:
    RetryStopped(const std::string& message, std::exception_ptr last_failure)
        : std::runtime_error(message), last_failure_(std::move(last_failure)) {}
    const std::exception_ptr& last_failure() const { return last_failure_; }

private:
    std::exception_ptr last_failure_;
};

// A retryable-failure test that accepts the exception types listed (and their
// subclasses): retry_on<std::runtime_error, MyError>().
template <class... Errors>
std::function<bool(const std::exception&)> retry_on() {
    return [](const std::exception& e) { return ((dynamic_cast<const Errors*>(&e) != nullptr) || ...); };
}

// The wait before the jitter after attempt `attempt` (from 0) failed:
// min(base_delay * backoff_factor^attempt, max_delay).
double backoff_delay(const RetrySettings& settings, int attempt);

// Sleeps `seconds` on a condition variable; a stop request on `stop` wakes it.
// Returns false when stopped (also when the stop came before the call).
bool interruptible_sleep(double seconds, std::stop_token stop);

// A jitter drawn uniformly from [0, upper] by the calling thread's generator.
double random_jitter(double upper);

namespace detail {
// Runs `attempt` under the retry rules; returns when one attempt returned.
// Throws std::invalid_argument for a negative max_retries, without calling it.
void run_with_backoff(const std::function<void()>& attempt, std::string_view name, const RetrySettings& settings,
                      const RetryEnvironment& env);
}  // namespace detail

// Calls `operation` until it returns, and gives its result; throws the last
// failure (the same exception object) once `max_retries` retries have failed,
// a non-retryable failure at once, or RetryStopped when a stop request woke a
// wait. `name` names the operation in log lines.
template <class F>
auto retry_with_backoff(F&& operation, std::string_view name, const RetrySettings& settings = {},
                        const RetryEnvironment& env = {}) -> std::remove_cvref_t<std::invoke_result_t<F&>> {
    using Result = std::remove_cvref_t<std::invoke_result_t<F&>>;
    if constexpr (std::is_void_v<Result>) {
        detail::run_with_backoff([&] { std::invoke(operation); }, name, settings, env);
    } else {
        std::optional<Result> result;
        detail::run_with_backoff([&] { result.emplace(std::invoke(operation)); }, name, settings, env);
        return std::move(*result);
    }
}

// A wrapper maker: async_retry(settings, env)("name", fn) is a callable with
// fn's parameters that runs fn through retry_with_backoff with those settings.
// The arguments are passed to every attempt as they were given.
class AsyncRetry {
public:
    AsyncRetry(RetrySettings settings, RetryEnvironment env) : settings_(std::move(settings)), env_(std::move(env)) {}

    template <class F>
    auto operator()(std::string name, F operation) const {
        return [name = std::move(name), operation = std::move(operation), settings = settings_,
                env = env_](auto&&... args) {
            return retry_with_backoff([&] { return std::invoke(operation, args...); }, name, settings, env);
        };
    }

private:
    RetrySettings settings_;
    RetryEnvironment env_;
};

inline AsyncRetry async_retry(RetrySettings settings = {}, RetryEnvironment env = {}) {
    return AsyncRetry(std::move(settings), std::move(env));
}

}  // namespace kestrovan::esaj
