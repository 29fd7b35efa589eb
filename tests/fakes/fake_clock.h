// fake_clock.h: a clock that stands still until a test moves it.
// Threads: now() from any thread; set/advance while no other thread reads.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string_view>

#include "platform/time/clock.h"

namespace listferry::testing {

// A local time from "YYYY-MM-DD HH:MM:SS[.ffffff]"; throws on bad text.
inline LocalTime at(std::string_view text) {
    const auto parsed = parse_local_time(text);
    if (!parsed) throw std::invalid_argument("bad local time: " + std::string(text));
    return *parsed;
}

class FakeClock final : public Clock {
public:
    explicit FakeClock(LocalTime start) : now_(start.time_since_epoch().count()) {}
    [[nodiscard]] LocalTime now() const override { return LocalTime{std::chrono::microseconds{now_.load()}}; }
    void set(LocalTime t) { now_ = t.time_since_epoch().count(); }
    void advance(std::chrono::microseconds d) { now_ += d.count(); }

private:
    std::atomic<std::int64_t> now_;
};

}  // namespace listferry::testing
