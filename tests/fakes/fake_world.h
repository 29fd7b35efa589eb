// fake_world.h: the data behind the fake Spotify and TIDAL services: the people, their libraries, a
// TIDAL catalogue, the logins in progress and the tokens handed out, plus the settings that steer the
// services' behaviour. Tests build a world in a few lines and read it back after a run.
//
// Builders for the records the services answer with live here too (a Spotify track, a local file,
// an episode), so that tests can make the same records the fake serves.
//
// TIDAL search, as the fake answers it: the query and every candidate's text are folded (Unicode
// lower case, accents removed, every character that is not a letter or digit read as a blank) and
// cut into words. A track's text is its title, version and artist names; an album's is its title,
// version and artist names. The query words "feat", "ft" and "featuring" are ignored. By default
// (SearchStyle::all_words) a candidate matches when every query word is one of its words, and hits
// come in order of how few of the candidate's words the query leaves unused, then in the order the
// catalogue got them. SearchStyle::relevance answers as the real service does: a candidate matches
// when it holds at least one query word, and hits come in order of more query words held, then
// fewer unused words, then higher popularity, then catalogue order.
// Unavailable tracks are found like any other (allowStreaming and streamReady false); tracks not
// licensed in the user's country are never found. totalNumberOfItems stops at 300.
//
// Album listings, as the fake answers them: the album's tracks by (volumeNumber, trackNumber),
// unavailable ones included, tracks not licensed in the user's country left out (so trackNumbers
// have gaps and totalNumberOfItems counts only what is listed; the album's numberOfTracks still
// counts them).
//
// Threads: none of its own; FakeServices guards the world with its mutex. Plain values otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace listferry {
using Json = nlohmann::json;
}

namespace listferry::testing {

// ------------------------------------------------------------------------------------------------
// Spotify

// 22 base-62 characters derived from `seed`: stable ids for records built from a few words.
std::string spotify_id(std::string_view seed);

// How a track record without an ISRC shows it; the service sends each of these.
enum class NoIsrc {
    empty_ids,   // "external_ids": {}
    absent_ids,  // no "external_ids" key
    null_ids,    // "external_ids": null
    empty_text,  // "external_ids": {"isrc": ""}
};

struct SpotifyTrackSpec {
    std::string id{};  // derived from name, artists and ISRC when empty
    std::string name{};
    std::vector<std::string> artists{};
    std::string album{};
    std::vector<std::string> album_artists{};  // the first track artist when empty
    std::string isrc{};                        // none when empty, shown as `no_isrc` says
    NoIsrc no_isrc = NoIsrc::empty_ids;
    int duration_ms = 200000;
    int disc_number = 1;
    int track_number = 1;    // on its disc
    std::string album_id{};  // derived from album name and artists when empty
    std::string release_date = "2020-05-15";
    bool explicit_content = false;
    int album_tracks = 0;  // the album's total_tracks; 0: at least 10 and the track's number
};

// A full track object as playlist items and saved tracks carry it.
Json spotify_track(const SpotifyTrackSpec& wanted);
// A local file's record: id null, is_local true, uri spotify:local:artist:album:title:seconds.
Json spotify_local_track(std::string_view name, std::string_view artist, std::string_view album,
                         int duration_ms);
// A podcast episode's record (type "episode").
Json spotify_episode(std::string_view id, std::string_view name, std::string_view show, int duration_ms);

// A registered app. A confidential app has a secret; a public one proves itself with PKCE.
struct SpotifyApp {
    std::string client_id{};
    std::optional<std::string> client_secret{};
    // Accepted redirect addresses, compared exactly; a PKCE request may also use any port of a
    // registered loopback address with the same host and path.
    std::vector<std::string> redirect_uris{};
    // Any http address on 127.0.0.1 or [::1] (never "localhost"), any port and path.
    bool any_loopback_redirect = false;
};

struct SpotifyPlaylistSpec {
    std::string id{};  // derived from the name when empty
    std::string name{};
    std::string description{};
    std::string owner_id{};  // the world's user when empty
    std::optional<std::string> owner_display_name{};
    // Entries in order: track, local-file or episode records, or null for a track that is gone.
    std::vector<Json> items{};
    bool collaborative = false;
    bool is_public = false;
    bool listed = true;  // appears in the user's /me/playlists (owned or followed)
};

// Which key playlist entries carry their record under: the current service's "item", the old
// "track", or both (the transition months).
enum class EntryKeys { item, track, both };

struct SpotifySettings {
    int expires_in = 3600;               // seconds, in token answers and for the token itself
    bool rotate_refresh_tokens = false;  // refresh answers carry a new refresh token, the old one dies
    bool refuse_authorization = false;   // the user presses "Cancel": error=access_denied
    // Items of a playlist the user neither owns nor collaborates on answer 403, and the playlist's
    // own answer has no "items" (the service as apps of individual people see it).
    bool owner_only_items = true;
    EntryKeys entry_keys = EntryKeys::item;
    // /me/playlists needs playlist-read-private, /me/tracks needs user-library-read (403 otherwise).
    bool enforce_scopes = true;
};

// Server-side login state.
struct SpotifyAuthCode {
    std::string client_id{};
    std::string redirect_uri{};
    std::string challenge{};  // empty when the request carried none
    std::string scope{};
    std::chrono::steady_clock::time_point expires_at{};
    bool used = false;
};
struct SpotifyAccessToken {
    std::string client_id{};
    std::string scope{};
    std::chrono::steady_clock::time_point expires_at{};
};
struct SpotifyRefreshToken {
    std::string client_id{};
    std::string scope{};
    bool confidential = false;  // issued to a client that proved itself with its secret
    bool revoked = false;
};

// The public app every fresh world has registered (any loopback redirect).
inline constexpr const char* DEFAULT_SPOTIFY_CLIENT_ID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

struct SpotifyWorld {
    SpotifySettings settings{};
    std::string user_id = "31abcdxq7ywz5n2hk4ueo3tlmfra";
    std::string display_name = "Lucía Ferrer";
    std::vector<SpotifyApp> apps = {{DEFAULT_SPOTIFY_CLIENT_ID, std::nullopt, {}, true}};
    std::vector<SpotifyPlaylistSpec> playlists{};  // /me/playlists lists the `listed` ones in this order
    std::vector<Json> saved_tracks{};              // track records, newest first

