/*
 * Turns a chosen frequency and selection into a settings file plus either a systemd timer and
 * service or a crontab line, and reads the stored choice back. apply_schedule drives it: it asks
 * systemctl whether the user instance answers, checks the selection, builds the command and its
 * texts, and only then writes files and enables the timer. The command names the settings file, so
 * that file is written on both routes. kept_schedule goes the other way, from the file to a
 * Selection. Nothing is remembered between calls; the disk and systemd hold the state.
 */
#include "engine/schedule/schedule.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <system_error>

#include "engine/sync/playlist_selection.h"
#include "engine/type/settings_yaml.h"
#include "platform/files/private_file.h"
#include "platform/process/process.h"

namespace listferry::schedule {

namespace {

constexpr std::size_t MAX_SETTINGS_BYTES = std::size_t{256} * 1024;

std::optional<sync::SyncMode> mode_named(std::string_view name) {
    if (name == "all") return sync::SyncMode::all;
    if (name == "favorites") return sync::SyncMode::favorites;
    if (name == "playlist") return sync::SyncMode::playlist;
    return std::nullopt;
}

// The cast keeps bytes from 0x80 up, as in UTF-8 paths, from counting as negative and so as
// control characters where char is signed.
void check_printable(const std::string& text, const char* what) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw ScheduleError(std::string(what) + " holds a control character");
}

void emit(YAML::Emitter& out, const Json& value) {
    if (value.is_object()) {
        out << YAML::BeginMap;
        for (const auto& [key, item] : value.items()) {
            out << YAML::Key << YAML::DoubleQuoted << key << YAML::Value;
            emit(out, item);
        }
        out << YAML::EndMap;
    } else if (value.is_array()) {
        out << YAML::BeginSeq;
        for (const Json& item : value) emit(out, item);
        out << YAML::EndSeq;
    } else if (value.is_string()) {
        // Quoted, so that the console program reads it back as text whatever it looks like.
        out << YAML::DoubleQuoted << value.get<std::string>();
    } else if (value.is_boolean()) {
        out << (value.get<bool>() ? "true" : "false");
    } else if (value.is_number_integer()) {
        // Tested before is_number(), which also holds for integers and would send 3 through a
        // double.
        out << value.get<long long>();
    } else if (value.is_number()) {
        out << value.get<double>();
    } else {
        out << YAML::Null;
    }
}

// One argument of an ExecStart line: quoted, with systemd's specifiers and variables escaped.
std::string systemd_quoted(const std::string& arg) {
    // A backslash goes before quotes and backslashes, while "%" and "$" are doubled: a%b$c becomes
    // "a%%b$$c".
    std::string out = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// One argument of a crontab command: single-quoted for the shell, "%" escaped for cron.
std::string cron_quoted(const std::string& arg) {
    // A single quote can't stand inside single quotes, so it closes the text, adds an escaped
    // quote and opens it again: it's 5% becomes 'it'\''s 5\%'.
    std::string out = "'";
    for (const char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else if (c == '%')
            out += "\\%";
        else
            out += c;
    }
    return out + "'";
}

// Keeps the same hours as crontab_line. Anything but weekly gives the daily time, off included,
// but apply_schedule returns before it writes a timer for off.
std::string on_calendar(Frequency frequency) {
    return frequency == Frequency::weekly ? "Mon *-*-* 03:00:00" : "*-*-* 03:00:00";
}

// The order of the tests matters: each one makes the next lookup valid, since operator[] on a
// const Json needs the key to exist. apply_schedule calls this before it writes anything, so a
// refused choice leaves the stored schedule as it was.
void check_selection(const Selection& selection) {
    if (!selection.settings.is_object() || !selection.settings.contains("spotify") ||
        !selection.settings["spotify"].is_object() || !selection.settings["spotify"].contains("client_id") ||
        !selection.settings["spotify"]["client_id"].is_string() ||
        selection.settings["spotify"]["client_id"].get_ref<const std::string&>().empty())
        throw ScheduleError("the settings have no Spotify client_id");
    if (selection.mode == sync::SyncMode::playlist &&
        !sync::is_playlist_reference(selection.playlist_reference))
        throw ScheduleError("'" + selection.playlist_reference.substr(0, 200) +
                            "' is not a Spotify playlist link, URI or id");
    if (selection.mode == sync::SyncMode::configured)
        throw ScheduleError("a scheduled run copies all playlists, one playlist or the saved tracks");
}

// A file that is not there is no error for std::filesystem::remove, so off also works when no
// schedule, or only part of one, exists.
void remove_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) throw ScheduleError("cannot remove " + path.string() + ": " + error.message());
}

}  // namespace

