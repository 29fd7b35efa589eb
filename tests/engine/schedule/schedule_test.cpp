// The automatic sync's files: the command a timer or crontab runs stays the command asked for,
// whatever the folder's name; setting, changing and removing a schedule touch what they should.
#include "engine/schedule/schedule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"

namespace listferry::schedule {
namespace {

using listferry::testing::TempDir;

// The query part after the question mark matters: the tests below expect the whole link back
// unchanged, both in the service's command and in the kept selection.
const std::string LINK = "https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M?si=x";

// A selection that apply_schedule accepts. Without the "spotify" section it is refused, as a later
// test shows, and the bare word "yes" is there because YAML readers may take it for a boolean.
Selection playlist_selection() {
    Selection selection;
    selection.mode = sync::SyncMode::playlist;
    selection.playlist_reference = LINK;
    selection.settings = {{"spotify", {{"client_id", "0123abc"}}},
                          {"excluded_playlists", {"37i9dQZF1DXcBWIGoYBM5M", "yes"}}};
    return selection;
}

// A file that cannot be opened gives an empty string, so a later find() for some text fails the
// expectation instead of stopping the test.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What /bin/sh makes of `command` (one argument a line), after cron's own "\%" unescaping.
std::vector<std::string> shell_words(std::string command) {
    // Erasing the backslash leaves `at` on the percent sign, so the search goes on one past it:
    // `50\% off` becomes `50% off`.
    for (std::size_t at = command.find("\\%"); at != std::string::npos; at = command.find("\\%", at + 1))
        command.erase(at, 1);
    // popen hands the text to /bin/sh, and printf repeats its format for each argument, so `a 'b
    // c'` comes back as the two lines `a` and `b c`. An empty argument still gives its own empty
    // line and is kept as a word.
    FILE* pipe = ::popen(("printf '%s\\n' " + command).c_str(), "r");
    std::vector<std::string> words;
    std::string word;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    ::pclose(pipe);
    return words;
}

// Records the commands it is given; systemctl --user show-environment answers `with_systemd`.
struct FakeSystemctl {
    bool with_systemd = true;
    std::vector<std::string> calls;
    Runner runner() {
        // The lambda holds a pointer to this object, so the fake must outlive every runner made
        // from it. Only the show-environment question can get a 1; all other commands succeed. It
        // looks at the last argument, so argv must not be empty.
        return [this](const std::vector<std::string>& argv) {
            std::string line;
            for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
            calls.push_back(line);
            return argv.back() == "show-environment" && !with_systemd ? 1 : 0;
        };
    }
};

class ScheduleTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: dir_ must come before places_, and places_
    // before the three paths made from it.
    TempDir dir_;
    Places places_{.program = "/usr/bin/listferry-sync",
                   .data_dir = dir_.path() / "data",
                   .unit_dir = dir_.path() / "units"};
    std::filesystem::path timer_ = places_.unit_dir / "listferry-sync.timer";
    std::filesystem::path service_ = places_.unit_dir / "listferry-sync.service";
    std::filesystem::path settings_ = places_.data_dir / "schedule.yml";
    // Only the data folder is made here. The unit folder is left out so that tests can tell from
    // its absence that no unit was written.
    ScheduleTest() { std::filesystem::create_directories(places_.data_dir); }
};

TEST_F(ScheduleTest, TheCronCommandIsTheAskedOneWhateverTheFoldersName) {
    // Each name strains another layer: spaces and the apostrophe the shell's quoting, the percent
    // sign cron, and the last one expansion and command separators. Its `\\n` is a backslash and
    // an n, not a line break; real line breaks are refused further down.
    for (const std::string name : {"plain", "with space", "it's", "50% \"off\"", "$HOME `id` \\n ;|&"}) {
        Places places = places_;
        places.data_dir = dir_.path() / name;
        const std::vector<std::string> command = run_command(places, playlist_selection());
        const std::string line = crontab_line(Frequency::daily, command);
        ASSERT_TRUE(line.starts_with("0 3 * * * ")) << line;
        // Cron turns a bare percent sign into a line break and feeds the rest to the command as
        // input, so a line that holds one must show the escaped form.
        EXPECT_EQ(line.find('%') == std::string::npos || line.find("\\%") != std::string::npos, true) << line;
        // The time fields `0 3 * * * ` take ten characters, so substr(10) is the command alone.
        // Splitting it must give back the same arguments, in number and content.
        EXPECT_EQ(shell_words(line.substr(10)), command) << name;
    }
    EXPECT_TRUE(crontab_line(Frequency::weekly, {"/p"}).starts_with("0 3 * * 1 "));
    EXPECT_EQ(crontab_line(Frequency::off, {"/p"}), "");
    // Both file formats are read line by line, so control characters are refused, not quoted.
    // run_command itself must still accept them, as it is called outside EXPECT_THROW.
    for (const char* bad : {"a\nb", "a\rb", "a\tb"}) {
        Places places = places_;
        places.data_dir = dir_.path() / bad;
        const auto command = run_command(places, playlist_selection());
        EXPECT_THROW(service_text(command), ScheduleError) << bad;
        EXPECT_THROW(crontab_line(Frequency::daily, command), ScheduleError) << bad;
    }
}

TEST_F(ScheduleTest, ChoosingWritesTheSettingsAndTimerChangingRestartsItAndOffRemovesAll) {
    FakeSystemctl systemctl;
    const Applied daily = apply_schedule(Frequency::daily, playlist_selection(), places_, systemctl.runner());
    EXPECT_TRUE(daily.with_timer);
    EXPECT_EQ(daily.crontab_line, "");
    // Comparing the whole list fixes the order and rules out extra calls. The restart is needed
    // when the timer already runs, because `enable --now` does not restart an active unit and the
    // old time would stay in force.
    EXPECT_EQ(systemctl.calls,
              (std::vector<std::string>{"systemctl --user show-environment", "systemctl --user daemon-reload",
                                        "systemctl --user enable --now listferry-sync.timer",
                                        "systemctl --user restart listferry-sync.timer"}));
    const std::string timer = read(timer_);
    EXPECT_NE(timer.find("OnCalendar=*-*-* 03:00:00\n"), std::string::npos) << timer;
    // Persistent makes systemd catch up on a run missed while the machine was off.
    EXPECT_NE(timer.find("Persistent=true\n"), std::string::npos);
    EXPECT_NE(read(service_).find("ExecStart=\"/usr/bin/listferry-sync\" \"--data-dir=" +
                                  places_.data_dir.string() + "\" \"--config\" \"" + settings_.string() +
                                  "\" \"--playlist\" \"" + LINK + "\" \"--notify\"\n"),
              std::string::npos)
        << read(service_);

    // The settings file is what a later choice starts from; a "yes" stays text.
    auto kept = kept_schedule(places_.data_dir);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->frequency, Frequency::daily);
    EXPECT_EQ(kept->selection.mode, sync::SyncMode::playlist);
    EXPECT_EQ(kept->selection.playlist_reference, LINK);
    EXPECT_EQ(kept->selection.settings, playlist_selection().settings);

