// tidal_port_fixture.h: what the TIDAL port's contract suite needs to know of one adapter: how to
// make a logged-in port at the adapter's fake service, how to seed that service, how to read its
// state back and how to make it fail. The suite itself speaks only to the port; each adapter brings
// one fixture (its maker is listed in tidal_port_contract_test.cpp).
// Threads: a fixture is used by one test at a time, from its thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/tidal_port.h"

namespace listferry::contract {

// The kinds of request a fault can be aimed at: the reads of the port's listings and of one track,
// and the requests that carry each write.
enum class Request {
    playlist_page,   // a page of a playlist's entries
    favorites_page,  // a page of the favourites
    playlists_page,  // a page of the user's playlists
    track,           // one track
    create_playlist,
    add_tracks,
    remove_entries,
    add_favorites,
};

// How the service fails a request.
enum class Failure {
    throttled,        // 429 without Retry-After; nothing applied
    server_error,     // 503; nothing applied
    reset,            // the connection closes before any answer; nothing applied
    lost_after_5xx,   // a write is applied, then answered with 500
    lost_after_reset  // a write is applied, then the connection closes before any answer
};

// The listings that the port reads page by page.
enum class Listing { playlist_entries, favorites, playlists };

class TidalPortFixture {
public:
    TidalPortFixture() = default;
    TidalPortFixture(const TidalPortFixture&) = delete;
    TidalPortFixture& operator=(const TidalPortFixture&) = delete;
    virtual ~TidalPortFixture() = default;

    // The port under test, logged in at the fake, with a run started; none of its own pauses wait.
    virtual TidalPort& port() = 0;

    // --- Seeding the service ----------------------------------------------------------------------
    // `n` new tracks of the catalogue; their ids in the order made.
    virtual std::vector<TidalId> add_tracks(int n) = 0;
    // A new video of the catalogue: an item a playlist may hold that is no track (and no entry).
    virtual TidalId add_video() = 0;
    // A new playlist of the user's holding `items` (tracks, videos) in this order; its id.
    virtual TidalId add_playlist(const std::string& title, const std::vector<TidalId>& items) = 0;
    // Adds `tracks` to the favourites, each newer than the ones before.
    virtual void add_favorites(const std::vector<TidalId>& tracks) = 0;
    // Removes the playlist, as another app would.
    virtual void delete_playlist(const TidalId& playlist) = 0;
    // How many items one page of `listing` holds as the port reads it.
    [[nodiscard]] virtual int page_size(Listing listing) const = 0;
    // Ids of the service's form that it does not know.
    [[nodiscard]] virtual TidalId unknown_track_id() const = 0;
    [[nodiscard]] virtual TidalId unknown_playlist_id() const = 0;
    // Text that is not a track id of this service at all.
    [[nodiscard]] virtual TidalId malformed_track_id() const = 0;

    // --- The service's state ----------------------------------------------------------------------
    // The items (tracks, videos) of the playlist in order; nothing when the service has no such
    // playlist.
    virtual std::optional<std::vector<TidalId>> playlist_items(const TidalId& playlist) = 0;
    // The ids of the user's playlists titled `title`.
    virtual std::vector<TidalId> playlists_titled(const std::string& title) = 0;
    // The favourite tracks, oldest first.
    virtual std::vector<TidalId> favorites() = 0;

    // --- Faults -----------------------------------------------------------------------------------
    // The next `times` requests of kind `request` fail as `failure` says.
    virtual void fail_next(Request request, Failure failure, int times = 1) = 0;
    // Whether every fault injected so far has been served.
    [[nodiscard]] virtual bool faults_spent() const = 0;
};

// One adapter under the suite: its name in the tests' names, and the maker of a fresh fixture.
struct Adapter {
    std::string name;
    std::function<std::unique_ptr<TidalPortFixture>()> make;
};

// TIDAL's v1 API (tidal::V1Port) over the fake services.
std::unique_ptr<TidalPortFixture> make_v1_fixture();

}  // namespace listferry::contract
