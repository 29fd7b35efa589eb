// oauth.h: Spotify's authorisation-code logins. A public client proves itself with PKCE (a random
// verifier and its S256 challenge); a confidential client sends its secret with HTTP Basic on the
// token request. The browser's return to a loopback redirect address is received by a small listener
// that answers only the redirect path and only a request carrying this attempt's `state`.
// Tokens live in memory only and are refreshed ahead of expiry, or once after a 401.
// Threads: OAuthManager may be used from any number of threads; one thread logs in or refreshes
// while the others wait for its token.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/http.h"

namespace httplib {
class Server;
}

namespace listferry::spotify {

// Base addresses of the two Spotify services.
struct Endpoints {
    std::string accounts_url = "https://accounts.spotify.com";
    std::string api_url = "https://api.spotify.com/v1";

    // The defaults, overridden by LISTFERRY_SPOTIFY_ACCOUNTS_URL and LISTFERRY_SPOTIFY_API_URL.
    static Endpoints from_environment();
};

// A login that did not produce a token. `error` and `error_description` are the OAuth error answer's
// fields when there was one (either may be empty).
struct OAuthError : std::runtime_error {
    explicit OAuthError(const std::string& message, std::string error_code = {},
                        std::optional<std::string> description = std::nullopt)
        : std::runtime_error(message),
          error(std::move(error_code)),
          error_description(std::move(description)) {}

    std::string error;
    std::optional<std::string> error_description;
};

// A PKCE code verifier: 64 characters of the unreserved set from a cryptographic random source.
std::string make_code_verifier();
// BASE64URL(SHA-256(verifier)) without padding.
std::string code_challenge(std::string_view verifier);
// A random, unguessable `state` value.
std::string make_state();
// Standard base64 with padding (for HTTP Basic).
std::string base64(std::string_view bytes);

// Host, port and path of an http address ("http://127.0.0.1:8888/callback").
struct LoopbackAddress {
    std::string host;
    int port = 80;
    std::string path = "/";
};
// The parts of `redirect_uri` when it is plain http on a loopback IP (127.x.x.x or [::1]).
std::optional<LoopbackAddress> parse_loopback(std::string_view redirect_uri);

// Receives the browser's return for one login attempt. Binding happens in the constructor.
// A newer listener on the same address ends this one (its wait fails) and takes the port over.
class LoopbackListener {
public:
    // Binds host:port. Throws OAuthError naming the address when the port is held by another program.
    LoopbackListener(const LoopbackAddress& address, std::string state);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Waits for the request whose `state` matches and returns its `code`. Throws OAuthError with the
    // returned `error` (e.g. "access_denied"), with error "timeout" after `timeout`, or when a newer
    // login took the address over. The listener is closed on return.
    std::string wait_for_code(std::chrono::milliseconds timeout);

    // Port actually bound (useful when the address asked for port 0).
    [[nodiscard]] int port() const { return port_; }

private:
    void supersede();
    void close();

    // Set once in the constructor.
    std::string key_;
    std::string state_;
    std::string path_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable ready_;
    bool done_ = false;              // guarded by mutex_
    bool superseded_ = false;        // guarded by mutex_
    std::string code_;               // guarded by mutex_
    std::string error_;              // guarded by mutex_
    std::string error_description_;  // guarded by mutex_
    std::once_flag closed_;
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
};

class OAuthManager {
public:
    OAuthManager(OAuthOptions options, Endpoints endpoints = Endpoints::from_environment(),
                 http::Client& client = http::default_client());

    // A valid access token: the one at hand, a refreshed one near expiry, or one from a new login
    // (which blocks until the user has answered in the browser). Throws OAuthError when no token can
    // be had; network failures pass as http::RequestError.
    std::string get_access_token();

    // After the API refused `rejected` (401): refreshes unless another thread already has, and
    // returns the current token. Throws OAuthError when the refresh is refused.
    std::string refresh_after_unauthorized(const std::string& rejected);

    // The address that the browser opens for a login with `state` (and `challenge` for PKCE).
    [[nodiscard]] std::string authorize_url(const std::string& state, const std::string& challenge) const;

    [[nodiscard]] bool is_pkce() const { return !options_.client_secret.has_value(); }
    [[nodiscard]] const OAuthOptions& options() const { return options_; }

private:
    struct Token {
        std::string access_token;
        std::string refresh_token;
        std::chrono::steady_clock::time_point expires_at;
    };

    void log_in();             // REQUIRES: token_mutex_ held exclusively
    void refresh();            // REQUIRES: token_mutex_ held exclusively
    void refresh_or_log_in();  // REQUIRES: token_mutex_ held exclusively
    void request_token(std::vector<std::pair<std::string, std::string>> fields);
    std::string receive_code_by_console(const std::string& url, const std::string& state);
    [[nodiscard]] bool usable() const;  // REQUIRES: token_mutex_ held

    // Set once in the constructor.
    OAuthOptions options_;
    Endpoints endpoints_;
    http::Client* client_;

    mutable std::shared_mutex token_mutex_;
    std::optional<Token> token_;  // guarded by token_mutex_
};

}  // namespace listferry::spotify
