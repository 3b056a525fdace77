// Circuit breaker: state transitions driven by an injected monotonic clock, the
// exact log lines, and callbacks into the breaker that must not deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/esaj/circuit_breaker.h"

using kestrovan::esaj::CircuitBreaker;
using kestrovan::esaj::CircuitOpenError;
using kestrovan::esaj::CircuitState;

namespace {

// now is atomic because the concurrency test reads the clock from several threads. The clock and
// log lambdas capture this, so the Fixture must outlive every breaker it makes.
struct Fixture {
    std::atomic<double> now{100.0};
    std::vector<std::pair<std::string, std::string>> lines;

    // The defaults 5, 60 and 1 match the shared breaker's settings checked in the last test.
    CircuitBreaker make(int threshold = 5, double cooldown = 60.0, int half_open_calls = 1) {
        return CircuitBreaker(
            threshold, cooldown, half_open_calls, [this] { return now.load(); },
            [this](std::string_view level, std::string_view message) {
                lines.emplace_back(std::string(level), std::string(message));
            });
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.first + " " + l.second);
        return out;
    }
};

void fail(CircuitBreaker& b, int times) {
    for (int i = 0; i < times; ++i) b.record_failure();
}

}  // namespace

TEST(CircuitBreaker, StateValueTexts) {
    EXPECT_EQ(kestrovan::esaj::to_string(CircuitState::CLOSED), "closed");
    EXPECT_EQ(kestrovan::esaj::to_string(CircuitState::OPEN), "open");
    EXPECT_EQ(kestrovan::esaj::to_string(CircuitState::HALF_OPEN), "half_open");
}

// Four failures leave it closed and silent; the fifth opens it with one warning. The clock starts
// at 100, so with a 60 s cooldown even 159.9 is refused.
TEST(CircuitBreaker, FifthFailureOpensForTheCooldown) {
    Fixture f;
    auto b = f.make();
    fail(b, 4);
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    EXPECT_TRUE(b.allow_request());
    EXPECT_TRUE(f.lines.empty());

    b.record_failure();
    EXPECT_EQ(b.state(), CircuitState::OPEN);
    EXPECT_EQ(f.messages(),
              std::vector<std::string>{"WARNING Circuit breaker: closed -> OPEN (falhas=5, trip #1, cooldown=60s)"});
    for (double t : {0.0, 30.0, 59.9}) {
        f.now = 100.0 + t;
        EXPECT_FALSE(b.allow_request()) << t;
    }
    EXPECT_EQ(b.stats().total_trips, 1);
}

TEST(CircuitBreaker, AfterTheCooldownOneTrialThenSuccessCloses) {
    Fixture f;
    auto b = f.make();
    fail(b, 5);
    f.lines.clear();
    f.now = 160.0;
    // At 160, exactly 100 + 60, the first request moves the breaker to half-open and takes the
    // single trial slot. The second request is refused because half_open_calls is 1.
    EXPECT_TRUE(b.allow_request());
    EXPECT_FALSE(b.allow_request());
    EXPECT_EQ(b.state(), CircuitState::HALF_OPEN);
    b.record_success();
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    EXPECT_EQ(b.stats().failure_count, 0);
    EXPECT_EQ(f.messages(), (std::vector<std::string>{
                                "INFO Circuit breaker: OPEN -> HALF_OPEN (tentando recuperacao)",
                                "INFO Circuit breaker: HALF_OPEN -> CLOSED (e-SAJ recuperado)",
                            }));
    EXPECT_TRUE(b.allow_request());
    EXPECT_TRUE(b.allow_request());
}

TEST(CircuitBreaker, FailedTrialReopensAtOnceAsANewTrip) {
    Fixture f;
    auto b = f.make();
    fail(b, 5);
    f.now = 160.0;
    ASSERT_TRUE(b.allow_request());
    f.lines.clear();
    // A failed trial reopens at once, whatever the threshold. The failure count keeps growing to 6
    // and the trip counter reaches 2. The cooldown now runs from 160, so 219 is refused and 220
    // admitted.
    b.record_failure();
    EXPECT_EQ(b.state(), CircuitState::OPEN);
    EXPECT_EQ(f.messages(),
              std::vector<std::string>{"WARNING Circuit breaker: half_open -> OPEN (falhas=6, trip #2, cooldown=60s)"});
    // The cool-down restarts from this failure.
    f.now = 219.0;
    EXPECT_FALSE(b.allow_request());
    f.now = 220.0;
    EXPECT_TRUE(b.allow_request());
}

TEST(CircuitBreaker, FailureWhileOpenRestartsTheCooldownWithoutATrip) {
    Fixture f;
    auto b = f.make();
    fail(b, 5);
    f.now = 150.0;
    f.lines.clear();
    // A failure while open logs nothing and adds no trip, but it restarts the cooldown at 150. So
    // at 200 it is still open, and at 210 = 150 + 60 it is half-open.
    b.record_failure();
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(b.stats().total_trips, 1);
    f.now = 200.0;
    EXPECT_EQ(b.state(), CircuitState::OPEN);
    f.now = 210.0;
    EXPECT_EQ(b.state(), CircuitState::HALF_OPEN);
}

TEST(CircuitBreaker, SuccessWhileOpenClosesSilently) {
    Fixture f;
    auto b = f.make();
    fail(b, 5);
    f.lines.clear();
    // Unlike the success of a half-open trial, this close writes no log line.
    b.record_success();
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    EXPECT_TRUE(f.lines.empty());
}

