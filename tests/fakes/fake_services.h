// fake_services.h: fake Spotify and TIDAL services speaking the real wire format on a loopback port,
// for client, engine and end-to-end tests and for the hand-run sandbox.
//
// One HTTP server (127.0.0.1, a free port per instance unless one is asked for) serves four bases:
// clang-format off
//   spotify_accounts_url()  .../spotify-accounts         GET /authorize, POST /api/token
//   spotify_api_url()       .../spotify-api/v1           /me, /me/playlists, /playlists/{id}[/items],
//                                                        /me/tracks
//   tidal_auth_url()        .../tidal-auth/v1/oauth2     POST /device_authorization, POST /token
//   tidal_api_url()         .../tidal-api/v1             /sessions, /search, /albums, /tracks, /playlists,
//                                                        /users/{id}/playlists, /users/{id}/favorites
// clang-format on
// What they answer comes from a World (fake_world.h) that tests build and read back through
// with_world() or the shortcuts below.
//
// Page sizes. Spotify: /me/playlists, /playlists/{id}/items and /me/tracks default 20, max 50 (the
// first page embedded in /playlists/{id} holds 100); a limit outside 1..max or not a number answers
// 400 "Invalid limit". TIDAL: as TidalSettings says (album tracks 10/50, playlist tracks 10/50,
// playlist items 10/100, user playlists 50/100, favourites 10/100, search 10 and cut at 300); too
// big answers 400/1001; a first page that holds the whole collection answers "limit" equal to the
// number of its items.
//
// The server never closes a kept-alive connection by itself while it runs, and serves every
// connection on its own worker (at least 48 are kept ready). Every request is recorded, and faults
// can be injected per endpoint. Each API can be given the request budget of the real service
// (TidalBudget, SpotifyBudget), past which it answers as the service does when throttling.
// Threads: every method may be called from any thread while requests are being served.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/fake_world.h"
#include "platform/http/http.h"

namespace httplib {
class Server;
}

namespace listferry::testing {

enum class Service { spotify_accounts, spotify_api, tidal_auth, tidal_api, unknown };

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method{};
    std::string path{};  // from the server root, without the query: "/tidal-api/v1/search"
    Service service = Service::unknown;
    std::string endpoint{};  // below the service's base: "/search"
    Fields query{};          // decoded, in order
    http::Headers headers{};
    std::string body{};
    int status = 0;          // the status answered (for a dropped connection: the one promised)
    bool dropped = false;    // the connection was cut before the answer was complete (or never began)
    bool faulted = false;    // an injected fault answered
    bool throttled = false;  // refused for a spent budget (also `faulted`)
    // When the request reached the handler, before any latency or fault delay.
    std::chrono::steady_clock::time_point received{};

