/*
 * Turns the command line into Options, and a YAML settings file into a SyncConfig that later steps
 * can rely on. Mistakes come out as UsageError, and several exceptions of the code called here are
 * translated to it, so that the caller can show one message and end with status 2. load_settings
 * checks little more than that the file holds a mapping; validate_settings must follow it before
 * the values are used, since later code reads keys such as client_id without asking whether they
 * are there.
 */
#include "cli/settings.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "engine/match/batch_search.h"
#include "engine/match/manual_match.h"
#include "engine/type/settings_yaml.h"
#include "platform/files/data_dir.h"
#include "platform/tidal/v1_port.h"

namespace listferry::cli {

// Printed for --help and after a mistake in the arguments. It restates rules that parse_arguments
// enforces and the statuses that run_program returns, so a change to either has to be made here
// too.
const char* const USAGE =
    "Usage: listferry-sync --config FILE [--all | --favorites | --playlist REF] [--data-dir[=DIR]]\n"
    "                      [--dry-run] [--set-match SPOTIFY_ID=TIDAL_ID]... [--forget-match SPOTIFY_ID]...\n"
    "       listferry-sync [--data-dir[=DIR]] --schedule daily|weekly|off [--config FILE]\n"
    "                      [--all | --favorites | --playlist REF]\n"
    "       listferry-sync --help | --version\n"
    "\n"
    "Copies a Spotify library to TIDAL from a settings file (YAML).\n"
    "\n"
    "  --config FILE     settings: spotify (client_id, client_secret, username, redirect_uri,\n"
    "                    open_browser; client_id alone: the window's kept login for that\n"
    "                    Client ID), sync_playlists (spotify_id/tidal_id pairs),\n"
    "                    excluded_playlists, max_concurrency, rate_limit\n"
    "  --all             every playlist you own, whatever sync_playlists says\n"
    "  --favorites       your saved tracks, into the TIDAL favourite tracks\n"
    "  --playlist REF    one playlist: a link, a spotify:playlist: URI or an id\n"
    "  --data-dir[=DIR]  keep .cache.db, .session.yml, .spotify_session.yml and 'songs not found.txt'\n"
    "                    in DIR instead of the working directory; without DIR,\n"
    "                    $XDG_DATA_HOME/listferry-sync (~/.local/share/listferry-sync); created with\n"
    "                    mode 0700 when missing. FILE is read before the change\n"
    "  --dry-run         preview: read and search as a run does, write nothing to TIDAL, and print\n"
    "                    what a run would change in each playlist and the tracks TIDAL lacks\n"
    "  --set-match SPOTIFY_ID=TIDAL_ID\n"
    "                    copy this Spotify track as this TIDAL track in every run from now on\n"
    "                    (track ids; both services are asked first); repeatable\n"
    "  --forget-match SPOTIFY_ID\n"
    "                    forget the TIDAL track kept for this Spotify track, so that runs search\n"
    "                    it again; repeatable\n"
    "  --schedule daily|weekly|off\n"
    "                    sync automatically every day or every Monday at 03:00 (a run missed while\n"
    "                    the computer was off happens at the next start), by a systemd user timer\n"
    "                    (listferry-sync.timer), or print the crontab line where systemd's user\n"
    "                    instance is not available; off removes it. The run's settings go to\n"
    "                    schedule.yml in the data folder: FILE's when given, else those of the\n"
    "                    schedule in force, else the window's kept Spotify login. The mode given\n"
    "                    is kept (default: the schedule's, else --all)\n"
    "  --notify          at the end of the run, a desktop notification (notify-send) of what\n"
    "                    changed or why it failed; the run is kept in the history as scheduled\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "Without --all, --favorites or --playlist the configured sync_playlists pairs are synced when\n"
    "present, otherwise every owned playlist. With --dry-run the same playlists are previewed.\n"
    "With --set-match or --forget-match and neither a mode nor --dry-run, only the matches\n"
    "change.\n"
    "\n"
    "The Spotify login is kept in .spotify_session.yml and used by the next runs. A run that needs\n"
    "a new login and whose standard input is not a terminal (a scheduled run) stops with 1.\n"
    "\n"
    "Exit status: 0 all synced; 1 retries spent, Spotify login failed or needed; 2 bad arguments or\n"
    "settings, or an unusable data folder; 3 the run ended but a playlist failed; 4 the run failed\n"
    "outside a playlist; 130 stopped by Ctrl-C after the write under way (a second Ctrl-C stops at\n"
    "once). With --dry-run, 0 means the preview completed and 3 that a playlist could not be\n"
    "previewed.\n";

namespace {

// Tells a missing key from an unusable value, so that the message fits the mistake. The section
// must already be known to be an object; section_name serves the messages alone.
void require_text(const Json& section, const char* section_name, const char* key) {
    if (!section.contains(key))
        throw UsageError(std::string("settings: '") + section_name + "' has no '" + key + "'");
    // is_string comes first because get_ref throws the JSON library's own error for another type;
    // this way a null or a list ends in a UsageError too.
    if (!section[key].is_string() || section[key].get_ref<const std::string&>().empty())
        throw UsageError(std::string("settings: '") + section_name + "." + key + "' must be non-empty text");
}

// An empty result means that the argument is not this option, and parse_arguments goes on to the
// next flag. i is passed by reference because the reader takes the index itself, and DataDirError
// becomes a UsageError like other argument mistakes.
std::optional<std::filesystem::path> read_data_dir(const std::vector<std::string>& args, std::size_t& i) {
    try {
        return files::read_data_dir_option(args, i);
    } catch (const files::DataDirError& e) {
        throw UsageError(e.what());
    }
}

// Checks the form alone; for --set-match, change_matches asks the services later whether the track
// exists. The echoed text is cut to 200 bytes, which keeps a long pasted mistake from flooding the
// message.
void check_spotify_track_id(const char* flag, const std::string& id) {
    if (!sync::is_spotify_track_id(id))
        throw UsageError(std::string(flag) + ": '" + id.substr(0, 200) +
                         "' is not a Spotify track id (22 letters and digits)");
}

// SPOTIFY_ID=TIDAL_ID, both in their service's form.
std::pair<std::string, std::string> read_match_pair(const std::string& text) {
    // Splits at the first '='. In "=5" it is at 0, and in "abc=" at 3 with a size of 4, so both
    // are refused for a missing half. "a=b=c" would split into "a" and "b=c", which the checks
    // below then judge.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw UsageError("--set-match needs SPOTIFY_ID=TIDAL_ID, not '" + text.substr(0, 200) + "'");
    std::pair<std::string, std::string> pair{text.substr(0, equals), text.substr(equals + 1)};
    check_spotify_track_id("--set-match", pair.first);
    try {
        // Called for its check; the number is dropped and the id stays text.
        tidal::number_of(pair.second, "track");
    } catch (const TidalUnknownId& e) {
        throw UsageError(std::string("--set-match: ") + e.what());
    }
    return pair;
}

}  // namespace

Options parse_arguments(const std::vector<std::string>& args) {
    Options options;
    // Kept apart from options.mode so that a repeated flag is refused as well: --all --all throws
    // at the second one.
    bool mode_given = false;
    auto set_mode = [&](Mode mode, const std::string& flag) {
        if (mode_given)
            throw UsageError("choose only one of --all, --favorites and --playlist (got " + flag + ")");
        mode_given = true;
        options.mode = mode;
    };
    // An option with a value reads it with args[++i], so the loop steps over it. The bounds check
    // before that makes a missing value at the end of the line a UsageError instead of a read past
    // the vector.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (auto data_dir = read_data_dir(args, i)) {
            options.data_dir = std::move(data_dir);
        } else if (arg == "--schedule") {
            if (i + 1 >= args.size()) throw UsageError("--schedule needs daily, weekly or off");
            // From here args[i] is the value, which the message below quotes. An unknown word
            // leaves options.schedule empty, the same state as no --schedule at all, so it has to
            // be refused at once.
            options.schedule = schedule::frequency_named(args[++i]);
            if (!options.schedule)
                throw UsageError("--schedule needs daily, weekly or off, not '" + args[i].substr(0, 200) +
                                 "'");
        } else if (arg == "--notify") {
            options.notify = true;
        } else if (arg == "--dry-run") {
            if (options.dry_run) throw UsageError("--dry-run given twice");
            options.dry_run = true;
        } else if (arg == "--config") {
            if (i + 1 >= args.size()) throw UsageError("--config needs a file name");
            // When --config is given twice, the last file name wins.
            options.config_file = args[++i];
        } else if (arg == "--all") {
            set_mode(Mode::all, arg);
        } else if (arg == "--favorites") {
            set_mode(Mode::favorites, arg);
        } else if (arg == "--playlist") {
            if (i + 1 >= args.size()) throw UsageError("--playlist needs a link, URI or id");
            set_mode(Mode::playlist, arg);
            options.playlist_reference = args[++i];
        } else if (arg == "--set-match") {
            if (i + 1 >= args.size()) throw UsageError("--set-match needs SPOTIFY_ID=TIDAL_ID");
            options.set_matches.push_back(read_match_pair(args[++i]));
        } else if (arg == "--forget-match") {
            if (i + 1 >= args.size()) throw UsageError("--forget-match needs a Spotify track id");
            // Stored before it is checked; a bad id throws, and the half-filled options go with
            // it.
            options.forget_matches.push_back(args[++i]);
            check_spotify_track_id("--forget-match", options.forget_matches.back());
        } else {
            throw UsageError("unknown argument '" + arg + "'");
        }
    }
    // Checked after the loop because the flags may come in whatever order. --config is optional
    // with --schedule, since set_schedule can fall back on kept settings; a normal run has no such
    // fallback, while --help and --version need no settings.
    if (options.schedule) {
        if (options.dry_run || options.notify || !options.set_matches.empty() ||
            !options.forget_matches.empty())
            throw UsageError("--schedule goes with --data-dir, --config and a mode only");
        if (*options.schedule == schedule::Frequency::off && mode_given)
            throw UsageError("--schedule off takes no mode");
    } else if (!options.help && !options.version && options.config_file.empty()) {
        throw UsageError("--config FILE is required");
    }
    // Kept and then forgotten in one go would silently undo the --set-match.
    for (const auto& [spotify_id, tidal_id] : options.set_matches)
        if (std::find(options.forget_matches.begin(), options.forget_matches.end(), spotify_id) !=
            options.forget_matches.end())
            throw UsageError("--set-match and --forget-match both name " + spotify_id + "; choose one");
    return options;
}

