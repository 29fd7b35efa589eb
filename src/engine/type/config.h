// config.h: the run settings and the records that pass between the engine and its callers.
// Settings are JSON maps read by key; each reader below applies the key's default where it reads it.
// Threads: plain values; share for reading only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "engine/type/spotify.h"
#include "platform/time/clock.h"

namespace listferry {

// Run settings: keys spotify, sync_playlists, excluded_playlists, max_concurrency, rate_limit.
using SyncConfig = Json;
// client_id, client_secret, username, redirect_uri, open_browser.
using SpotifyConfig = Json;
// spotify_id, tidal_id.
using PlaylistConfig = Json;
// access_token, refresh_token, session_id, token_type: the TIDAL token file's values.
using TidalConfig = Json;

inline constexpr int DEFAULT_MAX_CONCURRENCY = 10;
inline constexpr double DEFAULT_RATE_LIMIT = 10;

// `max_concurrency`, 10 when absent or null. Throws WrongType when it is not a whole number.
int get_max_concurrency(const SyncConfig& config);

// `rate_limit`, 10 when absent or null. Throws WrongType when it is not a number.
double get_rate_limit(const SyncConfig& config);

// `excluded_playlists`, empty when absent or null. Throws WrongType unless it is a list of text.
std::vector<std::string> get_excluded_playlists(const SyncConfig& config);

// `open_browser` of a SpotifyConfig, true when absent or null. Throws WrongType unless boolean.
bool get_open_browser(const SpotifyConfig& config);

// A Spotify playlist and the TIDAL playlist it is synced into; nothing when one is yet to be created.
struct PlaylistMapping {
    SpotifyPlaylist spotify;
    std::optional<TidalPlaylist> tidal;
};

inline constexpr const char* NOT_FOUND_FILE = "songs not found.txt";

// A recording's version as matching reads it, from the version parts of a title ("- Live", "(2011
// Remaster)") or TIDAL's version label, and the explicit flag both services send. All false: the
// plain studio take.
struct RecordingVersion {
    bool live = false;
    bool remaster = false;
    int remaster_year = 0;  // 0 when the label names none
    bool acoustic = false;
    bool demo = false;
    bool radio_edit = false;
    bool extended = false;
    bool instrumental = false;
    bool remix = false;
    bool a_cappella = false;
    bool karaoke = false;
    // The edit: true explicit, false clean (or never explicit); nothing when the service did not say.
    std::optional<bool> explicit_content{};
    bool operator==(const RecordingVersion&) const = default;
};

// A track of the run that did not reach TIDAL as it is, and why.
struct MissingTrack {
    // not_found: this run searched it (or an earlier copy of it) without a match. earlier_failure:
    // not searched, an earlier run's search failed and its retry time lies ahead. cannot_copy: the
    // entry cannot be copied at all (see Why). unstreamable: TIDAL has the recording but cannot
    // stream it in the user's country, and no streamable copy passed; it is not placed.
    // other_version: placed, but as another version of it (TIDAL has none of the same version);
    // `wanted` and `placed` tell which.
    enum class Kind { not_found, earlier_failure, cannot_copy, unstreamable, other_version };
    // cannot_copy only: a local file, a podcast episode, a track whose TIDAL match the playlist
    // already holds, or an entry without a usable id, name or artists.
    enum class Why { none, local_file, episode, duplicate, invalid };
    Kind kind = Kind::not_found;
    Why why = Why::none;
    std::string playlist;               // the Spotify playlist's name; "Favoritos" for the saved tracks
    std::string spotify_id;             // empty when the entry has none (a local file)
    std::string artists;                // names joined with ", "
    std::string title;                  // empty when unknown
    std::string album;                  // empty when unknown
    std::int64_t duration_ms = 0;       // 0 when unknown
    std::optional<LocalTime> next_try;  // earlier_failure: when it will be searched again, if known
    // unstreamable: the TIDAL track that TIDAL cannot stream; other_version: the one placed. Its
    // title carries TIDAL's version label in brackets ("Song (Live)").
    TidalId tidal_id{};  // empty when none
    std::string tidal_title{};
    // other_version: the version of the Spotify track and the version placed instead.
    RecordingVersion wanted{};
    RecordingVersion placed{};
};

// A short English description of `version` for logs and the console: "studio", "live", "2011
// remaster", "acoustic, clean edit", ...; the edit is named only when the service said it.
std::string describe_version(const RecordingVersion& version);

// What a preview found that a run would change in one TIDAL playlist, or in the favourites.
struct PlannedChange {
    // create: a new TIDAL playlist with `tracks`. unchanged: the TIDAL playlist already holds its
    // `tracks` in order. append: `added` tracks go after those it holds. rewrite: it is emptied and
    // filled again with `tracks`; `removed` of its tracks leave it and `added` are new to it (both 0
    // for a change of order alone). add_favorites: `added` tracks become favourites.
    enum class Action { create, unchanged, append, rewrite, add_favorites };
    Action action = Action::unchanged;
    std::string playlist;  // the Spotify playlist's name; "Favoritos" for the saved tracks
    int tracks = 0;        // the TIDAL playlist's tracks after the change (0 for add_favorites)
    int added = 0;
    int removed = 0;
    bool operator==(const PlannedChange&) const = default;
};

// The outcome of one run: playlist names in the order processed (a name once per processing).
struct SyncResults {
    std::vector<std::string> successful;
    std::vector<std::string> failed;
    std::string not_found_file = NOT_FOUND_FILE;
    // What a stop left alone ("Favoritos" for the saved tracks); `stopped` when a stop cut the run.
    std::vector<std::string> not_reached{};
    bool stopped = false;
    // This run's tracks that did not reach TIDAL, in the order the run met them (the not-found
    // report file holds every run's).
    std::vector<MissingTrack> missing{};
    // A preview's: what a run would change, one entry per playlist previewed without failure (and
    // one for the saved tracks), in the order processed. Empty after a run that wrote.
    bool preview = false;
    std::vector<PlannedChange> plan{};
};

}  // namespace listferry
