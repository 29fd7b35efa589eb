// fake_engine.h: an engine that GUI tests put behind the window. A run goes through the engine's
// own run entry with this engine's flows in place of the real ones. Each entry and flow runs a hook
// that the test sets (with a sensible default), records its call, and may wait at a Gate until the
// test opens it, so a test can look at a screen while a connection or a run is still going on.
// Threads: the hooks run on the window's worker threads; set them before the worker starts.
// calls() and the Gate may be used from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gui/engine_facade.h"

namespace listferry::gui::testing {

// Holds workers until the test opens it; opening is final.
class Gate {
public:
    void open();
    // Blocks until open() (returns at once when already open).
    void wait();
    // Workers waiting right now.
    [[nodiscard]] int waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;  // guarded by mutex_
    int waiting_ = 0;    // guarded by mutex_
};

// Sessions that are never used for a request.
SpotifySession fakeSpotifySession();
TidalSession fakeTidalSession();

// Playlist mappings whose Spotify playlists carry these names (no TIDAL playlist yet).
std::vector<PlaylistMapping> mappingsNamed(const std::vector<std::string>& names);

// What sync_playlists_wrapper reports for `playlists` when each one succeeds; like the driver, it
// leaves the playlists after a stop unreached.
sync::BatchResult reportLikeTheDriver(const std::vector<PlaylistMapping>& playlists,
                                      const sync::ProgressCallback& progress,
                                      const std::stop_token& stop = {});

class FakeEngine final : public EngineFacade, public sync::SyncFlows {
public:
    using OnUrl = std::function<void(const std::string&)>;

    std::function<SpotifySession(const std::string& client_id, const OnUrl& on_url, std::stop_token stop)>
        spotify = [](const std::string&, const OnUrl&, std::stop_token) { return fakeSpotifySession(); };
    std::function<TidalSession(const OnUrl& on_url, std::stop_token stop)> tidal =
        [](const OnUrl&, std::stop_token) { return fakeTidalSession(); };
    std::function<bool(const TidalSession&)> tidal_logged_in = [](const TidalSession&) { return true; };
    // The kept logins found at start; none by default.
    std::function<SpotifySession(const std::string& client_id)> kept_spotify = [](const std::string&) {
        return SpotifySession{};
    };
    std::function<TidalSession()> kept_tidal = [] { return TidalSession{}; };
    std::function<void(const sync::ProgressCallback&)> favorites =
        [](const sync::ProgressCallback& progress) {
            progress(0, 1, "Sincronizando favoritos...");
            progress(1, 1, "Favoritos sincronizados");
        };
    std::function<std::vector<PlaylistMapping>()> mappings = [] { return std::vector<PlaylistMapping>{}; };
    std::function<std::vector<PlaylistMapping>()> configured_pairs = [] {
        return std::vector<PlaylistMapping>{};
    };
    std::function<SpotifyPlaylist(const std::string& reference)> playlist = [](const std::string& reference) {
        return SpotifyPlaylist{{"id", reference}, {"name", "Playlist " + reference}, {"description", ""}};
    };
    std::function<sync::TidalNameMap()> tidal_playlists = [] { return sync::TidalNameMap{}; };
    std::function<sync::BatchResult(const std::vector<PlaylistMapping>&, const sync::ProgressCallback&)>
        sync_playlists =
            [this](const std::vector<PlaylistMapping>& playlists, const sync::ProgressCallback& progress) {
                return reportLikeTheDriver(playlists, progress, runControls().stop);
            };
    // This run's missing tracks, added to the results of every run that returns.
    std::function<std::vector<MissingTrack>()> missing = [] { return std::vector<MissingTrack>{}; };
    // A preview's plan, added to the results of every run that returns and whose request has
    // `preview` set; a run that writes has none.
    std::function<std::vector<PlannedChange>()> plan = [] { return std::vector<PlannedChange>{}; };
    std::function<std::vector<sync::OwnPlaylist>()> own_playlists = [] {
        return std::vector<sync::OwnPlaylist>{};
    };
    std::function<std::vector<TidalTrack>(const std::string& query)> search = [](const std::string&) {
        return std::vector<TidalTrack>{};
    };
    std::function<void(const std::string& spotify_id, const TidalId& tidal_id)> set_match =
        [](const std::string&, const TidalId&) {};
    // The automatic sync: the one kept at start (none by default), and what setting one does (by
    // default: done by the user's systemd timer).
    std::function<std::optional<schedule::Kept>()> kept_automatic = [] {
        return std::optional<schedule::Kept>{};
    };
    std::function<schedule::Applied(schedule::Frequency, const schedule::Selection&)> automatic =
        [](schedule::Frequency frequency, const schedule::Selection&) {
            return schedule::Applied{.frequency = frequency, .with_timer = true, .crontab_line = {}};
        };

