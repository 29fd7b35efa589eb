/*
 * Runs the whole console program inside the test process against fake Spotify and TIDAL services,
 * and checks the exit status, the printed text, the files left behind and the requests the fakes
 * logged. The fixture gives each test its own working folder and one Spotify track that also
 * exists on TIDAL. Many tests run the program several times, and a later run builds on the files
 * and playlists of an earlier one. A run with a data folder leaves the process in that folder, so
 * tests step back before they use relative paths. The statuses expected are 0 for success, 1 for a
 * login failure, 2 for bad arguments or settings, 3 when a playlist failed, 4 when the run failed
 * and 130 after Ctrl-C.
 */
#include "cli/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "cli/interrupt.h"
#include "cli/report.h"
#include "engine/accounts/auth.h"
#include "engine/store/cache.h"
#include "engine/store/run_history.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/schedule_environment.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/tidal/login.h"

namespace listferry::cli {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::FakeServices;
using listferry::testing::Fault;
using listferry::testing::ScheduleEnvironment;
using listferry::testing::SpotifyApp;
using listferry::testing::SpotifyPlaylistSpec;
using listferry::testing::SpotifyTrackSpec;
using listferry::testing::TempDir;
using listferry::testing::TidalAlbumSpec;
using listferry::testing::TidalTrackSpec;

// Runs the program with its console output captured; `terminal`: as if the user sat at one.
int run(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr,
        bool terminal = true) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both captures are open only around this call and are ended below even if the caller wants
    // neither text: GoogleTest allows one capture of a stream at a time, so one left open would
    // break the next run.
    const int status = run_program(args, terminal);
    const std::string o = ::testing::internal::GetCapturedStdout();
    const std::string e = ::testing::internal::GetCapturedStderr();
    // Replaces the caller's text and does not append to it, so a string reused for several runs
    // holds the last one's output only.
    if (out != nullptr) *out = o;
    if (err != nullptr) *err = e;
    return status;
}

// Starts every test with the same small world: one Spotify playlist "Console mix" with one track,
// and a TIDAL album whose track 990101 fits it. No settings file exists until a test writes one.
class ConsoleProgramTest : public ::testing::Test {
protected:
    ConsoleProgramTest() {
        fake_.export_environment();
        // The app's secret and redirect address must equal what write_settings writes by default;
        // a test gets a failing Spotify login by passing another secret.
        fake_.add_spotify_app(SpotifyApp{"cli-app", "cli-secret", {redirect_}, false});
        fake_.with_world([](auto& w) {
            w.tidal.settings.interval = 0;
            w.tidal.settings.pending_polls = 1;
        });
        // The fake takes the place of the browser and answers the login addresses itself, so a
        // login finishes without a person.
        browser::set_opener([this](const std::string& url) { return fake_.open_in_browser(url); });
        // Title, artist and ISRC are the same on both services, so an ordinary search has a clear
        // match.
        const std::string name = "cli song";
        fake_.add_tidal_album(TidalAlbumSpec{
            .id = 990001,
            .title = "cli album",
            .artists = {"Ada"},
            .tracks = {TidalTrackSpec{.id = 990101, .title = name, .isrc = "CLI1", .artists = {"Ada"}}}});
        track_ = listferry::testing::spotify_track(
            SpotifyTrackSpec{.name = name, .artists = {"Ada"}, .album = "cli album", .isrc = "CLI1"});
        playlist_id_ =
            fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Console mix", .items = {track_}});
    }
    // The opener is global to the process and holds `this`; left in place, it would point to a
    // destroyed fixture.
    ~ConsoleProgramTest() override { browser::set_opener({}); }

    // Writes to the current folder. `extra` follows the top-level keys, so it has to be top-level
    // YAML itself. The stream is a temporary, so the file is complete and closed when the
    // statement ends.
    void write_settings(const std::string& extra = "", const std::string& secret = "cli-secret") {
        std::ofstream("settings.yml") << "spotify:\n"
                                         "  client_id: cli-app\n"
                                         "  client_secret: "
                                      << secret << "\n  username: lucia\n  redirect_uri: " << redirect_
                                      << "\nmax_concurrency: 10\nrate_limit: 1000\n"
                                      << extra;
    }

    // The order of these members matters: cwd_ is built from dir_'s path, and the constructor's
    // body already uses fake_ and redirect_.
    TempDir dir_;
    CwdGuard cwd_{dir_.path()};
    FakeServices fake_;
    std::string redirect_ =
        "http://127.0.0.1:" + std::to_string(listferry::testing::free_loopback_port()) + "/callback";
    Json track_;
    std::string playlist_id_;
};