const char* frequency_name(Frequency frequency) {
    switch (frequency) {
        case Frequency::daily:
            return "daily";
        case Frequency::weekly:
            return "weekly";
        case Frequency::off:
            break;
    }
    return "off";
}

std::optional<Frequency> frequency_named(std::string_view name) {
    if (name == "off") return Frequency::off;
    if (name == "daily") return Frequency::daily;
    if (name == "weekly") return Frequency::weekly;
    return std::nullopt;
}

std::filesystem::path user_unit_dir() {
    // NOLINTBEGIN(concurrency-mt-unsafe): the program never changes its environment
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is passed over, as the XDG base directory rules ask for absolute
    // paths: "conf" with HOME=/home/u gives /home/u/.config/systemd/user.
    if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    // NOLINTEND(concurrency-mt-unsafe)
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config" / "systemd" / "user";
    throw ScheduleError("neither XDG_CONFIG_HOME nor HOME names a folder for the systemd user units");
}

// Gives bare arguments, one per element; service_text and crontab_line each add their own quoting.
// The default branch would also take SyncMode::configured as --all, but apply_schedule has refused
// that mode by then.
std::vector<std::string> run_command(const Places& places, const Selection& selection) {
    std::vector<std::string> command{places.program.string(), "--data-dir=" + places.data_dir.string(),
                                     "--config", (places.data_dir / SETTINGS_FILE).string()};
    switch (selection.mode) {
        case sync::SyncMode::favorites:
            command.emplace_back("--favorites");
            break;
        case sync::SyncMode::playlist:
            command.emplace_back("--playlist");
            command.push_back(selection.playlist_reference);
            break;
        default:
            command.emplace_back("--all");
            break;
    }
    command.emplace_back("--notify");
    return command;
}

// Works on a copy and replaces a "schedule" section that came with the settings. They must be an
// object, as check_selection ensures for apply_schedule, because erasing by key throws otherwise.
std::string settings_text(const Selection& selection, Frequency frequency) {
    Json settings = selection.settings;
    settings.erase("schedule");
    Json section = {{"frequency", frequency_name(frequency)}, {"mode", sync::mode_name(selection.mode)}};
    if (selection.mode == sync::SyncMode::playlist) section["playlist"] = selection.playlist_reference;
    settings["schedule"] = section;
    YAML::Emitter out;
    emit(out, settings);
    return std::string(
               "# Listferry Sync: the settings of the automatic sync, written by the program when the\n"
               "# schedule was chosen. Choose it again (or \"off\") rather than editing this file.\n") +
           out.c_str() + "\n";
}

std::string service_text(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& arg : command) {
        // A newline in an argument would end the ExecStart line and begin a new one in the unit,
        // and systemd_quoted does not escape it, so it is refused here.
        check_printable(arg, "the scheduled command");
        line += (line.empty() ? "" : " ") + systemd_quoted(arg);
    }
    return "[Unit]\n"
           "Description=Listferry Sync: copy the Spotify library to TIDAL\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart=" +
           line + "\n";
}

