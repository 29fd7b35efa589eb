// library_run.h: whole-library runs (every playlist, then the saved tracks) through the real clients
// against one fake world, for the tests of runs under faults and of runs cut off and run again.
// A LibraryRun owns its fake services, a working directory with its (empty) stores and logged-in
// sessions whose waits take no time; the state it compares is what the user sees on TIDAL.
// Threads: one test thread; a LibraryRun sets the process-wide sleeper and browser opener while it
// lives, so only one may live at a time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/store/cache.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "engine/tidal_test_support.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/sandbox_world.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/tidal/v1_port.h"
#include "quiet_output.h"

namespace listferry::testing {

// What a run leaves on TIDAL for the user: each playlist's title and items (sorted by title, then
// items, so that creation order and uuids do not count), and the favourites in the order added.
struct TidalState {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> playlists;
    std::vector<std::int64_t> favorites;
    bool operator==(const TidalState&) const = default;
};

inline TidalState tidal_state(const FakeServices& fake) {
    TidalState state;
    for (const TidalPlaylistState& playlist : fake.tidal_playlists())
        state.playlists.emplace_back(playlist.title, playlist.item_ids());
    std::sort(state.playlists.begin(), state.playlists.end());
    for (const TidalFavorite& favorite : fake.tidal_favorites()) state.favorites.push_back(favorite.track_id);
    return state;
}

inline void PrintTo(const TidalState& state, std::ostream* out) {
    for (const auto& [title, items] : state.playlists)
        *out << "\n  '" << title << "': " << items.size() << " items";
    *out << "\n  favourites: " << state.favorites.size();
}

// A small library that needs every kind of write: two playlists to create (one of 25 tracks, one
// without tracks), one to extend, one to reorder (removals, then adds) and saved tracks of which a
// few are favourites already. A few Spotify tracks are not on TIDAL.
inline void build_small_library(World& world) {
    constexpr std::int64_t BASE = 880000;
    auto track = [&world](int n, bool on_tidal = true) {
        const std::string name = "small song " + std::to_string(n);
        const std::string isrc = "SMALL" + std::to_string(n);
        if (on_tidal)
            world.tidal.add_album(TidalAlbumSpec{
                .id = BASE + 500 + n,
                .title = "small album " + std::to_string(n),
                .artists = {"Ada"},
                .tracks = {TidalTrackSpec{
                    .id = BASE + n, .title = name, .isrc = isrc, .duration = 200, .artists = {"Ada"}}}});
        return spotify_track(SpotifyTrackSpec{.name = name,
                                              .artists = {"Ada"},
                                              .album = "small album " + std::to_string(n),
                                              .isrc = isrc,
                                              .duration_ms = 200000,
                                              .track_number = 1});
    };
    auto tracks = [&](int from, int to) {
        std::vector<Json> out;
        for (int n = from; n <= to; ++n) out.push_back(track(n, n % 17 != 0));
        return out;
    };
    auto ids = [](int from, int to) {
        std::vector<std::int64_t> out;
        for (int n = from; n <= to; ++n) out.push_back(BASE + n);
        return out;
    };
    world.spotify.user_id = "small-user";
    world.spotify.add_playlist({.name = "Fresh", .owner_id = "small-user", .items = tracks(1, 25)});
    world.spotify.add_playlist({.name = "Quiet", .owner_id = "small-user"});
    world.spotify.add_playlist({.name = "Grown", .owner_id = "small-user", .items = tracks(30, 49)});
    world.spotify.add_playlist({.name = "Shuffled", .owner_id = "small-user", .items = tracks(50, 60)});
    for (const Json& saved : tracks(61, 75)) world.spotify.saved_tracks.push_back(saved);
    world.tidal.add_playlist({.title = "Grown", .items = ids(30, 34)});
    std::vector<std::int64_t> reversed = ids(50, 58);
    std::reverse(reversed.begin(), reversed.end());
    world.tidal.add_playlist({.title = "Shuffled", .items = reversed});
    for (const std::int64_t id : ids(73, 75)) world.tidal.add_favorite(id);
}

// Waits that take no time; a task sleep still yields to its loop for a real millisecond.
class NoWaits final : public tasks::Sleeper {
public:
    tasks::Task<void> pause(std::chrono::microseconds) override {
        co_await tasks::real_sleep(std::chrono::milliseconds(1));
    }
};

class LibraryRun {
public:
    // A fake world made by `build` (under the world's lock).
    explicit LibraryRun(const std::function<void(World&)>& build) {
        fake_.with_world(build);
        client_id_ = fake_.snapshot().spotify.apps.front().client_id;
        cache::start_caches((dir_.path() / ".cache.db").string());
        browser::set_opener([this](const std::string& url) { return fake_.open_in_browser(url); });
        tasks::set_sleeper(&no_waits_);
    }
    ~LibraryRun() {
        browser::set_opener({});
        tasks::set_sleeper(nullptr);
    }
    LibraryRun(const LibraryRun&) = delete;
    LibraryRun& operator=(const LibraryRun&) = delete;