    [[nodiscard]] std::optional<std::string> query_value(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // A field of the url-encoded body.
    [[nodiscard]] std::optional<std::string> form_value(std::string_view name) const;
};

// A misbehaviour of the service for the next `times` requests that match `method` and
// `path_prefix`. Kinds, by the fields set:
//   drop_connection  the headers promise a body that never comes and the connection closes, so the
//                    client sees a cut transfer;
//   close_silently   the connection closes before any byte of the answer (the client sees an empty
//                    reply, as when a server ends a kept-alive connection under a request);
//   malformed_body   `status` (200 when 0) with a body that is not valid JSON;
//   status           that status with `body`, or the service's usual error body for it; 429 and 503
//                    carry Retry-After when `retry_after` is set (Spotify also sends 429s without);
//                    status 200 with body "", "null", "[]" or "{}" gives a page that is not one;
//   drop_items       the normal answer without its "items" list (a page that lost its items);
//   none of these    only the `delay`, then the normal answer.
// `delay` applies to every kind. With `take_effect` the request is served first (a write changes
// the world) and the fault replaces its answer. Faults are used in the order injected: a request
// takes the first matching one that has uses left.
struct Fault {
    std::string method{};       // empty: any
    std::string path_prefix{};  // from the server root, e.g. "/tidal-api/v1/search"; empty: any
    int times = 1;
    int status = 0;
    std::optional<int> retry_after{};  // seconds
    std::optional<std::string> body{};
    bool drop_connection = false;
    bool close_silently = false;
    std::chrono::milliseconds delay{0};
    bool malformed_body = false;
    bool take_effect = false;
    bool drop_items = false;
};

// Transient faults at random, for runs that must survive them: each request below `path_prefix`
// (empty: every service) fails with probability `percent` / 100, as a 503, a 500, a 429 with
// Retry-After 1, a cut transfer or a connection closed without an answer, picked at random. A write's
// fault (any method but GET) other than a 429 comes after the write was applied in `applied_share`
// of the cases. The draws follow `seed`; requests served side by side may take them in any order.
struct RandomFaults {
    std::uint64_t seed = 1;
    double percent = 5;
    std::string path_prefix{};
    double applied_share = 0.5;
};

// TIDAL's request budget: a token bucket over every request to the TIDAL API, refilled at `rate`
// a second up to `burst` (about what TIDAL was seen to allow: 4 a second, bursts to 12). A request
// that finds no token is refused (and takes none): with 429, carrying `retry_after` seconds when
// set, or, for a search in `bad_request_share` of the cases, with the 400 "countryCode parameter
// missing" that TIDAL answers to quick searches. The draws follow `seed`.
struct TidalBudget {
    double rate = 4;
    double burst = 12;
    std::optional<int> retry_after = 1;
    double bad_request_share = 0;
    std::uint64_t seed = 1;

    // This budget `factor` times as large (rate and burst), for runs sped up as a whole.
    [[nodiscard]] TidalBudget scaled(double factor) const;
};

// The Spotify Web API's rate limit: at most `calls` requests in any rolling `window`. A request past
// it is refused (and not counted) with 429, Retry-After the whole seconds until the oldest counted
// call leaves the window (at least 1), and the service's rate-limit body. The default is about what
// an app in development is allowed.
struct SpotifyBudget {
    int calls = 180;
    std::chrono::milliseconds window{30000};

    // This budget with `factor` times as many calls in the same window.
    [[nodiscard]] SpotifyBudget scaled(double factor) const;
};

// The service as a killed client leaves it: the first `writes` writes to the TIDAL API (any method
// but GET) are served, and every later request of any service finds its connection closed without an
// answer or an effect. With `last_unanswered` the last of those writes is applied but its answer is
// lost in the same way.
struct Blackout {
    int writes = 0;
    bool last_unanswered = false;
};

// Tokens handed out without a login, for tests that start with a logged-in client.
struct IssuedTokens {
    std::string access_token{};
    std::string refresh_token{};
};

// What the browser stand-in saw on one visit.
struct BrowserVisit {
    std::string url{};
    int status = 0;           // of the authorisation page
    std::string location{};   // where it redirected to; empty when it did not
    int callback_status = 0;  // of the redirect target (0 when not reached)
};

class FakeServices {
public:
    struct Options {
        int port = 0;  // 0: a free port
        std::size_t min_workers = 48;
    };

    FakeServices();
    explicit FakeServices(Options options);
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string root_url() const;  // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string spotify_accounts_url() const;
    [[nodiscard]] std::string spotify_api_url() const;
    [[nodiscard]] std::string tidal_auth_url() const;
    [[nodiscard]] std::string tidal_api_url() const;
    // Points LISTFERRY_SPOTIFY_ACCOUNTS_URL, LISTFERRY_SPOTIFY_API_URL, LISTFERRY_TIDAL_AUTH_URL and
    // LISTFERRY_TIDAL_API_URL at this instance (process-wide; call before other threads read them).
    void export_environment() const;

