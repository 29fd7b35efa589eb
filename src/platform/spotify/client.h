// client.h: the Spotify Web API reads that the engine makes, answered as the parsed JSON as it comes.
// Every entry of a track page carries its record under "item": an entry that has it only under
// "track" (the saved-tracks endpoint, older playlist answers) gets it copied there; null entries,
// local files and episodes pass through for the engine's own filters.
// Paged reads ask for PAGE_SIZE entries, the service's maximum (its default is 20).
// Failures: ApiError (an http::RequestError) for an answer with a failure status (a 429 is waited
// out here, up to 3 times: for its Retry-After when that is at most 60 s, for 1, 2 and 4 s when it
// has none); http::RequestError when no answer came; OAuthError from the login. A 401 refreshes the token
// once and repeats the request once. Threads: any number at once.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/spotify/oauth.h"

namespace listferry::spotify {

using Json = nlohmann::json;

// Entries asked for per page of playlist items, saved tracks and the user's playlists: the Web
// API's documented maximum.
inline constexpr int PAGE_SIZE = 50;

// An answer of the Web API with a failure status, or a request refused before sending (status 0,
// no answer). Part of the HTTP layer's failure family: transient for 429 and 5xx answers.
struct ApiError : http::RequestError {
    // A failure answer; its status, header fields and body travel as `response`.
    ApiError(const std::string& what, http::Response answer, std::string text, std::string why)
        : http::RequestError(what, http::TransportError::none, std::move(answer)),
          http_status(response ? response->status : 0),
          message(std::move(text)),
          reason(std::move(why)) {}
    // An answer with `status` and `answer_headers` (no body kept); status 0: no request was sent.
    ApiError(const std::string& what, long status, std::string text, http::Headers answer_headers,
             std::string why)
        : http::RequestError(what, http::TransportError::none,
                             status == 0 ? std::nullopt
                                         : std::optional<http::Response>(
                                               http::Response{status, std::move(answer_headers), {}})),
          http_status(status),
          message(std::move(text)),
          reason(std::move(why)) {}

    long http_status;     // 0 when the request was refused before sending
    std::string message;  // from the error body, or the body's text
    std::string reason;   // error.reason when given (e.g. QUOTA_EXCEEDED)
};

// Whether `text` is a non-empty run of ASCII letters and digits, the characters of a Spotify id.
bool is_base62(std::string_view text);

// The playlist id in a bare id, "spotify:playlist:ID", "spotify:user:U:playlist:ID" or an
// open.spotify.com link (with or without scheme, locale segment, query or fragment); nothing otherwise.
std::optional<std::string> playlist_id_from_reference(std::string_view reference);

struct ClientOptions {
    // Waits out a 429; tests replace it.
    std::function<void(std::chrono::seconds)> sleep;
    std::chrono::seconds longest_wait{60};
    int max_waits = 3;
    // The first wait for a 429 without Retry-After; each further one doubles it.
    std::chrono::seconds first_backoff{1};
};

class SpotifyClient {
public:
    SpotifyClient(std::shared_ptr<OAuthManager> auth, Endpoints endpoints = Endpoints::from_environment(),
                  http::Client& client = http::default_client(), ClientOptions options = {});

    // GET /me.
    Json current_user();
    // GET /me/playlists at `offset`, PAGE_SIZE entries (the first page is asked for without an offset).
    Json current_user_playlists(int offset = 0);
    // GET /playlists/{id}; `reference` is reduced to the id first. Fails with ApiError (status 0) and
    // no request when it is not a playlist reference.
    Json playlist(std::string_view reference);
    // GET /playlists/{id}/items at `offset`, PAGE_SIZE entries.
    Json playlist_items(std::string_view playlist_id, int offset = 0);
    // GET /me/tracks at `offset`, PAGE_SIZE entries.
    Json current_user_saved_tracks(int offset = 0);
    // GET /tracks/{id}: the full track object. Fails with ApiError (status 0) and no request when
    // `track_id` is empty or has characters outside base 62; the service answers 400 for another
    // malformed id and 404 for an unknown one.
    Json track(std::string_view track_id);

    [[nodiscard]] OAuthManager& auth() { return *auth_; }
    // How a session shows in messages: its kind, never its contents.
    [[nodiscard]] static std::string describe() { return "SpotifySession"; }

private:
    Json get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query);

    // Constant after construction.
    const std::shared_ptr<OAuthManager> auth_;
    const Endpoints endpoints_;
    http::Client* const client_;
    const ClientOptions options_;
};

// Copies "track" into "item" where "item" is not an object; an entry with neither gets a null "item".
void normalize_track_entries(Json& page);

}  // namespace listferry::spotify
