/*
 * Stands in for the engine in window tests. Most calls are first written to a log under a mutex
 * and then answered by a replaceable member such as spotify() or mappings(), so a test sets the
 * answers beforehand and reads the log afterwards. A sync run goes through the real sync::run_sync
 * with this object as its flows, which brings control back to the wrapper methods here. The free
 * functions supply sessions, mappings and progress reports for those answers, and Gate holds a
 * thread at a chosen point until the test lets it go on.
 */
#include "fake_engine.h"

#include <memory>

#include "platform/spotify/client.h"
#include "platform/tidal/session.h"
#include "platform/tidal/v1_port.h"

namespace listferry::gui::testing {

// The flag stays set, so a wait() that comes after open() returns at once. Notifying after the
// lock is released spares the woken threads a second wait on the mutex.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

// The count goes up before blocking, and the condition variable frees the mutex while it sleeps,
// so another thread can watch waiting() to learn that this one has arrived. The predicate covers
// wake-ups without cause and a gate opened earlier.
void Gate::wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    opened_.wait(lock, [this] { return open_; });
    --waiting_;
}

int Gate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// Builds the client objects without starting a login; open_browser is off in the options they
// carry.
SpotifySession fakeSpotifySession() {
    spotify::OAuthOptions options;
    options.client_id = "fake-client";
    options.redirect_uri = "http://127.0.0.1:8888/callback";
    options.open_browser = false;
    return std::make_shared<spotify::SpotifyClient>(std::make_shared<spotify::OAuthManager>(options));
}

TidalSession fakeTidalSession() {
    return std::make_shared<tidal::V1Port>(std::make_shared<tidal::Session>(tidal::Config{}));
}

// The id derives from the name: "Rock" becomes "id-Rock". Equal names therefore give equal ids.
// The second half of the pair stays empty, so no TIDAL playlist is set.
std::vector<PlaylistMapping> mappingsNamed(const std::vector<std::string>& names) {
    std::vector<PlaylistMapping> out;
    for (const std::string& name : names)
        out.push_back(
            {SpotifyPlaylist{{"id", "id-" + name}, {"name", name}, {"description", ""}}, std::nullopt});
    return out;
}

// Reports a batch without syncing anything. With three playlists and a stop that comes during the
// second, the second still finishes, the third goes to not_reached, and the last report is 2 of 3,
// "Sincronización cancelada".
sync::BatchResult reportLikeTheDriver(const std::vector<PlaylistMapping>& playlists,
                                      const sync::ProgressCallback& progress, const std::stop_token& stop) {
    sync::BatchResult result;
    const int n = static_cast<int>(playlists.size());
    for (int i = 0; i < n; ++i) {
        const std::string name = playlists[static_cast<std::size_t>(i)].spotify["name"].get<std::string>();
        // Looked at before a playlist starts, not halfway through it. A stop request can't be
        // withdrawn, so the loop goes on just to list the remaining names.
        if (stop.stop_requested()) {
            result.not_reached.push_back(name);
            continue;
        }
        // Progress counts from 0, the number already finished, while the event below counts from
        // 1: the first of three is 0 of 3 here and index 1 there.
        if (progress) progress(i, n, "Sincronizando: " + name);
        sync::report_event(
            {.kind = sync::RunEvent::Kind::playlist_started, .playlist = name, .index = i + 1, .total = n});
        result.successful.push_back(name);
        sync::report_event({.kind = sync::RunEvent::Kind::playlist_done, .playlist = name});
    }
    const int processed = static_cast<int>(result.successful.size());
    // What decides is whether a playlist was left out, not the stop itself: a stop after the last
    // check still reads as completed. An empty list reports 0 of 0, completed.
    if (progress)
        progress(result.not_reached.empty() ? n : processed, n,
                 result.not_reached.empty() ? "Sincronización completada" : "Sincronización cancelada");
    return result;
}

// Returns a copy made under the lock, so a test can read it while another thread is still adding
// calls.
std::vector<std::string> FakeEngine::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

SyncConfig FakeEngine::lastConfig() const {
    std::lock_guard lock(mutex_);
    return last_config_;
}

// A call without a config passes null and leaves the last config as it was, so lastConfig() may
// belong to an earlier call than the newest entry.
void FakeEngine::record(std::string call, const SyncConfig* config) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (config != nullptr) last_config_ = *config;
}

SpotifySession FakeEngine::open_spotify_session_gui(const std::string& client_id,
                                                    const std::string& redirect_uri,
                                                    std::function<void(const std::string&)> on_url,
                                                    std::stop_token stop) {
    // Logged before the answer is asked for, so the call shows even if the answer throws or
    // blocks. The lock is already released by then, and the answer may itself read calls().
    record("open_spotify_session_gui(" + client_id + ", " + redirect_uri + ")");
    return spotify(client_id, on_url, std::move(stop));
}

TidalSession FakeEngine::open_tidal_session(std::function<void(const std::string&)> on_url,
                                            std::stop_token stop) {
    record("open_tidal_session()");
    return tidal(on_url, std::move(stop));
}

// Not logged, unlike the open and forget calls: a test that compares the whole log won't see
// restores.
SpotifySession FakeEngine::restore_spotify_session(const std::string& client_id, const std::string&) {
    return kept_spotify(client_id);
}