    std::map<std::string, SpotifyAuthCode> codes{};
    std::map<std::string, SpotifyAccessToken> access_tokens{};
    std::map<std::string, SpotifyRefreshToken> refresh_tokens{};
    std::uint64_t issued = 0;  // numbers the codes and tokens handed out

    // Adds `wanted`, filling a missing id and owner. Returns the playlist id.
    std::string add_playlist(SpotifyPlaylistSpec wanted);
    SpotifyPlaylistSpec* find_playlist(std::string_view id);
    const SpotifyApp* find_app(std::string_view client_id) const;
    // Every access token handed out so far answers 401 "The access token expired" from now on.
    void expire_tokens();
    // Every refresh token handed out so far is refused ("Refresh token revoked").
    void revoke_refresh_tokens();
};

// ------------------------------------------------------------------------------------------------
// TIDAL

struct TidalTrackSpec {
    std::int64_t id = 0;
    std::string title{};
    std::optional<std::string> version{};  // null in answers when absent
    std::string isrc{};                    // left out of answers when empty (no ISRC)
    int duration = 200;                    // seconds
    std::vector<std::string> artists{};    // the first is MAIN, the others FEATURED
    bool available = true;                 // allowStreaming and streamReady
    // False: not licensed in the user's country; album listings and search leave it out.
    bool licensed = true;
    bool explicit_content = false;
    int track_number = 0;  // 0: its position on its volume (1 for a track without an album)
    int volume_number = 1;
    std::int64_t album_id = 0;  // set by add_album; 0: no album
    int popularity = 40;        // 0 to 100, as answers carry it; relevance search ranks by it
};

struct TidalAlbumSpec {
    std::int64_t id = 0;
    std::string title{};
    std::optional<std::string> version{};
    std::vector<std::string> artists{};
    // In album order; add_album sets their album_id and numbers them by position on their volume
    // where 0. numberOfTracks counts them all, listed or not.
    std::vector<TidalTrackSpec> tracks{};
    std::optional<int> number_of_tracks{};  // numberOfTracks when it should differ from tracks.size()
    std::string release_date = "2020-05-15";
    int popularity = 41;
    bool explicit_content = false;  // the explicit edit of an album (its clean edit is another album)
};

struct TidalVideoSpec {
    std::int64_t id = 0;
    std::string title{};
    std::vector<std::string> artists{};
    int duration = 240;
};

struct TidalPlaylistSpec {
    std::string uuid{};  // made up when empty
    std::string title{};
    std::optional<std::string> description{};
    std::int64_t creator_id = 0;        // the world's user when 0
    std::vector<std::int64_t> items{};  // track or video ids in order
};

struct TidalPlaylistItem {
    std::int64_t id = 0;
    bool video = false;
    std::string date_added{};
    std::string item_uuid{};
};

struct TidalPlaylistState {
    std::string uuid{};
    std::string title{};
    std::optional<std::string> description{};
    std::int64_t creator_id = 0;
    std::vector<TidalPlaylistItem> items{};
    std::string etag{};  // opaque, quotes included; new after every edit
    std::string created{};
    std::string last_updated{};

