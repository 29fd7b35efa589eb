// session.h: our TIDAL API client. A Session logs in by TIDAL's device login (or restores stored
// tokens), then serves searches, album listings, playlists, favourites and a small request layer
// (raw JSON GET, a request with method and header fields, page mapping) over the v1 API.
// Every API request carries the bearer token and the user's countryCode (and sessionId when known).
// A 401 refreshes the access token once, under a lock, and repeats the request.
// Failures: TooManyRequests (429, and a search answered 400 "countryCode parameter missing", which
// is how throttling sometimes shows), RequestFailed for other failure answers, http::RequestError
// when no answer came, LoginError for logins that end without tokens.
// Threads: a Session may be used from any number of threads at once. Create it with make_shared.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/type/tidal.h"
#include "platform/http/http.h"

namespace listferry::tidal {

using Json = nlohmann::json;

// The device-login credentials of TIDAL's limited-input apps. They are settings: TIDAL revokes such
// ids from time to time, so LISTFERRY_TIDAL_CLIENT_ID / LISTFERRY_TIDAL_CLIENT_SECRET replace them.
inline constexpr const char* DEFAULT_CLIENT_ID = "fX2JxdmntZWK0ixT";
inline constexpr const char* DEFAULT_CLIENT_SECRET = "1Nn9AfDAjxrgJFJbKNWLeAyKGVGmINuXPPLHVXAvxAg=";
inline constexpr const char* SCOPE = "r_usr w_usr w_sub";

struct Config {
    std::string api_url = "https://api.tidal.com/v1";
    std::string auth_url = "https://auth.tidal.com/v1/oauth2";
    std::string client_id = DEFAULT_CLIENT_ID;
    std::string client_secret = DEFAULT_CLIENT_SECRET;
    // Page size of album listings and search results.
    int page_size = 50;
    // Pauses between device-login polls and 412 retries; tests replace it.
    std::function<void(std::chrono::milliseconds)> sleep;

    // Defaults overridden by LISTFERRY_TIDAL_API_URL, LISTFERRY_TIDAL_AUTH_URL,
    // LISTFERRY_TIDAL_CLIENT_ID and LISTFERRY_TIDAL_CLIENT_SECRET.
    static Config from_environment();
};

// An answer of the API with a failure status (other than throttling).
struct RequestFailed : http::RequestError {
    RequestFailed(const std::string& what, http::Response answer, int sub, std::string text)
        : http::RequestError(what, http::TransportError::none, std::move(answer)),
          sub_status(sub),
          user_message(std::move(text)) {}
    int sub_status;            // subStatus / sub_status, 0 when absent
    std::string user_message;  // userMessage / error_description
};

// The service is throttling: wait and repeat. Transient whatever the answer's status.
struct TooManyRequests : http::RequestError {
    TooManyRequests(const std::string& what, http::TransportError transport_error,
                    std::optional<http::Response> answer)
        : http::RequestError(what, transport_error, std::move(answer), Throttled::yes) {}
};

// A login that did not give tokens: expired, denied, a revoked client id.
struct LoginError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A started device login: the user opens `verification_uri_complete` (maybe without a scheme).
struct DeviceLogin {
    std::string verification_uri_complete;
    std::string user_code;
    std::chrono::seconds expires_in{300};
    std::chrono::seconds interval{2};
    std::string device_code;  // secret; never shown
};

struct SearchResult {
    std::vector<TidalAlbum> albums;
    std::vector<TidalTrack> tracks;
};

enum class SearchType { albums, tracks };

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(Config config = Config::from_environment(),
                     http::Client& client = http::default_client());

    // --- Login ---------------------------------------------------------------------------------
    // Asks for a device code. Throws LoginError (revoked client id), RequestFailed, http::RequestError.
    DeviceLogin start_device_login();
    // Polls until the user confirms (then the session is logged in), or throws LoginError when the
    // login is denied or expires. Blocks for up to the login's lifetime.
    void complete_device_login(const DeviceLogin& login);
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

