/*
 * Obtains Spotify access tokens, hands them out to many threads and renews them before they end. A
 * caller is first served from memory; when that token is spent, refresh_or_log_in tries the token
 * store's entry, then a refresh request, then a login by browser or console. Refresh and login
 * both end in request_token, and keep puts its result into memory and the store. login_mutex_ is
 * held along that whole path, token_mutex_ only around single reads and writes of token_, so a
 * valid token can be read while a login runs.
 */
#include "platform/spotify/oauth.h"

#include <algorithm>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "platform/browser/browser.h"
#include "platform/http/answer_values.h"
#include "platform/spotify/encoding.h"
#include "platform/spotify/listener.h"
#include "platform/spotify/loopback.h"

namespace listferry::spotify {

namespace {

// The fields of an OAuth error answer, or nothing when the body is not one.
std::pair<std::string, std::optional<std::string>> oauth_error_fields(const std::string& body) {
    // With exceptions off, a body that is not JSON parses to a discarded value. That is not an
    // object, so an HTML error page gives empty fields instead of a throw.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return {"", std::nullopt};
    std::string error;
    std::optional<std::string> description;
    if (const auto it = json.find("error"); it != json.end()) {
        if (it->is_string()) error = it->get<std::string>();
        if (it->is_object() && it->contains("message") && (*it)["message"].is_string())
            description = (*it)["message"].get<std::string>();
    }
    if (const auto it = json.find("error_description"); it != json.end() && it->is_string())
        description = it->get<std::string>();
    return {error, description};
}

// The token endpoint refused the request (a 4xx other than 429).
struct TokenRequestRefused : OAuthError {
    TokenRequestRefused(const std::string& message, std::string error_code,
                        std::optional<std::string> description, int http_status)
        : OAuthError(message, std::move(error_code), std::move(description)), status(http_status) {}

    int status;
};

// Whether a refused refresh means the kept login is no good any more: the refresh token is expired,
// revoked or not this client's (invalid_grant), or the client itself is unknown or its secret wrong
// (invalid_client, or a 401).
bool login_is_gone(const TokenRequestRefused& refusal) {
    return refusal.status == 401 || refusal.error == "invalid_grant" || refusal.error == "invalid_client";
}

}  // namespace

Endpoints Endpoints::from_environment() {
    Endpoints e;
    // The paths added later begin with a slash ("/api/token"), so one left at the end of the
    // setting would be doubled.
    e.accounts_url = http::strip_trailing_slash(
        http::environment_setting("LISTFERRY_SPOTIFY_ACCOUNTS_URL", e.accounts_url));
    e.api_url = http::strip_trailing_slash(http::environment_setting("LISTFERRY_SPOTIFY_API_URL", e.api_url));
    return e;
}

OAuthManager::OAuthManager(OAuthOptions options, Endpoints endpoints, http::Client& client)
    : options_(std::move(options)), endpoints_(std::move(endpoints)), client_(&client) {}

std::string OAuthManager::authorize_url(const std::string& state, const std::string& challenge) const {
    std::vector<std::pair<std::string, std::string>> fields = {{"client_id", options_.client_id},
                                                               {"response_type", "code"},
                                                               {"redirect_uri", options_.redirect_uri},
                                                               {"code_challenge_method", "S256"},
                                                               {"code_challenge", challenge}};
    fields.emplace_back("scope", options_.scope);
    fields.emplace_back("state", state);
    return endpoints_.accounts_url + "/authorize?" + http::form_encode(fields);
}

std::optional<std::string> OAuthManager::usable_token() const {
    std::shared_lock lock(token_mutex_);
    // refresh_at is on the steady clock, so setting the computer's time neither shortens nor
    // stretches a token's use. The caller gets a copy, because token_ may be replaced once the
    // lock is released.
    if (token_ && std::chrono::steady_clock::now() < token_->refresh_at) return token_->access_token;
    return std::nullopt;
}

std::string OAuthManager::current_token() const {
    std::shared_lock lock(token_mutex_);
    return token_ ? token_->access_token : std::string();
}

void OAuthManager::store(Token token) {
    std::unique_lock lock(token_mutex_);
    token_ = std::move(token);
}

void OAuthManager::keep(const Token& token) {
    store(token);
    if (options_.token_store)
        options_.token_store->save({token.access_token, token.expires_at, token.refresh_token});
}

bool OAuthManager::adopt_kept_entry() {
    if (!options_.token_store) return false;
    const auto kept = options_.token_store->load();
    // An entry equal to the token in memory brings nothing new: after a 401, adopting it would
    // hand the refused token straight back.
    if (!kept || kept->access_token == current_token()) return false;
    Token token{kept->access_token, kept->refresh_token, {}, kept->expires_at};
    // Handed out until REFRESH_MARGIN before its end; a file that promises more than any token lasts
    // is not believed beyond that.
    const auto left = std::min(
        std::chrono::duration_cast<std::chrono::seconds>(kept->expires_at - std::chrono::system_clock::now()),
        std::chrono::seconds(http::LONGEST_TOKEN_LIFETIME));
    // With 600 seconds left the token is handed out for 540; with 60 or less, or an end already
    // past, it is not.
    const bool usable = left > REFRESH_MARGIN;
    token.refresh_at = usable ? std::chrono::steady_clock::now() + (left - REFRESH_MARGIN)
                              : std::chrono::steady_clock::time_point{};
    // Stored even when it is not usable, because refresh_or_log_in next takes the refresh token
    // from token_.
    store(std::move(token));
    return usable;
}

void OAuthManager::forget_kept_entry(const std::string& refused) const {
    if (!options_.token_store) return;
    const auto kept = options_.token_store->load();
    if (kept && kept->refresh_token == refused) options_.token_store->forget();
}

std::string OAuthManager::get_access_token() {
    if (auto token = usable_token()) return *token;
    std::lock_guard login(login_mutex_);
    if (auto token = usable_token()) return *token;  // a refresh or login ended while this one waited
    refresh_or_log_in();
    // refresh_or_log_in returns only with a token in token_ and throws otherwise. login_mutex_ is
    // still held, so no other thread replaces the token before it is read here.
    return current_token();
}

std::string OAuthManager::refresh_after_unauthorized(const std::string& rejected) {
    std::lock_guard login(login_mutex_);
    {
        // When five threads get a 401 for the same token, the first one through login_mutex_
        // refreshes it; the other four find a different token here and send no request. The shared
        // lock must end with this block, since store takes the same mutex exclusively.
        std::shared_lock lock(token_mutex_);
        if (token_ && token_->access_token != rejected) return token_->access_token;  // refreshed already
    }
    refresh_or_log_in();
    return current_token();
}

// Leaves token_ and the token store alone; the callers pass the result to keep. A failure here
// therefore leaves the old token in place.
OAuthManager::Token OAuthManager::request_token(std::vector<std::pair<std::string, std::string>> fields,
                                                const std::string& kept_refresh_token) const {
    http::Request request;
    request.method = "POST";
    request.url = endpoints_.accounts_url + "/api/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    if (options_.client_secret) {
        request.headers.emplace_back("Authorization",
                                     "Basic " + base64(options_.client_id + ":" + *options_.client_secret));
    } else {
        fields.emplace_back("client_id", options_.client_id);
    }
    request.body = http::form_encode(fields);
    request.timeout = options_.request_timeout;

