#include "platform/tidal/pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/tasks/stop.h"
#include "platform/tidal/virtual_pace.h"

namespace listferry::tidal {
namespace {

using namespace std::chrono_literals;

class PacerTest : public ::testing::Test {
protected:
    VirtualPace pace_;
    std::vector<std::string> log_;
    Pacer pacer_{pace_.now(), pace_.wait(), [this](std::string_view line) { log_.emplace_back(line); }};
};

// A full bucket lets PACE_BURST requests go at once; after that they go at the run's rate.
TEST_F(PacerTest, AFullBucketLetsABurstGoThenPacesAtTheRunsRate) {
    for (const double rate : {10.0, 4.0, 0.5}) {
        SCOPED_TRACE(rate);
        pacer_.start_run(rate);
        pace_.clear();
        for (int i = 0; i < static_cast<int>(PACE_BURST); ++i) pacer_.take();
        EXPECT_EQ(pace_.waited(), 0ms);
        for (int i = 0; i < 20; ++i) pacer_.take();
        // Each wait is rounded up to a whole millisecond.
        const auto expected = std::chrono::milliseconds(std::llround(20 / rate * 1000));
        EXPECT_GE(pace_.waited(), expected);
        EXPECT_LE(pace_.waited(), expected + 20ms);
        // An idle spell refills no more than the burst.
        pace_.advance(10min);
        pace_.clear();
        for (int i = 0; i <= static_cast<int>(PACE_BURST); ++i) pacer_.take();
        ASSERT_EQ(pace_.waits().size(), 1u);
        EXPECT_NEAR(static_cast<double>(pace_.waits()[0].count()), 1000 / rate, 1.0);
    }
}

TEST_F(PacerTest, ARateLimitThatIsNoRateStartsAtTheDefault) {
    for (const double limit : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(limit);
        pacer_.start_run(limit);
        EXPECT_EQ(pacer_.ceiling(), DEFAULT_PACE);
        EXPECT_EQ(pacer_.rate(), DEFAULT_PACE);
    }
}

// A throttling answer pauses every request: the next one waits out Retry-After (at most
// PAUSE_MOST), or without one a back-off of 1, 2, 4 ... s (plus up to a quarter) up to BACKOFF_MOST.
// After the pause one request goes at once and the next ones at the lowered rate.
TEST_F(PacerTest, AThrottlingAnswerPausesTheNextRequestsForRetryAfterOrABackOff) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::chrono::seconds>> answers;  // one per pause, in a row
        std::vector<std::chrono::milliseconds> least;              // the pauses, at least
    };
    const Case cases[] = {
        {"Retry-After", {2s, 5s}, {2000ms, 5000ms}},
        {"a long Retry-After", {3600s}, {PAUSE_MOST}},
        {"Retry-After 0 is no pause given", {0s}, {1000ms}},
        {"no Retry-After",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 16000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pacer_.start_run(10);
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            SCOPED_TRACE(i);
            pace_.clear();
            pacer_.throttled(c.answers[i]);
            pacer_.take();
            ASSERT_EQ(pace_.waits().size(), 1u);
            const auto pause = pace_.waits()[0];
            EXPECT_GE(pause, c.least[i]);
            EXPECT_LE(pause, c.answers[i] && *c.answers[i] > 0s ? c.least[i] : c.least[i] * 5 / 4);
            // The next request waits for a token of the lowered rate, not for the whole burst.
            pace_.clear();
            pacer_.take();
            ASSERT_EQ(pace_.waits().size(), 1u);
            EXPECT_NEAR(static_cast<double>(pace_.waits()[0].count()), 1000 / pacer_.rate(), 1.0);
        }
    }
}

// Answers to requests already under way come in during the pause: the first lowers the rate, the
// others neither lower it again nor grow the back-off; a longer Retry-After lengthens the pause.
TEST_F(PacerTest, AnswersDuringAPauseLowerTheRateOnceAndMayLengthenThePause) {
    pacer_.start_run(10);
    pacer_.throttled(std::nullopt);
    pacer_.throttled(std::nullopt);
    pacer_.throttled(1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 10 * PACE_LOWERING);
    pacer_.throttled(3s);
    pacer_.take();
    ASSERT_EQ(pace_.waits().size(), 1u);
    EXPECT_EQ(pace_.waits()[0], 3000ms);
    // The back-off did not grow meanwhile: the next pause without Retry-After is its second step.
    pace_.clear();
    pacer_.throttled(std::nullopt);
    pacer_.take();
    EXPECT_GE(pace_.waited(), 2000ms);
    EXPECT_LE(pace_.waited(), 2500ms);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 10 * PACE_LOWERING * PACE_LOWERING);
}