    // The playlist link is still set here, yet `--favorites` must be followed directly by
    // `--notify`: the mode decides, and a leftover link does not reach the command.
    Selection favourites = playlist_selection();
    favourites.mode = sync::SyncMode::favorites;
    apply_schedule(Frequency::weekly, favourites, places_, systemctl.runner());
    EXPECT_NE(read(timer_).find("OnCalendar=Mon *-*-* 03:00:00\n"), std::string::npos);
    EXPECT_NE(read(service_).find("\"--favorites\" \"--notify\""), std::string::npos);
    EXPECT_EQ(kept_schedule(places_.data_dir)->frequency, Frequency::weekly);

    systemctl.calls.clear();
    // Switching off takes an empty selection, so the link and client id needed for daily or weekly
    // are not asked for.
    const Applied off = apply_schedule(Frequency::off, {}, places_, systemctl.runner());
    EXPECT_EQ(off.frequency, Frequency::off);
    EXPECT_EQ(systemctl.calls,
              (std::vector<std::string>{"systemctl --user show-environment",
                                        "systemctl --user disable --now listferry-sync.timer",
                                        "systemctl --user daemon-reload"}));
    for (const auto& path : {timer_, service_, settings_})
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(kept_schedule(places_.data_dir));
}

TEST_F(ScheduleTest, WithoutTheUsersSystemdTheCrontabLineIsGivenAndNoUnitIsWritten) {
    FakeSystemctl systemctl;
    systemctl.with_systemd = false;
    const Applied applied =
        apply_schedule(Frequency::weekly, playlist_selection(), places_, systemctl.runner());
    EXPECT_FALSE(applied.with_timer);
    EXPECT_EQ(applied.crontab_line,
              crontab_line(Frequency::weekly, run_command(places_, playlist_selection())));
    // The failed question is the only command run: the crontab line is handed back to the caller,
    // and the settings are still kept.
    EXPECT_EQ(systemctl.calls, std::vector<std::string>{"systemctl --user show-environment"});
    EXPECT_TRUE(std::filesystem::exists(settings_));
    EXPECT_FALSE(std::filesystem::exists(places_.unit_dir));
}

