// tidal_port.h: the one door through which the engine reaches TIDAL, and the records that cross it.
// Every TIDAL API the program speaks is an adapter behind this class; the engine sees records with
// opaque text ids and asks only for what its flows need. The adapters build the records from their
// service's answers; the engine never reads a TIDAL answer itself.
//
// Pace and repeats: an adapter paces its own requests and repeats the failures its service calls
// passing (throttling, 5xx, lost answers) as its header says; a failure that reaches the engine is
// either an http::RequestError (transient or not, for the engine's own retries) or one of the
// failures below.
// Stops: waits inside an adapter end at once when this thread's current stop (tasks::current_stop)
// is asked, with tasks::StopRequested.
// Threads: a port may be used from any number of threads at once; the reads that return a Task run
// on a task loop, the other calls block their thread (the engine runs them on the worker pool).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ports/tidal_failure.h"
#include "platform/http/http.h"
#include "platform/tasks/repeat_read.h"
#include "platform/tasks/tasks.h"

namespace listferry {

// A TIDAL id: opaque text, compared whole. An adapter whose service numbers its objects writes the
// number in decimal.
using TidalId = std::string;

struct TidalArtist {
    std::string name{};
    bool featured = false;  // credited as a featured artist, not a main one
};

struct TidalTrack {
    TidalId id{};
    std::string name{};                    // title without the version label
    std::optional<std::string> version{};  // e.g. a remix or instrumental label
    std::string isrc{};                    // empty when the service gives none
    double duration = 0;                   // seconds
    std::vector<TidalArtist> artists{};
    bool available = true;  // streamable in the user's country
    // The explicit flag: true for the explicit edit, false for a clean or never-explicit one; nothing
    // when the service does not say.
    std::optional<bool> explicit_content{};
    // Its place on its album: volumes count from 1, numbers restart on each volume; 0 when unknown.
    int volume_number = 1;
    int track_number = 0;
    std::string album{};  // the album's title; empty when unknown
};

struct TidalAlbum {
    TidalId id{};
    std::string name{};
    int num_tracks = 0;  // as the service states it; 0 when unknown
    std::vector<TidalArtist> artists{};
};

// One of the user's playlists, as of its last read.
struct TidalPlaylist {
    TidalId id{};
    std::string name{};
    int num_tracks = 0;
    std::string description{};
};

// One entry of a playlist: an id of its own (two entries of one track differ in it), and its track.
// An entry id is good until the playlist is next written.
struct TidalEntry {
    TidalId entry_id{};
    TidalTrack track{};
};

struct TidalUser {
    TidalId id{};
    std::string country_code{};  // ISO 3166-1 alpha-2
};

// An id the service does not know, or that this login may not see (a track TIDAL no longer offers,
// a playlist removed meanwhile). The service's own failure is nested in it.
struct TidalUnknownId : std::runtime_error {
    TidalUnknownId(const std::string& what, TidalId unknown)
        : std::runtime_error(what), id(std::move(unknown)) {}
    TidalId id;
};

using tasks::RepeatWaits;

class TidalPort {
public:
    TidalPort() = default;
    TidalPort(const TidalPort&) = delete;
    TidalPort& operator=(const TidalPort&) = delete;
    virtual ~TidalPort() = default;

    // How the connection shows in messages: its kind, never its contents.
    [[nodiscard]] virtual std::string describe() const = 0;
    // Whether the service still accepts this login (a refreshed one included). Network failures throw.
    virtual bool check_login() = 0;

    // --- The run ---------------------------------------------------------------------------------
    // Starts a run of `rate_limit` requests a second at most (the pace adapts from there).
    virtual void start_run(double rate_limit) = 0;
    // A fresh schedule of waits for repeating one read in place (a search, a listing, a page).
    [[nodiscard]] virtual RepeatWaits repeat_schedule() const = 0;