TEST_F(ConsoleProgramTest, BadArgumentsAndSettingsExitWithTwoBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string settings;  // empty: no file written
        const char* says;
    };
    // Settings that are complete in form; later cases append one bad top-level key to them, so
    // that only this key can be the cause.
    const std::string good =
        "spotify:\n  client_id: a\n  client_secret: b\n  username: c\n  redirect_uri: d\n";
    // Each case expects the words that name its own mistake. The last two use the settings file as
    // a folder: once directly, and once as the parent of a folder, which cannot be created below a
    // regular file.
    const Case cases[] = {
        {{}, "", "--config FILE is required"},
        {{"--config", "settings.yml", "--bogus"}, good, "unknown argument '--bogus'"},
        {{"--config", "settings.yml", "--all", "--favorites"}, good, "choose only one"},
        {{"--config", "missing.yml"}, "", "cannot read the settings file"},
        {{"--config", "settings.yml"}, "spotify: [unclosed\n", "not valid YAML"},
        {{"--config", "settings.yml"},
         "spotify:\n  client_secret: b\n  username: c\n  redirect_uri: d\n",
         "'client_id'"},
        {{"--config", "settings.yml"},
         "spotify:\n  client_id: a\n  client_secret: b\n  redirect_uri: d\n",
         "'username'"},
        {{"--config", "settings.yml"},
         "spotify:\n  client_id: a\n  client_secret: ''\n",
         "'spotify.client_secret'"},
        {{"--config", "settings.yml"},
         "spotify:\n  client_id: a\n  redirect_uri: 5\n",
         "'spotify.redirect_uri'"},
        {{"--config", "settings.yml"}, good + "max_concurrency: 2\n", "max_concurrency"},
        {{"--config", "settings.yml"}, good + "rate_limit: 0\n", "rate_limit"},
        {{"--config", "settings.yml"}, good + "sync_playlists:\n  - spotify_id: x\n", "tidal_id"},
        {{"--config", "settings.yml", "--data-dir="}, good, "--data-dir= needs a folder"},
        {{"--config", "settings.yml", "--data-dir", "settings.yml"}, good, "it is not a folder"},
        {{"--config", "settings.yml", "--data-dir=settings.yml/sub"}, good, "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Clears away the file of the case before, so that an empty `settings` really means there
        // is no file.
        std::remove("settings.yml");
        if (!c.settings.empty()) std::ofstream("settings.yml") << c.settings;
        std::string err;
        EXPECT_EQ(run(c.args, nullptr, &err), 2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // The log was never cleared, so this one check covers all the cases above.
    EXPECT_EQ(fake_.requests().size(), 0u);
    std::string out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_NE(out.find("Exit status"), std::string::npos);
}

TEST_F(ConsoleProgramTest, VersionIsTheProjectsAndHelpNamesTheOptions) {
    std::string out;
    EXPECT_EQ(run({"--version"}, &out), 0);
    // Compares the whole output, so an extra line or a missing line end fails too.
    EXPECT_EQ(out, std::string("listferry-sync ") + EXPECTED_VERSION + "\n");
    EXPECT_EQ(run({"--help"}, &out), 0);
    for (const char* option : {"--config FILE", "--all", "--favorites", "--playlist REF", "--data-dir[=DIR]",
                               "--help", "--version"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

// The settings file is read from the working directory; everything the run writes goes to the folder.
TEST_F(ConsoleProgramTest, ARunWithDataDirKeepsItsFilesThere) {
    write_settings();
    EXPECT_EQ(run({"--config", "settings.yml", "--data-dir", "state/listferry", "--all"}), 0);
    // Built from the absolute path because the run itself moves into the data folder. The folder
    // was given as a relative path with two levels, neither of which existed, so the run had to
    // create both.
    const std::filesystem::path data = dir_.path() / "state/listferry";
    EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);
    // Checks both sides: each file is in the data folder, and no second copy is left in the folder
    // the run was started from.
    for (const char* file : {".session.yml", ".cache.db"}) {
        EXPECT_TRUE(std::filesystem::exists(data / file)) << file;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / file)) << file;
    }
}

// Three runs in one folder: the first signs in to both services and copies the playlist, the
// second finds it already in order, and the third only has to end well with the favourites.
TEST_F(ConsoleProgramTest, AWholeRunSucceedsAndStoresTheTidalLogin) {
    write_settings();
    std::string out;
    EXPECT_EQ(run({"--config", "settings.yml"}, &out), 0);
    EXPECT_NE(out.find("Open this address to authorise Spotify: "), std::string::npos);
    EXPECT_NE(out.find("Login with the webbrowser: https://"), std::string::npos);
    EXPECT_NE(out.find("✓ SYNCING COMPLETE"), std::string::npos);
    EXPECT_TRUE(std::ifstream(".session.yml"));
    EXPECT_TRUE(std::ifstream(".cache.db"));
    // Stays false when no playlist has the title, so a playlist that was never created fails the
    // test as well as one with the wrong tracks.
    bool copied = false;
    for (const auto& p : fake_.tidal_playlists())
        if (p.title == "Console mix") copied = p.track_ids() == std::vector<std::int64_t>{990101};
    EXPECT_TRUE(copied);

    // By link: the same playlist, already in order.
    EXPECT_EQ(run({"--config", "settings.yml", "--playlist",
                   "https://open.spotify.com/playlist/" + playlist_id_ + "?si=1"},
                  &out),
              0);
    EXPECT_NE(out.find("ℹ️  No changes to write to Tidal playlist 'Console mix'"), std::string::npos)
        << out;
    EXPECT_EQ(run({"--config", "settings.yml", "--favorites"}, &out), 0);
}

TEST_F(ConsoleProgramTest, ExitStatusTellsWhatWentWrong) {
    write_settings("", "wrong-secret");
    std::string err;
    EXPECT_EQ(run({"--config", "settings.yml"}, nullptr, &err), 1);
    EXPECT_NE(err.find("Error opening Spotify sesion; could not get token for username: lucia"),
              std::string::npos);

    // Puts the right secret back; with the wrong one every later run would stop at the login with
    // 1.
    write_settings();
    // The id is well formed, so it gets past the argument checks and fails only when Spotify is
    // asked. That is why the status is 4 and not 2.
    EXPECT_EQ(run({"--config", "settings.yml", "--playlist", "0000000000000000000000"}, nullptr, &err), 4);
    EXPECT_NE(err.find("the run failed"), std::string::npos);

    // The TIDAL playlist cannot be created (refused for good; a 500 would be repeated): that
    // playlist fails, the run goes on and ends with 3.
    fake_.inject(Fault{.method = "POST", .path_prefix = "/tidal-api/v1/users/", .status = 403});
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}), 3);
}

