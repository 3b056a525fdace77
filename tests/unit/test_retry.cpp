// Retry with backoff: attempt counts, the waits asked of an injected sleeper
// (with injected jitter), giving up, non-retryable failures, and a stop request
// waking a real wait.
#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "backend/esaj/retry.h"

using kestrovan::esaj::async_retry;
using kestrovan::esaj::backoff_delay;
using kestrovan::esaj::retry_on;
using kestrovan::esaj::retry_with_backoff;
using kestrovan::esaj::RetryEnvironment;
using kestrovan::esaj::RetrySettings;
using kestrovan::esaj::RetryStopped;

namespace {

struct PortalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Records every wait and log line; the jitter is a fixed fraction of its bound.
struct Recorder {
    std::vector<double> waits;
    std::vector<double> jitter_bounds;
    std::vector<std::pair<std::string, std::string>> lines;
    double jitter_fraction = 0.0;

    RetryEnvironment env() {
        RetryEnvironment e;
        e.sleep = [this](double s) {
            waits.push_back(s);
            return true;
        };
        e.jitter = [this](double upper) {
            jitter_bounds.push_back(upper);
            return upper * jitter_fraction;
        };
        e.log = [this](std::string_view level, std::string_view message) {
            lines.emplace_back(std::string(level), std::string(message));
        };
        return e;
    }
};

// An operation that fails `failures` times, then returns `value`.
struct Flaky {
    int failures;
    int calls = 0;
    int operator()() {
        ++calls;
        if (calls <= failures) throw PortalError("HTTP 503 #" + std::to_string(calls));
        return 99;
    }
};

}  // namespace

TEST(RetryBackoff, DelayIsExponentialAndCappedBeforeJitter) {
    struct Case {
        double base, factor, cap;
        int attempt;
        double expected;
    };
    const Case cases[] = {
        {1.0, 2.0, 30.0, 0, 1.0}, {1.0, 2.0, 30.0, 1, 2.0},   {1.0, 2.0, 30.0, 2, 4.0},
        {1.0, 2.0, 30.0, 5, 30.0}, {10.0, 4.0, 30.0, 1, 30.0}, {0.5, 3.0, 100.0, 2, 4.5},
    };
    for (const Case& c : cases) {
        RetrySettings s;
        s.base_delay = c.base;
        s.backoff_factor = c.factor;
        s.max_delay = c.cap;
        EXPECT_DOUBLE_EQ(backoff_delay(s, c.attempt), c.expected);
    }
}

TEST(RetryWithBackoff, SucceedsAfterTwoFailuresWithTwoWaits) {
    Recorder r;
    r.jitter_fraction = 0.5;
    Flaky op{2};
    EXPECT_EQ(retry_with_backoff(std::ref(op), "baixar_autos", {}, r.env()), 99);
    EXPECT_EQ(op.calls, 3);
    ASSERT_EQ(r.waits.size(), 2u);
    EXPECT_DOUBLE_EQ(r.waits[0], 1.05);
    EXPECT_DOUBLE_EQ(r.waits[1], 2.1);
    EXPECT_EQ(r.jitter_bounds, (std::vector<double>{0.1, 0.2}));
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].first, "INFO");
    EXPECT_EQ(r.lines[0].second,
              "retry_with_backoff: tentativa 1/3 falhou para baixar_autos (HTTP 503 #1), aguardando 1.1s");
    EXPECT_EQ(r.lines[1].second,
              "retry_with_backoff: tentativa 2/3 falhou para baixar_autos (HTTP 503 #2), aguardando 2.1s");
}

TEST(RetryWithBackoff, GivesUpAfterMaxRetriesWithTheLastFailure) {
    Recorder r;
    Flaky op{100};
    try {
        retry_with_backoff(std::ref(op), "consultar", {}, r.env());
        FAIL() << "expected the last failure";
    } catch (const PortalError& e) {
        EXPECT_STREQ(e.what(), "HTTP 503 #4");
    }
    EXPECT_EQ(op.calls, 4);
    EXPECT_EQ(r.waits, (std::vector<double>{1.0, 2.0, 4.0}));
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[2].second,
              "retry_with_backoff: tentativa 3/3 falhou para consultar (HTTP 503 #3), aguardando 4.0s");
    EXPECT_EQ(r.lines[3], (std::pair<std::string, std::string>{
                              "WARNING", "retry_with_backoff: esgotou 3 tentativas para consultar: HTTP 503 #4"}));
}

TEST(RetryWithBackoff, ZeroRetriesCallsOnceAndWarns) {
    Recorder r;
    RetrySettings s;
    s.max_retries = 0;
    Flaky op{1};
    EXPECT_THROW(retry_with_backoff(std::ref(op), "op", s, r.env()), PortalError);
    EXPECT_EQ(op.calls, 1);
    EXPECT_TRUE(r.waits.empty());
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].second, "retry_with_backoff: esgotou 0 tentativas para op: HTTP 503 #1");
}

