// session.h: our TIDAL API client. A Session logs in by TIDAL's device login (or restores stored
// tokens), then serves searches, album listings, playlists, favourites and a small request layer
// (raw JSON GET, a request with method and header fields) over the v1 API.
// Every API request carries the bearer token and the user's countryCode (and sessionId when known).
// Paged answers must pass http::check_page (paging.h); one that does not fails with
// http::MalformedPage.
// A 401 refreshes the access token once, under a lock, and repeats the request.
// Every API request of a session waits for its turn at one Pacer (pacer.h), whatever thread sends
// it: the pace starts at the run's rate limit (start_run), and a throttling answer pauses them all.
// Writes (creating a playlist, adding and removing its items, adding a favourite) and the reads they
// make are repeated after a failure that may pass (http::RequestError::is_transient), on the
// schedule of Config::write_retry_first_wait / write_retry_total. A write that may have been applied
// although it failed (no answer, a time-out, a 5xx; a 429 means it was not) is never sent again
// blindly: what decides it is read back first (the new playlist among the user's, the playlist's
// count and last items, the favourite ids), and only what is missing is sent again.
// Waits (the pacer's, the repeats', the stale tags') end at once when this thread's current stop
// (tasks::current_stop) is asked, and the call throws tasks::StopRequested.
// Its parts: the tokens and the login host (tokens.h), the records it gives (records.h) and their
// parsers (parsers.h), its failures and the reading of failure answers (failures.h).
// Threads: a Session may be used from any number of threads at once. Create it with make_shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "platform/tasks/repeat_read.h"
#include "platform/tidal/config.h"
#include "platform/tidal/failures.h"
#include "platform/tidal/pacer.h"
#include "platform/tidal/parsers.h"
#include "platform/tidal/records.h"
#include "platform/tidal/tokens.h"

namespace listferry::tidal {

// A write refused for a stale tag (412) is tried again after a re-read, this many times, pausing
// first STALE_TAG_FIRST_PAUSE and twice as long before each further try.
inline constexpr int STALE_TAG_RETRIES = 3;
inline constexpr std::chrono::milliseconds STALE_TAG_FIRST_PAUSE{250};

// The waits before the repeats of one request: Config::write_retry_first_wait, each further one
// twice as long, the last cut so that they add up to Config::write_retry_total; a 429's Retry-After
// (at most the total) replaces a step's wait.
class WaitSchedule {
public:
    explicit WaitSchedule(const Config& config);
    // The wait before the next try after `failure`, or nothing when the steps are spent.
    std::optional<std::chrono::milliseconds> next(const http::RequestError& failure);

private:
    std::chrono::milliseconds step_;
    std::chrono::milliseconds left_;
    std::chrono::milliseconds most_;
};

struct SearchResult {
    std::vector<Album> albums;
    std::vector<Track> tracks;
};

enum class SearchType { albums, tracks };

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(const Config& config = Config::from_environment(),
                     http::Client& client = http::default_client());

    // --- Login ---------------------------------------------------------------------------------
    // Asks for a device code. Throws LoginError (revoked client id), http::RequestError.
    DeviceLogin start_device_login();
    // Polls until the user confirms (then the session is logged in), or throws LoginError when the
    // login is denied or expires, LoginCancelled soon after `stop` is requested. Blocks for up to the
    // login's lifetime.
    void complete_device_login(const DeviceLogin& login, const std::stop_token& stop = {});
    // Uses stored tokens: true when the service accepts them (refreshing an expired access token),
    // false when it refuses them. Network failures throw.
    bool load_oauth_session(const std::string& token_type, const std::string& access_token,
                            const std::string& refresh_token);
    // True when the service accepts the current tokens.
    bool check_login();

    [[nodiscard]] std::string session_id() const;
    [[nodiscard]] std::string token_type() const;
    [[nodiscard]] std::string access_token() const;
    [[nodiscard]] std::string refresh_token() const;
    [[nodiscard]] std::int64_t user_id() const;
    [[nodiscard]] std::string country_code() const;

    // --- Runs -------------------------------------------------------------------------------------
    // Starts a run of `rate_limit` requests a second at most: the pace starts there (Pacer::
    // start_run; DEFAULT_PACE until the first run), and the user's playlists are read afresh for
    // the run's first creation.
    void start_run(double rate_limit);

    // --- Request layer ---------------------------------------------------------------------------
    // Authorised GET of `path` (relative to the API) with `params`; the decoded JSON body. A page
    // request refused as too big (400, sub_status::PAGE_TOO_LARGE) is repeated once with the size the service
    // names, which is remembered for that endpoint.
    Json get_json(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& params = {});
    // get_json, repeated after a transient failure as a write's reads are; throws the last failure
    // when the repeats are spent.
    Json get_json_repeating(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& params = {});
    // The schedule get_json_repeating waits on, for a caller that repeats get_json itself (a task
    // that waits by a task sleep rather than this session's blocking sleep).
    [[nodiscard]] WaitSchedule repeat_schedule() const;
    // Authorised request; throws on a failure answer. `form` goes in the body when not empty.
    http::Response request(const std::string& method, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& params = {},
                           const http::Headers& headers = {},
                           const std::vector<std::pair<std::string, std::string>>& form = {});

