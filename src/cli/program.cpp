/*
 * Takes a command line through to an exit status: arguments, settings, data folder, logins,
 * changes to the kept matches, the sync and its report. run_program turns exceptions from the
 * steps below it into messages and statuses, while run and set_schedule do the work in an order
 * that matters, since a relative path means something else once the data folder is entered. A
 * Progress object is filled in along the way and outlives an exception, so that tell_outcome can
 * still say how far a scheduled run got. With --schedule, run hands over to set_schedule and does
 * not reach run_sync.
 */
#include "cli/program.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/notification.h"
#include "cli/report.h"
#include "cli/settings.h"
#include "engine/accounts/auth.h"
#include "engine/accounts/spotify_tokens.h"
#include "engine/match/manual_match.h"
#include "engine/schedule/schedule.h"
#include "engine/store/cache.h"
#include "engine/store/run_history.h"
#include "engine/store/startup.h"
#include "engine/sync/failure_kind.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "platform/console/failure_text.h"
#include "platform/files/data_dir.h"
#include "platform/spotify/token_store.h"
#include "platform/text/text.h"
#include "platform/tidal/login.h"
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
    // Two passes: the check may throw at the third pair after two good ones, and nothing has been
    // stored by then, which the message's "no match was kept" relies on. Filling this list in
    // order also keeps track i at the index of pair i in set_matches.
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
        // Read before forget_match, since the line printed below names the TIDAL track that was
        // kept.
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
    // A missing client_secret and a null one count the same, as in validate_settings. The flag
    // picks the advice printed on failure: sign in again in the window, or in a terminal.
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
    // Both handlers above print their line and end up here; run_program takes the 1 as exit
    // status. Exceptions of other types skip this line and reach run_program's own handlers.
    throw sync::SyncAborted{1};
}

// What the program got to before it ended, for a scheduled run's notification.
struct Progress {
    bool in_data_dir = false;  // the working folder is the one the run keeps its files in
    // Set ahead of a step that can fail, so that it still names the step when an exception cuts
    // run short; run_program replaces it when the exception itself can be classified.
    sync::FailureKind failure = sync::FailureKind::other;
    bool ran = false;                                  // run_sync was called, so it kept its own record
    std::optional<sync::RunHistoryEntry> last_before;  // the newest record before it
};

// Without --data-dir the working folder serves as the data folder, so in_data_dir becomes true in
// both cases. When entering fails, the throw comes first and it stays false, which keeps
// tell_outcome from storing a record in a folder that is not the run's.
void enter_data_dir(const Options& options, Progress& progress) {
    if (options.data_dir) {
        try {
            files::enter_data_dir(*options.data_dir);
        } catch (const files::DataDirError& e) {
            throw UsageError(e.what());
        }
    }
    progress.in_data_dir = true;
}

std::string describe_mode(const schedule::Selection& selection) {
    switch (selection.mode) {
        case Mode::favorites:
            return "your saved tracks";
        case Mode::playlist:
            return "the playlist " + text::printable(selection.playlist_reference);
        default:
            return "every playlist you own";
    }
}