    http::Outcome outcome = client_->perform(request);
    if (outcome.error != http::TransportError::none) http::raise_for_outcome(request, outcome);
    const http::Response& response = outcome.response;
    if (response.status != 200) {
        auto [error, description] = oauth_error_fields(response.body);
        // A busy or failing server says nothing about the refresh token, so a 5xx or 429 is
        // handled like a transport failure and not as a refusal, which could cost the user the
        // stored login.
        if (response.status >= 500 || response.status == 429) http::raise_for_outcome(request, outcome);
        throw TokenRequestRefused(
            "Spotify refused the token request (HTTP " + std::to_string(response.status) + ")", error,
            description, static_cast<int>(response.status));
    }
    const auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string())
        throw OAuthError("Spotify's token answer holds no access token");
    // The token goes into an Authorization header as "Bearer <token>": any other kind is refused.
    if (const auto type = json.find("token_type");
        type != json.end() && !(type->is_string() && http::is_bearer(type->get_ref<const std::string&>())))
        throw OAuthError("Spotify's token answer is not for a bearer token");
    Token token;
    token.access_token = json["access_token"].get<std::string>();
    token.refresh_token = json.contains("refresh_token") && json["refresh_token"].is_string()
                              ? json["refresh_token"].get<std::string>()
                              : kept_refresh_token;  // an answer without one keeps the old one
    const auto lifetime = http::token_lifetime(json).value_or(DEFAULT_TOKEN_LIFETIME);
    token.refresh_at = std::chrono::steady_clock::now() + http::refresh_after(lifetime, REFRESH_MARGIN);
    // On the wall clock, because this time is saved for later runs and other processes, where a
    // steady clock reading means nothing.
    token.expires_at = std::chrono::system_clock::now() + lifetime;
    return token;
}