    FakeServices& fake() { return fake_; }

    // Logs in to both services (as a stored login would have it) before any fault is set.
    void log_in() {
        spotify::OAuthOptions options;
        options.client_id = client_id_;
        options.redirect_uri = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/callback";
        options.scope = "playlist-read-private user-library-read";
        const spotify::Endpoints endpoints{fake_.spotify_accounts_url(), fake_.spotify_api_url()};
        spotify_ = std::make_shared<spotify::SpotifyClient>(
            std::make_shared<spotify::OAuthManager>(options, endpoints), endpoints, http::default_client(),
            spotify::ClientOptions{.sleep = [](std::chrono::milliseconds) { return true; }});
        spotify_->current_user();
        tidal::Config config;
        config.api_url = fake_.tidal_api_url();
        config.auth_url = fake_.tidal_auth_url();
        config.sleep = [](std::chrono::milliseconds) {};
        pace_without_waiting(config);
        auto session = std::make_shared<tidal::Session>(config);
        session->start_run(1000);  // the runs' rate limit below
        const IssuedTokens tokens = fake_.issue_tidal_tokens();
        session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token);
        tidal_ = std::make_shared<tidal::V1Port>(session);
    }

    // Every owned playlist, then the saved tracks, as the console program runs them one after the
    // other; the names synced and failed of both. Failures of a run (RunFailed, SyncAborted) pass.
    SyncResults run_whole(const sync::RunOptions& options = {}) {
        if (!tidal_) log_in();
        const SyncConfig settings = {{"max_concurrency", 10}, {"rate_limit", 1000}};
        const QuietOutput quiet;
        SyncResults results =
            sync::run_sync({sync::SyncMode::all, ""}, settings, spotify_, tidal_, {}, options);
        if (results.stopped) return results;
        const SyncResults favorites =
            sync::run_sync({sync::SyncMode::favorites, ""}, settings, spotify_, tidal_, {}, options);
        for (const auto& name : favorites.successful) results.successful.push_back(name);
        for (const auto& name : favorites.failed) results.failed.push_back(name);
        for (const auto& name : favorites.not_reached) results.not_reached.push_back(name);
        results.stopped = favorites.stopped;
        return results;
    }

    // The one Spotify playlist `reference` (an id, URI or link), as the console program runs it.
    SyncResults run_playlist(const std::string& reference, const sync::RunOptions& options = {}) {
        if (!tidal_) log_in();
        const SyncConfig settings = {{"max_concurrency", 10}, {"rate_limit", 1000}};
        const QuietOutput quiet;
        return sync::run_sync({sync::SyncMode::playlist, reference}, settings, spotify_, tidal_, {}, options);
    }

    // run_whole, ending quietly however it ends; true when it ran to the end without a failure.
    bool try_run_whole(const sync::RunOptions& options = {}) {
        try {
            const SyncResults results = run_whole(options);
            return results.failed.empty() && !results.stopped;
        } catch (const std::exception&) {
            return false;
        } catch (const sync::SyncAborted&) {
            return false;
        }
    }

    [[nodiscard]] TidalState state() const { return tidal_state(fake_); }

private:
    TempDir dir_;
    CwdGuard cwd_{dir_.path()};
    FakeServices fake_;
    NoWaits no_waits_;
    std::string client_id_;
    SpotifySession spotify_;
    TidalSession tidal_;
};

}  // namespace listferry::testing