    // --- The world ------------------------------------------------------------------------------
    // Runs `fn(World&)` under the world's lock and returns its result. `fn` must not call back
    // into this object.
    template <class Fn>
    decltype(auto) with_world(Fn&& fn) {
        std::lock_guard lock(world_mutex_);
        return std::forward<Fn>(fn)(world_);
    }
    // A copy of the whole world.
    [[nodiscard]] World snapshot() const;

    void set_spotify_user(std::string id, std::string display_name);
    void add_spotify_app(SpotifyApp app);
    // Returns the playlist id.
    std::string add_spotify_playlist(SpotifyPlaylistSpec playlist);
    // Appends a saved track (older than those already saved).
    void add_spotify_saved_track(Json track);
    void set_spotify_settings(const SpotifySettings& settings);
    // Every access token so far answers 401 "The access token expired".
    void expire_spotify_tokens();
    // Every refresh token so far is refused with invalid_grant.
    void revoke_spotify_refresh_tokens();
    // An access and a refresh token for `client_id`'s app with `scope`, as a finished login gives.
    IssuedTokens issue_spotify_tokens(const std::string& client_id,
                                      const std::string& scope =
                                          "playlist-read-private "
                                          "playlist-read-collaborative user-library-read");

    void set_tidal_user(std::int64_t id, std::string country_code);
    void add_tidal_album(TidalAlbumSpec album);
    void add_tidal_track(TidalTrackSpec track);
    void add_tidal_video(TidalVideoSpec video);
    // Returns the playlist uuid.
    std::string add_tidal_playlist(TidalPlaylistSpec playlist);
    void add_tidal_favorite(std::int64_t track_id);
    void set_tidal_settings(const TidalSettings& settings);
    // Every access token so far answers 401 subStatus 11003.
    void expire_tidal_tokens();
    // Tokens of a finished device login for `client_id`.
    IssuedTokens issue_tidal_tokens(const std::string& client_id = "fX2JxdmntZWK0ixT");
    // Replaces the tracks of playlist `uuid` as another app would (a new ETag, lastUpdated moves on):
    // for a test that edits a playlist between a run's listing and its sync.
    void set_tidal_playlist_tracks(const std::string& uuid, const std::vector<std::int64_t>& track_ids);
    [[nodiscard]] std::optional<TidalPlaylistState> tidal_playlist(const std::string& uuid) const;
    [[nodiscard]] std::vector<TidalPlaylistState> tidal_playlists() const;
    [[nodiscard]] std::vector<TidalFavorite> tidal_favorites() const;

    // --- Faults and latency ---------------------------------------------------------------------
    void inject(Fault fault);
    void clear_faults();
    // Uses left over all injected faults.
    [[nodiscard]] int pending_faults() const;
    // Random transient faults from now on (after any injected fault that matches); nothing: none.
    void set_random_faults(std::optional<RandomFaults> faults);
    // Counts TIDAL writes from now on and goes dark after them; nothing: serves as usual again.
    void set_blackout(std::optional<Blackout> blackout);
    // Faults served so far by set_random_faults, and how many of those were writes applied first.
    [[nodiscard]] int random_faults_served() const;
    [[nodiscard]] int random_faults_applied() const;
    // Of those, the 429s to TIDAL (each asks for a pause of every TIDAL request of the session).
    [[nodiscard]] int random_tidal_throttles() const;
    // A request budget from now on, starting full (after injected faults and the blackout, before
    // random faults); nothing: none. Either may be switched while requests are served.
    void set_tidal_budget(std::optional<TidalBudget> budget);
    void set_spotify_budget(std::optional<SpotifyBudget> budget);
    // Requests refused for a spent budget since the start.
    [[nodiscard]] int tidal_budget_refusals() const;
    [[nodiscard]] int spotify_budget_refusals() const;
    // A wait before every answer.
    void set_latency(std::chrono::milliseconds delay);
    // A wait before every answer to requests matching `method` (empty: any) and `path_prefix`.
    void add_latency(std::string method, std::string path_prefix, std::chrono::milliseconds delay);
    void clear_latency();