    // --- What the engine calls ------------------------------------------------------------------
    User user();
    // The first page of hits of `type`. Throws http::IncompleteAnswer (transient) when the answer
    // lacks that type's section or its list of items, RequestFailed for failure answers.
    SearchResult search(const std::string& query, SearchType type);
    // GET tracks/{id}: the one track. Throws RequestFailed (404, sub-status 2001 for an id TIDAL does
    // not know or no longer offers; also when the answer is not a track).
    Track track(std::int64_t track_id);
    // The album's tracks in album order (all of them, page by page).
    std::vector<Track> album_tracks(std::int64_t album_id);
    // The playlist with its current ETag. Throws RequestFailed (404 for an unknown id).
    Playlist playlist(const std::string& playlist_id);
    // Creates a playlist of the user's and reads it back (with its ETag). The user's playlists are
    // read once a run (at its first creation) and the session's own creations added to them: after a
    // failure that may hide a creation, they are read again, and a playlist with that title that was
    // not known before is taken as the one created.
    Playlist create_playlist(const std::string& title, const std::string& description);
    // Fetches the playlist again: num_tracks, name and ETag become current. Repeats transient failures.
    void reread(Playlist& playlist);
    // Appends `track_ids` at the end, with the current ETag; re-reads afterwards, so a following add
    // works straight away. A 412 (stale tag) re-reads and tries again, up to STALE_TAG_RETRIES times.
    // After a failure that may hide the add, the add counts as done when the playlist grew by
    // exactly `track_ids` and ends with them.
    void add_tracks(Playlist& playlist, const std::vector<std::int64_t>& track_ids);
    // Removes the items at `positions` (0-based, videos counted) with the current ETag; re-reads
    // afterwards. A 412 re-reads and tries again, as for add_tracks. After a failure that may hide
    // the removal, it counts as done when the playlist holds that many items fewer.
    void remove_items(Playlist& playlist, const std::vector<int>& positions);
    // Re-reads `playlist` until `done(playlist)` holds, pausing before each read as for a stale tag,
    // at most STALE_TAG_RETRIES times. Returns whether it held (false: the last read did not show it).
    bool reread_until(Playlist& playlist, const std::function<bool(const Playlist&)>& done);
    // "users/{id}/favorites".
    [[nodiscard]] std::string favorites_path() const;
    // "playlists/{id}".
    [[nodiscard]] static std::string playlist_path(const std::string& playlist_id);
    // Adds a favourite; after a failure that may hide the add, asks the favourite ids before
    // sending again.
    void add_favorite_track(std::int64_t track_id);

    // How a session shows in messages: its kind, never its contents.
    [[nodiscard]] static std::string describe() { return "TidalSession"; }

private:
    http::Response send_api(const std::string& method, const std::string& path,
                            std::vector<std::pair<std::string, std::string>> params,
                            const http::Headers& headers,
                            const std::vector<std::pair<std::string, std::string>>& form);
    [[nodiscard]] std::string endpoint_key(const std::string& path) const;
    // Runs `attempt` until it succeeds, repeating it after a transient failure while the schedule
    // allows; throws the last failure. After a failure that may hide an applied write, `landed` is
    // asked before the next attempt, and true ends the call without sending again.
    void repeat_write(const std::function<void()>& attempt, const std::function<bool()>& landed);
    // The uuids of the user's playlists by title, read page by page.
    std::map<std::string, std::set<std::string>> read_playlist_titles();
    // The uuids of the playlists titled `title` that this run knows of: the user's playlists as
    // read at the run's first creation (read now when not yet) and the ones read or created since.
    std::set<std::string> known_playlists_titled(const std::string& title);
    // Adds `listing` (title: uuids) to what this run knows of the user's playlists.
    void remember_playlists(const std::map<std::string, std::set<std::string>>& listing);
    // Waits `duration` through Config::sleep; throws tasks::StopRequested when this thread's
    // current stop is asked (before or meanwhile).
    void pause(std::chrono::milliseconds duration) const;
    // Sends a write of `playlist` (`send` reads the tag and count at each try); a 412 re-reads and
    // sends again, up to STALE_TAG_RETRIES times, transient failures are repeated, and after one that
    // may hide the write, `landed(sent_on, now)` decides whether it was applied to the version it was
    // sent on. Re-reads afterwards.
    void write_playlist(Playlist& playlist, const std::function<void(const Playlist&)>& send,
                        const std::function<bool(const Playlist& sent_on, const Playlist& now)>& landed);
    // Fetches the playlist again, once.
    void reread_once(Playlist& playlist);

    // Constant after construction.
    const Config config_;
    http::Client* const client_;

    TokenStore tokens_;  // takes its own lock

    Pacer pacer_;  // takes its own lock

    mutable std::mutex limits_mutex_;
    std::map<std::string, int> page_size_limits_;  // guarded by limits_mutex_

    // Held while the listing is read, so that creations side by side read it once.
    std::mutex titles_mutex_;
    // The user's playlists this run knows of, by title; nothing until the run's first creation.
    std::optional<std::map<std::string, std::set<std::string>>> titles_;  // guarded by titles_mutex_
};

// A fresh repeat schedule of `session` (Session::repeat_schedule) as the waits of tasks::repeat_read.
tasks::RepeatWaits repeat_waits(const Session& session);

}  // namespace listferry::tidal