SyncConfig load_settings(const std::string& path) {
    YAML::Node root;
    // BadFile derives from YAML::Exception, so its handler must stay first, or an unreadable file
    // would be reported as invalid YAML.
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        throw UsageError("cannot read the settings file '" + path + "'");
    } catch (const YAML::Exception& e) {
        throw UsageError("the settings file '" + path + "' is not valid YAML: " + e.what());
    }
    // Refuses a list, a lone value and an empty file, which loads as null, before the conversion.
    if (!root.IsMap()) throw UsageError("the settings file '" + path + "' must hold a mapping of settings");
    return settings_from_yaml(root);
}

std::optional<std::string> settings_file_warning(const std::string& path) {
    struct stat info {};
    // A failed stat gives no warning, as this is advice and does not decide whether the run goes
    // on. Mode 0600 has neither read bit and returns nothing; 0640 has the group's, which is
    // enough for a warning.
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
    char mode[8];
    // The mask drops the file type bits of st_mode and leaves at most four octal digits, so 0644
    // prints as "0644" and fits the 8 bytes with its closing zero.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "warning: other users can read the settings file '" + path + "' (mode " + mode +
           "), which holds the client_secret; make it private with: chmod 600 '" + path + "'";
}

void validate_settings(const SyncConfig& config) {
    if (!config.contains("spotify") || !config["spotify"].is_object())
        throw UsageError(
            "settings: a 'spotify' section with client_id (and client_secret, username and redirect_uri "
            "for a login of its own) is required");
    const Json& spotify = config["spotify"];
    // Without a client_secret the Client ID is the window's, and only its kept login is used: the
    // user name and redirect address are optional then.
    const bool own_login = spotify.contains("client_secret") && !spotify["client_secret"].is_null();
    require_text(spotify, "spotify", "client_id");
    // With the window's login, a username that is left out or null passes, but an empty one is
    // still refused.
    for (const char* key : {"client_secret", "username", "redirect_uri"})
        if (own_login || (spotify.contains(key) && !spotify[key].is_null()))
            require_text(spotify, "spotify", key);
    // Called for what they throw, with the results dropped, so that a bad value ends the program
    // before a login and not in the middle of a run.
    try {
        get_open_browser(spotify);
        get_excluded_playlists(config);
        sync::read_rate_settings(config);
    } catch (const std::exception& e) {
        throw UsageError(std::string("settings: ") + e.what());
    }
    // A missing key and a null one both mean that no pairs are configured. An empty list passes
    // too, as the loop then has nothing to check.
    if (config.contains("sync_playlists") && !config["sync_playlists"].is_null()) {
        const Json& pairs = config["sync_playlists"];
        if (!pairs.is_array())
            throw UsageError("settings: 'sync_playlists' must be a list of spotify_id/tidal_id pairs");
        for (const Json& pair : pairs) {
            if (!pair.is_object())
                throw UsageError("settings: each 'sync_playlists' item needs spotify_id and tidal_id");
            require_text(pair, "sync_playlists item", "spotify_id");
            require_text(pair, "sync_playlists item", "tidal_id");
        }
    }
}

}  // namespace listferry::cli