// A new login is tried only after invalid_grant. With invalid_client, or a 401 that gives another
// reason, the client itself is refused, and the code from a new login would be turned down in the
// same way.
void OAuthManager::refresh_or_log_in() {
    // Another process (the window, a scheduled run) may have saved a newer token; with rotating
    // refresh tokens only the newest one works.
    if (adopt_kept_entry()) return;
    std::string refresh_token;
    {
        // Copied out under a lock that ends before the request, so readers are not held up by the
        // network. The value may be the one adopt_kept_entry has just taken from the store.
        std::shared_lock lock(token_mutex_);
        if (token_) refresh_token = token_->refresh_token;
    }
    if (!refresh_token.empty()) {
        try {
            keep(request_token({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}},
                               refresh_token));
            return;
        } catch (const TokenRequestRefused& refusal) {
            // Other refusals go on to the caller with the kept entry and the token in memory as
            // they were, so a later call can try the refresh again.
            if (!login_is_gone(refusal)) throw;
            forget_kept_entry(refresh_token);
            // An expired or revoked refresh token means "log in again" where a login may start. The
            // access token stays for its readers until the login replaces it.
            if (!options_.may_log_in || refusal.error != "invalid_grant")
                throw StoredLoginRefused(refusal.what(), refusal.error, refusal.error_description,
                                         refusal.status);
            if (options_.output != nullptr)
                *options_.output << "Spotify refused the stored login (" << refusal.error
                                 << "); signing in again." << std::endl;
            // token_ is still set: the refresh token came from it, and it is replaced only under
            // login_mutex_, which is held here. Clearing the refused refresh token keeps a later
            // call from sending it again if the login fails. The lock ends with this block, before
            // log_in, which may wait minutes for the user.
            std::unique_lock lock(token_mutex_);
            token_->refresh_token.clear();
        }
    }
    if (!options_.may_log_in) throw LoginNeeded("Spotify needs a login, and none may start here");
    keep(log_in());
}

std::string OAuthManager::receive_code_by_console(const std::string& state) const {
    if (options_.input == nullptr) throw OAuthError("no console to read the redirected address from");
    if (options_.output != nullptr)
        *options_.output << "Enter the URL you were redirected to: " << std::flush;
    std::string line;
    if (!std::getline(*options_.input, line)) throw OAuthError("no redirected address was entered");
    const auto q = line.find('?');
    std::string code;
    std::string error;
    std::string got_state;
    if (q != std::string::npos) {
        for (const auto& [name, value] : http::parse_query(std::string_view(line).substr(q + 1))) {
            if (name == "code") code = value;
            if (name == "error") error = value;
            if (name == "state") got_state = value;
        }
    }
    // The state is checked before the error and the code, since an address from another login says
    // nothing about this one. A line without a question mark leaves got_state empty and so does
    // not match either.
    if (got_state != state)
        throw OAuthError("the redirected address does not belong to this login", "state_mismatch");
    if (!error.empty()) throw OAuthError("Spotify authorisation failed: " + error, error);
    if (code.empty()) throw OAuthError("the redirected address holds no authorisation code");
    return code;
}

// The state ties the browser's return to this call. The verifier ties the code to it: only its
// challenge goes into the address, and the verifier itself is first sent with the token request.
OAuthManager::Token OAuthManager::log_in() {
    const std::string state = make_state();
    // Both kinds of client send PKCE; a confidential one also sends its secret with the code.
    const std::string verifier = make_code_verifier();
    const std::string url = authorize_url(state, code_challenge(verifier));
    const auto loopback = parse_loopback(options_.redirect_uri);

    std::string code;
    if (is_pkce()) {
        if (!loopback)
            throw OAuthError(
                "the redirect address must be a loopback http address such as "
                "http://127.0.0.1:8888/callback");
        // Made before the browser is opened, because a user who is already signed in may be sent
        // back at once.
        LoopbackListener listener(*loopback, state);
        if (options_.output != nullptr) *options_.output << "Opening the browser at: " << url << std::endl;
        if (!browser::open(url)) {
            // The address carries no secret (state and challenge only): the user may open it by hand
            // while the listener waits.
            if (!options_.on_no_browser)
                throw OAuthError("no web browser could be started to authorise Spotify; open " + url +
                                 " in a browser");
            options_.on_no_browser(url);
        }
        code = listener.wait_for_code(options_.login_timeout);
    } else {
        // The console program prints the address in every case.
        if (options_.output != nullptr)
            *options_.output << "Open this address to authorise Spotify: " << url << std::endl;
        if (options_.open_browser && loopback) {
            LoopbackListener listener(*loopback, state);
            // The result can be ignored: the address is already printed, so the user can open it
            // by hand while the listener waits.
            browser::open(url);
            code = listener.wait_for_code(options_.login_timeout);
        } else {
            code = receive_code_by_console(state);
        }
    }
    // OAuth requires the redirect_uri here to be the one sent in the authorisation address; both
    // come from options_.
    std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "authorization_code"},
                                                               {"code", code},
                                                               {"redirect_uri", options_.redirect_uri},
                                                               {"code_verifier", verifier}};
    // No earlier refresh token belongs to this login, so the fallback is empty. If the answer
    // brings none either, there is nothing to refresh with once this token runs out.
    return request_token(std::move(fields), std::string());
}

}  // namespace listferry::spotify
