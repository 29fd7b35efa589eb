// schedule.h: the automatic sync. A schedule is a settings file in the data folder
// ("schedule.yml": the run settings plus what the run copies and how often) and a systemd user timer
// and service ("listferry-sync.timer" / ".service" in ~/.config/systemd/user) that run the console
// program on that file every day or every week at 03:00, catching up a missed run at the next start.
// Where the user's systemd instance cannot be reached, the same command goes into a crontab line for
// the user to copy. Both programs set it: the window from its options, the console with --schedule.
// Threads: any thread; one change of the schedule at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync/run.h"
#include "engine/type/config.h"
#include "platform/process/process.h"

namespace listferry::schedule {

inline constexpr const char* SETTINGS_FILE = "schedule.yml";
inline constexpr const char* UNIT_NAME = "listferry-sync";

enum class Frequency { off, daily, weekly };

// "off", "daily", "weekly".
const char* frequency_name(Frequency frequency);
std::optional<Frequency> frequency_named(std::string_view name);

// What a scheduled run copies, and with which settings.
struct Selection {
    sync::SyncMode mode = sync::SyncMode::all;  // all, favorites or playlist
    std::string playlist_reference;             // the playlist's link with SyncMode::playlist
    // The run settings (spotify, excluded_playlists, ...), as the console program reads them.
    SyncConfig settings = SyncConfig::object();
};

// The schedule can't be set up as asked; the message says why.
struct ScheduleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where a schedule's pieces go; every path absolute.
struct Places {
    std::filesystem::path program;   // the console program
    std::filesystem::path data_dir;  // its working folder, where schedule.yml goes
    std::filesystem::path unit_dir;  // the user's systemd unit folder
};

// $XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user. Throws ScheduleError without either.
std::filesystem::path user_unit_dir();

// The console program's command line for a scheduled run of `selection`: the data folder, the
// settings file, the mode and --notify.
std::vector<std::string> run_command(const Places& places, const Selection& selection);

// schedule.yml's text: a comment, the settings, and a "schedule" section (frequency, mode, playlist)
// that the console program's runs ignore.
std::string settings_text(const Selection& selection, Frequency frequency);

// The unit files. Arguments are quoted for systemd (quotes, backslashes, "%" and "$"); a path or
// link with a control character is refused (ScheduleError).
std::string service_text(const std::vector<std::string>& command);
std::string timer_text(Frequency frequency);

// "0 3 * * * 'prog' '--data-dir=…' …" (weekly: Mondays), quoted for the shell and with "%" escaped
// for cron. Empty for Frequency::off.
std::string crontab_line(Frequency frequency, const std::vector<std::string>& command);

// Runs a program (no shell) with its output discarded; its exit status, or -1 when it cannot start.
using Runner = std::function<int(const std::vector<std::string>& argv)>;

struct Applied {
    Frequency frequency = Frequency::off;
    bool with_timer = false;   // the systemd timer was enabled (or disabled, for off)
    std::string crontab_line;  // without the user's systemd: the line to copy (empty for off)
};

// Sets the schedule: writes schedule.yml and the unit files and enables the timer (daily, weekly), or
// disables the timer and removes all three (off). Without a reachable systemd user instance the
// settings file is still written and the crontab line returned. Throws ScheduleError naming what
// failed; the settings' link and mode are checked before anything is written.
Applied apply_schedule(Frequency frequency, const Selection& selection, const Places& places,
                       const Runner& run = process::run_quietly);

// The schedule kept in `data_dir`'s schedule.yml; nullopt when there is none or it can't be read.
struct Kept {
    Frequency frequency = Frequency::off;
    Selection selection;
};
std::optional<Kept> kept_schedule(const std::filesystem::path& data_dir);

}  // namespace listferry::schedule
