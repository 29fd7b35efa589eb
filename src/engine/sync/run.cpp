/*
 * Runs one sync request from start to end on the calling thread and turns its outcome into a
 * SyncResults or an exception. run_sync first sets up what the flows find through their thread
 * (the record, the stop, the album shelf), then run_steps picks flows by mode: saved tracks go
 * straight to their own flow, while the other modes first build a list of playlist mappings and
 * hand it to the batch flow. Control then returns to run_sync, which closes the history entry and
 * moves the collected tracks and plan into the results.
 */
#include "engine/sync/run.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>

#include "engine/match/album_shelf.h"
#include "engine/match/batch_search.h"
#include "engine/store/run_history.h"
#include "engine/sync/failure_kind.h"
#include "engine/sync/retry.h"
#include "engine/sync/run_record.h"
#include "platform/console/failure_text.h"

namespace listferry::sync {

namespace {

class EngineFlows final : public SyncFlows {
public:
    void sync_favorites_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                const SyncConfig& config, const ProgressCallback& progress_callback,
                                std::stop_token stop) override {
        // The sync:: qualifier is needed: the unqualified name would find this member function
        // first and not the engine's function. The same holds for the other forwarding overrides.
        sync::sync_favorites_wrapper(std::move(spotify_session), std::move(tidal_session), config,
                                     progress_callback, std::move(stop));
    }

    std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession spotify_session,
                                                            TidalSession tidal_session,
                                                            const SyncConfig& config) override {
        return sync::get_user_playlist_mappings(std::move(spotify_session), std::move(tidal_session), config);
    }

    std::vector<PlaylistMapping> get_playlists_from_config(SpotifySession spotify_session,
                                                           TidalSession tidal_session,
                                                           const SyncConfig& config) override {
        return sync::get_playlists_from_config(spotify_session, tidal_session, config);
    }

    SpotifyPlaylist get_spotify_playlist(SpotifySession spotify_session,
                                         const std::string& reference) override {
        // Asks the session directly, with no engine function in between, so the session pointer
        // must not be null here.
        return spotify_session->playlist(reference);
    }

    TidalNameMap get_tidal_playlists_wrapper(TidalSession tidal_session) override {
        return sync::get_tidal_playlists_wrapper(std::move(tidal_session));
    }

    BatchResult sync_playlists_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                       const std::vector<PlaylistMapping>& playlists,
                                       const SyncConfig& config, const ProgressCallback& progress_callback,
                                       std::stop_token stop) override {
        return sync::sync_playlists_wrapper(std::move(spotify_session), std::move(tidal_session), playlists,
                                            config, progress_callback, stop);
    }
};

// Adds `entry` to the history; a history that cannot be written costs the run nothing.
void keep_in_history(const RunHistoryEntry& entry) {
    // run_sync also calls this inside its catch handlers, just before `throw;`. An exception
    // leaving here would take the place of the run's own failure, so a write error ends as a line
    // on stderr.
    try {
        append_history(entry);
    } catch (const std::exception& e) {
        std::cerr << "Could not add the run to " << HISTORY_FILE << ": " << e.what() << std::endl;
    }
}

// The message of the innermost failure in `failure`'s chain.
std::string innermost_message(const std::exception_ptr& failure) {
    const std::vector<console::FailureLink> chain = console::failure_chain(failure);
    // The last link is the root cause: for a RunFailed wrapped around a "connection reset" error
    // this gives "connection reset", not the step's name. An empty chain has no last element,
    // hence the fixed text.
    return chain.empty() ? std::string("unknown failure") : chain.back().message;
}

// The key's presence is tested before it is indexed. An empty list is not null, so it counts as
// configured and does not fall back to all playlists.
bool has_configured_pairs(const SyncConfig& config) {
    return config.contains("sync_playlists") && !config["sync_playlists"].is_null();
}

