#include "cli/program.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/settings.h"
#include "engine/auth.h"
#include "engine/cache.h"
#include "engine/startup.h"
#include "engine/sync/manual_match.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "platform/console/failure_text.h"
#include "platform/files/data_dir.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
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

// "1 track", "3 tracks".
std::string counted(int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string change_text(const PlannedChange& change) {
    using Action = PlannedChange::Action;
    const std::string tracks = counted(change.tracks, "track", "tracks");
    switch (change.action) {
        case Action::create:
            return "create with " + tracks;
        case Action::unchanged:
            return "unchanged (" + tracks + ")";
        case Action::append:
            return "append " + std::to_string(change.added) + " (" + tracks + ")";
        case Action::rewrite:
            if (change.removed == 0 && change.added == 0) return "rewrite in a new order (" + tracks + ")";
            return "rewrite: " + std::to_string(change.removed) + " removed, " +
                   std::to_string(change.added) + " added";
        case Action::add_favorites:
            break;
    }
    return change.added == 0 ? std::string("no new favourites")
                             : "add " + counted(change.added, "favourite", "favourites");
}

// Why a track is missing, as the preview lists it.
std::string missing_reason(const MissingTrack& track) {
    switch (track.kind) {
        case MissingTrack::Kind::not_found:
            return "not found";
        case MissingTrack::Kind::earlier_failure:
            // To the minute: "2026-12-23 10:19".
            return track.next_try ? "not found earlier; searched again after " +
                                        format_local_time(*track.next_try).substr(0, 16)
                                  : "not found earlier";
        case MissingTrack::Kind::unstreamable:
            return "on TIDAL but not streamable in your country";
        case MissingTrack::Kind::other_version:
            return "another version placed: " + describe_version(track.placed) + " instead of " +
                   describe_version(track.wanted);
        case MissingTrack::Kind::cannot_copy:
            break;
    }
    switch (track.why) {
        case MissingTrack::Why::local_file:
            return "cannot be copied: a local file";
        case MissingTrack::Why::episode:
            return "cannot be copied: a podcast episode";
        case MissingTrack::Why::duplicate:
            return "cannot be copied: already in the playlist";
        case MissingTrack::Why::none:
        case MissingTrack::Why::invalid:
            break;
    }
    return "cannot be copied: an entry without id, name or artists";
}

// Text padded with spaces to `width` code points.
std::string padded(const std::string& text, std::size_t width) {
    const std::size_t length = text::to_code_points(text).size();
    return length >= width ? text : text + std::string(width - length, ' ');
}

// A preview's table of changes, then the tracks TIDAL lacks and the playlists that failed.
void print_preview(const SyncResults& results) {
    struct Row {
        std::string playlist, change, missing;
    };
    std::vector<Row> rows = {{"Playlist", "Change", "Not on TIDAL"}};
    for (const PlannedChange& change : results.plan) {
        const auto missing =
            std::count_if(results.missing.begin(), results.missing.end(),
                          [&](const MissingTrack& m) { return m.playlist == change.playlist; });
        rows.push_back({text::printable(change.playlist), change_text(change), std::to_string(missing)});
    }
    std::size_t name_width = 0;
    std::size_t change_width = 0;
    for (const Row& row : rows) {
        name_width = std::max(name_width, text::to_code_points(row.playlist).size());
        change_width = std::max(change_width, text::to_code_points(row.change).size());
    }
    std::cout << "\nPreview: nothing was written to TIDAL.\n";
    for (const Row& row : rows)
        std::cout << padded(row.playlist, name_width + 3) << padded(row.change, change_width + 3)
                  << row.missing << "\n";
    if (!results.missing.empty()) {
        std::cout << "\nNot on TIDAL:\n";
        for (const MissingTrack& track : results.missing) {
            const std::string title = track.title.empty() ? track.spotify_id : track.title;
            const std::string shown = track.artists.empty() ? title : track.artists + " – " + title;
            std::cout << "  " << text::printable(track.playlist) << ": " << text::printable(shown) << " ("
                      << missing_reason(track) << ")\n";
        }
    }
    if (!results.failed.empty()) {
        std::cout << "\nCould not be previewed:\n";
        for (const std::string& name : results.failed) std::cout << "  - " << text::printable(name) << "\n";
    }
    std::cout << std::flush;
}

int run(const Options& options) {
    const SyncConfig config = load_settings(options.config_file);
    validate_settings(config);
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
        spotify = auth::open_spotify_session(config["spotify"]);
        tidal = auth::open_tidal_session();
    }
    if (changes_matches) change_matches(options, spotify, tidal);
    if (!runs) return 0;
    const InterruptWatch interrupt;
    const SyncResults results = sync::run_sync({options.mode, options.playlist_reference, options.dry_run},
                                               config, spotify, tidal, {}, {.stop = interrupt.token()});
    if (results.preview) print_preview(results);
    if (results.stopped) {
        print_stop_report(results);
        return INTERRUPTED_STATUS;
    }
    return results.failed.empty() ? 0 : 3;
}

// Runs the program; a failed step of the run is reported by the failure that stopped it.
int run_reporting_causes(const Options& options) {
    try {
        return run(options);
    } catch (const sync::RunFailed& failure) {
        std::rethrow_if_nested(failure);
        throw;
    }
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
    if (options.version) {
        std::cout << "listferry-sync " << program_version() << "\n";
        return 0;
    }
    try {
        return run_reporting_causes(options);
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
