#include "cli/program.h"

#include <iostream>

#include "cli/settings.h"
#include "engine/auth.h"
#include "engine/startup.h"
#include "engine/sync/favorites_sync.h"
#include "engine/sync/playlist_selection.h"
#include "engine/sync/retry.h"

namespace listferry::cli {

namespace {

int run(const Options& options) {
    const SyncConfig config = load_settings(options.config_file);
    validate_settings(config);
    start_engine();

    const SpotifySession spotify = auth::open_spotify_session(config["spotify"]);
    const TidalSession tidal = auth::open_tidal_session();

    if (options.mode == Mode::favorites) {
        sync::sync_favorites_wrapper(spotify, tidal, config);
        return 0;
    }
    std::vector<PlaylistMapping> mappings;
    if (options.mode == Mode::playlist) {
        const Json playlist = spotify->playlist(sync::extract_playlist_id(options.playlist_reference));
        const sync::TidalNameMap tidal_playlists = sync::get_tidal_playlists_wrapper(tidal);
        mappings.push_back(sync::pick_tidal_playlist_for_spotify_playlist(playlist, tidal_playlists));
    } else if (options.mode == Mode::configured && config.contains("sync_playlists") &&
               !config["sync_playlists"].is_null()) {
        mappings = sync::get_playlists_from_config(spotify, tidal, config);
    } else {
        mappings = sync::get_user_playlist_mappings(spotify, tidal, config);
    }
    const sync::BatchResult result = sync::sync_playlists_wrapper(spotify, tidal, mappings, config);
    return result.failed.empty() ? 0 : 3;
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_arguments(args);
    } catch (const UsageError& e) {
        std::cerr << "listferry-sync: " << e.what() << "\n\n" << USAGE;
        return 2;
    }
    if (options.help) {
        std::cout << USAGE;
        return 0;
    }
    try {
        return run(options);
    } catch (const sync::SyncAborted& stop) {
        return stop.exit_status;
    } catch (const UsageError& e) {
        std::cerr << "listferry-sync: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "listferry-sync: the run failed: " << e.what() << std::endl;
        return 4;
    }
}

}  // namespace listferry::cli
