// token_store.h: where an OAuthManager keeps one login's Spotify tokens between runs of the program,
// and the failures of a login that may only use what was kept. The manager reads the entry before it
// would log in or refresh, and saves every token it gets; the caller decides where the entry lives
// (the engine keeps it in a private file).
// Threads: a store is called with the manager's login lock held, from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/spotify/oauth_error.h"

namespace listferry::spotify {

// One login's tokens. `expires_at` is wall-clock time, so that it still means something to the
// next process.
struct StoredTokens {
    std::string access_token;
    std::chrono::system_clock::time_point expires_at;
    std::string refresh_token;
};

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The kept entry, or nothing when there is none (or none that can be used).
    virtual std::optional<StoredTokens> load() = 0;
    // Keeps `tokens` in place of the entry. Reports its own failures; never throws.
    virtual void save(const StoredTokens& tokens) = 0;
    // Removes the entry. Reports its own failures; never throws.
    virtual void forget() = 0;
};

// A login was needed, and the manager was told not to start one (no one to ask, or only kept tokens
// may be used).
struct LoginNeeded : OAuthError {
    using OAuthError::OAuthError;
};

// Spotify refused to refresh the kept login (revoked access, an expired refresh token, an unknown
// Client ID or secret). The kept entry has been removed. `error` is the service's error code
// ("invalid_grant", "invalid_client") when it sent one; `status` is the HTTP status (400 or 401).
struct StoredLoginRefused : OAuthError {
    StoredLoginRefused(const std::string& message, std::string error_code,
                       std::optional<std::string> description, int http_status)
        : OAuthError(message, std::move(error_code), std::move(description)), status(http_status) {}

    int status;
};

}  // namespace listferry::spotify
