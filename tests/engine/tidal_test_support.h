// tidal_test_support.h: what the engine's TIDAL tests share: a TIDAL session logged in at the fake
// services, a failure store in a fresh working directory, the fake's recorded requests by kind, and
// virtual time for the retry waits and the releaser.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/store/cache.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_services.h"
#include "fakes/temp_dir.h"
#include "platform/tasks/tasks.h"
#include "platform/tidal/session.h"
#include "platform/tidal/v1_port.h"

namespace listferry::testing {

// Paces the requests of `config`'s session on a clock that its pacing waits move on at once: the
// order that pacing and the pauses of throttling answers give stays, the waiting goes.
inline void pace_without_waiting(tidal::Config& config) {
    auto skipped = std::make_shared<std::atomic<std::int64_t>>(0);
    config.pace_now = [skipped] {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped->load());
    };
    config.pace_wait = [skipped](std::chrono::milliseconds d, const std::stop_token& stop) {
        if (stop.stop_requested()) return false;
        *skipped += std::chrono::nanoseconds(d).count();
        return true;
    };
}

// A TIDAL session logged in at `fake` with freshly issued tokens; its own pauses do not wait.
inline std::shared_ptr<tidal::Session> logged_in_tidal_client(FakeServices& fake) {
    tidal::Config config;
    config.api_url = fake.tidal_api_url();
    config.auth_url = fake.tidal_auth_url();
    config.sleep = [](std::chrono::milliseconds) {};
    pace_without_waiting(config);
    auto session = std::make_shared<tidal::Session>(config);
    session->start_run(1000);  // paced no slower than the runs of these tests ask
    const IssuedTokens tokens = fake.issue_tidal_tokens();
    if (!session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token))
        throw std::runtime_error("the fake refused freshly issued TIDAL tokens");
    fake.clear_log();
    return session;
}

// The engine's port on a session as logged_in_tidal_client makes it.
inline std::shared_ptr<tidal::V1Port> logged_in_tidal_session(FakeServices& fake) {
    return std::make_shared<tidal::V1Port>(logged_in_tidal_client(fake));
}

// The fake's TIDAL API requests below `endpoint` (e.g. "/search"), in the order they were answered.
inline std::vector<RecordedRequest> tidal_requests(const FakeServices& fake, const std::string& method,
                                                   const std::string& endpoint) {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : fake.requests())
        if (r.service == Service::tidal_api && (method.empty() || r.method == method) &&
            r.endpoint.rfind(endpoint, 0) == 0)
            out.push_back(std::move(r));
    return out;
}

// Search requests of one kind ("ALBUMS" or "TRACKS").
inline std::vector<RecordedRequest> searches(const FakeServices& fake, const std::string& types) {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& r : tidal_requests(fake, "GET", "/search"))
        if (r.query_value("types") == types) out.push_back(std::move(r));
    return out;
}

// Virtual time on `clock`: a task sleep moves the clock and then yields to the loop for a real
// millisecond, so worker jobs go on without the loop spinning. Sleeps of a second or more (retry
// waits; the rate limiter's period is shorter at the tests' settings) are recorded. Counts the task
// sleeps under way (a sleep whose frame is destroyed counts as ended).
class VirtualSleeper final : public tasks::Sleeper {
public:
    explicit VirtualSleeper(FakeClock& clock) : clock_(clock) {}

    tasks::Task<void> pause(std::chrono::microseconds duration) override {
        struct Active {
            int& count;
            explicit Active(int& c) : count(c) { ++count; }
            ~Active() { --count; }
        } active(pausing_);
        if (duration >= std::chrono::seconds(1)) {
            std::lock_guard lock(mutex_);
            retry_waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
        }
        clock_.advance(duration);
        co_await tasks::real_sleep(std::chrono::milliseconds(1));
    }

    [[nodiscard]] std::vector<std::chrono::seconds> retry_waits() const {
        std::lock_guard lock(mutex_);
        return retry_waits_;
    }
    // Task sleeps entered and not yet left (loop thread only).
    [[nodiscard]] int pausing() const { return pausing_; }

private:
    FakeClock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::seconds> retry_waits_;  // guarded by mutex_
    int pausing_ = 0;
};

// The fake services, a logged-in TIDAL session, a fresh working directory holding the failure store,
// and virtual time, for one test.
class TidalEngineTest : public ::testing::Test {
protected:
    TidalEngineTest() : cwd_(dir_.path()) {
        cache::start_caches((dir_.path() / ".cache.db").string());
        tasks::set_clock(&clock_);
        tasks::set_sleeper(&sleeper_);
        client_ = logged_in_tidal_client(fake_);
        session_ = std::make_shared<tidal::V1Port>(client_);
    }
    ~TidalEngineTest() override {
        tasks::set_sleeper(nullptr);
        tasks::set_clock(nullptr);
    }

    FakeServices fake_;
    TempDir dir_;
    CwdGuard cwd_;
    FakeClock clock_{at("2025-03-01 12:00:00")};
    VirtualSleeper sleeper_{clock_};
    std::shared_ptr<tidal::Session> client_;  // the v1 client under session_
    std::shared_ptr<tidal::V1Port> session_;
};

}  // namespace listferry::testing
