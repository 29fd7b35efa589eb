// The searches a new playlist of 200 known tracks needs in a fresh process after a whole-library run
// of the sandbox library, with the matches remembered in the store and without them (label "long",
// left out of make test). Prints both numbers.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "engine/store/cache.h"
#include "engine/sync/library_run.h"

namespace listferry::testing {
namespace {

constexpr std::size_t NEW_PLAYLIST_SIZE = 200;

void build_sandbox(World& world) { build_sandbox_world(world, 7); }

struct Figure {
    std::size_t search_requests = 0;
    int tracks_searched = 0;
};

// A whole-library run, then a new Spotify playlist of the first 200 tracks of the owned playlists that
// the run matched, synced in what a fresh process starts with: the same store, or an empty one.
Figure sync_known_tracks_in_a_new_process(bool remembered) {
    LibraryRun run(build_sandbox);
    EXPECT_TRUE(run.run_whole().failed.empty());

    std::vector<Json> known;
    std::set<std::string> taken;
    for (const SpotifyPlaylistSpec& playlist : run.fake().snapshot().spotify.playlists) {
        for (const Json& item : playlist.items) {
            if (known.size() == NEW_PLAYLIST_SIZE) break;
            if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
            const std::string id = item["id"].get<std::string>();
            if (cache::track_match_cache().get(id) && taken.insert(id).second) known.push_back(item);
        }
    }
    EXPECT_EQ(known.size(), NEW_PLAYLIST_SIZE);
    const std::string id =
        run.fake().add_spotify_playlist(SpotifyPlaylistSpec{.name = "Known ones", .items = known});

    // The working directory is the run's own: ".cache.db" is the store the whole run filled.
    cache::start_caches(remembered ? ".cache.db" : "fresh.db");
    run.fake().clear_log();
    Figure figure;
    sync::RunOptions options;
    options.search_progress = [&figure](int, int total) { figure.tracks_searched = total; };
    EXPECT_EQ(run.run_playlist(id, options).successful, std::vector<std::string>{"Known ones"});
    figure.search_requests = run.fake().count_requests("GET", "/tidal-api/v1/search");
    return figure;
}

TEST(RememberedMatchesFigure, ANewPlaylistOfKnownTracksNeedsNoSearchInAFreshProcess) {
    const Figure with_store = sync_known_tracks_in_a_new_process(true);
    const Figure without_store = sync_known_tracks_in_a_new_process(false);
    std::cout << "new playlist of " << NEW_PLAYLIST_SIZE << " known tracks, fresh process:\n"
              << "  with the stored matches:    " << with_store.search_requests << " search requests, "
              << with_store.tracks_searched << " tracks searched\n"
              << "  without the stored matches: " << without_store.search_requests << " search requests, "
              << without_store.tracks_searched << " tracks searched" << std::endl;
    EXPECT_EQ(with_store.search_requests, 0u);
    EXPECT_GT(without_store.search_requests, 0u);
}

}  // namespace
}  // namespace listferry::testing