// `step` is set before the call it names, so whichever call throws, the last handler knows where
// the run was. Keep that order when adding a step. For reference "abc", a failed read is reported
// as "Spotify playlist lookup of 'abc'"; a failure in extract_playlist_id still counts as
// "preparing the run".
SyncResults run_steps(const SyncRequest& request, const SyncConfig& config,
                      const SpotifySession& spotify_session, const TidalSession& tidal_session,
                      const ProgressCallback& progress_callback, const RunOptions& options) {
    SyncFlows& flows = *options.flows;
    SyncResults results;
    std::string step = "preparing the run";
    try {
        if (request.mode == SyncMode::favorites) {
            step = "sync_favorites_wrapper";
            try {
                flows.sync_favorites_wrapper(spotify_session, tidal_session, config, progress_callback,
                                             options.stop);
                results.successful = {"Favoritos"};
            } catch (const SyncStopped&) {
                // A stop is an ordinary result here, not a failure: the saved tracks are listed as
                // not reached and the results are returned normally.
                results.not_reached = {"Favoritos"};
                results.stopped = true;
            }
            return results;
        }
        // Checked before the first read, so a run stopped early asks neither service for
        // playlists. The favourites branch above has already returned and relies on the stop token
        // given to its flow.
        if (options.stop.stop_requested()) {
            results.stopped = true;
            return results;
        }
        std::vector<PlaylistMapping> mappings;
        if (request.mode == SyncMode::playlist) {
            const std::string reference = extract_playlist_id(request.playlist_reference);
            step = "Spotify playlist lookup of '" + reference + "'";
            const SpotifyPlaylist playlist = flows.get_spotify_playlist(spotify_session, reference);
            step = "get_tidal_playlists_wrapper";
            const TidalNameMap tidal_playlists = flows.get_tidal_playlists_wrapper(tidal_session);
            step = "pick_tidal_playlist_for_spotify_playlist";
            mappings.push_back(pick_tidal_playlist_for_spotify_playlist(playlist, tidal_playlists));
        } else if (request.mode == SyncMode::configured && has_configured_pairs(config)) {
            step = "get_playlists_from_config";
            mappings = flows.get_playlists_from_config(spotify_session, tidal_session, config);
        } else {
            step = "get_user_playlist_mappings";
            mappings = flows.get_user_playlist_mappings(spotify_session, tidal_session, config);
        }
        step = "sync_playlists_wrapper";
        BatchResult batch = flows.sync_playlists_wrapper(spotify_session, tidal_session, mappings, config,
                                                         progress_callback, options.stop);
        results.successful = std::move(batch.successful);
        results.failed = std::move(batch.failed);
        results.not_reached = std::move(batch.not_reached);
        // Derived from what was left over, not from the token: a stop asked for after the last
        // playlist was handled leaves not_reached empty, and the run counts as complete.
        results.stopped = !results.not_reached.empty();
        return results;
    } catch (const SyncAborted&) {
        // Has to stand before the catch-all, which would otherwise wrap the abort in a RunFailed
        // and hide it from run_sync's SyncAborted handler.
        throw;
    } catch (const tasks::StopRequested&) {
        // Stopped while reading what to sync: nothing was written.
        if (request.mode == SyncMode::favorites) results.not_reached = {"Favoritos"};
        results.stopped = true;
        return results;
    } catch (...) {
        // Must be called inside the handler, since it nests the exception being handled. The
        // thrown object still derives from RunFailed, so run_sync can catch it by that type.
        std::throw_with_nested(RunFailed(step));
    }
}

}  // namespace

const char* mode_name(SyncMode mode) {
    switch (mode) {
        case SyncMode::configured:
            return "configured";
        case SyncMode::all:
            return "all";
        case SyncMode::favorites:
            return "favorites";
        case SyncMode::playlist:
            return "playlist";
    }
    // Reached only by a value outside the enumerators; those all return within the switch.
    return "all";
}

SyncFlows* default_flows() {
    static EngineFlows* const flows = new EngineFlows;  // never destroyed: a worker may outlive main
    return flows;
}

RunFailed::RunFailed(const std::string& failed_step)
    : std::runtime_error("the run failed in " + failed_step), step(failed_step) {}

SyncResults run_sync(const SyncRequest& request, const SyncConfig& config,
                     const SpotifySession& spotify_session, const TidalSession& tidal_session,
                     const ProgressCallback& progress_callback, const RunOptions& options) {
    // The flows record on this thread: their task loops run here.
    RunRecord record;
    record.search_progress = options.search_progress;
    std::optional<RunHistoryCollector> history;
    if (options.record_history && !request.preview)
        history.emplace(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count(),
                        mode_name(request.mode), options.scheduled);
    // With no listener on_event stays empty, and report_event then returns early. The history
    // hears an event before the caller does. The lambda refers to locals of this call, so it must
    // not be kept after run_sync returns.
    if (history || options.on_event)
        record.on_event = [&history, &options](const RunEvent& event) {
            if (history) history->on_event(event);
            if (options.on_event) options.on_event(event);
        };
    record.preview = request.preview;
    // Declared after `record` and `history`, so it is destroyed before them and the thread never
    // keeps a pointer to a dead record, even when an exception leaves the function.
    const RunRecordScope recording(record);
    // Every read, search and wait of the run answers to its stop, also those on this thread.
    const tasks::StopScope stopping(options.stop);
    // One pace and one album shelf for all the run's flows.
    AlbumShelf shelf;
    const AlbumShelfScope shelving(shelf);
    if (tidal_session) start_tidal_run(*tidal_session, config);
    SyncResults results;
    try {
        results = run_steps(request, config, spotify_session, tidal_session, progress_callback, options);
    } catch (const RunFailed&) {
        // Both handlers note the failure and rethrow the same exception object with `throw;`, so
        // the caller sees the step and the nested cause unchanged.
        if (history)
            keep_in_history(history->failed(innermost_message(std::current_exception()),
                                            failure_kind_name(classify_failure(std::current_exception()))));
        throw;
    } catch (const SyncAborted&) {
        if (history) keep_in_history(history->failed("the retries ran out"));
        throw;
    }
    // Written while `results` still holds just the names and the stopped flag; missing tracks
    // reached the collector earlier, as events.
    if (history) keep_in_history(history->finish(results));
    // Moved only after the steps have ended, as the flows append to these lists while they run.
    // When a step throws, the lists are dropped with the record.
    results.missing = std::move(record.missing);
    results.preview = request.preview;
    results.plan = std::move(record.plan);
    return results;
}

}  // namespace listferry::sync