    // --- Reads -----------------------------------------------------------------------------------
    // Who the user is, and their country.
    virtual TidalUser user() = 0;
    // The user's own playlists, all pages.
    virtual tasks::Task<std::vector<TidalPlaylist>> playlists() = 0;
    // One playlist. Throws TidalUnknownId.
    virtual TidalPlaylist playlist(const TidalId& id) = 0;
    // The playlist's entries in order, duplicates kept, all pages. Throws TidalUnknownId.
    virtual tasks::Task<std::vector<TidalEntry>> playlist_entries(TidalPlaylist playlist) = 0;
    // The user's favourite tracks, oldest first, all pages.
    virtual tasks::Task<std::vector<TidalTrack>> favorites() = 0;
    // The first page of albums found for `query`, in the service's order.
    virtual std::vector<TidalAlbum> search_albums(const std::string& query) = 0;
    // The first page of tracks found for `query`, in the service's order.
    virtual std::vector<TidalTrack> search_tracks(const std::string& query) = 0;
    // The album's tracks in album order, all of them. Throws TidalUnknownId.
    virtual std::vector<TidalTrack> album_tracks(const TidalId& album_id) = 0;
    // One track. Throws TidalUnknownId for an id the service does not know or no longer offers.
    virtual TidalTrack track(const TidalId& id) = 0;
    // Whether `id` has the form of this service's track ids (asks nothing). Throws TidalUnknownId,
    // naming what the form is, when it has not.
    virtual void check_track_id(const TidalId& id) const = 0;
    // How many ISRCs one tracks_by_isrc call sends at most in one request (1: one at a time).
    [[nodiscard]] virtual int isrcs_per_request() const = 0;
    // The tracks that carry any of `isrcs`, in no particular order; none for an ISRC unknown to the
    // service.
    virtual std::vector<TidalTrack> tracks_by_isrc(const std::vector<std::string>& isrcs) = 0;

    // --- Writes ----------------------------------------------------------------------------------
    // Every write is applied at most once. When its answer is lost (no answer, a time-out, a 5xx),
    // the adapter finds out whether it landed before it sends anything again, and sends only what is
    // missing; a write that failed for good throws and leaves at most what landed.

    // Creates a playlist of the user's. After a lost answer, a playlist of that title that was not
    // there before is taken as the one created, never a second one made.
    virtual TidalPlaylist create_playlist(const std::string& title, const std::string& description) = 0;
    // Appends `track_ids` at the end, in order (the adapter splits them into requests as its
    // service allows). After a lost answer, an add counts as done when the playlist ends with it.
    // `playlist` is current afterwards. Throws TidalUnknownId naming a track the service does not
    // know, with nothing of that request added, or naming the playlist when it is gone.
    virtual void add_tracks(TidalPlaylist& playlist, const std::vector<TidalId>& track_ids) = 0;
    // Removes the given entries (as read by playlist_entries since the last write). After a lost
    // answer, a removal counts as done when the playlist holds that many entries fewer. `playlist` is
    // current afterwards. Throws TidalUnknownId naming the playlist when it is gone, or an entry
    // that is no longer where it was read.
    virtual void remove_entries(TidalPlaylist& playlist, const std::vector<TidalEntry>& entries) = 0;
    // Whether move_entries works on this service; when not, a flow removes and adds instead.
    [[nodiscard]] virtual bool can_move() const = 0;
    // Moves `entries` (in this order) to stand just before `before`, or at the end when it is
    // nothing. Read back afterwards; throws when the order read back is not the one asked for.
    // REQUIRES: can_move().
    virtual void move_entries(TidalPlaylist& playlist, const std::vector<TidalEntry>& entries,
                              const std::optional<TidalEntry>& before) = 0;
    // Adds `track_ids` to the favourites, in this order (the oldest first). After a lost answer,
    // the favourites are read before anything is sent again. Throws TidalUnknownId naming a track
    // the service does not know.
    virtual void add_favorites(const std::vector<TidalId>& track_ids) = 0;
};

// The TIDAL connection of a run and of the window: shared, used from many threads.
using TidalSession = std::shared_ptr<TidalPort>;

}  // namespace listferry
