// playlist_selection.h: which Spotify playlists a run syncs and into which TIDAL playlists, and the
// batch driver that syncs them on one task loop, isolating the ordinary failure of one playlist from
// the others. The retry abort (SyncAborted) is not caught here. The driver reads and searches a few
// playlists ahead while the one whose turn it is waits or is written, so that one slow search does
// not hold the run; the writes go one playlist at a time, in order, and what a playlist prepared
// ahead shows (log lines, progress, records) waits for its turn (tasks/turn.h).
// Threads: every blocking entry runs on the calling thread, which must not be running a task loop;
// progress_callback runs on that thread, on each playlist's turn.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/accounts/auth.h"
#include "engine/sync/favorites_sync.h"
#include "engine/type/config.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

// TIDAL playlists by exact name, in the order each name first occurs; a later playlist of the same
// name replaces the earlier one in that name's place.
class TidalNameMap {
public:
    void insert(const TidalPlaylist& playlist);
    [[nodiscard]] const TidalPlaylist* find(const std::string& name) const;
    [[nodiscard]] const std::vector<std::pair<std::string, TidalPlaylist>>& entries() const {
        return entries_;
    }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, TidalPlaylist>> entries_;
};

struct BatchResult {
    std::vector<std::string> successful;
    std::vector<std::string> failed;
    std::vector<std::string> not_reached;  // left alone: a stop was asked for before their turn
};

// Syncs every pair in order and returns the names that succeeded and failed. When `stop` is asked
// for, the playlist whose turn it is is finished if its first write has been sent (a created playlist
// always gets its tracks); otherwise its reads and searches end at once and it is left untouched,
// listed as not reached with the rest (those prepared ahead of their turn too). A playlist that goes
// into the same TIDAL playlist as one before it is read after that one's writes.
BatchResult sync_playlists_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                   const std::vector<PlaylistMapping>& playlists, const SyncConfig& config,
                                   const ProgressCallback& progress_callback = {},
                                   const std::stop_token& stop = {});

// The user's TIDAL playlists by name (one task loop).
TidalNameMap get_tidal_playlists_wrapper(TidalSession tidal_session);

// The Spotify playlist paired with the TIDAL playlist of the same name (exact, then ignoring case
// with a message), or with nothing.
PlaylistMapping pick_tidal_playlist_for_spotify_playlist(const SpotifyPlaylist& spotify_playlist,
                                                         const TidalNameMap& tidal_playlists);

// Every Spotify playlist the user owns (less the excluded ones), paired by name.
std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession spotify_session,
                                                        TidalSession tidal_session, const SyncConfig& config);

// The Spotify playlists that the user owns, less those in `excluded_playlists`.
tasks::Task<std::vector<SpotifyPlaylist>> get_playlists_from_spotify(SpotifySession spotify_session,
                                                                     SyncConfig config);

// A playlist of the user's own, as the Spotify listing gives it.
struct OwnPlaylist {
    std::string id;
    std::string name;
    int tracks;  // the listing's entry count (items.total, else tracks.total); -1 when it gives none
};

// The playlists that a run of all playlists considers before its exclusions (those the user owns),
// in the same order. Blocks: runs its own task loop. Fails as get_playlists_from_spotify.
std::vector<OwnPlaylist> list_own_playlists(SpotifySession spotify_session);

// The (spotify_id, tidal_id) pairs of `sync_playlists`, read from both services. Throws MissingKey
// when `sync_playlists` is absent.
std::vector<PlaylistMapping> get_playlists_from_config(const SpotifySession& spotify_session,
                                                       const TidalSession& tidal_session,
                                                       const SyncConfig& config);

// The (spotify_id, tidal_id) texts of each `sync_playlists` item, in order.
std::vector<std::pair<std::string, std::string>> get_playlist_ids(const SyncConfig& config);

// A playlist link reduced to its id: the text after the last "playlist/", cut before the first "?"
// after it; other text unchanged.
std::string extract_playlist_id(const std::string& link);

// True for a Spotify playlist reference: an open.spotify.com playlist link (with or without scheme,
// locale segment or query), a URI "spotify:playlist:ID", or a bare ID, where the ID is 22 base-62
// characters. Surrounding blanks are ignored.
bool is_playlist_reference(std::string_view text);

}  // namespace listferry::sync