    // --- What happened --------------------------------------------------------------------------
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // Requests whose method equals `method` (empty: any) and whose path starts with `path_prefix`.
    [[nodiscard]] std::size_t count_requests(std::string_view method, std::string_view path_prefix) const;
    void clear_log();
    // Connections accepted since the start (each one served by its own worker).
    [[nodiscard]] std::size_t accepted_connections() const { return accepted_->load(); }

    // --- Browser stand-in -----------------------------------------------------------------------
    // Does what a browser does with `url` (for browser::set_opener): visits the authorisation page
    // (in-process, logged like any request, not a connection) and follows its redirect to the
    // program's loopback listener over HTTP. True when the page was visited.
    bool open_in_browser(const std::string& url);
    [[nodiscard]] std::vector<BrowserVisit> browser_visits() const;

private:
    struct Answer;
    struct LatencyRule {
        std::string method;
        std::string path_prefix;
        std::chrono::milliseconds delay;
    };
    class ConnectionQueue;

    void install_routes();
    // Answers one request (path decoded, query as sent), with faults and latency, and records it.
    Answer serve(const std::string& method, const std::string& path, const std::string& query,
                 const http::Headers& headers, const std::string& body);
    std::optional<Fault> take_fault(const std::string& method, const std::string& path);
    // The blackout's closed connection for this request, counting the writes served before it.
    std::optional<Fault> blackout_fault(const std::string& method, Service service);
    // The refusal of this request by a spent budget, or nothing (then it spends its share).
    std::optional<Fault> budget_fault(Service service, const std::string& endpoint);
    // A random fault for this request, or nothing.
    std::optional<Fault> random_fault(const std::string& method, const std::string& path);
    std::chrono::milliseconds latency_for(const std::string& method, const std::string& path) const;
    void shut_down();

    // Set once in the constructor.
    Options options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::shared_ptr<std::atomic<std::size_t>> accepted_;
    std::thread thread_;
    std::atomic<bool> listening_done_{false};
    std::unique_ptr<http::Client> browser_client_;

    mutable std::mutex world_mutex_;
    World world_;  // guarded by world_mutex_

    mutable std::mutex control_mutex_;
    std::vector<Fault> faults_;                                        // guarded by control_mutex_
    std::chrono::milliseconds latency_{0};                             // guarded by control_mutex_
    std::vector<LatencyRule> latency_rules_;                           // guarded by control_mutex_
    std::vector<RecordedRequest> log_;                                 // guarded by control_mutex_
    std::vector<BrowserVisit> visits_;                                 // guarded by control_mutex_
    std::optional<RandomFaults> random_;                               // guarded by control_mutex_
    std::mt19937_64 random_engine_;                                    // guarded by control_mutex_
    int random_served_ = 0;                                            // guarded by control_mutex_
    int random_applied_ = 0;                                           // guarded by control_mutex_
    int random_tidal_throttles_ = 0;                                   // guarded by control_mutex_
    std::optional<Blackout> blackout_;                                 // guarded by control_mutex_
    int blackout_writes_ = 0;                                          // guarded by control_mutex_
    std::optional<TidalBudget> tidal_budget_;                          // guarded by control_mutex_
    double tidal_tokens_ = 0;                                          // guarded by control_mutex_
    std::chrono::steady_clock::time_point tidal_refilled_{};           // guarded by control_mutex_
    std::mt19937_64 budget_engine_;                                    // guarded by control_mutex_
    int tidal_refusals_ = 0;                                           // guarded by control_mutex_
    std::optional<SpotifyBudget> spotify_budget_;                      // guarded by control_mutex_
    std::deque<std::chrono::steady_clock::time_point> spotify_calls_;  // guarded by control_mutex_
    int spotify_refusals_ = 0;                                         // guarded by control_mutex_
};

}  // namespace listferry::testing
