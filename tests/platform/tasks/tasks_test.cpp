/*
 * Runs small coroutines through run_task_loop and checks what comes out: results, exceptions,
 * thread ids and the order of events. The top task drives the case from inside the loop, and the
 * test body checks most outcomes once run_task_loop has returned or thrown. Order is forced with
 * short real pauses, so the gaps between the pauses matter more than their lengths. Many child
 * tasks hold references or pointers into the frame that started them, so gather, with_background
 * and the loop itself must end their children before they hand back control.
 */
#include "platform/tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace listferry::tasks {
namespace {

using namespace std::chrono_literals;

// Has no std::exception base, so code that caught only std::exception would miss it. The gather
// test below also uses it as its stop signal, which must win over an ordinary std::runtime_error.
struct NotAnException {
    int code;
};

TEST(TaskLoop, ReturnsTheResultAndRethrowsFailuresOfAnyType) {
    EXPECT_EQ(run_task_loop([]() -> Task<int> { co_return 42; }), 42);
    EXPECT_THROW(run_task_loop([]() -> Task<int> {
                     throw std::runtime_error("boom");
                     // Never reached, but a co_return is what makes this lambda a coroutine.
                     // Without it the throw would happen in a plain call, before there was a task
                     // to carry the failure.
                     co_return 0;
                 }),
                 std::runtime_error);
    try {
        run_task_loop([]() -> Task<void> {
            throw NotAnException{7};
            co_return;
        });
        // Reached only if the loop swallowed the exception; one of another type would leave the
        // test body and fail the test there.
        ADD_FAILURE() << "no failure";
    } catch (const NotAnException& e) {
        EXPECT_EQ(e.code, 7);
    }
}

TEST(TaskLoop, BlockingJobsRunOnThePoolAndResumeOnTheLoopThread) {
    // run_task_loop runs the loop on the calling thread, so this id is also the one a resumed task
    // must see.
    const auto loop_thread = std::this_thread::get_id();
    const auto [job_thread, resumed_thread] =
        run_task_loop([]() -> Task<std::pair<std::thread::id, std::thread::id>> {
            // The lambda reads the id of the thread that runs the job; the next line reads it
            // again after the await, when the coroutine is back on the loop.
            const auto job = co_await run_blocking([] { return std::this_thread::get_id(); });
            co_return std::pair{job, std::this_thread::get_id()};
        });
    EXPECT_NE(job_thread, loop_thread);
    EXPECT_EQ(resumed_thread, loop_thread);
    // A failure inside the job has to cross back from the pool thread and come out of the
    // co_await, then out of the loop.
    EXPECT_THROW(run_task_loop(
                     []() -> Task<void> { co_await run_blocking([] { throw std::logic_error("in job"); }); }),
                 std::logic_error);
}

// The count of the shared_ptr shows how the captures were treated. Each round copies it into the
// outer lambda and again into the job; a copy that is never destroyed leaves the count too high,
// and one destroyed twice takes it too low.
TEST(TaskLoop, AJobsCapturesAreReleasedExactlyOnce) {
    auto shared = std::make_shared<int>(41);
    // Repeated so that an error adds up: one leaked copy per round would leave a count of 4
    // instead of 1.
    for (int i = 0; i < 3; ++i) {
        const int got = run_task_loop([shared]() -> Task<int> {
            auto job = [shared] { return *shared + 1; };  // named: see run_blocking
            co_return co_await run_blocking(std::move(job));
        });
        EXPECT_EQ(got, 42);
    }
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(TaskLoop, EndingTheTopTaskStopsOthersAndWaitsForItsJobs) {
    // Written by the job on a pool thread, hence atomic. The job holds a reference to it on this
    // stack, so the loop may not return while the job still runs.
    std::atomic<bool> job_done{false};
    std::atomic<int> ticks{0};
    run_task_loop([&]() -> Task<void> {
        auto executor = co_await asio::this_coro::executor;
        // A task that never ends by itself, like the rate limiter.
        asio::co_spawn(
            executor,
            [&]() -> Task<void> {
                while (true) {
                    co_await real_sleep(1ms);
                    ++ticks;
                }
            },
            asio::detached);
        // A job still running when the top task ends.
        asio::co_spawn(
            executor,
            [&]() -> Task<void> {
                // Once started, this sleep cannot be cut short. With 50 ms here and only 5 ms in
                // the top task, the loop has to wait about 45 ms more for it.
                co_await run_blocking([&] {
                    std::this_thread::sleep_for(50ms);
                    job_done = true;
                });
            },
            asio::detached);
        co_await real_sleep(5ms);
    });
    EXPECT_TRUE(job_done.load());
    // Taken after the loop has returned. The ticker adds one about every millisecond, so if it
    // were still alive the 10 ms pause would let the count grow.
    const int after = ticks.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ticks.load(), after);
}

TEST(Gather, ResultsComeInListOrderWhateverOrderTheyFinish) {
    const auto results = run_task_loop([]() -> Task<std::vector<int>> {
        std::vector<Task<int>> tasks;
        for (int i = 0; i < 5; ++i)
            tasks.push_back([](int n) -> Task<int> {
                // The number is a parameter and so is copied into the coroutine frame. A capture
                // would live in the lambda object, which is gone at the end of this statement,
                // before gather runs the task. Task 0 sleeps 50 ms and task 4 only 10 ms, so when
                // the jobs overlap they finish in reverse.
                co_await run_blocking(
                    [n] { std::this_thread::sleep_for(std::chrono::milliseconds(10 * (5 - n))); });
                co_return n* n;
            }(i));
        co_return co_await gather(std::move(tasks));
    });
    EXPECT_EQ(results, (std::vector<int>{0, 1, 4, 9, 16}));
}

TEST(Gather, FirstFailureCancelsTheOthersAndIsPassedOn) {
    int finished = 0;
    try {
        run_task_loop([&]() -> Task<void> {
            // No permit and nobody to release one, so the first task can end only by being
            // cancelled.
            Semaphore never(0);
            std::vector<Task<int>> tasks;
            tasks.push_back([](Semaphore& s, int& done) -> Task<int> {
                co_await s.take();  // would wait forever
                ++done;
                co_return 1;
            }(never, finished));
            tasks.push_back([](int& done) -> Task<int> {
                co_await real_sleep(10s);
                ++done;
                co_return 2;
            }(finished));
            tasks.push_back([]() -> Task<int> {
                co_await real_sleep(1ms);
                throw std::runtime_error("first");
            }());
            tasks.push_back([]() -> Task<int> {
                co_await real_sleep(5ms);
                throw std::runtime_error("second");
            }());
            // The third task fails after 1 ms. That must cancel the permit wait, the 10 s sleep
            // and the task that would throw "second" at 5 ms, and all of them must be over before
            // never leaves this frame.
            co_await gather(std::move(tasks));
        });
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    // Neither waiting task got past its co_await, so cancelling ended them there instead of
    // letting them run on.
    EXPECT_EQ(finished, 0);
}

TEST(Gather, AStopSignalIsPassedOnInPlaceOfAnEarlierOrdinaryFailure) {
    // A task whose blocking job cannot be cancelled ends after the ordinary failure.
    auto fail_after = [](std::chrono::milliseconds delay, bool stop) -> Task<int> {
        // The pause is a blocking job and not a task sleep, so cancelling cannot shorten it and
        // the task still reaches its throw.
        co_await run_blocking([delay] { std::this_thread::sleep_for(delay); });
        if (stop) throw NotAnException{1};
        throw std::runtime_error("ordinary");
    };
    struct Case {
        const char* name;
        bool first_stops, second_stops;
        bool stop_expected;
    };
    // In the first row runtime_error comes at about 1 ms and NotAnException at about 40 ms, and
    // the later one must come out. So gather has to wait for all its tasks before it chooses which
    // failure to pass on.
    const Case cases[] = {
        {"ordinary, then stop signal", false, true, true},
        {"stop signal, then ordinary", true, false, true},
        {"ordinary, then ordinary", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool stopped = false;
        try {
            run_task_loop([&]() -> Task<void> {
                std::vector<Task<int>> tasks;
                tasks.push_back(fail_after(1ms, c.first_stops));
                tasks.push_back(fail_after(40ms, c.second_stops));
                co_await gather(std::move(tasks));
            });
            ADD_FAILURE() << "no failure";
        } catch (const NotAnException&) {
            stopped = true;
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(stopped, c.stop_expected);
    }
}

// A background task that ticks until it is stopped and marks its end when its frame goes.
Task<void> ticker(int* ticks, bool* ended) {
    // Lives in the coroutine frame, so its destructor runs when the frame is unwound or destroyed.
    // That is the one moment that proves the ticker is gone, since its loop has no exit of its
    // own.
    struct MarkEnd {
        bool* ended;
        ~MarkEnd() { *ended = true; }
    } mark{ended};
    while (true) {
        co_await real_sleep(1ms);
        ++*ticks;
    }
}

TEST(WithBackground, TheBackgroundIsStoppedAndAwaitedOnEveryWayOut) {
    struct Seen {
        int result = 0;
        bool ended_before_return = false;
        bool ended_before_failure_passed = false;
        int ticks = 0;
    };
    const Seen seen = run_task_loop([]() -> Task<Seen> {
        Seen out;
        bool ended = false;
        Task<int> body = []() -> Task<int> {
            co_await real_sleep(20ms);
            co_return 7;
        }();
        // The ticker writes through pointers to locals of this frame, so it must be over before
        // with_background returns. The body's 20 ms leave it time for several ticks.
        out.result = co_await with_background(ticker(&out.ticks, &ended), std::move(body));
        // Read straight after the await. Read after the loop had ended, it would prove nothing,
        // because the loop stops leftover tasks anyway.
        out.ended_before_return = ended;

        // Set back so that the failing case cannot pass on the value left by the first.
        ended = false;
        int ticks = 0;
        Task<void> failing = []() -> Task<void> {
            co_await real_sleep(5ms);
            throw std::runtime_error("body failed");
        }();
        try {
            co_await with_background(ticker(&ticks, &ended), std::move(failing));
        } catch (const std::runtime_error&) {
            out.ended_before_failure_passed = ended;
        }
        co_return out;
    });
    EXPECT_EQ(seen.result, 7);
    EXPECT_GT(seen.ticks, 0);
    EXPECT_TRUE(seen.ended_before_return);
    EXPECT_TRUE(seen.ended_before_failure_passed);
}

// The background throws after 1 ms while the body needs 10 ms. The body is not cut short: it sets
// its flag first, and only then does the failure of the background come out.
TEST(WithBackground, ABackgroundThatFailsByItselfIsPassedOnAfterTheBody) {
    bool body_finished = false;
    try {
        run_task_loop([&body_finished]() -> Task<void> {
            Task<void> background = []() -> Task<void> {
                co_await real_sleep(1ms);
                throw std::logic_error("releaser broke");
            }();
            Task<void> body = [](bool* finished) -> Task<void> {
                co_await real_sleep(10ms);
                *finished = true;
            }(&body_finished);
            co_await with_background(std::move(background), std::move(body));
        });
        ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "releaser broke");
    }
    EXPECT_TRUE(body_finished);
}

// Task 0 takes the permit that is there at the start, and tasks 1 to 3 queue up. The release of 2
// lets 1 and 2 through, the release of 5 lets 3 through, and 1 + 2 + 5 - 4 = 4 permits remain.
TEST(Semaphore, TakersWaitForReleasesInOrderAndPermitsPileUp) {
    const auto order = run_task_loop([]() -> Task<std::vector<int>> {
        Semaphore permits(1);
        std::vector<int> taken;
        std::vector<Task<int>> tasks;
        for (int i = 0; i < 4; ++i)
            tasks.push_back([](Semaphore& s, std::vector<int>& log, int n) -> Task<int> {
                co_await s.take();
                log.push_back(n);
                co_return n;
            }(permits, taken, i));
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [](Semaphore& s) -> Task<void> {
                co_await real_sleep(2ms);
                s.release(2);
                co_await real_sleep(2ms);
                s.release(5);  // one taker left: four permits pile up
            }(permits),
            asio::detached);
        // Cannot end before the second release, since the last taker needs it. So the detached
        // releaser has made its last use of permits by the time this frame goes away.
        co_await gather(std::move(tasks));
        EXPECT_EQ(permits.count(), 4);
        co_return taken;
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// A stop asked from another thread ends every kind of wait of the loop at once: a task sleep, a
// permit wait, and a blocking job that waits on its thread's stop.
// A task started in a turn, and the tasks it starts, keep their reports until the turn comes; then
// they come in the order made, and later ones at once. The task's end is taken apart, failure too.
TEST(Start, ReportsWaitForTheTurnAndTheEndIsTakenLater) {
    // Collects the reports in the order they are shown, which is what the turns decide, not the
    // order in which the work was done.
    std::vector<std::string> shown;
    run_task_loop([&shown]() -> Task<void> {
        auto work = [](std::string name, std::vector<std::string>* out,
                       std::chrono::milliseconds pause) -> Task<int> {
            report_in_turn([=] { out->push_back(name + " begins"); });
            co_await sleep_for(pause);
            std::vector<Task<int>> parts;
            parts.reserve(2);
            for (int i = 0; i < 2; ++i)
                parts.push_back([](std::string n, int at, std::vector<std::string>* o) -> Task<int> {
                    // Part 0 does not sleep and part 1 sleeps 10 ms, which fixes the order of
                    // their two reports.
                    auto job = [at] { std::this_thread::sleep_for(std::chrono::milliseconds(10 * at)); };
                    co_await run_blocking(std::move(job));
                    report_in_turn([=] { o->push_back(n + " part " + std::to_string(at)); });
                    co_return at;
                }(name, i, out));
            const std::vector<int> done = co_await gather(std::move(parts));
            report_in_turn([=] { out->push_back(name + " ends"); });
            co_return static_cast<int>(done.size());
        };
        auto first_turn = std::make_shared<Turn>();
        auto second_turn = std::make_shared<Turn>();
        // The first work pauses 30 ms and the second not at all, so the second is done well before
        // the first. Its reports must still come after.
        const Started<int> first = co_await start(work("first", &shown, 30ms), first_turn);
        const Started<int> second = co_await start(work("second", &shown, 0ms), second_turn);
        auto failing = []() -> Task<void> {
            co_await sleep_for(1ms);
            throw std::runtime_error("broken");
        };
        const Started<void> broken = co_await start(failing());
        // The top task was given no turn, so this report is shown at once, ahead of those already
        // held back.
        report_in_turn([&shown] { shown.emplace_back("no turn"); });

        // The result can be taken while the turn is still to come: waiting for the end of a task
        // does not release its reports.
        EXPECT_EQ(co_await second.result(), 2);
        EXPECT_EQ(shown, std::vector<std::string>{"no turn"});  // the second's turn has not come
        // Shows what the first work has reported so far; what it reports from here on goes
        // straight out.
        first_turn->come();
        EXPECT_EQ(co_await first.result(), 2);
        second_turn->come();
        bool failed = false;
        try {
            // This task failed long before anyone asked. Its exception was kept until now and did
            // not disturb the loop or the other tasks.
            co_await broken.result();
        } catch (const std::runtime_error&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"no turn", "first begins", "first part 0", "first part 1",
                                               "first ends", "second begins", "second part 0",
                                               "second part 1", "second ends"}));
}

TEST(StopOfALoop, EndsSleepsPermitWaitsAndJobsAtOnce) {
    struct Case {
        const char* wait;
        // Takes the semaphore from outside so that it lives in the top task's frame for as long as
        // the wait does.
        std::function<Task<void>(Semaphore&)> make;
    };
    const std::vector<Case> cases = {
        {"sleep", [](Semaphore&) -> Task<void> { co_await sleep_for(1h); }},
        {"permit", [](Semaphore& s) -> Task<void> { co_await s.take(); }},
        {"job",
         [](Semaphore&) -> Task<void> {
             // A blocking job cannot be cancelled from outside, so it has to watch the stop
             // itself. wait_unless_stopped returns false when a stop ends the wait, and the job
             // turns that into StopRequested.
             auto job = [] {
                 if (!wait_unless_stopped(std::chrono::hours(1))) throw StopRequested{};
             };
             co_await run_blocking(std::move(job));
         }},
    };
    for (const Case& c : cases) {
        std::stop_source stop;
        std::thread asker([&stop] {
            std::this_thread::sleep_for(20ms);
            stop.request_stop();
        });
        const auto wait_once = [&c, &stop] {
            run_task_loop(
                [&c]() -> Task<void> {
                    Semaphore none(0);
                    co_await c.make(none);
                },
                stop.get_token());
        };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(wait_once(), StopRequested) << c.wait;
        // Joined before the thread object goes out of scope, as destroying a joinable std::thread
        // ends the program. EXPECT_THROW above does not leave the test on failure, so this line is
        // reached.
        asker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.wait;
        // A stop asked before the wait begins ends it before it starts.
        EXPECT_THROW(wait_once(), StopRequested) << c.wait;
    }
}

TEST(StopOfALoop, WorkWithoutAStopAndWorkKeptToTheEndAreNotCut) {
    std::stop_source stop;
    stop.request_stop();
    // A job that shields itself runs to its end although the loop's stop is asked.
    const bool finished = run_task_loop(
        []() -> Task<bool> {
            auto job = [] {
                // An empty stop_token can never be asked to stop, so within this scope the wait
                // lasts its full 1 ms and returns true.
                const StopScope to_the_end{std::stop_token{}};
                return wait_unless_stopped(1ms);
            };
            co_return co_await run_blocking(std::move(job));
        },
        stop.get_token());
    EXPECT_TRUE(finished);
    // The default stop of a loop is its thread's current one.
    {
        const StopScope scope(stop.get_token());
        // No token is passed here, so the loop picks up the one that scope has set for this
        // thread, which has already been asked to stop.
        EXPECT_THROW(run_task_loop([]() -> Task<void> { co_await sleep_for(1h); }), StopRequested);
    }
    // The scope has ended and its stop no longer applies, so the same kind of sleep now runs to
    // its end without throwing.
    run_task_loop([]() -> Task<void> { co_await sleep_for(1ms); });
}

}  // namespace
}  // namespace listferry::tasks