// --schedule: sets up or removes the automatic sync for the data folder.
int set_schedule(const Options& options, Progress& progress) {
    std::optional<SyncConfig> given;
    // Read and checked before the folder change, because a relative --config path counts from
    // where the program was started. Bad settings also end the program here, before the schedule
    // is touched.
    if (!options.config_file.empty()) {
        given = load_settings(options.config_file);
        validate_settings(*given);
    }
    enter_data_dir(options, progress);
    const std::filesystem::path data_dir = std::filesystem::current_path();
    // /proc/self/exe links to the running binary, so the schedule gets its full path and does not
    // depend on how the command was typed.
    const schedule::Places places{.program = std::filesystem::read_symlink("/proc/self/exe"),
                                  .data_dir = data_dir,
                                  .unit_dir = schedule::user_unit_dir()};
    const schedule::Frequency frequency = *options.schedule;
    if (frequency == schedule::Frequency::off) {
        const schedule::Applied applied = schedule::apply_schedule(frequency, {}, places);
        std::cout << "Automatic sync removed";
        if (!applied.with_timer)
            std::cout << "; if you added its line to your crontab, remove it there too (crontab -e)";
        std::cout << "." << std::endl;
        return 0;
    }
    const std::optional<schedule::Kept> kept = schedule::kept_schedule(data_dir);
    schedule::Selection selection;
    // The kept schedule is the starting point and the command line overrides parts of it: with a
    // weekly sync of the favourites kept, --schedule daily changes just the frequency, and adding
    // --config replaces the settings but leaves the mode.
    if (kept) selection = kept->selection;
    if (given) {
        selection.settings = *given;
    } else if (!kept) {
        // With neither --config nor a kept schedule, a single kept window login can supply the
        // settings; none or several leave no clear choice and end in a UsageError.
        const std::vector<std::string> ids = auth::kept_window_client_ids();
        if (ids.size() != 1)
            throw UsageError(std::string(ids.empty() ? "no Spotify login of the window is kept"
                                                     : "several Spotify logins of the window are kept") +
                             " in " + data_dir.string() +
                             ": connect Spotify in the window (listferry) with this data folder, or give "
                             "--config FILE");
        selection.settings = {{"spotify", {{"client_id", ids.front()}}}};
    }
    // Mode::configured means here that no mode flag was given, so the mode of a kept schedule
    // stays as it is, and a first schedule falls back to Mode::all.
    if (options.mode != Mode::configured) {
        selection.mode = options.mode;
        selection.playlist_reference = options.playlist_reference;
    } else if (!kept) {
        selection.mode = Mode::all;
    }
    const schedule::Applied applied = schedule::apply_schedule(frequency, selection, places);
    const char* when = frequency == schedule::Frequency::weekly ? "every Monday" : "every day";
    std::cout << "Automatic sync of " << describe_mode(selection) << ", " << when << " at 03:00.\n"
              << "Settings: " << (data_dir / schedule::SETTINGS_FILE).string() << "\n";
    if (applied.with_timer)
        std::cout << "Timer: " << (places.unit_dir / (std::string(schedule::UNIT_NAME) + ".timer")).string()
                  << " (systemctl --user list-timers shows it)\n";
    else
        std::cout << "systemd's user instance is not available here; add this line to your crontab "
                     "(crontab -e):\n"
                  << applied.crontab_line << "\n";
    std::cout << "Stop it with: listferry-sync --data-dir=" << data_dir.string() << " --schedule off"
              << std::endl;
    return 0;
}

int run(const Options& options, bool can_ask_user, Progress& progress) {
    if (options.schedule) return set_schedule(options, progress);
    // Until the data folder is entered, a failure counts as one of the settings. The file is read
    // before that change for the same reason as in set_schedule.
    progress.failure = sync::FailureKind::settings;
    const SyncConfig config = load_settings(options.config_file);
    validate_settings(config);
    // Settings without a client_secret (the window's Client ID) hold nothing secret.
    if (const Json& spotify = config["spotify"];
        spotify.contains("client_secret") && !spotify["client_secret"].is_null())
        if (const auto warning = settings_file_warning(options.config_file))
            std::cerr << "listferry-sync: " << *warning << std::endl;
    enter_data_dir(options, progress);
    progress.failure = sync::FailureKind::other;
    if (const auto warning = shared_folder_warning())
        std::cerr << "listferry-sync: " << *warning << std::endl;
    start_engine();

    // Matches alone (no mode, no --dry-run) need no run; forgetting them only touches .cache.db and needs no
    // login.
    const bool changes_matches = !options.set_matches.empty() || !options.forget_matches.empty();
    // --set-match alone gives false; adding --all or --dry-run gives true, and so does a command
    // line without match options, whatever its mode.
    const bool runs = !changes_matches || options.mode != Mode::configured || options.dry_run;
    SpotifySession spotify;
    TidalSession tidal;
    // --set-match needs both sessions even without a run, because its pairs are checked with both
    // services; --forget-match alone leaves the two sessions unopened.
    if (runs || !options.set_matches.empty()) {
        // Holds for the Spotify login alone and is reset right after it, so that a failing TIDAL
        // login is not put down to Spotify.
        progress.failure = sync::FailureKind::spotify_login;
        spotify = open_spotify(config["spotify"], can_ask_user);
        progress.failure = sync::FailureKind::other;
        tidal = tidal::open_tidal_session();
    }
    if (changes_matches) change_matches(options, spotify, tidal);
    if (!runs) return 0;
    // Made after the logins, so Ctrl-C keeps its earlier effect during them. It lives until run
    // returns, which covers the sync and the printing of its report.
    const InterruptWatch interrupt;
    if (options.notify) {
        // The newest record is remembered so that tell_outcome can see whether run_sync added one;
        // an empty history leaves last_before without a value. ran is set before the call because
        // the call may throw.
        std::vector<sync::RunHistoryEntry> kept = sync::load_history();
        if (!kept.empty()) progress.last_before = std::move(kept.back());
        progress.ran = true;
    }
    const SyncResults results =
        sync::run_sync({options.mode, options.playlist_reference, options.dry_run}, config, spotify, tidal,
                       {}, {.stop = interrupt.token(), .record_history = true, .scheduled = options.notify});
    std::cout << (results.preview ? preview_report(results) : placement_report(results)) << std::flush;
    // Tested before the failed list, so a stopped run ends with 130 even when some playlists had
    // failed too.
    if (results.stopped) {
        print_stop_report(results);
        return INTERRUPTED_STATUS;
    }
    return results.failed.empty() ? 0 : 3;
}

