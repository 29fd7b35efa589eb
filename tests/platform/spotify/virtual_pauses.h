// virtual_pauses.h: virtual time for the pauses of a Spotify client. Its sleep records each wait and
// moves the clock on by it at once, so a test sees the exact waits and nothing really waits.
// Threads: any thread (the client's requests may run on many).
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/spotify/client.h"

namespace listferry::testing {

class VirtualPauses {
public:
    // `options` with this clock and sleep. The object must outlive the client.
    spotify::ClientOptions options(spotify::ClientOptions options = {}) {
        options.now = [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
        options.sleep = [this](std::chrono::milliseconds wait) {
            std::lock_guard lock(mutex_);
            waits_.push_back(wait);
            now_ += wait;
            return true;
        };
        return options;
    }
    [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        waits_.clear();
    }
    // Moves the clock on without a wait, as time passing between requests.
    void pass(std::chrono::milliseconds time) {
        std::lock_guard lock(mutex_);
        now_ += time;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};  // guarded by mutex_
    std::vector<std::chrono::milliseconds> waits_;                      // guarded by mutex_
};

}  // namespace listferry::testing