TEST(CircuitBreaker, ResetKeepsTotalTrips) {
    Fixture f;
    auto b = f.make(2);
    fail(b, 2);
    // reset clears the state and the failure count but not total_trips, so with threshold 2 the
    // next trip is numbered 2.
    b.reset();
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    const auto stats = b.stats();
    EXPECT_EQ(stats.failure_count, 0);
    EXPECT_EQ(stats.total_trips, 1);
    EXPECT_EQ(f.lines.back(), (std::pair<std::string, std::string>{"INFO", "Circuit breaker: resetado manualmente"}));
    fail(b, 2);
    EXPECT_EQ(b.stats().total_trips, 2);
}

TEST(CircuitBreaker, ZeroCooldownMovesToHalfOpenAtTheNextRead) {
    Fixture f;
    auto b = f.make(1, 0.0);
    b.record_failure();
    // state() itself applies the timed move, so with a zero cooldown a read right after the trip
    // already reports half-open.
    EXPECT_EQ(b.state(), CircuitState::HALF_OPEN);
    EXPECT_EQ(f.lines.front().second, "Circuit breaker: closed -> OPEN (falhas=1, trip #1, cooldown=0s)");
}

TEST(CircuitBreaker, StatsAfterTheCooldownReportHalfOpen) {
    Fixture f;
    auto b = f.make(3, 12.5);
    fail(b, 3);
    f.now = 112.5;
    const auto stats = b.stats();
    EXPECT_EQ(stats.state, "half_open");
    EXPECT_EQ(stats.failure_count, 3);
    EXPECT_EQ(stats.total_trips, 1);
    EXPECT_DOUBLE_EQ(stats.recovery_timeout, 12.5);
    EXPECT_EQ(stats.to_json().dump(),
              R"({"state":"half_open","failure_count":3,"total_trips":1,"recovery_timeout":12.5})");
    // The log prints the 12.5 s cooldown as whole seconds, 12s, while stats keep 12.5.
    EXPECT_EQ(f.lines.front().second, "Circuit breaker: closed -> OPEN (falhas=3, trip #1, cooldown=12s)");
}

TEST(CircuitBreaker, HalfOpenAdmitsAtMostTheConfiguredCalls) {
    Fixture f;
    auto b = f.make(1, 10.0, 3);
    b.record_failure();
    f.now = 110.0;
    int admitted = 0;
    // While no outcome is recorded, half-open admits three of the ten requests and refuses the
    // rest.
    for (int i = 0; i < 10; ++i) admitted += b.allow_request() ? 1 : 0;
    EXPECT_EQ(admitted, 3);
}

TEST(CircuitBreaker, ConcurrentTrialsNeverExceedTheHalfOpenLimit) {
    Fixture f;
    auto b = f.make(1, 10.0, 2);
    b.record_failure();
    f.now = 110.0;
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    // Eight threads of 50 requests make 400 attempts racing for 2 trial slots. Exactly 2 admitted
    // means the slot check and the count change together.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (b.allow_request()) admitted.fetch_add(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(admitted.load(), 2);
}

TEST(CircuitBreaker, CallRecordsOutcomesAndRefusesWhenOpen) {
    Fixture f;
    auto b = f.make(2);
    EXPECT_EQ(b.call([] { return 7; }), 7);
    // A thrown error is recorded as a failure and rethrown unchanged; with threshold 2 the second
    // one opens the breaker.
    EXPECT_THROW(b.call([]() -> int { throw std::runtime_error("HTTP 503"); }), std::runtime_error);
    EXPECT_THROW(b.call([] { throw std::runtime_error("HTTP 503"); }), std::runtime_error);
    EXPECT_EQ(b.state(), CircuitState::OPEN);
    bool called = false;
    // When open, call refuses before running the callable.
    EXPECT_THROW(b.call([&] { called = true; }), CircuitOpenError);
    EXPECT_FALSE(called);
}

TEST(CircuitBreaker, CallbacksIntoTheBreakerDoNotDeadlock) {
    Fixture f;
    auto b = f.make(1, 5.0);
    // The protected call reads and changes the breaker while call() is running.
    const int result = b.call([&] {
        EXPECT_EQ(b.state(), CircuitState::CLOSED);
        EXPECT_EQ(b.stats().state, "closed");
        EXPECT_TRUE(b.allow_request());
        b.record_failure();
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(b.state(), CircuitState::CLOSED);  // the success closed it again

    // A log function that reads the breaker while a transition is logged.
    std::vector<std::string> seen;
    // This log function calls stats(), so transition messages must be written without the
    // breaker's lock held.
    b.set_log([&](std::string_view, std::string_view message) {
        seen.push_back(std::string(message) + " | " + b.stats().state);
    });
    // This is trip #2, since the failure inside the call above was trip #1.
    b.record_failure();
    f.now = 200.0;
    EXPECT_EQ(b.state(), CircuitState::HALF_OPEN);
    b.reset();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Circuit breaker: closed -> OPEN (falhas=1, trip #2, cooldown=5s) | open");
    // The state line is written after the move, so the reader sees the new state.
    EXPECT_EQ(seen[1], "Circuit breaker: OPEN -> HALF_OPEN (tentando recuperacao) | half_open");
    EXPECT_EQ(seen[2], "Circuit breaker: resetado manualmente | closed");
}

TEST(CircuitBreaker, SharedEsajBreakerDefaults) {
    auto& shared = kestrovan::esaj::esaj_circuit_breaker;
    EXPECT_EQ(shared.failure_threshold(), 5);
    EXPECT_DOUBLE_EQ(shared.recovery_timeout(), 60.0);
    EXPECT_EQ(shared.half_open_max_calls(), 1);
    EXPECT_EQ(shared.state(), CircuitState::CLOSED);
}
