// config.h: the settings of our TIDAL client: the two hosts' addresses, the device-login
// credentials, the page size and the pauses and clock that tests replace.
// Threads: a plain value; copy freely.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace listferry::tidal {

// The device-login credentials of TIDAL's limited-input apps. They are settings: TIDAL revokes such
// ids from time to time, so LISTFERRY_TIDAL_CLIENT_ID / LISTFERRY_TIDAL_CLIENT_SECRET replace them.
inline constexpr const char* DEFAULT_CLIENT_ID = "fX2JxdmntZWK0ixT";
inline constexpr const char* DEFAULT_CLIENT_SECRET = "1Nn9AfDAjxrgJFJbKNWLeAyKGVGmINuXPPLHVXAvxAg=";
inline constexpr const char* SCOPE = "r_usr w_usr w_sub";

struct Config {
    std::string api_url = "https://api.tidal.com/v1";
    std::string auth_url = "https://auth.tidal.com/v1/oauth2";
    std::string client_id = DEFAULT_CLIENT_ID;
    std::string client_secret = DEFAULT_CLIENT_SECRET;
    // Page size of album listings and search results.
    int page_size = 50;
    // Pauses between device-login polls, 412 retries and the repeats below; tests replace it. The
    // real one ends early when this thread's current stop (tasks::current_stop) is asked.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The clock and the wait of the pacing of API requests (pacer.h), for tests that run it on
    // virtual time; empty: the steady clock and tasks::wait_unless_stopped.
    std::function<std::chrono::steady_clock::time_point()> pace_now;
    std::function<bool(std::chrono::milliseconds, const std::stop_token&)> pace_wait;
    // The repeats of a request on a write's path that failed for a passing cause (429, 5xx, no
    // answer): the first waits write_retry_first_wait, each further one twice as long, the last
    // cut so that the waits add up to write_retry_total at most. A 429's Retry-After (at most
    // write_retry_total) replaces a step's wait.
    std::chrono::milliseconds write_retry_first_wait{1000};
    std::chrono::milliseconds write_retry_total{60000};

    // Defaults overridden by LISTFERRY_TIDAL_API_URL, LISTFERRY_TIDAL_AUTH_URL,
    // LISTFERRY_TIDAL_CLIENT_ID and LISTFERRY_TIDAL_CLIENT_SECRET.
    static Config from_environment();

    // This configuration with its addresses without trailing slashes, a real pause when none was
    // given and a first repeat wait of at least a millisecond.
    [[nodiscard]] Config prepared() const;
};

}  // namespace listferry::tidal