    // Every entry called so far, as "name(arguments)", in calling order.
    [[nodiscard]] std::vector<std::string> calls() const;
    // The run settings of the last flow that takes them.
    [[nodiscard]] SyncConfig lastConfig() const;
    // What the window handed the run under way (or the last one).
    [[nodiscard]] RunControls runControls() const;
    // The request of the run under way (or the last one).
    [[nodiscard]] sync::SyncRequest lastRequest() const;

    SpotifySession open_spotify_session_gui(const std::string& client_id, const std::string& redirect_uri,
                                            std::function<void(const std::string&)> on_url,
                                            std::stop_token stop) override;
    TidalSession open_tidal_session(std::function<void(const std::string&)> on_url,
                                    std::stop_token stop) override;
    bool check_login(const TidalSession& session) override;
    // Not recorded in calls(): every window start asks.
    SpotifySession restore_spotify_session(const std::string& client_id,
                                           const std::string& redirect_uri) override;
    TidalSession restore_tidal_session() override;
    void forget_spotify_session(const std::string& client_id) override;
    void forget_tidal_session() override;
    // sync::run_sync over this engine's flows.
    SyncResults run_sync(const sync::SyncRequest& request, const SyncConfig& config,
                         SpotifySession spotify_session, TidalSession tidal_session,
                         const sync::ProgressCallback& progress_callback,
                         const RunControls& controls) override;
    std::vector<sync::OwnPlaylist> list_own_playlists(SpotifySession spotify_session) override;
    std::vector<TidalTrack> search_tidal_tracks(TidalSession tidal_session,
                                                const std::string& query) override;
    void set_manual_match(const std::string& spotify_id, const TidalId& tidal_id) override;
    // Not recorded in calls(): every visit of the options asks.
    std::optional<schedule::Kept> kept_schedule() override;
    // Recorded as "set_schedule(daily, playlist LINK, {settings})".
    schedule::Applied set_schedule(schedule::Frequency frequency,
                                   const schedule::Selection& selection) override;

    void sync_favorites_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                const SyncConfig& config, const sync::ProgressCallback& progress_callback,
                                std::stop_token stop) override;
    std::vector<PlaylistMapping> get_user_playlist_mappings(SpotifySession spotify_session,
                                                            TidalSession tidal_session,
                                                            const SyncConfig& config) override;
    std::vector<PlaylistMapping> get_playlists_from_config(SpotifySession spotify_session,
                                                           TidalSession tidal_session,
                                                           const SyncConfig& config) override;
    SpotifyPlaylist get_spotify_playlist(SpotifySession spotify_session,
                                         const std::string& reference) override;
    sync::TidalNameMap get_tidal_playlists_wrapper(TidalSession tidal_session) override;
    sync::BatchResult sync_playlists_wrapper(SpotifySession spotify_session, TidalSession tidal_session,
                                             const std::vector<PlaylistMapping>& playlists,
                                             const SyncConfig& config,
                                             const sync::ProgressCallback& progress_callback,
                                             std::stop_token stop) override;

private:
    void record(std::string call, const SyncConfig* config = nullptr);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
    SyncConfig last_config_;          // guarded by mutex_
    RunControls controls_;            // guarded by mutex_
    sync::SyncRequest request_;       // guarded by mutex_
};

}  // namespace listferry::gui::testing