    // The ids of the items in order, videos included.
    [[nodiscard]] std::vector<std::int64_t> item_ids() const;
    // The ids of the track items in order.
    [[nodiscard]] std::vector<std::int64_t> track_ids() const;
    [[nodiscard]] int number_of_tracks() const;
    [[nodiscard]] int number_of_videos() const;
};

struct TidalFavorite {
    std::int64_t track_id = 0;
    std::string created{};
};

// Page sizes of one endpoint family. A `limit` above `max_limit` is refused with 400/1001; a
// `served_limit` above 0 makes the service answer at most that many even when more was asked.
struct PageRule {
    int default_limit = 10;
    int max_limit = 50;
    int served_limit = 0;
};

enum class DeviceOutcome { confirm, expire, deny };

// How a broken search answer is broken, in the section of each type asked for.
enum class BrokenSearch {
    no_section,      // the section is left out
    no_items,        // the section has no "items"
    items_not_list,  // its "items" is not a list
};

// Which hits a search answers, and in which order (the top of this file says how).
enum class SearchStyle { all_words, relevance };

struct TidalSettings {
    int expires_in = 604800;                          // seconds, access tokens
    std::string verification_uri = "link.tidal.com";  // verificationUriComplete adds "/USERCODE"
    int device_expires_in = 300;                      // seconds
    int interval = 2;                                 // seconds
    int pending_polls = 1;                            // polls answered authorization_pending first
    DeviceOutcome device_outcome = DeviceOutcome::confirm;
    bool refuse_refresh = false;                 // refresh answers 400 invalid_grant
    std::set<std::string> revoked_client_ids{};  // answered 401 invalid_client / subStatus 1005
    bool favorites_omit_unavailable = false;     // total counts them, the pages leave them out

    PageRule album_tracks{10, 50};
    PageRule playlist_tracks{10, 50};
    PageRule playlist_items{10, 100};
    PageRule user_playlists{50, 100};
    PageRule favorites{10, 100};
    int search_default_limit = 10;
    int search_max_limit = 300;  // larger limits are cut to this, not refused
    SearchStyle search_style = SearchStyle::all_words;
    // The next this many search answers (status 200) come broken as `broken_search` says: a fault
    // of the service, whose answers otherwise always hold every section.
    int broken_searches = 0;
    BrokenSearch broken_search = BrokenSearch::no_section;
};

struct TidalDeviceCode {
    std::string client_id{};
    std::string user_code{};
    int polls = 0;
    bool used = false;
    std::chrono::steady_clock::time_point expires_at{};
};
struct TidalAccessToken {
    std::string client_id{};
    std::string session_id{};
    std::chrono::steady_clock::time_point expires_at{};
};
struct TidalRefreshToken {
    std::string client_id{};
    std::string session_id{};
};

struct TidalWorld {
    TidalSettings settings{};
    std::int64_t user_id = 51234567;
    std::string country_code = "ES";
    std::string client_name = "Fake TV client";

    std::map<std::int64_t, TidalTrackSpec> tracks{};
    std::vector<std::int64_t> track_order{};  // catalogue order, for search
    std::map<std::int64_t, TidalAlbumSpec> albums{};
    std::vector<std::int64_t> album_order{};
    std::map<std::int64_t, TidalVideoSpec> videos{};
    std::vector<TidalPlaylistState> playlists{};  // in creation order
    std::vector<TidalFavorite> favorites{};       // in the order they were added
    // Folded search words of each track and album, made when they are added.
    std::map<std::int64_t, std::vector<std::string>> track_words{};
    std::map<std::int64_t, std::vector<std::string>> album_words{};

    std::map<std::string, TidalDeviceCode> device_codes{};
    std::map<std::string, TidalAccessToken> access_tokens{};
    std::map<std::string, TidalRefreshToken> refresh_tokens{};
    std::uint64_t issued = 0;
    std::int64_t etag_counter = 1718023456789;
    std::int64_t clock = 1717200000;  // seconds since 1970; moves one second per change

    // Adds the album and its tracks (replacing records with the same ids).
    void add_album(TidalAlbumSpec album);
    // Adds a track that belongs to no listed album (or to `album_id` if that album exists).
    void add_track(TidalTrackSpec track);
    void add_video(TidalVideoSpec video);
    // Adds a playlist; returns its uuid.
    std::string add_playlist(TidalPlaylistSpec wanted);
    // Adds `track_id` as the newest favourite (an existing one moves to now).
    void add_favorite(std::int64_t track_id);

    TidalPlaylistState* find_playlist(std::string_view uuid);
    // A new ETag and lastUpdated for `playlist`, after an edit.
    void touch(TidalPlaylistState& playlist);
    // The next moment of the world's clock, as TIDAL writes times.
    std::string tick();
    // A uuid made from the world's counter.
    std::string make_uuid();
    // Every access token handed out so far answers 401 subStatus 11003 from now on.
    void expire_tokens();

    // Ids of the tracks (or albums) that `query` finds, best first, by the rule in this header.
    [[nodiscard]] std::vector<std::int64_t> search_tracks(std::string_view query) const;
    [[nodiscard]] std::vector<std::int64_t> search_albums(std::string_view query) const;
};

struct World {
    SpotifyWorld spotify{};
    TidalWorld tidal{};
};

// A TIDAL artist id derived from the artist's name (the same name always gets the same id).
std::int64_t tidal_artist_id(std::string_view name);

// Folded words of `text` as the fake's search compares them.
std::vector<std::string> search_words(std::string_view text);

// "2024-06-01T00:00:00Z" (Spotify) and "2024-06-01T00:00:00.000+0000" (TIDAL) for seconds since 1970.
std::string spotify_time(std::int64_t seconds);
std::string tidal_time(std::int64_t seconds);

}  // namespace listferry::testing
