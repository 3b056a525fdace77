/*
 * Provides the backoff arithmetic, an interruptible sleep, jitter, and the retry loop that the
 * header templates reach through a type-erased void callable. run_with_backoff fills each empty
 * environment member with its default and calls the attempt up to max_retries + 1 times. Between
 * failures it logs, then sleeps the delay plus clamped jitter. A sleep cut short by a stop request
 * becomes RetryStopped, which carries the failure being handled.
 */
#include "backend/esaj/retry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>

#include "backend/esaj/process_log.h"

namespace kestrovan::esaj {

double backoff_delay(const RetrySettings& settings, int attempt) {
    // With defaults (base 1, factor 2, cap 30) attempts 0 to 5 give 1, 2, 4, 8, 16 and then 30; a
    // huge power is capped by min as well.
    return std::min(settings.base_delay * std::pow(settings.backoff_factor, attempt), settings.max_delay);
}

bool interruptible_sleep(double seconds, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    // The negated test also catches NaN, so zero, negative and NaN durations return at once.
    if (!(seconds > 0.0)) return true;
    // Bounded so that the conversion to nanoseconds cannot overflow.
    const double bounded = std::min(seconds, 1.0e9);
    const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(bounded));
    // The mutex and condition variable are local, so only the stop request can wake the wait; the
    // always-false predicate makes spurious wakeups keep waiting.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Waits for the full time unless the stop request arrives first.
    woken.wait_for(lock, stop, duration, [] { return false; });
    // The result comes from the stop state after the wait, so a stop arriving at the moment of
    // timeout still counts as stopped.
    return !stop.stop_requested();
}

double random_jitter(double upper) {
    if (!(upper > 0.0)) return 0.0;
    // Each thread seeds its own generator once, so no generator is shared between threads.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_real_distribution<double> draw(0.0, upper);
    return draw(generator);
}

namespace {

std::string one_decimal(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

}  // namespace

namespace detail {

void run_with_backoff(const std::function<void()>& attempt, std::string_view name, const RetrySettings& settings,
                      const RetryEnvironment& env) {
    if (settings.max_retries < 0) {
        throw std::invalid_argument("retry_with_backoff: max_retries negativo para " + std::string(name));
    }
    const LogFn log = env.log ? env.log : process_log_fn();
    // The default sleeper captures env by reference, which holds because it is used only within
    // this call.
    const Sleeper sleep = env.sleep ? env.sleep : Sleeper([&env](double s) { return interruptible_sleep(s, env.stop); });
    const JitterSource jitter = env.jitter ? env.jitter : JitterSource(&random_jitter);

    // number counts from 0: max_retries 3 gives attempts 0 to 3, four calls in all.
    for (int number = 0; number <= settings.max_retries; ++number) {
        try {
            attempt();
            return;
        } catch (const RetryStopped&) {
            // A stop inside the operation (a nested retry) ends this retry too.
            throw;
        } catch (const std::exception& failure) {
            // Exceptions not derived from std::exception are not caught here at all and pass
            // straight through.
            if (settings.retryable && !settings.retryable(failure)) throw;
            if (number == settings.max_retries) {
                log(level::WARNING, "retry_with_backoff: esgotou " + std::to_string(settings.max_retries) +
                                        " tentativas para " + std::string(name) + ": " + failure.what());
                throw;
            }
            const double delay = backoff_delay(settings, number);
            const double upper = delay / 10.0;
            // Clamping keeps a custom jitter source within [0, upper]; a delay of 4 s gives upper
            // 0.4 and a wait between 4 and 4.4 s.
            const double wait = delay + std::clamp(jitter(upper), 0.0, std::max(upper, 0.0));
            log(level::INFO, "retry_with_backoff: tentativa " + std::to_string(number + 1) + "/" +
                                 std::to_string(settings.max_retries) + " falhou para " + std::string(name) + " (" +
                                 failure.what() + "), aguardando " + one_decimal(wait) + "s");
            if (!sleep(wait)) {
                const std::string message = "retry_with_backoff: espera interrompida para " + std::string(name);
                log(level::INFO, message);
                // current_exception() here is the failure of the attempt just made.
                throw RetryStopped(message, std::current_exception());
            }
        }
    }
}

}  // namespace detail
}  // namespace kestrovan::esaj
