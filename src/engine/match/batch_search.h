// batch_search.h: searches TIDAL for every track of a playlist that neither the match cache nor the
// failure store knows, all at once, paced by a permit counter that a releaser task refills at
// `rate_limit` permits a second after an initial `max_concurrency`. Found tracks go into the match
// cache, with how they were found, and are saved to its store in one transaction per batch; the others are
// printed in red and appended, under a header naming the playlist, to the not-found report "songs not
// found.txt" (UTF-8, LF line ends, never emptied), except in a preview (run_record.h).
// Threads: the task loop's thread; the searches' requests run on the worker pool.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ports/tidal_port.h"
#include "engine/type/config.h"
#include "engine/type/spotify.h"
#include "platform/tasks/tasks.h"

namespace listferry::sync {

// The tracks, in order, whose id is set and known to neither the match cache nor (as a recent
// failure) the failure store. Repeats are kept.
std::vector<SpotifyTrack> get_new_spotify_tracks(const std::vector<SpotifyTrack>& spotify_tracks);

// The validated pacing settings: `max_concurrency` a whole number of at least 3 and `rate_limit` a
// number above 0 (with fewer permits an on-time wake-up adds none and a batch would never end).
// Throws std::invalid_argument naming the key and the value.
struct RateSettings {
    int max_concurrency;
    double rate_limit;
};
RateSettings read_rate_settings(const SyncConfig& config);

// Starts a run on `session`: its pace begins at the run's `rate_limit` (when the settings hold a
// valid one; otherwise the run fails on them later, before any request).
void start_tidal_run(TidalPort& session, const SyncConfig& config);

// "{spotify_id}: {artist,names} - {track_name}", with control characters shown as U+FFFD
// (text::printable), so a name can neither start a line nor reach a terminal as a command.
std::string not_found_line(const SpotifyTrack& track);

// Permits that a wake-up `elapsed_seconds` after the previous one releases (ties round to even).
long permits_for(double rate_limit, double elapsed_seconds);

// Searches the new tracks (see get_new_spotify_tracks) and returns the not-found lines, or nothing
// when there was nothing to search. Within a batch's shared searches (SharedSearches), it takes
// their permits, and a track that another call searches or has searched takes that search's
// result, which counts as remembered: recorded as a known match or this run's failure would be,
// neither logged nor reported again. Settings are checked before any request. A failure of a search
// that is not retried ends the batch: nothing is inserted and no report block is written.
// With a run recording (run_record.h), its records name the list `recorded_as` (`playlist_name`
// when empty): a track without an id is cannot_copy, one passed over for a recent failure is
// earlier_failure (not_found when this run's own search failed it), one searched without a match
// is not_found; the search progress is (0, N) before the N searches and then one more as each ends.
tasks::Task<std::optional<std::vector<std::string>>> search_new_tracks_on_tidal(
    TidalSession tidal_session, std::vector<SpotifyTrack> spotify_tracks, std::string playlist_name,
    SyncConfig config, std::string recorded_as = {});

// What the searches of the playlists of one batch share while they overlap: one permit counter,
// refilled at the run's rate up to max_concurrency, so that the batch searches no faster than one
// playlist alone; and each track's search, so that a track in two playlists is searched once (the
// later playlist takes the earlier one's result, as it would have found it remembered).
// search_new_tracks_on_tidal uses the current one (SharedSearchesScope) when there is one.
// Threads: the batch's loop thread.
class SharedSearches {
public:
    explicit SharedSearches(RateSettings settings);
    ~SharedSearches();
    SharedSearches(const SharedSearches&) = delete;
    SharedSearches& operator=(const SharedSearches&) = delete;

    // Refills the permits until cancelled; ends quietly when the loop's stop is asked.
    tasks::Task<void> refill();

    struct Search;  // one track's search, by the call that sends it

    // Set once in the constructor.
    const RateSettings settings;
    tasks::Semaphore permits;
    std::map<std::string, std::shared_ptr<Search>> searches;  // by Spotify id
    int calls = 0;                                            // search_new_tracks_on_tidal calls so far
};

// The shared searches of the batch on this thread, or nullptr.
SharedSearches* current_shared_searches();

// Makes `shared` (may be null) this thread's shared searches for its lifetime.
class SharedSearchesScope {
public:
    explicit SharedSearchesScope(SharedSearches* shared);
    ~SharedSearchesScope();
    SharedSearchesScope(const SharedSearchesScope&) = delete;
    SharedSearchesScope& operator=(const SharedSearchesScope&) = delete;

private:
    SharedSearches* previous_;
};

// The releaser: every max_concurrency / rate_limit / 4 seconds it releases rate_limit x elapsed
// permits (rounded, the fraction lost). Runs until cancelled.
tasks::Task<void> _run_rate_limiter(tasks::Semaphore* semaphore, SyncConfig config);

}  // namespace listferry::sync
