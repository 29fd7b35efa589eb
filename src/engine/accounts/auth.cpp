/*
 * Builds OAuth options from settings or from a bare client id, hands them with a SpotifyTokenFile
 * to an OAuthManager, and asks for a first token before returning a client that shares that
 * manager. A session therefore comes back only after a token was obtained. The settings path
 * reports a refusal on standard error and aborts the run, while the window's paths turn it into a
 * SpotifyLoginFailed. Failures about kept tokens pass through both unchanged, so callers can tell
 * "log in again" from "refused".
 */
#include "engine/accounts/auth.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>

#include "engine/sync/retry.h"
#include "platform/browser/browser.h"
#include "platform/console/console.h"
#include "platform/files/private_file.h"
#include "platform/text/text.h"

namespace listferry::auth {

namespace {}  // namespace

// The prefix goes only into what(); `detail` keeps the bare text, so "access_denied" gives "the
// Spotify login was refused: access_denied" beside a detail of "access_denied".
SpotifyLoginFailed::SpotifyLoginFailed(Reason why, const std::string& what_failed)
    : std::runtime_error((why == Reason::refused ? "the Spotify login was refused: "
                                                 : "the Spotify token answer could not be read: ") +
                         what_failed),
      reason(why),
      detail(what_failed) {}

namespace {

// A first token from `manager`: an OAuthError other than those of kept tokens becomes a
// SpotifyLoginFailed that carries it.
void ask_first_token(spotify::OAuthManager& manager) {
    try {
        const std::string token = manager.get_access_token();
        // Thrown inside the try, so an empty token ends in the OAuthError handler below, as a
        // refused login.
        if (token.empty()) throw spotify::OAuthError("No token received");
    } catch (const spotify::LoginNeeded&) {
        // The two kept-token failures must be caught before the general OAuthError, which would
        // otherwise wrap them and hide them from callers.
        throw;
    } catch (const spotify::StoredLoginRefused&) {
        throw;
    } catch (const spotify::OAuthError& failure) {
        const std::string detail = !failure.error.empty() ? failure.error : std::string(failure.what());
        std::string msg = detail;
        // The description is added only when it has text: code "access_denied" with description
        // "User said no" gives "access_denied: User said no".
        if (const auto& description = failure.error_description; description && !description->empty())
            msg += ": " + *description;
        // throw_with_nested takes the exception being handled, so it has to run inside this
        // handler for the OAuthError to stay reachable.
        std::throw_with_nested(SpotifyLoginFailed(SpotifyLoginFailed::Reason::refused, msg));
    } catch (const nlohmann::json::type_error& failure) {
        std::throw_with_nested(
            SpotifyLoginFailed(SpotifyLoginFailed::Reason::unreadable_answer, failure.what()));
    }
}

// Sets neither a secret, a token store nor `may_log_in`; the two window functions add what differs
// between them.
spotify::OAuthOptions window_options(const std::string& client_id, const std::string& redirect_uri) {
    spotify::OAuthOptions options;
    options.client_id = client_id;
    options.redirect_uri = redirect_uri;
    options.scope = SPOTIFY_SCOPES;
    options.open_browser = true;
    return options;
}

bool names_secret(const SpotifyConfig& config) {
    // `contains` comes first because a const json must not be indexed with a missing key. A null
    // value counts as no secret, an empty string as one.
    return config.is_object() && config.contains("client_secret") && !config["client_secret"].is_null();
}

}  // namespace

SpotifySession open_spotify_session(const SpotifyConfig& config, bool may_log_in) {
    spotify::OAuthOptions options;
    if (names_secret(config)) {
        options.username = read_text(config, "username");
        options.client_id = read_text(config, "client_id");
        options.client_secret = read_text(config, "client_secret");
        options.redirect_uri = read_text(config, "redirect_uri");
        options.open_browser = get_open_browser(config);
        // The key includes the user name, so this login and the window's login for the same client
        // id are separate entries.
        options.token_store =
            std::make_shared<SpotifyTokenFile>(SpotifyLoginKey{options.client_id, options.username});
        options.may_log_in = may_log_in;
    } else {
        // The window's public client: its kept tokens, refreshed without a secret, never a login.
        options.client_id = read_text(config, "client_id");
        // Optional here: it appears in the error message below but stays out of the store key,
        // which has no user name.
        if (config.contains("username") && config["username"].is_string())
            options.username = config["username"].get<std::string>();
        if (config.contains("redirect_uri") && config["redirect_uri"].is_string())
            options.redirect_uri = config["redirect_uri"].get<std::string>();
        options.token_store =
            std::make_shared<SpotifyTokenFile>(SpotifyLoginKey{options.client_id, std::nullopt});
        // The caller's `may_log_in` is ignored on this branch.
        options.may_log_in = false;
    }
    options.scope = SPOTIFY_SCOPES;
    options.request_timeout = std::chrono::seconds(2);
    options.output = &std::cout;
    options.input = &std::cin;
    auto manager = std::make_shared<spotify::OAuthManager>(options);
    try {
        // The token itself is dropped; the call makes a login problem show here instead of at the
        // first playlist request.
        static_cast<void>(manager->get_access_token());
    } catch (const spotify::LoginNeeded&) {
        throw;
    } catch (const spotify::StoredLoginRefused&) {
        throw;
    } catch (const spotify::OAuthError&) {
        std::cerr << "Error opening Spotify sesion; could not get token for username: " << options.username
                  << std::endl;
        throw sync::SyncAborted{1};
    }
    return std::make_shared<spotify::SpotifyClient>(manager);
}

SpotifySession open_spotify_session_gui(const std::string& client_id, const std::string& redirect_uri,
                                        const std::function<void(const std::string&)>& on_url) {
    spotify::OAuthOptions options = window_options(client_id, redirect_uri);
    options.on_no_browser = on_url;
    // The user asked for a login: an older entry must not stand in for it.
    options.token_store = SpotifyTokenFile::for_new_login({client_id, std::nullopt});
    auto manager = std::make_shared<spotify::OAuthManager>(options);
    ask_first_token(*manager);
    return std::make_shared<spotify::SpotifyClient>(manager);
}

SpotifySession restore_spotify_session(const std::string& client_id, const std::string& redirect_uri) {
    auto store = std::make_shared<SpotifyTokenFile>(SpotifyLoginKey{client_id, std::nullopt});
    // Looks before building a manager, so an empty store costs no request and gives null.
    if (!store->load()) return nullptr;
    spotify::OAuthOptions options = window_options(client_id, redirect_uri);
    options.token_store = std::move(store);
    // window_options allows a browser; this turns a lost entry into LoginNeeded, handled below,
    // instead of a new login.
    options.may_log_in = false;
    auto manager = std::make_shared<spotify::OAuthManager>(options);
    try {
        ask_first_token(*manager);
    } catch (const spotify::LoginNeeded&) {
        return nullptr;  // forgotten meanwhile by another process
    }
    return std::make_shared<spotify::SpotifyClient>(manager);
}

void forget_spotify_session(const std::string& client_id) {
    SpotifyTokenFile({client_id, std::nullopt}).forget();
}

}  // namespace listferry::auth