// Lowered by each pause down to the floor (or the run's limit when that is lower), raised a step
// by each quiet stretch up to the run's limit, and a new run starts at its own limit.
TEST_F(PacerTest, TheRateFallsToTheFloorAndRisesSlowlyToTheRunsLimit) {
    pacer_.start_run(4);
    pacer_.throttled(1s);
    pacer_.throttled(1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 4 * PACE_LOWERING);
    pace_.advance(PACE_QUIET - 1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 4 * PACE_LOWERING);
    pace_.advance(1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 4 * PACE_LOWERING * PACE_RAISING);
    pace_.advance(PACE_QUIET);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 4 * PACE_LOWERING * PACE_RAISING * PACE_RAISING);
    pace_.advance(PACE_QUIET * 100);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 4);

    for (int i = 0; i < 20; ++i) {
        pacer_.throttled(1s);
        pace_.advance(2s);  // past the pause: each one lowers
    }
    EXPECT_DOUBLE_EQ(pacer_.rate(), PACE_FLOOR);

    pacer_.start_run(0.2);
    pacer_.throttled(1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 0.2);

    pacer_.start_run(8);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 8);
    EXPECT_DOUBLE_EQ(pacer_.ceiling(), 8);
}

// A throttling answer now and then among many requests pauses them but keeps the rate; refusals
// that make up a share of the requests lower it.
TEST_F(PacerTest, OnlyManyRefusalsLowerTheRate) {
    pacer_.start_run(100);
    for (int i = 0; i < 100; ++i) pacer_.take();
    pacer_.throttled(1s);
    pace_.advance(2s);
    pacer_.throttled(1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 100);  // 2 refusals against 100 requests
    pace_.advance(2s);
    for (int i = 0; i < 3; ++i) pacer_.throttled(1s);  // 5 against 100: the rate is above the budget
    EXPECT_DOUBLE_EQ(pacer_.rate(), 100 * PACE_LOWERING);
    // Out of the window, the requests and refusals are forgotten.
    pace_.advance(PACE_WINDOW + 1s);
    for (int i = 0; i < 100; ++i) pacer_.take();
    pacer_.throttled(1s);
    pace_.advance(2s);
    pacer_.throttled(1s);
    EXPECT_DOUBLE_EQ(pacer_.rate(), 100 * PACE_LOWERING);
}

// The slowing down is told once a run, with the rate it came to.
TEST_F(PacerTest, TheSlowingDownIsLoggedOnceARun) {
    pacer_.start_run(4);
    for (int i = 0; i < 3; ++i) {
        pacer_.throttled(1s);
        pace_.advance(2s);
    }
    pacer_.start_run(10);
    pacer_.throttled(std::nullopt);
    pacer_.throttled(std::nullopt);
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "⚠️  TIDAL asked us to slow down: pacing requests at 2.8 a second",
                        "⚠️  TIDAL asked us to slow down: pacing requests at 7.0 a second"}));
}

// A stop asked before a request is waited for ends it without a wait; one asked during a long wait
// ends the wait at once.
TEST_F(PacerTest, AStopEndsTheWaitAtOnce) {
    std::stop_source asked;
    asked.request_stop();
    {
        const tasks::StopScope scope(asked.get_token());
        pacer_.throttled(30s);
        EXPECT_THROW(pacer_.take(), tasks::StopRequested);
        EXPECT_TRUE(pace_.waits().empty());
    }

    // Real waits on a clock that stands still: only the stop can end this pause.
    Pacer paused([] { return std::chrono::steady_clock::time_point(1h); }, {}, [](std::string_view) {});
    paused.throttled(PAUSE_MOST);
    std::stop_source stop;
    bool stopped = false;
    std::thread worker([&] {
        const tasks::StopScope scope(stop.get_token());
        try {
            paused.take();
        } catch (const tasks::StopRequested&) {
            stopped = true;
        }
    });
    std::this_thread::sleep_for(50ms);
    const auto asked_at = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 20s);  // not the pause's whole minute
}

}  // namespace
}  // namespace listferry::tidal