// The random delay puts a start between about 03:00 and 03:10. The [Install] section is what
// "enable" acts on: without it the timer would not be started again with the user's next systemd
// instance.
std::string timer_text(Frequency frequency) {
    return std::string(
               "[Unit]\n"
               "Description=Listferry Sync, ") +
           (frequency == Frequency::weekly ? "every week" : "every day") +
           "\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=" +
           on_calendar(frequency) +
           "\n"
           "Persistent=true\n"
           "RandomizedDelaySec=10min\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

std::string crontab_line(Frequency frequency, const std::vector<std::string>& command) {
    if (frequency == Frequency::off) return {};
    std::string line = frequency == Frequency::weekly ? "0 3 * * 1" : "0 3 * * *";
    for (const std::string& arg : command) {
        // A line break would split the crontab entry in two, whatever the quoting, as cron reads
        // its table line by line before the shell sees a quote.
        check_printable(arg, "the scheduled command");
        line += " " + cron_quoted(arg);
    }
    return line;
}

Applied apply_schedule(Frequency frequency, const Selection& selection, const Places& places,
                       const Runner& run) {
    const std::filesystem::path settings_file = places.data_dir / SETTINGS_FILE;
    const std::filesystem::path service = places.unit_dir / (std::string(UNIT_NAME) + ".service");
    const std::filesystem::path timer = places.unit_dir / (std::string(UNIT_NAME) + ".timer");
    const std::string timer_unit = std::string(UNIT_NAME) + ".timer";
    // The user's systemd answers only where it runs (not over ssh without a session, nor in most
    // containers).
    const bool with_systemd = run({"systemctl", "--user", "show-environment"}) == 0;

    Applied applied{.frequency = frequency, .with_timer = with_systemd, .crontab_line = {}};
    if (frequency == Frequency::off) {
        // Stopped first, while systemd still has the unit file to work from. The status is
        // ignored, as there may be no timer to disable.
        if (with_systemd) run({"systemctl", "--user", "disable", "--now", timer_unit});
        remove_file(timer);
        remove_file(service);
        remove_file(settings_file);
        if (with_systemd) run({"systemctl", "--user", "daemon-reload"});
        return applied;
    }

    check_selection(selection);
    const std::vector<std::string> command = run_command(places, selection);
    // Both texts are built before the first write, whichever is used, so a control character in a
    // path throws with the disk untouched.
    const std::string service_unit = service_text(command);
    const std::string line = crontab_line(frequency, command);
    // Written ahead of the units, so that the timer can't start a run before its settings exist.
    try {
        files::write_private_file(settings_file, settings_text(selection, frequency));
    } catch (const std::runtime_error& e) {
        throw ScheduleError(e.what());
    }
    // The settings stay on disk because the command in the crontab line reads them.
    if (!with_systemd) {
        applied.crontab_line = line;
        return applied;
    }
    try {
        std::filesystem::create_directories(places.unit_dir);
        files::write_private_file(service, service_unit);
        files::write_private_file(timer, timer_text(frequency));
    } catch (const std::exception& e) {
        throw ScheduleError(e.what());
    }
    // systemd has to read the new files before "enable" can start the timer from them.
    if (run({"systemctl", "--user", "daemon-reload"}) != 0)
        throw ScheduleError("systemctl --user daemon-reload failed");
    if (run({"systemctl", "--user", "enable", "--now", timer_unit}) != 0)
        throw ScheduleError("systemctl --user enable --now " + timer_unit + " failed");
    // A timer already running keeps its old calendar until it is restarted.
    run({"systemctl", "--user", "restart", timer_unit});
    return applied;
}

std::optional<Kept> kept_schedule(const std::filesystem::path& data_dir) {
    std::optional<std::string> text;
    try {
        text = files::read_private_file(data_dir / SETTINGS_FILE,
                                        {.max_bytes = MAX_SETTINGS_BYTES, .owned_by_user = true});
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    try {
        // The settings as the console program reads them, less the section its runs ignore.
        Json settings = settings_from_yaml(YAML::Load(*text));
        if (!settings.is_object() || !settings.contains("schedule") || !settings["schedule"].is_object())
            return std::nullopt;
        // A copy, since the erase below destroys the original while text_of still reads from this
        // one.
        const Json section = settings["schedule"];
        settings.erase("schedule");
        // A missing or non-string value reads as "", which names no frequency or mode and so ends
        // in nullopt; for the playlist it is simply kept, as settings_text stores none for the
        // other modes.
        const auto text_of = [&section](const char* key) {
            return section.contains(key) && section[key].is_string() ? section[key].get<std::string>()
                                                                     : std::string();
        };
        const auto frequency = frequency_named(text_of("frequency"));
        const auto mode = mode_named(text_of("mode"));
        if (!frequency || !mode) return std::nullopt;
        Kept kept{.frequency = *frequency, .selection = {}};
        kept.selection.mode = *mode;
        kept.selection.playlist_reference = text_of("playlist");
        kept.selection.settings = std::move(settings);
        return kept;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

}  // namespace listferry::schedule
