// tokens.h: the tokens of a TIDAL session and the exchanges with TIDAL's login host that give them:
// the device login, restoring stored tokens, and refreshing the access token. The user's session id,
// user id and country come with them (from the API's "sessions" endpoint).
// Failures: LoginError for logins that end without tokens; http::RequestError when no answer came
// or the host failed; see failures.h.
// Threads: a TokenStore may be used from any number of threads at once. One lock guards the tokens
// and is held across a refresh, so that one thread refreshes while the others wait for its token.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/tidal/config.h"
#include "platform/tidal/parsers.h"

namespace listferry::tidal {

// An access token is refreshed when it has less than this left (or half its lifetime, when that is
// less). Token answers' lifetimes are read within http::SHORTEST_TOKEN_LIFETIME and
// http::LONGEST_TOKEN_LIFETIME.
inline constexpr std::chrono::seconds REFRESH_MARGIN{60};
// A device login's lifetime and poll interval when the answer names none (the interval the device
// flow's standard gives), and the step by which a "slow_down" answer lengthens the interval.
inline constexpr std::chrono::seconds DEVICE_LOGIN_LIFETIME{300};
inline constexpr std::chrono::seconds DEVICE_POLL_INTERVAL{5};
inline constexpr std::chrono::seconds SLOW_DOWN_STEP{5};
// The bounds within which an answer's lifetime and interval (and a slowed-down interval) are taken;
// a value outside reads as the nearest bound. A poll a second at most; a wait of a day at most.
inline constexpr std::chrono::seconds SHORTEST_POLL_INTERVAL{1};
inline constexpr std::chrono::seconds LONGEST_POLL_INTERVAL{60};
inline constexpr std::chrono::seconds SHORTEST_DEVICE_LOGIN{60};
inline constexpr std::chrono::seconds LONGEST_DEVICE_LOGIN{86400};
// How soon a device login's wait notices that it was told to stop while it pauses between polls.
inline constexpr std::chrono::milliseconds STOP_CHECK_STEP{100};

// A started device login: the user opens `verification_uri_complete` (maybe without a scheme).
struct DeviceLogin {
    std::string verification_uri_complete;
    std::string user_code;
    std::chrono::seconds expires_in = DEVICE_LOGIN_LIFETIME;
    std::chrono::seconds interval = DEVICE_POLL_INTERVAL;
    std::string device_code;  // secret; never shown
};

// What a login gives.
struct Tokens {
    std::string token_type = "Bearer";
    std::string access_token;
    std::string refresh_token;
    std::string session_id;
    std::int64_t user_id = 0;
    std::string country_code;
    // When the access token is refreshed before use; nothing when the answer gave no lifetime.
    std::optional<std::chrono::steady_clock::time_point> refresh_at;
};

class TokenStore {
public:
    // REQUIRES: `config` prepared (Config::prepared()).
    TokenStore(Config config, http::Client& client);

    // Asks for a device code. Throws LoginError (revoked client id), http::RequestError.
    DeviceLogin start_device_login();
    // Polls until the user confirms (then the tokens are stored), or throws LoginError when the
    // login is denied or expires, and LoginCancelled soon after `stop` is requested (checked between
    // polls and every STOP_CHECK_STEP of a pause). Blocks for up to the login's lifetime.
    void complete_device_login(const DeviceLogin& login, const std::stop_token& stop = {});
    // Uses stored tokens: true when the service accepts them (refreshing an expired access token),
    // false when it refuses them. Network failures throw; so does LoginError for a `token_type`
    // other than Bearer (empty reads as Bearer).
    bool load_oauth_session(const std::string& token_type, const std::string& access_token,
                            const std::string& refresh_token);
    // True when the service accepts the current tokens.
    bool check_login();

    // A copy of the current tokens.
    [[nodiscard]] Tokens current() const;
    // Refreshes once when the access token has less than REFRESH_MARGIN left.
    void refresh_if_expiring();
    // After the API refused `rejected` (401): refreshes unless another thread already has. False
    // when the refresh was refused.
    bool refresh_if_current(const std::string& rejected);

private:
    http::Outcome send_auth(const std::vector<std::pair<std::string, std::string>>& form);
    // Throws LoginError for an answer that is not for a bearer token. REQUIRES: mutex_ held exclusively
    void take_token_answer(const Json& answer);
    // Pauses `duration` through Config::sleep, in steps while `stop` may be requested; false when it
    // or this thread's current stop (tasks::current_stop) was.
    bool pause(std::chrono::milliseconds duration, const std::stop_token& stop) const;
    bool refresh_locked();  // REQUIRES: mutex_ held exclusively
    bool read_sessions();

    // Constant after construction.
    const Config config_;
    http::Client* const client_;

    mutable std::shared_mutex mutex_;
    Tokens tokens_;  // guarded by mutex_
};

}  // namespace listferry::tidal