TEST_F(ScheduleTest, ASelectionThatCannotRunWritesNothing) {
    Selection bad_link = playlist_selection();
    bad_link.playlist_reference = "https://example.com/not-a-playlist";
    Selection no_client = playlist_selection();
    no_client.settings.erase("spotify");
    // The data folder already exists, so a missing settings file shows that the refusal came
    // before any writing.
    for (const Selection& selection : {bad_link, no_client}) {
        FakeSystemctl systemctl;
        EXPECT_THROW(apply_schedule(Frequency::daily, selection, places_, systemctl.runner()), ScheduleError);
        EXPECT_FALSE(std::filesystem::exists(settings_));
        EXPECT_FALSE(std::filesystem::exists(places_.unit_dir));
    }
}

// systemd itself reads the unit files as written, also for a folder name full of its special signs.
TEST_F(ScheduleTest, SystemdAcceptsTheUnitFiles) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    Places places = places_;
    // systemd-analyze also checks that the program in ExecStart exists and can be executed, so a
    // real one is needed.
    places.program = "/bin/true";
    // In a unit file the percent sign starts a specifier, the dollar sign a variable, and quotes
    // and backslashes have their own meaning. Only the data folder changes; the units still land
    // where timer_ and service_ point.
    places.data_dir = dir_.path() / "50% \"of\" $HOME \\ it's";
    std::filesystem::create_directories(places.data_dir);
    FakeSystemctl systemctl;
    for (const Frequency frequency : {Frequency::daily, Frequency::weekly}) {
        apply_schedule(frequency, playlist_selection(), places, systemctl.runner());
        const std::filesystem::path runtime = dir_.path() / "runtime";
        std::filesystem::create_directories(runtime);
        // The user mode needs a runtime folder, which a test machine may not have set. Complaints
        // go to the error stream, and popen reads only standard output, hence the `2>&1`.
        const std::string command = "XDG_RUNTIME_DIR='" + runtime.string() +
                                    "' systemd-analyze verify --user '" + timer_.string() + "' '" +
                                    service_.string() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string said;
        for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) said += static_cast<char>(c);
        EXPECT_EQ(::pclose(pipe), 0) << said;
        // Warnings can come with a zero exit status, so the output must be empty as well.
        EXPECT_EQ(said, "") << frequency_name(frequency);
    }
}

}  // namespace
}  // namespace listferry::schedule