// Spotify's used-up quota ends the run at once with one line that says so and when to try again.
TEST_F(ConsoleProgramTest, AUsedUpSpotifyQuotaIsTheRunsFailureInWords) {
    write_settings();
    // The wait of 3 * 3600 = 10800 seconds is what the message tells as "about 3 hours". The count
    // at the end shows that the 429 was not answered with another attempt.
    fake_.inject(
        Fault{.method = "GET",
              .path_prefix = "/spotify-api/v1/me/playlists",
              .status = 429,
              .retry_after = 3 * 3600,
              .body = R"({"error":{"status":429,"message":"Too many requests","reason":"QUOTA_EXCEEDED"}})"});
    std::string err;
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, nullptr, &err), 4);
    EXPECT_NE(err.find("listferry-sync: the run failed: Spotify's request quota for this app is used up; try "
                       "again in about 3 hours"),
              std::string::npos)
        << err;
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/me/playlists"), 1u);  // not repeated
}

TEST_F(ConsoleProgramTest, WarnsOnceWhenOthersCanReadTheSecretOrChangeTheFolder) {
    write_settings("", "wrong-secret");  // the run stops at the Spotify login, after the checks
    // Absolute paths, because the warnings print them in full and each run changes the working
    // folder.
    const std::filesystem::path settings = dir_.path() / "settings.yml";
    const std::filesystem::path work = dir_.path() / "work";
    std::filesystem::create_directory(work);
    const std::string read_warning = "warning: other users can read the settings file '" + settings.string();
    const std::string folder_warning = "warning: other users can change the working folder " + work.string();
    struct Case {
        unsigned settings_mode;
        unsigned folder_mode;
        std::vector<std::string> says;
    };
    // A settings file warns when the group (0640) or others (0604) can read it. A folder warns
    // when others can write in it: 0755 is silent, 0777 is not, and the sticky bit of 01777 does
    // not silence it. The last case expects both warnings.
    const Case cases[] = {
        {0600, 0700, {}},
        {0640, 0755, {read_warning + "' (mode 0640)"}},
        {0604, 0700, {read_warning + "' (mode 0604)"}},
        {0600, 0777, {folder_warning + " (every user can write in it)"}},
        {0644, 01777, {read_warning, folder_warning}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.settings_mode) + " " + std::to_string(c.folder_mode));
        // Replacing the mode sets exactly these bits, whatever the umask made of them when the
        // file was created.
        std::filesystem::permissions(settings, std::filesystem::perms(c.settings_mode),
                                     std::filesystem::perm_options::replace);
        std::filesystem::permissions(work, std::filesystem::perms(c.folder_mode),
                                     std::filesystem::perm_options::replace);
        std::string err;
        EXPECT_EQ(run({"--config", settings.string(), "--data-dir", work.string()}, nullptr, &err), 1);
        // The run has moved into `work`; this brings the process back before the next case.
        std::filesystem::current_path(dir_.path());
        std::size_t warnings = 0;
        // Searching on from at + 1 steps past the hit just counted. The count has to equal the
        // number of expected texts, which catches a warning printed twice as well as one too many.
        for (auto at = err.find("warning:"); at != std::string::npos; at = err.find("warning:", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.says.size()) << err;
        for (const std::string& says : c.says)
            EXPECT_NE(err.find("listferry-sync: " + says), std::string::npos) << err;
    }
}

// Ctrl-C while a playlist is being written: the playlist is finished (a created playlist gets its
// tracks), the next is left alone, the report says which is which, and the status is 130.
TEST_F(ConsoleProgramTest, CtrlCStopsAfterThePlaylistUnderWayWith130) {
    // Gives the run a second playlist to leave alone; it comes after "Console mix", which the
    // fixture added.
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Second mix", .items = {track_}});
    write_settings();
    // The add that follows the creation takes a while; Ctrl-C comes once the creation is answered.
    fake_.add_latency("POST", "/tidal-api/v1/playlists/", std::chrono::milliseconds(300));
    // Creating a playlist posts below /users/ and adding tracks posts below /playlists/, so the
    // first such request in the log means that the creation has begun. Looking every 5 ms leaves
    // most of the 300 ms delay for the signal to arrive in. kill addresses the whole process,
    // whereas raise would address this thread alone.
    std::thread presser([this] {
        while (fake_.count_requests("POST", "/tidal-api/v1/users/") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(::getpid(), SIGINT);
    });
    std::string out;
    const int status = run({"--config", "settings.yml", "--all"}, &out);
    // Joined before the first ASSERT, which would return from the test at once; destroying a
    // thread that is still joinable ends the process.
    presser.join();
    EXPECT_EQ(status, 130);
    const auto playlists = fake_.tidal_playlists();
    // An ASSERT, since the lines below read the first element.
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(playlists[0].title, "Console mix");
    EXPECT_EQ(playlists[0].track_ids(), std::vector<std::int64_t>{990101});
    EXPECT_NE(out.find("Ctrl-C: stopping after the write under way"), std::string::npos) << out;
    EXPECT_NE(out.find("  Synced:\n    - Console mix\n  Failed: none\n  Not reached:\n    - Second mix\n"),
              std::string::npos)
        << out;
    // Run again: the rest is done.
    fake_.clear_latency();
    // The first playlist is already complete, so the second is the only one this run has to
    // create; the total becomes 2 and not 3.
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out), 0);
    EXPECT_EQ(fake_.tidal_playlists().size(), 2u);
}

