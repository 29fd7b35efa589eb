// playlist_sync.h: copies one Spotify playlist into one TIDAL playlist. Reads the Spotify tracks
// (retried) and drops invalid entries, finds or creates the TIDAL playlist, pairs its existing tracks
// with the Spotify tracks in the match cache, searches the rest, and writes the smallest change:
// nothing, the missing tail appended, or the whole list rewritten. When TIDAL refuses an add because it
// no longer has a remembered track, the matches to that track are forgotten and the playlist fails
// (TrackGone); the next run searches the track again.
// Threads: the task loop's thread (searches and extra pages use the worker pool).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/ports/tidal_port.h"
#include "engine/type/config.h"
#include "engine/type/spotify.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

// An add refused because TIDAL no longer has a track that a remembered match pointed at; the matches
// to it are forgotten already.
struct TrackGone : std::runtime_error {
    TrackGone(const std::string& what, TidalId id) : std::runtime_error(what), tidal_id(std::move(id)) {}
    TidalId tidal_id;
};

// Runs `add` (an add of `track_ids` to TIDAL). When TIDAL refuses it because it does not know one of
// them (404, sub-status 2001, "Track [id] not found"), forgets every match to that id and throws
// TrackGone naming it and the first of `spotify_tracks` matched to it. Other failures pass unchanged.
void add_or_forget_gone_track(const std::function<void()>& add, const std::vector<TidalId>& track_ids,
                              const std::vector<SpotifyTrack>& spotify_tracks);

// The change that turns a TIDAL playlist holding `old_ids` into one holding `new_ids`, as
// sync_playlist writes it: create when the playlist does not exist (`exists` false, `old_ids`
// empty), unchanged when the lists are equal, append when `old_ids` is a prefix of `new_ids`, else
// rewrite, whose `removed` and `added` are the multiset differences old - new and new - old.
PlannedChange plan_playlist_change(std::string playlist, bool exists, const std::vector<TidalId>& old_ids,
                                   const std::vector<TidalId>& new_ids);

// Syncs `spotify_playlist` into `tidal_playlist`, or into a new TIDAL playlist of the same name when
// none is given. The TIDAL side is not touched before the Spotify read has succeeded. In a preview
// (run_record.h) it reads, pairs and searches alike, writes nothing to TIDAL and records the
// playlist's plan_playlist_change once it has read everything.
tasks::Task<void> sync_playlist(SpotifySession spotify_session, TidalSession tidal_session,
                                SpotifyPlaylist spotify_playlist, std::optional<TidalPlaylist> tidal_playlist,
                                SyncConfig config);

// A playlist read, paired and searched: what its writes need.
// NOLINTNEXTLINE(bugprone-exception-escape): only Json's destructor may allocate, as for any Json holder
struct PreparedPlaylist {
    SpotifyPlaylist spotify_playlist;
    std::vector<SpotifyTrack> spotify_tracks;  // the valid ones, in playlist order
    TidalPlaylist playlist;                    // the TIDAL playlist, when it exists
    bool create = false;                       // it does not: the writes create it
    std::vector<TidalEntry> old_entries;       // its entries now
    std::vector<TidalId> old_ids;              // its tracks now
    std::vector<TidalId> new_ids;              // its tracks once written
    PlannedChange change;
};

// sync_playlist's first half: everything up to the first write (reads, pairing, searches). Touches
// nothing on TIDAL, so it may run ahead of the playlists before it.
tasks::Task<PreparedPlaylist> prepare_playlist(SpotifySession spotify_session, TidalSession tidal_session,
                                               SpotifyPlaylist spotify_playlist,
                                               std::optional<TidalPlaylist> tidal_playlist,
                                               SyncConfig config);

// sync_playlist's second half: writes the prepared change (in a preview, records it instead). Ends
// with StopRequested, untouched, when the stop was asked before the first write; once that is sent,
// goes on to the end.
tasks::Task<void> write_playlist(PreparedPlaylist prepared, TidalSession tidal_session);

// The playlist's valid track records in playlist order (retried paged read). With a run recording
// (run_record.h), each record the filter drops is recorded as cannot_copy under the playlist's name.
tasks::Task<std::vector<SpotifyTrack>> get_tracks_from_spotify_playlist(SpotifySession spotify_session,
                                                                        SpotifyPlaylist spotify_playlist);

// True for a usable track record: a track with an id, a title and artists (SpotifyTrack::copyable).
bool valid_track_filter(const SpotifyTrack& track);

// Pairs existing TIDAL tracks with Spotify tracks in the match cache: each Spotify track, in order,
// takes the best available TIDAL track (as a search ranks them) that is the same recording, one that
// no earlier Spotify track took when there is one. Another version is never paired. The new pairs are saved
// to the match store in one transaction (throws StoreError). Throws as read_spotify_track for a track it
// cannot read.
void populate_track_match_cache(const std::vector<SpotifyTrack>& spotify_tracks,
                                const std::vector<TidalTrack>& tidal_tracks);

// The TIDAL ids of the Spotify tracks that the match cache knows, in order, each at most once. With a
// run recording, a track left out as a repeat is recorded as a cannot_copy duplicate of `playlist_name`.
std::vector<TidalId> get_tracks_for_new_tidal_playlist(const std::vector<SpotifyTrack>& spotify_tracks,
                                                       const std::string& playlist_name = {});

}  // namespace listferry::sync