    // --- Request layer ---------------------------------------------------------------------------
    // Authorised GET of `path` (relative to the API) with `params`; the decoded JSON body. A page
    // request refused as too big (400, subStatus 1001) is repeated once with the size the service
    // names, which is remembered for that endpoint.
    Json get_json(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& params = {});
    // Authorised request; throws on a failure answer. `form` goes in the body when not empty.
    http::Response request(const std::string& method, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& params = {},
                           const http::Headers& headers = {},
                           const std::vector<std::pair<std::string, std::string>>& form = {});

    // The objects that `parser` builds from the page's items, in page order. Wrapped items
    // ({"item": ..., "type": ...}) are unwrapped; items of a type other than "track" are skipped for
    // the track parser; a parser's nothing skips the item.
    template <class T, class Parser>
    std::vector<T> map_page(const Json& page, Parser parser) const {
        std::vector<T> out;
        if (!page.is_object() || !page.contains("items") || !page["items"].is_array()) return out;
        for (const Json& entry : page["items"]) {
            const Json* record = &entry;
            if (entry.is_object() && entry.contains("item") && entry["item"].is_object()) {
                if (entry.contains("type") && entry["type"].is_string() && entry["type"] != "track" &&
                    entry["type"] != "TRACK")
                    continue;
                record = &entry["item"];
            }
            std::optional<T> parsed = parser(*record);
            if (parsed) out.push_back(std::move(*parsed));
        }
        return out;
    }

    // --- Parsers (nothing for records that are not usable objects) -------------------------------
    static std::optional<TidalTrack> parse_track(const Json& record);
    static std::optional<TidalAlbum> parse_album(const Json& record);
    std::optional<TidalPlaylist> parse_playlist(const Json& record);

    // --- What the engine calls ------------------------------------------------------------------
    TidalUser user();
    SearchResult search(const std::string& query, SearchType type);
    // The album's tracks in album order (all of them, page by page).
    std::vector<TidalTrack> album_tracks(std::int64_t album_id);
    // The playlist with its current ETag. Throws RequestFailed (404 for an unknown id).
    TidalPlaylist playlist(const std::string& playlist_id);
    // Creates a playlist of the user's and reads it back (with its ETag).
    TidalPlaylist create_playlist(const std::string& title, const std::string& description);
    // Fetches the playlist again: num_tracks, name and ETag become current.
    void reread(TidalPlaylist& playlist);
    // Appends `track_ids` at the end, with the current ETag; re-reads afterwards, so a following add
    // works straight away. A 412 (stale tag) re-reads and tries again, up to 3 times.
    void add_tracks(TidalPlaylist& playlist, const std::vector<std::int64_t>& track_ids);
    // "users/{id}/favorites".
    [[nodiscard]] std::string favorites_path() const;
    // "playlists/{id}".
    [[nodiscard]] static std::string playlist_path(const std::string& playlist_id);
    void add_favorite_track(std::int64_t track_id);

    // How a session shows in messages: its kind, never its contents.
    [[nodiscard]] static std::string describe() { return "TidalSession"; }

private:
    struct Tokens {
        std::string token_type = "Bearer";
        std::string access_token;
        std::string refresh_token;
        std::string session_id;
        std::int64_t user_id = 0;
        std::string country_code;
        std::optional<std::chrono::steady_clock::time_point> expires_at;
    };

    http::Response send_api(const std::string& method, const std::string& path,
                            std::vector<std::pair<std::string, std::string>> params,
                            const http::Headers& headers,
                            const std::vector<std::pair<std::string, std::string>>& form);
    http::Outcome send_auth(const std::vector<std::pair<std::string, std::string>>& form);
    void take_token_answer(const Json& answer);  // REQUIRES: mutex_ held exclusively
    bool refresh_locked();                       // REQUIRES: mutex_ held exclusively
    bool refresh_if_current(const std::string& rejected);
    bool read_sessions();
    void pause(std::chrono::milliseconds duration) const;
    [[nodiscard]] std::string endpoint_key(const std::string& path) const;

    // Set once in the constructor.
    Config config_;
    http::Client* client_;

    mutable std::shared_mutex mutex_;
    Tokens tokens_;                                // guarded by mutex_
    std::map<std::string, int> page_size_limits_;  // guarded by mutex_
};

}  // namespace listferry::tidal
