// client.h: the Spotify Web API reads that the engine makes, answered as the parsed JSON as it comes.
// Every entry of a track page carries its record under "item": an entry that has it only under
// "track" (the saved-tracks endpoint, older playlist answers) gets it copied there; null entries,
// local files and episodes pass through for the engine's own filters.
// Paged reads ask for PAGE_SIZE entries, the service's maximum (its default is 20).
// A 429 pauses every request of the client, on every thread, as the service asks: for its
// Retry-After when that is at most 60 s, for 1, 2 and 4 s when it has none; each request waits out
// the pause before it is sent and repeats after a 429 up to 3 times. The pause ends early when this
// thread's stop (tasks::current_stop) is asked, with tasks::StopRequested.
// Failures: QuotaExceeded for a 429 that asks for a wait longer than longest_wait, or says the app's
// request quota is used up without naming a wait: it is not slept through, and the client refuses every
// request until that time has passed; ApiError (an http::RequestError) for any other answer with a failure
// status; http::RequestError when no answer came; OAuthError from the login. A 401 refreshes the token once
// and repeats the request once. Threads: any number at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "platform/spotify/oauth.h"
#include "platform/spotify/records.h"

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

// A 429 that is not waited out: it asks for a wait longer than ClientOptions::longest_wait, or its
// error body says the app's request quota is used up (reason QUOTA_EXCEEDED) and names no wait. Its message
// is for the user: what happened and when to try again. Not worth repeating within a run: the engine's
// retries pass it on at once (sync::is_retryable).
struct QuotaExceeded : ApiError {
    // `retry_after`: the wait the service asked for, when it gave one; `request`: "GET <url>".
    QuotaExceeded(const std::string& request, http::Response answer, std::string text, std::string why,
                  std::optional<std::chrono::seconds> retry_after);

    std::optional<std::chrono::seconds> retry_after;
};

// A wait in the largest unit that reads well: each unit rounded to the nearest whole one (at least
// 1), the next unit from the point where that rounds to a whole one of it (60 s, 60 min, 36 h).
struct RoundedWait {
    enum class Unit { second, minute, hour, day };
    long long count;
    Unit unit;
};
RoundedWait round_wait(std::chrono::seconds wait);

// "in about 3 hours", "in about 1 minute", "in about 40 seconds", "in about 2 days": round_wait as a
// person reads it.
std::string describe_wait(std::chrono::seconds wait);

// Whether `text` is a non-empty run of ASCII letters and digits, the characters of a Spotify id.
bool is_base62(std::string_view text);

// The playlist id in a bare id, "spotify:playlist:ID", "spotify:user:U:playlist:ID" or an
// open.spotify.com link (with or without scheme, locale segment, query or fragment); nothing otherwise.
std::optional<std::string> playlist_id_from_reference(std::string_view reference);

struct ClientOptions {
    // Waits out a pause; false when it ended early for a stop. The default waits on this thread's
    // current stop (tasks::wait_unless_stopped). Tests replace it, and `now`, so nothing really waits.
    std::function<bool(std::chrono::milliseconds)> sleep{};
    // The time that pauses are measured on; the steady clock by default.
    std::function<std::chrono::steady_clock::time_point()> now{};
    // A 429 asking for a longer wait is taken as a used-up quota (QuotaExceeded).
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
    // The same two reads as records (records.h): each page checked against PAGE_SIZE first (a page
    // that is not one throws http::MalformedPage).
    Page<Track> playlist_tracks(std::string_view playlist_id, int offset = 0);
    Page<Track> saved_tracks(int offset = 0);
    // GET /tracks/{id}: the full track object. Fails with ApiError (status 0) and no request when
    // `track_id` is empty or has characters outside base 62; the service answers 400 for another
    // malformed id and 404 for an unknown one.
    Json track(std::string_view track_id);

    [[nodiscard]] OAuthManager& auth() { return *auth_; }
    // How a session shows in messages: its kind, never its contents.
    [[nodiscard]] static std::string describe() { return "SpotifySession"; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    Json get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query);
    // Waits until the pause of the client has passed (also one that grows meanwhile), or throws
    // QuotaExceeded for `request` while a used-up quota lasts. Throws tasks::StopRequested when
    // the wait ends for a stop.
    void wait_for_pause(const std::string& request);
    // Pauses every request until `until` (a later pause already set stays).
    void pause_until(TimePoint until);

    // Constant after construction.
    const std::shared_ptr<OAuthManager> auth_;
    const Endpoints endpoints_;
    http::Client* const client_;
    const ClientOptions options_;

    // The pause that every request waits out, set by a 429; and the time until which a used-up
    // quota refuses every request (its 429's reason with it).
    std::mutex pause_mutex_;
    TimePoint paused_until_{};  // guarded by pause_mutex_
    TimePoint quota_until_{};   // guarded by pause_mutex_
    std::string quota_reason_;  // guarded by pause_mutex_
};

// Copies "track" into "item" where "item" is not an object; an entry with neither gets a null "item".
void normalize_track_entries(Json& page);

}  // namespace listferry::spotify
