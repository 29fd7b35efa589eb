// run_record.h: what the run under way collects besides its playlist names: the tracks that did not
// reach TIDAL, the progress of its TIDAL searches and, for a preview, what a run would change.
// run_sync installs a RunRecord for its duration; the flows add to it through the functions below,
// which do nothing while no run is recording (a flow called on its own, outside run_sync).
// Threads: a record is reached only from the thread that installed it. The flows' task loops run on
// that thread, so their tasks may record; a worker-pool job must hand its result back to its task
// first.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/type/config.h"
#include "engine/type/spotify.h"

namespace listferry::sync {

// A step of the run that a person follows, reported as it happens: the window tells them in its own
// words (the console program prints its own lines instead).
struct RunEvent {
    enum class Kind {
        playlist_started,  // `playlist` is number `index` (from 1) of the `total` in the batch
        tracks_read,       // `playlist` holds `count` tracks to copy
        searched,          // `count` of `playlist`'s `total` tracks have their place on TIDAL
        track_missing,     // `missing` did not reach TIDAL as it is
        written,           // `change` was written to TIDAL
        planned,           // a preview: `change` is what a run would write
        playlist_done,     // `playlist` is in step with Spotify
        playlist_failed,   // `playlist` failed with `failure`; the batch goes on unless it is ended
        playlist_stopped,  // a stop cut `playlist` short: untouched, or after the `written` it told
    };
    Kind kind = Kind::playlist_started;
    std::string playlist;  // "Favoritos" for the saved tracks
    int index = 0;
    int count = 0;
    int total = 0;
    PlannedChange change{};
    MissingTrack missing{};
    std::exception_ptr failure{};
};

struct RunRecord {
    std::vector<MissingTrack> missing;
    // Told each step of the run as it happens; may be empty.
    std::function<void(const RunEvent&)> on_event;
    // (done, total) of the searches of one playlist or of the saved tracks; may be empty.
    std::function<void(int done, int total)> search_progress;
    // What this run's own searches left unplaced (not found, or not streamable), by Spotify id, so a
    // later copy of the same track, passed over because of that fresh failure, is reported alike
    // rather than as an earlier failure.
    std::map<std::string, MissingTrack> searched_misses;
    // Set for a preview: the flows read and search but write nothing to TIDAL nor to the not-found
    // report, and add to `plan` what they would have changed.
    bool preview = false;
    std::vector<PlannedChange> plan;
};

// Makes `record` the calling thread's record while the scope lives; the previous one comes back after.
// REQUIRES: `record` outlives the scope, and the scope ends on the thread that made it.
class RunRecordScope {
public:
    explicit RunRecordScope(RunRecord& record);
    ~RunRecordScope();
    RunRecordScope(const RunRecordScope&) = delete;
    RunRecordScope& operator=(const RunRecordScope&) = delete;

private:
    RunRecord* previous_;
};

// True while a run records on the calling thread.
bool is_recording();

// True while a preview records on the calling thread: a flow then sends no write to TIDAL.
bool is_previewing();

// Tells `event` to the calling thread's on_event, when there is one, in the current turn
// (tasks/turn.h).
void report_event(const RunEvent& event);

// Adds `change` to the calling thread's plan (and tells it as planned); nothing without a record.
void record_planned_change(PlannedChange change);

// Adds `track` to the calling thread's record (a not_found or unstreamable one also notes its id at
// once) and tells it as missing; nothing without one. Work ahead of its turn (tasks/turn.h) lists
// and tells the track when the turn comes, so `missing` keeps the order of the playlists.
void record_missing(MissingTrack track);

// The record of this run's own search that left `spotify_id` unplaced, if there was one.
std::optional<MissingTrack> missed_in_this_run(const std::string& spotify_id);

// Passes (done, total) to the calling thread's search_progress, when there is one.
void report_search_progress(int done, int total);

// A record of `kind` for `track` (a Spotify track, or an item that cannot be one) in `playlist`: id,
// artist names, title, album name and a whole positive duration where the record has them, left
// empty (0) otherwise.
MissingTrack missing_track(const SpotifyTrack& track, MissingTrack::Kind kind, std::string playlist,
                           MissingTrack::Why why = MissingTrack::Why::none);

// Why a record that the track filter refused cannot be copied: a local file, an episode, or else
// invalid.
MissingTrack::Why why_not_copyable(const SpotifyTrack& track);

}  // namespace listferry::sync
