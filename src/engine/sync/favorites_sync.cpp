/*
 * Copies the saved Spotify tracks to the Tidal favorites: it reads them, drops what cannot be
 * copied, reads the existing favorites, looks for matches, works out the missing ids and adds them
 * one by one. The order matters, because get_new_tidal_favorites takes its matches from the cache
 * and a match not there yet would be passed over. sync_favorites_wrapper runs this on a task loop,
 * sets up an album shelf when the thread has none, and reports the outcome as playlist events.
 */
#include "engine/sync/favorites_sync.h"

#include <algorithm>
#include <unordered_set>

#include "engine/match/album_shelf.h"
#include "engine/match/batch_search.h"
#include "engine/store/cache.h"
#include "engine/sync/playlist_sync.h"
#include "engine/sync/retry.h"
#include "engine/sync/run_record.h"
#include "platform/console/console.h"

namespace listferry::sync {

using console::log_line;

namespace {

// The saved tracks' name in the run's records and reports.
constexpr const char* FAVORITES = "Favoritos";

}  // namespace

tasks::Task<std::vector<SpotifyTrack>> get_tracks_from_spotify_favorites(SpotifySession spotify_session) {
    std::function<SpotifyTrackPage(int)> fetch = [spotify_session](int offset) {
        return spotify_session->saved_tracks(offset);
    };
    // Each page is repeated alone after a passing failure.
    std::vector<SpotifyTrack> tracks = co_await _fetch_all_from_spotify_in_chunks(std::move(fetch));
    // Turns the read order round: tracks read as 1, 2, 3 are added as 3, 2, 1.
    std::reverse(tracks.begin(), tracks.end());
    co_return tracks;
}

// A track without an id or without a cached match is passed over in silence. Ids already taken are
// not put into existing_ids, so two saved tracks both matched to TIDAL id 7 give 7 twice.
std::vector<TidalId> get_new_tidal_favorites(const std::vector<SpotifyTrack>& spotify_tracks,
                                             const std::vector<TidalTrack>& existing) {
    std::unordered_set<TidalId> existing_ids;
    for (const TidalTrack& track : existing) existing_ids.insert(track.id);
    std::vector<TidalId> out;
    for (const SpotifyTrack& track : spotify_tracks) {
        if (track.id.empty()) continue;
        const auto tidal_id = cache::track_match_cache().get(track.id);
        if (tidal_id && existing_ids.count(*tidal_id) == 0) out.push_back(*tidal_id);
    }
    return out;
}

tasks::Task<void> sync_favorites(SpotifySession spotify_session, TidalSession tidal_session,
                                 SyncConfig config, std::stop_token stop) {
    log_line("Loading favorite tracks from Spotify");
    std::vector<SpotifyTrack> saved = co_await get_tracks_from_spotify_favorites(spotify_session);
    // Counted before the filter below, so the number includes tracks that are then left out.
    report_event({.kind = RunEvent::Kind::tracks_read,
                  .playlist = FAVORITES,
                  .count = static_cast<int>(saved.size())});
    // What cannot be copied (a local file, an episode, a malformed record) is told and left out.
    std::erase_if(saved, [](const SpotifyTrack& track) {
        if (track.copyable()) return false;
        // std::erase_if calls the predicate once per element, so recording from inside it gives
        // one record per dropped track.
        record_missing(
            missing_track(track, MissingTrack::Kind::cannot_copy, FAVORITES, why_not_copyable(track)));
        return true;
    });
    log_line("Loading existing favorite tracks from Tidal");
    const std::vector<TidalTrack> existing = co_await tidal_session->favorites();
    populate_track_match_cache(saved, existing);
    co_await search_new_tracks_on_tidal(tidal_session, saved, "Favorites", config, "Favoritos");
    const std::vector<TidalId> new_ids = get_new_tidal_favorites(saved, existing);
    PlannedChange change;
    change.action = PlannedChange::Action::add_favorites;
    change.playlist = FAVORITES;
    change.added = static_cast<int>(new_ids.size());
    // Placed after the search and before the first add, so the preview's count is the one a real
    // run would start from.
    if (is_previewing()) {
        log_line("ℹ️  Preview: would add " + std::to_string(new_ids.size()) +
                 " new tracks to Tidal favorites");
        record_planned_change(std::move(change));
        co_return;
    }
    if (new_ids.empty()) {
        log_line("No new tracks to add to Tidal favorites");
        report_event({.kind = RunEvent::Kind::written, .playlist = FAVORITES, .change = change});
        co_return;
    }
    console::ProgressBar bar("Adding new tracks to Tidal favorites", static_cast<long>(new_ids.size()));
    for (std::size_t i = 0; i < new_ids.size(); ++i) {
        // Checked between adds. Stopping at i = 3 of 10 means 3 were added: the written event
        // carries added 3, and the exception speaks of 7 not added. At i = 0 nothing was written,
        // so no such event is sent.
        if (stop.stop_requested()) {
            bar.close();
            log_line("Stopped after " + std::to_string(i) + " of " + std::to_string(new_ids.size()) +
                     " new favourites");
            change.added = static_cast<int>(i);
            if (i > 0)
                report_event({.kind = RunEvent::Kind::written, .playlist = FAVORITES, .change = change});
            throw SyncStopped{std::to_string(new_ids.size() - i) + " new favourites not added"};
        }
        // On the worker pool, so its repeat waits hold no task; an add begun is finished.
        const TidalId& id = new_ids[i];
        auto add = [tidal_session, id]() -> std::exception_ptr {
            // An empty token takes the place of the run's for this call, so a stop request does
            // not break off an add that has begun.
            const tasks::StopScope to_the_end{std::stop_token{}};
            try {
                tidal_session->add_favorites({id});
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        };
        const std::exception_ptr failure = co_await tasks::run_blocking(std::move(add));
        if (failure) add_or_forget_gone_track([&failure] { std::rethrow_exception(failure); }, {id}, saved);
        bar.advance();
    }
    report_event({.kind = RunEvent::Kind::written, .playlist = FAVORITES, .change = change});
}

void sync_favorites_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                            const SyncConfig& config, const ProgressCallback& progress_callback,
                            std::stop_token stop) {
    if (progress_callback) progress_callback(0, 1, "Sincronizando favoritos...");
    report_event({.kind = RunEvent::Kind::playlist_started, .playlist = FAVORITES, .index = 1, .total = 1});
    // The run's pace, and its shelf: tracks of one album share its search and listings.
    std::optional<AlbumShelf> shelf;
    // Declared after the shelf so that it is destroyed first: the thread stops pointing at the
    // shelf before the shelf is gone.
    std::optional<AlbumShelfScope> shelf_scope;
    if (current_album_shelf() == nullptr) {  // not within run_sync: this is the run
        shelf_scope.emplace(shelf.emplace());
        start_tidal_run(*tidal_session, config);
    }
    try {
        // Capturing by reference works because this call blocks until the loop has ended;
        // sync_favorites itself takes its parameters by value, so its coroutine frame holds its
        // own copies.
        tasks::run_task_loop([&] { return sync_favorites(spotify_session, tidal_session, config, stop); },
                             stop);
    } catch (const tasks::StopRequested&) {
        log_line("■ Stopped before any change to the Tidal favorites");
        report_event({.kind = RunEvent::Kind::playlist_stopped, .playlist = FAVORITES});
        // Turned into SyncStopped so that callers have one type to handle for a stop.
        throw SyncStopped{"the saved tracks were not synced"};
    } catch (const SyncStopped&) {
        // Needs its own handler: SyncStopped is not a std::exception, so the one below would let
        // it pass without an event.
        report_event({.kind = RunEvent::Kind::playlist_stopped, .playlist = FAVORITES});
        throw;
    } catch (const std::exception&) {
        report_event({.kind = RunEvent::Kind::playlist_failed,
                      .playlist = FAVORITES,
                      .failure = std::current_exception()});
        throw;
    }
    report_event({.kind = RunEvent::Kind::playlist_done, .playlist = FAVORITES});
    if (progress_callback) progress_callback(1, 1, "Favoritos sincronizados");
}

}  // namespace listferry::sync
