#include "cli/program.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/report.h"
#include "cli/settings.h"
#include "engine/auth.h"
#include "engine/cache.h"
#include "engine/startup.h"
#include "engine/sync/manual_match.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "platform/console/failure_text.h"
#include "platform/files/data_dir.h"
#include "platform/spotify/token_store.h"
#include "platform/text/text.h"
#include "platform/version.h"

namespace listferry::cli {

namespace {

// What a run stopped by Ctrl-C did and left undone.
void print_stop_report(const SyncResults& results) {
    const auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& name : names) out += "\n    - " + name;
        return names.empty() ? std::string(" none") : out;
    };
    std::cout << "\nStopped by Ctrl-C at a safe point; run again to finish.\n"
              << "  Synced:" << list(results.successful) << "\n"
              << "  Failed:" << list(results.failed) << "\n"
              << "  Not reached:" << list(results.not_reached) << std::endl;
}

// Checks every --set-match pair with both services before storing any, then keeps them and forgets
// the --forget-match ones, one line each. A pair either service refuses is a UsageError naming it.
void change_matches(const Options& options, const SpotifySession& spotify, const TidalSession& tidal) {
    std::vector<TidalTrack> chosen;
    for (const auto& [spotify_id, tidal_id] : options.set_matches) {
        try {
            chosen.push_back(sync::check_match_ids(spotify, tidal, spotify_id, tidal_id));
        } catch (const sync::UnknownTrack& e) {
            throw UsageError("--set-match " + spotify_id + "=" + tidal_id + ": " + e.what() +
                             "; no match was kept");
        }
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const std::string& spotify_id = options.set_matches[i].first;
        const TidalTrack& track = chosen[i];
        sync::set_manual_match(spotify_id, track.id);
        std::string artists;
        for (const TidalArtist& artist : track.artists)
            artists += (artists.empty() ? "" : ", ") + artist.name;
        const std::string title = track.name + (track.version ? " (" + *track.version + ")" : "");
        std::cout << "Match kept: " << spotify_id << " → TIDAL " << track.id << " ("
                  << text::printable(artists + " – " + title) << ")\n";
    }
    for (const std::string& spotify_id : options.forget_matches) {
        const auto known = cache::track_match_cache().get(spotify_id);
        sync::forget_match(spotify_id);
        if (known)
            std::cout << "Match forgotten: " << spotify_id << " (was TIDAL " << *known << ")\n";
        else
            std::cout << "Match forgotten: " << spotify_id << " (none was kept)\n";
    }
    std::cout << std::flush;
}

// Spotify's error code for a refused refresh, or its HTTP status when it sent none.
std::string refusal_code(const spotify::StoredLoginRefused& refused) {
    return refused.error.empty() ? "HTTP " + std::to_string(refused.status) : text::printable(refused.error);
}

// The Spotify session of the settings. A login that cannot run here, or kept tokens Spotify refused,
// end the program with 1 and one line that says how to sign in.
SpotifySession open_spotify(const SpotifyConfig& settings, bool can_ask_user) {
    const bool window_login = !settings.contains("client_secret") || settings["client_secret"].is_null();
    try {
        return auth::open_spotify_session(settings, can_ask_user);
    } catch (const spotify::LoginNeeded&) {
        if (window_login)
            std::cerr << "listferry-sync: no Spotify login of the window is kept for Client ID "
                      << text::printable(settings["client_id"].get<std::string>())
                      << " in this folder: connect Spotify once in the window (listferry) with this Client ID"
                      << std::endl;
        else
            std::cerr
                << "listferry-sync: Spotify needs a login in a terminal: run listferry-sync once by hand "
                   "to sign in"
                << std::endl;
    } catch (const spotify::StoredLoginRefused& refused) {
        if (window_login)
            std::cerr << "listferry-sync: Spotify refused the window's kept login (" << refusal_code(refused)
                      << "), so it was forgotten: connect Spotify again in the window (listferry)"
                      << std::endl;
        else
            std::cerr
                << "listferry-sync: Spotify refused the kept login (" << refusal_code(refused)
                << "), so it was forgotten: run listferry-sync once by hand in a terminal to sign in again"
                << std::endl;
    }
    throw sync::SyncAborted{1};
}

int run(const Options& options, bool can_ask_user) {
    const SyncConfig config = load_settings(options.config_file);
    validate_settings(config);
    // Settings without a client_secret (the window's Client ID) hold nothing secret.
    if (const Json& spotify = config["spotify"];
        spotify.contains("client_secret") && !spotify["client_secret"].is_null())
        if (const auto warning = settings_file_warning(options.config_file))
            std::cerr << "listferry-sync: " << *warning << std::endl;
    if (options.data_dir) {
        try {
            files::enter_data_dir(*options.data_dir);
        } catch (const files::DataDirError& e) {
            throw UsageError(e.what());
        }
    }
    if (const auto warning = shared_folder_warning())
        std::cerr << "listferry-sync: " << *warning << std::endl;
    start_engine();

    // Matches alone (no mode, no --dry-run) need no run; forgetting them only touches .cache.db and needs no
    // login.
    const bool changes_matches = !options.set_matches.empty() || !options.forget_matches.empty();
    const bool runs = !changes_matches || options.mode != Mode::configured || options.dry_run;
    SpotifySession spotify;
    TidalSession tidal;
    if (runs || !options.set_matches.empty()) {
        spotify = open_spotify(config["spotify"], can_ask_user);
        tidal = auth::open_tidal_session();
    }
    if (changes_matches) change_matches(options, spotify, tidal);
    if (!runs) return 0;
    const InterruptWatch interrupt;
    const SyncResults results =
        sync::run_sync({options.mode, options.playlist_reference, options.dry_run}, config, spotify, tidal,
                       {}, {.stop = interrupt.token(), .record_history = true});
    std::cout << (results.preview ? preview_report(results) : placement_report(results)) << std::flush;
    if (results.stopped) {
        print_stop_report(results);
        return INTERRUPTED_STATUS;
    }
    return results.failed.empty() ? 0 : 3;
}

// Runs the program; a failed step of the run is reported by the failure that stopped it.
int run_reporting_causes(const Options& options, bool can_ask_user) {
    try {
        return run(options, can_ask_user);
    } catch (const sync::RunFailed& failure) {
        std::rethrow_if_nested(failure);
        throw;
    }
}

}  // namespace

int run_program(const std::vector<std::string>& args) { return run_program(args, ::isatty(0) != 0); }

int run_program(const std::vector<std::string>& args, bool can_ask_user) {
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
    if (options.version) {
        std::cout << "listferry-sync " << program_version() << "\n";
        return 0;
    }
    try {
        return run_reporting_causes(options, can_ask_user);
    } catch (const sync::SyncAborted& stop) {
        return stop.exit_status;
    } catch (const UsageError& e) {
        std::cerr << "listferry-sync: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "listferry-sync: the run failed: " << console::shown_what(e) << std::endl;
        return 4;
    }
}

}  // namespace listferry::cli
