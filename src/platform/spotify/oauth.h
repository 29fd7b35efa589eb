// oauth.h: Spotify's authorisation-code logins and the tokens they give. Every login proves itself
// with PKCE (a random verifier and its S256 challenge, encoding.h); a confidential client also sends
// its secret with HTTP Basic on the token request. The browser's return to a loopback redirect
// address is received by a LoopbackListener (listener.h).
// Tokens are refreshed ahead of expiry, or once after a 401. They live in memory, and also in a
// TokenStore when the options name one: the kept entry is used (or refreshed) before a login would
// start, and every new token is saved to it.
// Threads: OAuthManager may be used from any number of threads. One refresh or login runs at a time
// and callers that need a new token wait for its outcome; a caller whose token is still valid never
// waits behind one, even while a login waits minutes for the browser.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/spotify/oauth_error.h"
#include "platform/spotify/token_store.h"

namespace listferry::spotify {

// Base addresses of the two Spotify services.
struct Endpoints {
    std::string accounts_url = "https://accounts.spotify.com";
    std::string api_url = "https://api.spotify.com/v1";

    // The defaults, overridden by LISTFERRY_SPOTIFY_ACCOUNTS_URL and LISTFERRY_SPOTIFY_API_URL.
    static Endpoints from_environment();
};

struct OAuthOptions {
    std::string client_id;
    std::optional<std::string> client_secret;  // set: confidential client; not set: PKCE
    std::string redirect_uri;
    std::string scope;
    std::string username;  // only for messages
    bool open_browser = true;
    // Time-out of the manager's own token requests; the HTTP layer's default when not set.
    std::optional<std::chrono::milliseconds> request_timeout;
    // How long a login waits for the browser's return.
    std::chrono::milliseconds login_timeout = std::chrono::minutes(5);
    // Console flow of a confidential client: where the address is printed and the redirected address
    // is read. Not owned.
    std::ostream* output = nullptr;
    std::istream* input = nullptr;
    // Browser login of a public client when no browser can be started: called on the logging-in
    // thread with the whole authorisation address, after which the login keeps waiting for the
    // browser's return. Not set: the login fails with an OAuthError that names the address.
    std::function<void(const std::string& url)> on_no_browser;
    // Where the tokens are kept between runs; not set: in memory only.
    std::shared_ptr<TokenStore> token_store;
    // False: when no token can be had without the user, LoginNeeded is thrown instead of starting a
    // login, and every refused refresh throws StoredLoginRefused. True: a refresh refused with
    // invalid_grant leads to a new login; other refusals throw StoredLoginRefused.
    bool may_log_in = true;
};

// A token is refreshed when it has less than this left (or half its lifetime, when that is less).
inline constexpr std::chrono::seconds REFRESH_MARGIN{60};
// A token answer without "expires_in" lasts this long; one with it is read within
// http::SHORTEST_TOKEN_LIFETIME and http::LONGEST_TOKEN_LIFETIME.
inline constexpr std::chrono::seconds DEFAULT_TOKEN_LIFETIME{3600};

class OAuthManager {
public:
    OAuthManager(OAuthOptions options, Endpoints endpoints = Endpoints::from_environment(),
                 http::Client& client = http::default_client());

    // A valid access token: the one at hand, a refreshed one near expiry, or one from a new login
    // (which blocks until the user has answered in the browser; a login already running is waited
    // for instead of starting another). Before a refresh or a login the kept entry is read, so a
    // token another process saved is used. Throws OAuthError when no token can be had: LoginNeeded
    // when a login would be needed and may not start, StoredLoginRefused (after removing the kept
    // entry) when Spotify refuses the refresh; network failures pass as http::RequestError and
    // leave the kept entry alone.
    std::string get_access_token();

    // After the API refused `rejected` (401): refreshes unless another thread already has, and
    // returns the current token. Throws as get_access_token does.
    std::string refresh_after_unauthorized(const std::string& rejected);

    // The address that the browser opens for a login with `state` and the PKCE `challenge`.
    [[nodiscard]] std::string authorize_url(const std::string& state, const std::string& challenge) const;

    // True for a public client (no secret): PKCE is its only proof, and the browser's return must
    // reach a loopback listener.
    [[nodiscard]] bool is_pkce() const { return !options_.client_secret.has_value(); }
    [[nodiscard]] const OAuthOptions& options() const { return options_; }

private:
    struct Token {
        std::string access_token;
        std::string refresh_token;
        std::chrono::steady_clock::time_point refresh_at;  // when it is no longer handed out
        std::chrono::system_clock::time_point expires_at;  // what the token store keeps
    };

    // The stored access token while it is not near expiry.
    [[nodiscard]] std::optional<std::string> usable_token() const;
    // The stored access token (empty when there is none).
    [[nodiscard]] std::string current_token() const;
    void store(Token token);
    // Stores `token` and saves it to the token store.
    void keep(const Token& token);
    // The token store's entry when it holds another access token than ours: adopted, and true when
    // its access token can be handed out. REQUIRES: login_mutex_ held
    bool adopt_kept_entry();
    // Removes the kept entry when it still holds `refused` (another process may have saved a newer
    // one meanwhile). REQUIRES: login_mutex_ held
    void forget_kept_entry(const std::string& refused) const;

    void refresh_or_log_in();  // REQUIRES: login_mutex_ held
    Token log_in();            // REQUIRES: login_mutex_ held
    // Asks the token endpoint; an answer without a refresh token keeps `kept_refresh_token`. Throws
    // OAuthError for an answer that is not for a bearer token.
    Token request_token(std::vector<std::pair<std::string, std::string>> fields,
                        const std::string& kept_refresh_token) const;
    std::string receive_code_by_console(const std::string& state) const;

    // Constant after construction.
    const OAuthOptions options_;
    const Endpoints endpoints_;
    http::Client* const client_;

    // Held for a whole refresh or login, so that only one runs at a time; never held by a reader of a
    // valid token. Taken before token_mutex_, never while holding it.
    std::mutex login_mutex_;

    // Held only to read or replace the token, never across a request or a login.
    mutable std::shared_mutex token_mutex_;
    std::optional<Token> token_;  // guarded by token_mutex_; replaced only with login_mutex_ held
};

}  // namespace listferry::spotify