// Runs the program; a failed step of the run is reported by the failure that stopped it.
int run_reporting_causes(const Options& options, bool can_ask_user, Progress& progress) {
    try {
        return run(options, can_ask_user, progress);
    } catch (const sync::RunFailed& failure) {
        // Throws the exception nested in the RunFailed, if there is one, so that run_program sees
        // its real type: a nested SyncAborted then gives its own status instead of 4. With none
        // nested this call returns, and the next line passes on the RunFailed itself.
        std::rethrow_if_nested(failure);
        throw;
    }
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The end of a scheduled run, told to the desktop. A run that failed before it could keep its own
// record (a refused login, unusable settings) is kept in the history here, so the window shows it.
void tell_outcome(const Options& options, std::int64_t started, int status, const std::string& failure,
                  const Progress& progress) {
    std::optional<sync::RunHistoryEntry> entry;
    if (progress.ran) {
        std::vector<sync::RunHistoryEntry> runs = sync::load_history();
        // The newest record belongs to this run only if it differs from the one that was newest
        // before. An empty last_before is unequal to a record, so the first one in a new history
        // is taken as well.
        if (!runs.empty() && runs.back() != progress.last_before) entry = std::move(runs.back());
    }
    // A success or a stop by Ctrl-C that left no record keeps entry empty, and then no
    // notification is shown.
    if (!entry && status != 0 && status != INTERRUPTED_STATUS) {
        entry = sync::RunHistoryEntry{.started_at = started,
                                      .mode = sync::mode_name(options.mode),
                                      .ending = sync::RunHistoryEntry::Ending::failed,
                                      .failure = failure.empty() ? "the run did not start" : failure,
                                      .failure_kind = sync::failure_kind_name(progress.failure),
                                      .scheduled = true,
                                      .playlists = {}};
        // Before the data folder is entered, the working folder is just where the program was
        // started; the record is then shown but not stored.
        if (progress.in_data_dir) {
            try {
                sync::append_history(*entry);
            } catch (const std::exception&) {
                // The notification still tells it.
            }
        }
    }
    if (entry) notify_desktop(notification_text(*entry));
}

}  // namespace

// Descriptor 0 is standard input. isatty gives 0 for a pipe, a file or /dev/null, so a run started
// that way does not ask for a login.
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
    const std::int64_t started = now_seconds();
    Progress progress;
    int status = 0;
    std::string failure;
    try {
        // The std::exception handler must stay last: placed earlier, it would take over those of
        // the other types that derive from it and give them status 4.
        status = run_reporting_causes(options, can_ask_user, progress);
    } catch (const sync::SyncAborted& stop) {
        status = stop.exit_status;
        failure = "the run stopped";
    } catch (const UsageError& e) {
        std::cerr << "listferry-sync: " << e.what() << std::endl;
        status = 2;
        failure = e.what();
    } catch (const schedule::ScheduleError& e) {
        std::cerr << "listferry-sync: cannot set the automatic sync: " << e.what() << std::endl;
        status = 1;
    } catch (const std::exception& e) {
        std::cerr << "listferry-sync: the run failed: " << console::shown_what(e) << std::endl;
        status = 4;
        failure = console::shown_what(e);
        // A kind found from the exception itself wins over the step noted in progress;
        // FailureKind::other says nothing new, so the noted step is kept.
        if (const auto kind = sync::classify_failure(std::current_exception());
            kind != sync::FailureKind::other)
            progress.failure = kind;
    }
    if (options.notify) tell_outcome(options, started, status, failure, progress);
    return status;
}

}  // namespace listferry::cli
