// virtual_pace.h: a steady clock for Pacer tests that moves only when a wait moves it, so pacing
// runs at once and its waits can be read back.
// Threads: any; waits from several threads each move the clock on by their own length.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/tidal/pacer.h"

namespace listferry::tidal {

class VirtualPace {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    Pacer::Now now() {
        return [this] { return TimePoint(std::chrono::milliseconds(millis_.load())); };
    }
    // Ends at once, moving the clock on, unless the stop is asked.
    Pacer::Wait wait() {
        return [this](std::chrono::milliseconds d, const std::stop_token& stop) {
            if (stop.stop_requested()) return false;
            std::lock_guard lock(mutex_);
            waits_.push_back(d);
            millis_ += d.count();
            return true;
        };
    }
    void advance(std::chrono::milliseconds d) { millis_ += d.count(); }
    [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    [[nodiscard]] std::chrono::milliseconds waited() const {
        std::chrono::milliseconds total{0};
        for (const auto d : waits()) total += d;
        return total;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        waits_.clear();
    }

private:
    // An hour in: earlier than any pause of the pacer's is the default time point.
    std::atomic<long long> millis_{3'600'000};
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_;  // guarded by mutex_
};

}  // namespace listferry::tidal