TEST(RetryWithBackoff, CapAppliesBeforeTheJitter) {
    Recorder r;
    r.jitter_fraction = 1.0;  // the largest jitter
    RetrySettings s;
    s.base_delay = 10.0;
    s.backoff_factor = 4.0;
    s.max_delay = 30.0;
    Flaky op{2};
    EXPECT_EQ(retry_with_backoff(std::ref(op), "op", s, r.env()), 99);
    ASSERT_EQ(r.waits.size(), 2u);
    EXPECT_DOUBLE_EQ(r.waits[0], 11.0);
    EXPECT_DOUBLE_EQ(r.waits[1], 33.0);
}

TEST(RetryWithBackoff, DefaultJitterStaysWithinATenth) {
    Recorder r;
    RetryEnvironment e = r.env();
    e.jitter = {};
    RetrySettings s;
    s.base_delay = 10.0;
    s.backoff_factor = 4.0;
    s.max_delay = 30.0;
    Flaky op{2};
    EXPECT_EQ(retry_with_backoff(std::ref(op), "op", s, e), 99);
    ASSERT_EQ(r.waits.size(), 2u);
    EXPECT_GE(r.waits[0], 10.0);
    EXPECT_LE(r.waits[0], 11.0);
    EXPECT_GE(r.waits[1], 30.0);
    EXPECT_LE(r.waits[1], 33.0);
}

TEST(RetryWithBackoff, NonRetryableFailurePassesAtOnce) {
    Recorder r;
    RetrySettings s;
    s.retryable = retry_on<PortalError>();
    int calls = 0;
    EXPECT_THROW(retry_with_backoff(
                     [&]() -> int {
                         ++calls;
                         throw std::logic_error("bug");
                     },
                     "op", s, r.env()),
                 std::logic_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.waits.empty());

    // Something not derived from std::exception is never retried either.
    calls = 0;
    EXPECT_THROW(retry_with_backoff(
                     [&] {
                         ++calls;
                         throw 5;
                     },
                     "op", {}, r.env()),
                 int);
    EXPECT_EQ(calls, 1);
}

TEST(RetryWithBackoff, NegativeMaxRetriesNeverCallsTheOperation) {
    Recorder r;
    RetrySettings s;
    s.max_retries = -1;
    int calls = 0;
    EXPECT_THROW(retry_with_backoff([&] { return ++calls; }, "op", s, r.env()), std::invalid_argument);
    EXPECT_EQ(calls, 0);
}

TEST(RetryWithBackoff, StopDuringAWaitEndsTheRetry) {
    Recorder r;
    RetryEnvironment e = r.env();
    e.sleep = [&](double s) {
        r.waits.push_back(s);
        return false;  // a stop request woke the wait
    };
    Flaky op{5};
    try {
        retry_with_backoff(std::ref(op), "midias", {}, e);
        FAIL() << "expected RetryStopped";
    } catch (const RetryStopped& stopped) {
        ASSERT_TRUE(stopped.last_failure());
        EXPECT_THROW(std::rethrow_exception(stopped.last_failure()), PortalError);
    }
    EXPECT_EQ(op.calls, 1);
    EXPECT_EQ(r.lines.back().second, "retry_with_backoff: espera interrompida para midias");
}

TEST(RetryWithBackoff, StopRequestWakesTheRealWait) {
    std::stop_source stop;
    RetryEnvironment e;
    e.stop = stop.get_token();
    e.log = [](std::string_view, std::string_view) {};
    RetrySettings s;
    s.base_delay = 3600.0;  // an hour: only the stop can end the wait
    s.max_delay = 3600.0;
    int calls = 0;
    std::thread stopper([&] {
        // Whether the stop lands before or during the wait, the retry must end.
        kestrovan::esaj::interruptible_sleep(0.05, std::stop_token{});
        stop.request_stop();
    });
    EXPECT_THROW(retry_with_backoff(
                     [&]() -> int {
                         ++calls;
                         throw PortalError("fora do ar");
                     },
                     "op", s, e),
                 RetryStopped);
    stopper.join();
    EXPECT_EQ(calls, 1);
}

TEST(InterruptibleSleep, ReturnsFalseWhenAlreadyStoppedAndTrueForZero) {
    std::stop_source stop;
    EXPECT_TRUE(kestrovan::esaj::interruptible_sleep(0.0, stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(kestrovan::esaj::interruptible_sleep(3600.0, stop.get_token()));
}

TEST(AsyncRetry, WrapperPassesArgumentsToEveryAttempt) {
    Recorder r;
    RetrySettings s;
    s.max_retries = 2;
    auto with_retry = async_retry(s, r.env());
    int calls = 0;
    auto somar = with_retry("somar", [&calls](int a, const std::string& b) {
        if (++calls < 3) throw PortalError("timeout");
        return std::to_string(a) + b;
    });
    EXPECT_EQ(somar(4, std::string("x")), "4x");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(r.waits.size(), 2u);
    EXPECT_EQ(r.lines[0].second, "retry_with_backoff: tentativa 1/2 falhou para somar (timeout), aguardando 1.0s");
}
