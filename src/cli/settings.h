// settings.h: the console program's settings file (YAML shaped like the run settings) and its
// command line, both checked before any request.
// Threads: main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/schedule/schedule.h"
#include "engine/sync/run.h"
#include "engine/type/config.h"

namespace listferry::cli {

// A problem with the command line or the settings; the message names it.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a run copies; without a mode argument, configured (the sync_playlists pairs when present,
// else every owned playlist).
using Mode = sync::SyncMode;

struct Options {
    std::string config_file;
    Mode mode = Mode::configured;
    std::string playlist_reference;
    std::optional<std::filesystem::path> data_dir;  // set: work there instead of the working directory
    // --set-match SPOTIFY_ID=TIDAL_ID and --forget-match SPOTIFY_ID, in the order given. Without a
    // mode argument only the matches change; with one the run follows.
    std::vector<std::pair<std::string, std::string>> set_matches;
    std::vector<std::string> forget_matches;
    bool dry_run = false;  // read and search as a run does, write nothing to TIDAL, print the plan
    // --schedule daily|weekly|off: set up (or remove) the automatic sync instead of running.
    std::optional<schedule::Frequency> schedule;
    bool notify = false;  // a scheduled run: tell the desktop what it did, keep it as scheduled
    bool help = false;
    bool version = false;
};

// Parses `listferry-sync --config FILE [--all | --favorites | --playlist REF] [--data-dir[=DIR]]
// [--dry-run]` (and --help, --version, --set-match, --forget-match; the ids' form is checked here).
Options parse_arguments(const std::vector<std::string>& args);

// The YAML file as run settings: mappings become maps, sequences lists, plain scalars booleans,
// numbers or null where YAML reads them so, everything else text. Throws UsageError.
SyncConfig load_settings(const std::string& path);

// A warning (one line) when other users may read the settings file at `path`, which holds the
// client_secret: its group or world read bit is set. Nothing otherwise, also when it cannot be examined.
std::optional<std::string> settings_file_warning(const std::string& path);

// Checks every key the run will read; throws UsageError naming the key and the problem.
void validate_settings(const SyncConfig& config);

extern const char* const USAGE;

}  // namespace listferry::cli