// The first part checks the request to stop inside this process, the second checks the abrupt end
// in a child process.
TEST(InterruptWatch, FirstCtrlCAsksForAStopASecondEndsAtOnce) {
    {
        // The inner scope ends this watch before the second part creates its own.
        const InterruptWatch watch;
        std::raise(SIGINT);
        // The request may arrive a little after the signal, so it is awaited, for at most 500 * 2
        // ms = 1 second.
        for (int i = 0; i < 500 && !watch.token().stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(watch.token().stop_requested());
    }
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The second signal ends the process, so the block runs in a child. In the threadsafe style
    // the child is started afresh and runs the test from its beginning up to this point. If the
    // signals do not end it, exit(0) after five seconds gives a status other than 130 and the test
    // fails.
    EXPECT_EXIT(
        {
            const InterruptWatch watch;
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::exit(0);
        },
        ::testing::ExitedWithCode(130), "Stopped at once");
}

// The hand-set TIDAL track (here the live version, which the search would not pick) is kept alone,
// without a run, in the data folder's store; the next run copies it without a search.
TEST_F(ConsoleProgramTest, SetMatchAloneKeepsTheMatchAndTheNextRunCopiesItWithoutSearching) {
    // Same title and artist as the fixture's track but another version, so the two outcomes can be
    // told apart by id: 990101 comes from a search, 990102 from the match set by hand.
    fake_.add_tidal_track(
        TidalTrackSpec{.id = 990102, .title = "cli song", .version = "Live", .artists = {"Ada"}});
    const std::string id = track_["id"].get<std::string>();
    write_settings();
    std::string out;
    EXPECT_EQ(run({"--config", "settings.yml", "--data-dir", "state", "--set-match", id + "=990102"}, &out),
              0);
    EXPECT_NE(out.find("Match kept: " + id + " → TIDAL 990102 (Ada – cli song (Live))\n"), std::string::npos)
        << out;
    std::filesystem::current_path(dir_.path());  // the program stays in the data folder
    EXPECT_TRUE(fake_.tidal_playlists().empty());
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "state/.cache.db"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".cache.db"));

    // --set-match has asked the services about the pair, so the log is emptied for the count of
    // searches to concern the next run alone.
    fake_.clear_log();
    EXPECT_EQ(run({"--config", "settings.yml", "--data-dir", "state", "--all"}), 0);
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/search"), 0u);
    ASSERT_EQ(fake_.tidal_playlists().size(), 1u);
    // 990102 shows that the kept match was used; a search would have brought 990101.
    EXPECT_EQ(fake_.tidal_playlists()[0].track_ids(), std::vector<std::int64_t>{990102});
}