TidalSession FakeEngine::restore_tidal_session() { return kept_tidal(); }

void FakeEngine::forget_spotify_session(const std::string& client_id) {
    record("forget_spotify_session(" + client_id + ")");
}

void FakeEngine::forget_tidal_session() { record("forget_tidal_session()"); }

bool FakeEngine::check_login(const TidalSession& session) {
    record("check_login()");
    return tidal_logged_in(session);
}

SyncResults FakeEngine::run_sync(const sync::SyncRequest& request, const SyncConfig& config,
                                 SpotifySession spotify_session, TidalSession tidal_session,
                                 const sync::ProgressCallback& progress_callback,
                                 const RunControls& controls) {
    {
        // Stored before the run begins, so a test can reach the controls while it is under way.
        // The block ends the lock early because the wrappers called during the run take the same
        // mutex in record().
        std::lock_guard lock(mutex_);
        controls_ = controls;
        request_ = request;
    }
    SyncResults results = sync::run_sync(request, config, std::move(spotify_session),
                                         std::move(tidal_session), progress_callback,
                                         {.flows = this, .stop = controls.stop, .on_event = controls.events});
    // Added after whatever the run itself reported as missing. The planned changes below are asked
    // for in a preview only.
    for (MissingTrack& track : missing()) results.missing.push_back(std::move(track));
    results.preview = request.preview;
    if (request.preview)
        for (PlannedChange& change : plan()) results.plan.push_back(std::move(change));
    return results;
}

std::vector<sync::OwnPlaylist> FakeEngine::list_own_playlists(SpotifySession) {
    record("list_own_playlists()");
    return own_playlists();
}

std::vector<TidalTrack> FakeEngine::search_tidal_tracks(TidalSession, const std::string& query) {
    record("search_tidal_tracks(" + query + ")");
    return search(query);
}

void FakeEngine::set_manual_match(const std::string& spotify_id, const TidalId& tidal_id) {
    record("set_manual_match(" + spotify_id + "=" + tidal_id + ")");
    set_match(spotify_id, tidal_id);
}

std::optional<schedule::Kept> FakeEngine::kept_schedule() { return kept_automatic(); }

schedule::Applied FakeEngine::set_schedule(schedule::Frequency frequency,
                                           const schedule::Selection& selection) {
    // Any mode other than favorites or playlist is logged as "all". The space after "playlist"
    // parts it from the reference added below: reference "abc" gives "playlist abc", followed by
    // the settings as JSON.
    const char* mode = selection.mode == sync::SyncMode::favorites  ? "favorites"
                       : selection.mode == sync::SyncMode::playlist ? "playlist "
                                                                    : "all";
    record(std::string("set_schedule(") + schedule::frequency_name(frequency) + ", " + mode +
           (selection.mode == sync::SyncMode::playlist ? selection.playlist_reference : "") + ", " +
           selection.settings.dump() + ")");
    return automatic(frequency, selection);
}

// Gives the controls of the latest run_sync(), including its stop token, which the wrappers below
// don't hand to their answers.
RunControls FakeEngine::runControls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

sync::SyncRequest FakeEngine::lastRequest() const {
    std::lock_guard lock(mutex_);
    return request_;
}

// The sessions and the stop token are ignored; the answer gets just the progress callback, and the
// config is kept for lastConfig().
void FakeEngine::sync_favorites_wrapper(SpotifySession, TidalSession, const SyncConfig& config,
                                        const sync::ProgressCallback& progress_callback, std::stop_token) {
    record("sync_favorites_wrapper()", &config);
    favorites(progress_callback);
}

std::vector<PlaylistMapping> FakeEngine::get_user_playlist_mappings(SpotifySession, TidalSession,
                                                                    const SyncConfig& config) {
    record("get_user_playlist_mappings()", &config);
    return mappings();
}

std::vector<PlaylistMapping> FakeEngine::get_playlists_from_config(SpotifySession, TidalSession,
                                                                   const SyncConfig& config) {
    record("get_playlists_from_config()", &config);
    return configured_pairs();
}

SpotifyPlaylist FakeEngine::get_spotify_playlist(SpotifySession, const std::string& reference) {
    record("get_spotify_playlist(" + reference + ")");
    return playlist(reference);
}

sync::TidalNameMap FakeEngine::get_tidal_playlists_wrapper(TidalSession) {
    record("get_tidal_playlists_wrapper()");
    return tidal_playlists();
}

sync::BatchResult FakeEngine::sync_playlists_wrapper(SpotifySession, TidalSession,
                                                     const std::vector<PlaylistMapping>& playlists,
                                                     const SyncConfig& config,
                                                     const sync::ProgressCallback& progress_callback,
                                                     std::stop_token) {
    // Names are joined in the order given: A and B are logged as "sync_playlists_wrapper(A, B)",
    // an empty list as "sync_playlists_wrapper()".
    std::string names;
    for (const PlaylistMapping& mapping : playlists)
        names += (names.empty() ? "" : ", ") + mapping.spotify["name"].get<std::string>();
    record("sync_playlists_wrapper(" + names + ")", &config);
    return sync_playlists(playlists, progress_callback);
}

}  // namespace listferry::gui::testing