// Every pair is asked about before any is kept: one that either service does not know stops the
// command with 2, names the pair, and the good pair beside it is not kept either.
TEST_F(ConsoleProgramTest, ABadPairAmongGoodOnesExitsWithTwoAndKeepsNothing) {
    fake_.add_tidal_track(
        TidalTrackSpec{.id = 990102, .title = "cli song", .version = "Live", .artists = {"Ada"}});
    const std::string id = track_["id"].get<std::string>();
    // An id of the right form that the fake Spotify does not hold, so that the service refuses it
    // and not the argument check.
    const std::string unknown = listferry::testing::spotify_id("not on spotify");
    write_settings();
    struct Case {
        std::string bad_pair;
        std::string says;
    };
    // One pair is unknown to Spotify and the other to TIDAL, so the refusal of each service is
    // seen once.
    const Case cases[] = {
        {unknown + "=990101", "--set-match " + unknown + "=990101: Spotify has no track '" + unknown + "'"},
        {id + "=424242", "--set-match " + id + "=424242: TIDAL has no track 424242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad_pair);
        std::string err;
        // The good pair stands first and --all is given as well. A program that kept pairs as it
        // went along would leave a match in the store, and one that went on would create a
        // playlist; the checks below look for both.
        EXPECT_EQ(run({"--config", "settings.yml", "--set-match", id + "=990102", "--set-match", c.bad_pair,
                       "--all"},
                      nullptr, &err),
                  2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_TRUE(cache::TrackMatchDatabase(".cache.db").load_matches().empty());
    }
    EXPECT_TRUE(fake_.tidal_playlists().empty());
}

// Forgetting needs no login; the run after it searches the track again. With a mode the matches
// change first and the run follows.
TEST_F(ConsoleProgramTest, ForgetMatchAloneAsksNoServiceAndTheNextRunSearchesAgain) {
    fake_.add_tidal_track(
        TidalTrackSpec{.id = 990102, .title = "cli song", .version = "Live", .artists = {"Ada"}});
    const std::string id = track_["id"].get<std::string>();
    write_settings();
    // An ASSERT, because forgetting proves nothing unless a match was kept first.
    ASSERT_EQ(run({"--config", "settings.yml", "--set-match", id + "=990102"}), 0);

    // Leaves only the requests of the --forget-match run to be counted.
    fake_.clear_log();
    std::string out;
    EXPECT_EQ(run({"--config", "settings.yml", "--forget-match", id}, &out), 0);
    EXPECT_NE(out.find("Match forgotten: " + id + " (was TIDAL 990102)\n"), std::string::npos) << out;
    EXPECT_EQ(fake_.requests().size(), 0u);

    EXPECT_EQ(run({"--config", "settings.yml", "--all"}), 0);
    EXPECT_GT(fake_.count_requests("GET", "/tidal-api/v1/search"), 0u);
    ASSERT_EQ(fake_.tidal_playlists().size(), 1u);
    // Without the kept match the search decides again and takes the fixture's 990101.
    EXPECT_EQ(fake_.tidal_playlists()[0].track_ids(), std::vector<std::int64_t>{990101});

    // The playlist now holds 990101. The same command sets the match and then runs, so the
    // playlist has to end with 990102 alone; had the run come first, the old track would still be
    // there.
    EXPECT_EQ(
        run({"--config", "settings.yml", "--set-match", id + "=990102", "--playlist", playlist_id_}, &out),
        0);
    EXPECT_NE(out.find("Match kept: " + id), std::string::npos) << out;
    EXPECT_EQ(fake_.tidal_playlists()[0].track_ids(), std::vector<std::int64_t>{990102});
}

TEST_F(ConsoleProgramTest, MalformedMatchArgumentsExitWithTwoBeforeAnyRequest) {
    write_settings();
    const std::string id = track_["id"].get<std::string>();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The cases cover an absent value, a pair without '=', an empty half on either side, a Spotify
    // URI where a bare id belongs, and TIDAL ids that are no positive number. In one of them a
    // good pair precedes the bad one, and the last names the same track in both options.
    const Case cases[] = {
        {{"--set-match"}, "--set-match needs SPOTIFY_ID=TIDAL_ID"},
        {{"--set-match", id}, "--set-match needs SPOTIFY_ID=TIDAL_ID, not '" + id + "'"},
        {{"--set-match", "=990101"}, "not '=990101'"},
        {{"--set-match", id + "="}, "not '" + id + "='"},
        {{"--set-match", "spotify:track:" + id + "=990101"},
         "'spotify:track:" + id + "' is not a Spotify track id"},
        {{"--set-match", id + "=99x"}, "'99x' is not a TIDAL track id"},
        {{"--set-match", id + "=990101", "--set-match", id + "=-1"}, "'-1' is not a TIDAL track id"},
        {{"--forget-match"}, "--forget-match needs a Spotify track id"},
        {{"--forget-match", "abc"}, "'abc' is not a Spotify track id"},
        {{"--set-match", id + "=990101", "--forget-match", id}, "--set-match and --forget-match both name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Every case starts from valid settings, so the match argument is the only possible cause
        // of the 2.
        std::vector<std::string> args = {"--config", "settings.yml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err;
        EXPECT_EQ(run(args, nullptr, &err), 2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_EQ(fake_.requests().size(), 0u);
    // Not even the store is created, so the good pair that stood before a bad one was not kept
    // either.
    EXPECT_FALSE(std::filesystem::exists(".cache.db"));
    std::string out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    for (const char* option : {"--set-match SPOTIFY_ID=TIDAL_ID", "--forget-match SPOTIFY_ID"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

// A preview prints what a run would change, in columns as wide as the longest name in characters,
// writes nothing to TIDAL nor to the not-found report, and fails with 3 as a run does.
TEST_F(ConsoleProgramTest, DryRunPrintsThePlanAndWritesNothing) {
    // No TIDAL track is added for this one, so it has to end among the tracks not found.
    const Json lost = listferry::testing::spotify_track(
        SpotifyTrackSpec{.name = "lost song", .artists = {"Bo"}, .album = "nowhere", .isrc = "LOST1"});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Mañana", .items = {track_, lost}});
    // This playlist already holds the one track that can be copied, so the plan calls it unchanged
    // and counts the lost song as not copied.
    const std::string manana =
        fake_.add_tidal_playlist(listferry::testing::TidalPlaylistSpec{.title = "Mañana", .items = {990101}});
    write_settings();
    // Counts whatever is not a GET below /tidal-api. The requests of the TIDAL login go to
    // /tidal-auth and so do not count as writes.
    auto tidal_writes = [this] {
        std::size_t writes = 0;
        for (const auto& request : fake_.requests())
            if (request.method != "GET" && request.path.starts_with("/tidal-api")) ++writes;
        return writes;
    };

    std::string out;
    EXPECT_EQ(run({"--config", "settings.yml", "--dry-run", "--all"}, &out), 0);
    // "Console mix" has 11 characters and 3 spaces follow, so the second column starts at 14.
    // "Mañana" has 6 characters but 7 bytes in UTF-8 and gets 8 spaces; padding by bytes would
    // shift its row by one.
    EXPECT_NE(out.find("\nPreview: nothing was written to TIDAL.\n"
                       "Playlist      Change                Not copied\n"
                       "Console mix   create with 1 track   0\n"
                       "Mañana        unchanged (1 track)   1\n"
                       "\nNot on TIDAL:\n"
                       "  Mañana: Bo – lost song (not found)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(tidal_writes(), 0u);
    // The one playlist is the "Mañana" added above; "Console mix" was planned but not created.
    EXPECT_EQ(fake_.tidal_playlists().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists("songs not found.txt"));
    // The search of the first preview is remembered: the next one says when it is searched again.
    EXPECT_EQ(run({"--config", "settings.yml", "--dry-run", "--all"}, &out), 0);
    // The time depends on when the test runs, so only its form is matched.
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\n  Mañana: Bo – lost song \\(not found earlier; searched again after "
                        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\)\n")))
        << out;

    // Makes reading the tracks of the existing TIDAL playlist fail. Only that playlist is then
    // listed as not previewed, and the status is 3.
    fake_.inject(Fault{.method = "GET",
                       .path_prefix = "/tidal-api/v1/playlists/" + manana + "/tracks",
                       .times = 2,
                       .status = 404});
    EXPECT_EQ(run({"--config", "settings.yml", "--all", "--dry-run"}, &out), 3);
    EXPECT_NE(out.find("\nCould not be previewed:\n  - Mañana\n"), std::string::npos) << out;
    // The log was not emptied between the runs, so this covers all three previews.
    EXPECT_EQ(tidal_writes(), 0u);
}

// Tracks TIDAL cannot stream are not copied, another version is: each has its own group, after the
// tracks not on TIDAL, in a preview and after a run that wrote.
TEST(ConsoleReport, UnstreamableAndOtherVersionsAreListedApartFromTracksNotFound) {
    using Kind = MissingTrack::Kind;
    // The results are filled in by hand, without a run, so the test concerns the wording and
    // grouping alone.
    SyncResults results;
    results.preview = true;
    // Read together with the expected text: "Mix" would have 3 tracks, 1 of them appended, which
    // prints as "append 1 (3 tracks)". "Not copied" is 2, for the track not found and the
    // unstreamable one; the third was placed as another version and does not count.
    results.plan = {{PlannedChange::Action::append, "Mix", 3, 1, 0}};
    results.missing = {
        {Kind::not_found, MissingTrack::Why::none, "Mix", "sp1", "Bo", "lost song", "", 0, {}},
        {Kind::unstreamable, MissingTrack::Why::none, "Mix", "sp2", "Bo", "far song", "", 0, {}},
        {Kind::other_version, MissingTrack::Why::none, "Mix", "sp3", "Cy", "Song", "", 0, {}}};
    results.missing[1].tidal_title = "far song";
    MissingTrack& other = results.missing[2];
    other.tidal_title = "Song (Live)";
    // The flags of the placed version become "live, explicit", and those of the wanted one,
    // together with the year, become "2011 remaster".
    other.placed = {.live = true, .explicit_content = true};
    other.wanted = {.remaster = true, .remaster_year = 2011};
    const std::string groups =
        "\nOn TIDAL but not streamable in your country (not copied):\n"
        "  Mix: Bo – far song\n"
        "\nPlaced as another version (TIDAL has none of the same version):\n"
        "  Mix: Cy – Song: placed Song (Live) (live, explicit) instead of 2011 remaster\n";
    EXPECT_EQ(preview_report(results),
              "\nPreview: nothing was written to TIDAL.\n"
              "Playlist   Change                Not copied\n"
              "Mix        append 1 (3 tracks)   2\n"
              "\nNot on TIDAL:\n"
              "  Mix: Bo – lost song (not found)\n" +
                  groups);

    // After a real run the report has the same two groups, but neither the plan nor the tracks not
    // found.
    results.preview = false;
    results.plan.clear();
    EXPECT_EQ(placement_report(results), groups);
    // Only the track not found is left, and it has no group in this report, so the text is empty
    // without any heading.
    results.missing.resize(1);
    EXPECT_EQ(placement_report(results), "");
}

TEST_F(ConsoleProgramTest, DryRunTwiceOrWithABadArgumentExitsWithTwo) {
    write_settings();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // --dry-run must not loosen the other checks: an unknown argument, two modes or an absent
    // --config are refused as they are without it.
    const Case cases[] = {
        {{"--config", "settings.yml", "--dry-run", "--dry-run"}, "--dry-run given twice"},
        {{"--config", "settings.yml", "--dry-run", "--bogus"}, "unknown argument '--bogus'"},
        {{"--config", "settings.yml", "--dry-run", "--all", "--favorites"}, "choose only one"},
        {{"--dry-run"}, "--config FILE is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::string err;
        EXPECT_EQ(run(c.args, nullptr, &err), 2);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_EQ(fake_.requests().size(), 0u);
    std::string out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_NE(out.find("--dry-run"), std::string::npos);
}

// --- The kept Spotify login ------------------------------------------------------------------------

const char* const NEEDS_TERMINAL =
    "listferry-sync: Spotify needs a login in a terminal: run listferry-sync once by hand to sign in\n";

// Every token in the kept-login files (Spotify's and TIDAL's) of the folder.
std::vector<std::string> kept_tokens(const std::filesystem::path& folder) {
    std::vector<std::string> tokens;
    for (const char* file : {".spotify_session.yml", ".session.yml"}) {
        // If the file does not exist, the stream has failed from the start and getline gives
        // nothing, so that service adds no tokens.
        std::ifstream in(folder / file);
        std::string line;
        // Finds the key anywhere in the line, as the keys may be indented: in "  access_token:
        // abc" it is at 2 and has 14 characters, so the token starts at 16.
        while (std::getline(in, line))
            for (const char* key : {"access_token: ", "refresh_token: "})
                if (const auto at = line.find(key); at != std::string::npos)
                    tokens.push_back(line.substr(at + std::string(key).size()));
    }
    return tokens;
}

// Settings readable by their owner only, so that no warning comes before the line a test expects.
void make_private(const char* settings) {
    // Replaces the mode write_settings left, which depends on the umask, with exactly 0600.
    std::filesystem::permissions(settings,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Makes every kept Spotify access token look expired to the next process.
void expire_kept_spotify_tokens() {
    // Works on the current folder, so a test that uses a data folder has to step into it first.
    // Only the file changes here; whether the fake still accepts the old token is set separately.
    std::ifstream in(".spotify_session.yml");
    std::string text;
    std::string line;
    while (std::getline(in, line))
        text += (line.find("expires_at: ") != std::string::npos ? "  expires_at: 1000" : line) + "\n";
    // Closed before the same file is opened for writing, which empties it.
    in.close();
    std::ofstream(".spotify_session.yml") << text;
}

// Without anyone to ask (a scheduled run) and nothing kept, the run stops before the browser with
// one line that says what to do; no address is printed and no login begins.
TEST_F(ConsoleProgramTest, WithoutATerminalAndNothingKeptTheRunStopsWithOneLine) {
    write_settings();
    // The error text is compared as a whole below, so a warning about readable settings would
    // break the comparison.
    make_private("settings.yml");
    std::string out;
    std::string err;
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out, &err, false), 1);
    EXPECT_EQ(err, NEEDS_TERMINAL);
    // The shortened word matches the program's "authorise" as well as the "authorize" of a login
    // address.
    EXPECT_EQ(out.find("authori"), std::string::npos) << out;
    EXPECT_EQ(fake_.count_requests("", "/spotify-accounts"), 0u);
    EXPECT_EQ(fake_.count_requests("", "/tidal-auth"), 0u);
    EXPECT_FALSE(std::filesystem::exists(".spotify_session.yml"));
}

// Signed in once by hand, later runs without a terminal use the kept login: no address, no browser;
// an expired token is refreshed with the secret and kept again. No token ever reaches the output or
// the not-found report.
TEST_F(ConsoleProgramTest, AKeptLoginServesRunsWithoutATerminalAndItsTokensAreNeverShown) {
    const Json lost = listferry::testing::spotify_track(
        SpotifyTrackSpec{.name = "lost song", .artists = {"Bo"}, .album = "nowhere", .isrc = "LOST1"});
    // Gives the run a track it cannot find, so that the not-found report is written and can be
    // searched for tokens too.
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Second mix", .items = {lost}});
    write_settings();
    std::string out;
    std::string err;
    // Collects the output of all three runs and the report; the tokens are looked for in it at the
    // very end.
    std::string shown;
    EXPECT_EQ(run({"--config", "settings.yml", "--data-dir", "state", "--all"}, &out, &err), 0);
    shown += out + err;
    std::filesystem::current_path(dir_.path());
    EXPECT_NE(out.find("Open this address to authorise Spotify: "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("state/.spotify_session.yml"));
    EXPECT_FALSE(std::filesystem::exists(".spotify_session.yml"));

    const std::filesystem::path state = dir_.path() / "state";
    // Read now, because the refresh further down replaces the Spotify access token in the file.
    const std::vector<std::string> first = kept_tokens(state);
    fake_.clear_log();
    EXPECT_EQ(run({"--config", "settings.yml", "--data-dir", "state", "--all"}, &out, &err, false), 0) << err;
    shown += out + err;
    EXPECT_EQ(out.find("authori"), std::string::npos) << out;
    // The kept access token still counts as valid, so not even a refresh is needed.
    EXPECT_EQ(fake_.count_requests("", "/spotify-accounts"), 0u);
    EXPECT_NE(out.find("SYNCING COMPLETE"), std::string::npos);

    // Both sides have to agree: the fake stops accepting the old access token, and the file is
    // changed to show it as expired. The program can then see from the file that it must refresh
    // before it asks for anything.
    fake_.expire_spotify_tokens();
    std::filesystem::current_path(state);
    expire_kept_spotify_tokens();
    std::filesystem::current_path(dir_.path());
    fake_.clear_log();
    EXPECT_EQ(run({"--config", "settings.yml", "--data-dir", "state", "--all"}, &out, &err, false), 0) << err;
    shown += out + err;
    EXPECT_EQ(out.find("authori"), std::string::npos) << out;
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-accounts/authorize"), 0u);
    const auto refreshes = fake_.requests();
    // Guards the index below. The refresh has to be the first request in the log, so the old token
    // was not tried before it.
    ASSERT_GE(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].form_value("grant_type"), "refresh_token");
    // rfind from position 0 tests whether the header begins with "Basic ", the scheme that carries
    // the client's id and secret.
    EXPECT_EQ(refreshes[0].header("Authorization").value_or("").rfind("Basic ", 0), 0u);
    std::filesystem::current_path(dir_.path());

    std::ifstream report(state / "songs not found.txt");
    shown += std::string(std::istreambuf_iterator<char>(report), {});
    // Shows that the collected text really holds what the runs said; searching an empty text for
    // tokens would always succeed.
    EXPECT_NE(shown.find("lost song"), std::string::npos);
    // The tokens from before and after the refresh are searched for together. Those that did not
    // change appear twice, which does no harm.
    std::vector<std::string> tokens = first;
    for (const std::string& token : kept_tokens(state)) tokens.push_back(token);
    EXPECT_GE(tokens.size(), 6u);  // both services' tokens, and the refreshed Spotify access token
    for (const std::string& token : tokens) EXPECT_EQ(shown.find(token), std::string::npos) << token;
}

// Kept tokens that Spotify refuses are forgotten; without a terminal the run stops with a line that
// names the refusal and says how to sign in again.
TEST_F(ConsoleProgramTest, ARefusedKeptLoginIsForgottenAndTheRunStopsWithOne) {
    write_settings();
    make_private("settings.yml");
    // Signs in as if at a terminal, which leaves the kept login that the rest of the test takes
    // away.
    ASSERT_EQ(run({"--config", "settings.yml", "--all"}), 0);
    // Both steps are needed: with only the refresh token revoked, the kept access token would
    // still look valid and the run would have no reason to refresh.
    fake_.revoke_spotify_refresh_tokens();
    expire_kept_spotify_tokens();
    std::string out;
    std::string err;
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out, &err, false), 1);
    EXPECT_EQ(err,
              "listferry-sync: Spotify refused the kept login (invalid_grant), so it was forgotten: run "
              "listferry-sync once by hand in a terminal to sign in again\n");
    EXPECT_FALSE(std::filesystem::exists(".spotify_session.yml"));
    // The file is gone now, so a second run no longer speaks of a refusal but says the same as one
    // that was never signed in.
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out, &err, false), 1);
    EXPECT_EQ(err, NEEDS_TERMINAL);
}

// A settings file with a client_id and no client_secret is the window's public client: a scheduled
// run on the window's folder uses the window's kept login (refreshed without a secret), and says to
// connect in the window when there is none or Spotify refuses it.
TEST_F(ConsoleProgramTest, WithoutASecretTheWindowsKeptLoginIsUsed) {
    const std::string id = listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID;
    // Leaves out the user name and the redirect address too, which the settings with a secret
    // contain.
    std::ofstream("settings.yml") << "spotify:\n  client_id: " << id << "\nrate_limit: 1000\n";
    make_private("settings.yml");
    std::string out;
    std::string err;
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out, &err), 1);  // a terminal does not help
    EXPECT_EQ(err,
              "listferry-sync: no Spotify login of the window is kept for Client ID " + id +
                  " in this folder: connect Spotify once in the window (listferry) with this Client ID\n");
    EXPECT_EQ(fake_.count_requests("", "/spotify-accounts"), 0u);

    // Calls the window's login function directly, without a window. It keeps the login in the
    // current folder, which is where the runs look for it.
    auth::open_spotify_session_gui(id, redirect_);  // the window's login, in the same folder
    expire_kept_spotify_tokens();
    fake_.expire_spotify_tokens();
    fake_.clear_log();
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out, &err, false), 0) << err;
    EXPECT_EQ(out.find("authori"), std::string::npos) << out;
    const auto refreshes = fake_.requests();
    ASSERT_GE(refreshes.size(), 1u);
    // The counterpart of the refresh with a secret: the client id travels in the form and there is
    // no Authorization header.
    EXPECT_EQ(refreshes[0].form_value("grant_type"), "refresh_token");
    EXPECT_EQ(refreshes[0].form_value("client_id"), id);
    EXPECT_FALSE(refreshes[0].header("Authorization"));

    // Refused again, but the advice differs from that for a login with a secret: connect in the
    // window, since a run in a terminal could not sign in.
    fake_.revoke_spotify_refresh_tokens();
    expire_kept_spotify_tokens();
    EXPECT_EQ(run({"--config", "settings.yml", "--all"}, &out, &err, false), 1);
    EXPECT_EQ(err,
              "listferry-sync: Spotify refused the window's kept login (invalid_grant), so it was forgotten: "
              "connect Spotify again in the window (listferry)\n");
    EXPECT_FALSE(std::filesystem::exists(".spotify_session.yml"));
}

// The whole automatic sync: a window login, --schedule daily, and the timer's own command run with
// nobody at a terminal. It needs no browser, tells the desktop what changed and is kept as scheduled;
// once Spotify refuses the login, the same command says so in Spanish and the history keeps it.
TEST_F(ConsoleProgramTest, AScheduleAfterAWindowLoginRunsWithoutABrowserAndTellsWhatChanged) {
    // Keeps the schedule's files and the desktop notifications in a folder of the test, where they
    // can be read back.
    const ScheduleEnvironment environment(dir_.path() / "env");
    // A space, a percent sign and both kinds of quotes, which have meanings of their own in
    // systemd unit files. The path must come back unchanged from the command in the unit.
    const std::filesystem::path data = dir_.path() / "data 50% \"it's\"";
    std::filesystem::create_directories(data);
    {
        // The logins are kept in the current folder, so the guard puts the process into the data
        // folder for as long as they take.
        const CwdGuard in_data(data);
        auth::open_spotify_session_gui(listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID, redirect_);
        tidal::open_tidal_session();
    }
    int opened = 0;
    // Takes the place of the fixture's opener from here on: it counts each call and reports that
    // no browser was opened. The count must still be 0 after the scheduled run.
    browser::set_opener([&opened](const std::string&) { return ++opened, false; });

    std::string out;
    std::string err;
    ASSERT_EQ(run({"--data-dir=" + data.string(), "--schedule", "daily"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("Automatic sync of every playlist you own, every day at 03:00."), std::string::npos)
        << out;
    EXPECT_NE(out.find("Stop it with: listferry-sync --data-dir="), std::string::npos) << out;
    EXPECT_EQ(environment.notified(), "");  // setting the schedule runs nothing
    std::vector<std::string> command = environment.service_command();
    // Guards the index below and the removal of the first element.
    ASSERT_GE(command.size(), 2u);
    EXPECT_EQ(command[1], "--data-dir=" + data.string());
    // run_program takes the arguments without the program's name.
    command.erase(command.begin());  // the program itself

    // Started from another folder, the command has to find its data through --data-dir alone.
    const CwdGuard elsewhere(dir_.path());
    EXPECT_EQ(run(command, &out, &err, false), 0) << err;
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(out.find("authori"), std::string::npos) << out;
    // One argument of the notification per line: name, icon, title and text. The one new song is
    // the track of "Console mix", the only playlist.
    EXPECT_EQ(environment.notified(),
              "--app-name=Listferry Sync\n--icon=org.listferry.Sync\nListferry Sync\n1 canción nueva en 1 "
              "playlist\n");
    {
        const CwdGuard in_data(data);
        // The history is read from the current folder, hence the guard around it.
        const auto runs = sync::load_history();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs.back().scheduled);
        EXPECT_EQ(runs.back().added(), 1);
    }

    fake_.revoke_spotify_refresh_tokens();
    {
        const CwdGuard in_data(data);
        expire_kept_spotify_tokens();
    }
    // Drops the first run's notification, so that the next check cannot be met by old text.
    environment.forget_notification();
    EXPECT_EQ(run(command, &out, &err, false), 1);
    EXPECT_NE(
        environment.notified().find("La sincronización falló. Spotify ya no acepta la conexión guardada."),
        std::string::npos)
        << environment.notified();
    {
        const CwdGuard in_data(data);
        const auto runs = sync::load_history();
        // The failed run is added to the history beside the successful one, as the last entry.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs.back().ending, sync::RunHistoryEntry::Ending::failed);
        EXPECT_EQ(runs.back().failure_kind, "spotify_login");
        EXPECT_TRUE(runs.back().scheduled);
    }

    // Turning the schedule off has to remove all three files: the timer, the service and the
    // schedule kept in the data folder.
    ASSERT_EQ(run({"--data-dir=" + data.string(), "--schedule", "off"}, &out, &err), 0) << err;
    EXPECT_FALSE(std::filesystem::exists(environment.unit(".timer")));
    EXPECT_FALSE(std::filesystem::exists(environment.unit(".service")));
    EXPECT_FALSE(std::filesystem::exists(data / "schedule.yml"));
}

TEST_F(ConsoleProgramTest, AScheduleNeedsAFrequencyAndALoginToRunWith) {
    const ScheduleEnvironment environment(dir_.path() / "env");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The first four are wrong as arguments. The last is well formed but refused because this
    // folder holds no login, so a timer could not run unattended.
    const Case cases[] = {
        {{"--schedule"}, "--schedule needs daily, weekly or off"},
        {{"--schedule", "hourly"}, "not 'hourly'"},
        {{"--schedule", "off", "--all"}, "--schedule off takes no mode"},
        {{"--schedule", "daily", "--dry-run"}, "--schedule goes with --data-dir, --config and a mode only"},
        {{"--schedule", "daily"}, "no Spotify login of the window is kept"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run(c.args, nullptr, &err), 2) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // Looked at after all the cases, so a refused "daily" has left neither a timer nor a kept
    // schedule behind.
    EXPECT_FALSE(std::filesystem::exists(environment.unit(".timer")));
    EXPECT_FALSE(std::filesystem::exists("schedule.yml"));
}

}  // namespace
}  // namespace listferry::cli
