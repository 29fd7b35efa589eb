// End-to-end runs of the sync flows through the real clients against the fake services.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/store/cache.h"
#include "engine/store/run_history.h"
#include "engine/sync/favorites_sync.h"
#include "engine/sync/playlist_selection.h"
#include "engine/sync/playlist_sync.h"
#include "engine/sync/retry.h"
#include "engine/sync/run.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"
#include "platform/http/paging.h"
#include "platform/spotify/virtual_pauses.h"
#include "platform/tidal/v1_port.h"
#include "quiet_output.h"

namespace listferry {

// Runs playlist and favourites syncs through real Spotify and TIDAL client objects whose URLs
// point at one fake world, then checks what that world holds, which requests it received and what
// was printed or returned. A test first fills both sides of the fake, next calls the sync
// functions through lazily built sessions, and last compares the result. The fixture gives the
// tests a temporary working directory, a cache file inside it and process-wide hooks for the
// browser and for sleeping, which must be taken back when the test ends. Caches outlive a single
// run, so a second run in one test starts from what the first learned unless they are started
// afresh.
void PrintTo(const PlannedChange& change, std::ostream* out) {
    // The numeric value of the action is the index here, so the names must stand in the order of
    // the enum. A new action needs its name at the matching place, or the lookup reads past the
    // end of the array.
    static const char* const actions[] = {"create", "unchanged", "append", "rewrite", "add_favorites"};
    *out << actions[static_cast<int>(change.action)] << " '" << change.playlist << "' tracks "
         << change.tracks << " added " << change.added << " removed " << change.removed;
}

}  // namespace listferry

namespace listferry::sync {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::FakeServices;
using listferry::testing::Fault;
using listferry::testing::SpotifyPlaylistSpec;
using listferry::testing::SpotifyTrackSpec;
using listferry::testing::TempDir;
using listferry::testing::TidalAlbumSpec;
using listferry::testing::TidalPlaylistSpec;
using listferry::testing::TidalTrackSpec;
using listferry::testing::VirtualPauses;

// Reads the bytes untranslated, so comparisons hold for UTF-8 text and line ends alike. A file
// that cannot be opened gives an empty string and no error, so a test expecting some content fails
// on its comparison rather than here.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Records the retry waits (a second or more; the rate limiter's period is shorter here) and cuts
// them to a millisecond; other sleeps take their real time.
class RecordingSleeper final : public tasks::Sleeper {
public:
    // One second is the dividing line: a pause of 999 ms is slept in full and leaves no record,
    // while one of exactly 1 s is recorded and takes a millisecond. Tests can thus count retries
    // without waiting for them.
    tasks::Task<void> pause(std::chrono::microseconds d) override {
        if (d < std::chrono::seconds(1)) {
            co_await tasks::real_sleep(d);
        } else {
            // The full length asked for is noted before the short sleep, so a wait that is
            // cancelled midway still shows in the record.
            retry_waits.push_back(d);
            co_await tasks::real_sleep(std::chrono::milliseconds(1));
        }
    }
    // Grows over the whole test, across several runs, and nothing here clears it. Each test gets a
    // fresh fixture and so starts with an empty list, which is what allows exact counts.
    std::vector<std::chrono::microseconds> retry_waits;
};

// A fake world, a temporary working directory with the failure store, and logged-in sessions.
class FlowTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the cache path, the fake and the
    // sleeper can be handed out. The hooks are process-wide and refer to this fixture's own
    // members, which is why the destructor has to take them back.
    FlowTest() {
        cache::start_caches((dir_.path() / ".cache.db").string());
        browser::set_opener([this](const std::string& url) { return fake_.open_in_browser(url); });
        tasks::set_sleeper(&sleeper_);
    }
    // A destructor's body runs before the members are destroyed. Clearing both hooks here means
    // that nothing global still refers to `fake_` or `sleeper_` once they are gone.
    ~FlowTest() override {
        browser::set_opener({});
        tasks::set_sleeper(nullptr);
    }

    // A Spotify track that TIDAL has (same ISRC) on an album of its own, or lacks when `on_tidal`
    // is false. Ids carry the test's name so the process-wide match cache never mixes tests.
    Json track(int n, bool on_tidal = true, bool available = true) {
        // Song name, album and ISRC are all built from the test's name and `n`, so calling this
        // twice with the same `n` describes the same song. Tests use a fresh number for each song
        // they want to be distinct.
        const std::string name = prefix() + " song " + std::to_string(n);
        const std::string album = prefix() + " album " + std::to_string(n);
        const std::string isrc = "IS" + std::to_string(n) + prefix();
        // Without this album the fake TIDAL has nothing to match, which is how a test makes a song
        // that cannot be found. The Spotify side is the same either way.
        if (on_tidal) {
            fake_.add_tidal_album(TidalAlbumSpec{.id = album_id(n),
                                                 .title = album,
                                                 .artists = {"Ada"},
                                                 .tracks = {TidalTrackSpec{.id = tidal_id(n),
                                                                           .title = name,
                                                                           .isrc = isrc,
                                                                           .duration = 200,
                                                                           .artists = {"Ada"},
                                                                           .available = available}}});
        }
        // Carries the same title, artist, album and ISRC as the TIDAL track. The lengths agree
        // too, though in different units: 200 on the TIDAL side and 200000 ms here.
        return listferry::testing::spotify_track(SpotifyTrackSpec{.name = name,
                                                                  .artists = {"Ada"},
                                                                  .album = album,
                                                                  .isrc = isrc,
                                                                  .duration_ms = 200000,
                                                                  .track_number = 1});
    }
    // Song and album ids share the test's block of 1000. With a base of 734000, song 3 is 734003
    // and its album 734503, so `n` has to stay below 500 to keep the two ranges apart.
    std::int64_t tidal_id(int n) const { return base_ + n; }
    std::int64_t album_id(int n) const { return base_ + 500 + n; }
    // Needs a running test, since the current test info is null outside one. It touches no member,
    // so `base_` can call it while the fixture is still being built.
    std::string prefix() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // Built on first use and then shared for the rest of the test, so later runs go on with the
    // same client and login. The client takes its waiting from `spotify_time_`, which keeps its
    // own pauses out of `sleeper_`.
    SpotifySession spotify() {
        if (!spotify_) {
            spotify::OAuthOptions options;
            options.client_id = listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID;
            // A port that is free at this moment, rather than a fixed one, lets tests run side by
            // side without competing for the same callback address.
            options.redirect_uri =
                "http://127.0.0.1:" + std::to_string(listferry::testing::free_loopback_port()) + "/callback";
            options.scope = "playlist-read-private user-library-read";
            auto auth = std::make_shared<spotify::OAuthManager>(
                options, spotify::Endpoints{fake_.spotify_accounts_url(), fake_.spotify_api_url()});
            spotify_ = std::make_shared<spotify::SpotifyClient>(
                auth, spotify::Endpoints{fake_.spotify_accounts_url(), fake_.spotify_api_url()},
                http::default_client(), spotify_time_.options());
        }
        return spotify_;
    }
    // Loads tokens that the fake itself issued, so the session starts logged in and the tests
    // spend no requests on a TIDAL login. Like the Spotify client it is made once and kept, and a
    // simulated restart of the caches does not replace it.
    TidalSession tidal() {
        if (!tidal_) {
            tidal::Config config;
            config.api_url = fake_.tidal_api_url();
            config.auth_url = fake_.tidal_auth_url();
            auto session = std::make_shared<tidal::Session>(config);
            session->start_run(1000);  // the runs' rate limit below
            const auto tokens = fake_.issue_tidal_tokens();
            session->load_oauth_session("Bearer", tokens.access_token, tokens.refresh_token);
            tidal_ = std::make_shared<tidal::V1Port>(session);
        }
        return tidal_;
    }
    // Turns song numbers into this test's TIDAL ids, keeping order and repeats: `{10, 9, 13, 13}`
    // gives four ids with the last one twice. Playlist comparisons depend on both.
    std::vector<std::int64_t> tidal_ids(std::initializer_list<int> ns) const {
        std::vector<std::int64_t> out;
        for (const int n : ns) out.push_back(tidal_id(n));
        return out;
    }
    // Compares the title exactly, unlike the sync, which pairs names regardless of case: asking
    // for \"Focus\" does not find \"focus\". With two playlists of one title the first in the
    // fake's order is returned.
    std::optional<std::string> tidal_playlist_named(const std::string& title) {
        for (const auto& p : fake_.tidal_playlists())
            if (p.title == title) return p.uuid;
        return std::nullopt;
    }
    // One complete batch: the user's playlists are listed and paired first, then synced with the
    // same settings. The high rate limit keeps the limiter's pauses under a second, so they do not
    // end up among the recorded retry waits.
    BatchResult run_all(const SyncConfig& config = {{"max_concurrency", 10}, {"rate_limit", 1000}}) {
        const auto mappings = get_user_playlist_mappings(spotify(), tidal(), config);
        return sync_playlists_wrapper(spotify(), tidal(), mappings, config);
    }
    // run_all with the console captured; `out` gets what it printed.
    BatchResult run_all_quietly(std::string* out = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        BatchResult result = run_all();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // Both captures are ended before this point, so the next capture in the same test can
        // start. If the run throws, neither is ended, so this helper suits runs whose failures are
        // returned in the result.
        if (out != nullptr) *out = printed;
        return result;
    }
    // Lets an exception from the sync through to the caller. The test of a vanished favourite
    // relies on that, since there is no batch result here that could carry the failure.
    void sync_favourites_quietly() {
        const testing::QuietOutput quiet;
        sync_favorites_wrapper(spotify(), tidal(), {{"max_concurrency", 10}, {"rate_limit", 1000}});
    }
    // What a new process on the same working directory starts with.
    void restart() { cache::start_caches((dir_.path() / ".cache.db").string()); }
    // Counts since the last `clear_log()`, or since the start of the test if there was none. Tests
    // clear the log between two runs to tell the searches of the second from those of the first.
    std::size_t searches() const { return fake_.count_requests("GET", "/tidal-api/v1/search"); }

    // Declared before the guard that takes its path. Members are destroyed in reverse order, so
    // the guard is gone before the directory it points to.
    TempDir dir_;
    CwdGuard cwd_{dir_.path()};
    // Stands above the sessions, so they are destroyed while the services they talk to still
    // exist.
    FakeServices fake_;
    RecordingSleeper sleeper_;
    VirtualPauses spotify_time_;  // the Spotify client's own waits (for a 429)
    // Null until `spotify()` is first called; use the accessor rather than the field. The same
    // holds for `tidal_`.
    SpotifySession spotify_;
    TidalSession tidal_;
    // Gives the test one of 1000 blocks of ids, the same one for as long as the process runs. A
    // remainder of 34 makes the base 700000 + 34000 = 734000.
    std::int64_t base_ = 700000 + 1000 * (std::hash<std::string>{}(prefix()) % 1000);
};

// One batch with a playlist for each outcome: an append, a rewrite, a creation, a failure and a
// playlist of another owner that is left alone. The failure must neither stop the batch nor touch
// the others.
TEST_F(FlowTest, AllPlaylistsAppendRewriteCreateAndIsolateAFailure) {
    const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4), t5 = track(5);
    const Json t6 = track(6), t7 = track(7), t8 = track(8);
    const Json t9 = track(9), t10 = track(10, false), t11 = track(11);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Road trip", .items = {t1, t2, t3, t4, t5}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Focus", .items = {t6, t7, t8}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{
        .name = "New one",
        .description = "fresh",
        .items = {t9, nullptr, t10, listferry::testing::spotify_local_track("Home", "Me", "Tape", 60000),
                  listferry::testing::spotify_episode("ep1", "Talk", "Show", 60000)}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Broken", .items = {t11}});
    fake_.add_spotify_playlist(
        SpotifyPlaylistSpec{.name = "Someone else's", .owner_id = "someone", .items = {t1}});
    // Songs 1, 2, 3 are the start of the wanted 1 to 5, so adding the last two at the end is
    // enough.
    const std::string road =
        fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Road trip", .items = tidal_ids({1, 2, 3})});
    // The name differs in case and the order is reversed, so this covers the loose name pairing
    // and a rewrite that adds no track.
    const std::string focus =
        fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "focus", .items = tidal_ids({8, 7, 6})});
    const std::string broken = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Broken", .items = {}});
    // Two answers of 404, one for each of the two runs in this test: the playlist has to fail
    // again in the second run, and nothing injects the fault anew in between.
    fake_.inject(Fault{.method = "GET",
                       .path_prefix = "/tidal-api/v1/playlists/" + broken + "/tracks",
                       .times = 2,
                       .status = 404});

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const BatchResult result = run_all();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The batch keeps the order of the Spotify listing in both lists. The playlist of another
    // owner appears in neither, because it is not taken up at all.
    EXPECT_EQ(result.successful, (std::vector<std::string>{"Road trip", "Focus", "New one"}));
    EXPECT_EQ(result.failed, (std::vector<std::string>{"Broken"}));
    EXPECT_EQ(fake_.tidal_playlist(road)->track_ids(), tidal_ids({1, 2, 3, 4, 5}));
    EXPECT_EQ(fake_.tidal_playlist(focus)->track_ids(), tidal_ids({6, 7, 8}));
    const auto created = tidal_playlist_named("New one");
    ASSERT_TRUE(created);
    // Of five entries one arrives. The empty entry, the local file and the episode cannot be
    // copied, and song 10 has no counterpart on TIDAL.
    EXPECT_EQ(fake_.tidal_playlist(*created)->track_ids(), tidal_ids({9}));
    EXPECT_EQ(fake_.tidal_playlist(*created)->description, "fresh");
    EXPECT_FALSE(tidal_playlist_named("Someone else's"));

    EXPECT_NE(out.find("ℹ️  Found case-insensitive match: 'Focus' ↔ 'focus'"), std::string::npos);
    EXPECT_NE(out.find("✓ Adding 2 new tracks to playlist 'Road trip'"), std::string::npos);
    EXPECT_NE(out.find("✓ Reordering tracks in playlist 'Focus'"), std::string::npos);
    // The removed track (null) is dropped by the read; the local file and the episode are filtered.
    EXPECT_NE(
        out.find("  Total items received: 4\n  ⚠️  Filtered out 2 invalid items\n      - Home\n      "
                 "- Talk\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("❌ ERROR syncing playlist 'Broken': "), std::string::npos);
    EXPECT_NE(out.find("⚠️  Failed playlists:\n    - Broken\n"), std::string::npos);
    EXPECT_NE(err.find("Traceback"), std::string::npos);

    // The id comes first, then artist and title. The same text is expected on the console and in
    // the report file, so it is built once from the song's own data.
    const std::string line = t10["id"].get<std::string>() + ": Ada - " + t10["name"].get<std::string>();
    EXPECT_NE(out.find("\x1b[91mCould not find the track " + line + "\x1b[0m"), std::string::npos);
    const std::string rule(26, '=');
    // Focus's tracks all paired with its TIDAL playlist: nothing was searched, so no block.
    EXPECT_EQ(read_file("songs not found.txt"), rule + "\nPlaylist: Road trip\n" + rule + "\n" + rule +
                                                    "\nPlaylist: New one\n" + rule + "\n" + line + "\n");
    // This record is what spares the second run a search for song 10: a song that was not found is
    // passed over until its retry time.
    EXPECT_TRUE(cache::failure_cache().has_match_failure(t10["id"].get<std::string>()));

    // A second run finds everything in the caches and writes nothing (Broken still fails).
    fake_.clear_log();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const BatchResult again = run_all();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // The zero counts below would also hold for a run that did nothing. That Broken fails again
    // shows that this run did get as far as reading the TIDAL playlists.
    EXPECT_EQ(again.failed, (std::vector<std::string>{"Broken"}));
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/search"), 0u);
    EXPECT_EQ(fake_.count_requests("POST", "/tidal-api"), 0u);
    EXPECT_EQ(fake_.count_requests("DELETE", "/tidal-api"), 0u);
}

// Covers the order of writing, a song that is already a favourite, one that cannot be found, and
// the two progress reports around the work.
TEST_F(FlowTest, FavouritesAddOnlyNewMatchesOldestFirst) {
    const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4, false);
    for (const Json& t : {t1, t2, t3, t4}) fake_.add_spotify_saved_track(t);  // newest first: t1 is newest
    fake_.add_tidal_favorite(tidal_id(2));
    std::vector<std::tuple<int, int, std::string>> reports;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    sync_favorites_wrapper(spotify(), tidal(), {{"max_concurrency", 10}, {"rate_limit", 1000}},
                           [&](int c, int t, const std::string& m) { reports.emplace_back(c, t, m); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    std::vector<std::int64_t> favourites;
    for (const auto& f : fake_.tidal_favorites()) favourites.push_back(f.track_id);
    // The saves come as 1, 2, 3, 4 with the newest first. Turned round that is 4, 3, 2, 1; song 4
    // is not on TIDAL and song 2 is there already, which leaves 3 and then 1 to add.
    EXPECT_EQ(favourites, tidal_ids({2, 3, 1}));  // the existing one, then the oldest save first
    // Favourites count as one step however many songs there are, so the total is 1 and the
    // callback is called once before the work and once after it.
    EXPECT_EQ(reports, (std::vector<std::tuple<int, int, std::string>>{{0, 1, "Sincronizando favoritos..."},
                                                                       {1, 1, "Favoritos sincronizados"}}));
    EXPECT_NE(read_file("songs not found.txt").find("Playlist: Favorites\n"), std::string::npos);

    ::testing::internal::CaptureStdout();
    // Songs 1 to 3 are favourites by now and the failure of song 4 is on record, so this second
    // call finds nothing to write.
    sync_favorites_wrapper(spotify(), tidal(), {{"max_concurrency", 10}, {"rate_limit", 1000}});
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("No new tracks to add to Tidal favorites"),
              std::string::npos);
}

// Checks the three ways to name a Spotify playlist, then a pair given in the settings, and last a
// pair whose TIDAL side does not exist.
TEST_F(FlowTest, OnePlaylistByLinkUriOrIdAndConfiguredPairs) {
    const Json t1 = track(1), t2 = track(2);
    const std::string id = fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Solo", .items = {t1, t2}});
    const std::string uuid = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Target"});
    // The link carries a query part, which has to be cut off to leave the bare id. All three forms
    // must lead to the same playlist.
    for (const std::string& reference :
         {"https://open.spotify.com/playlist/" + id + "?si=abc", "spotify:playlist:" + id, id}) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(spotify()->playlist(extract_playlist_id(reference))["name"], "Solo");
    }
    // The names Solo and Target have nothing in common, so it is the configured pair alone that
    // can bring them together. No new TIDAL playlist named Solo is needed.
    const SyncConfig config = {{"max_concurrency", 10},
                               {"rate_limit", 1000},
                               {"sync_playlists", {{{"spotify_id", id}, {"tidal_id", uuid}}}}};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto mappings = get_playlists_from_config(spotify(), tidal(), config);
    const BatchResult result = sync_playlists_wrapper(spotify(), tidal(), mappings, config);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.successful, (std::vector<std::string>{"Solo"}));
    EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), tidal_ids({1, 2}));

    const SyncConfig unknown = {{"sync_playlists", {{{"spotify_id", id}, {"tidal_id", "no-such-playlist"}}}}};
    ::testing::internal::CaptureStdout();
    // An unknown TIDAL id ends the reading of the settings with an exception before a sync starts.
    // The message is printed as well, and the comparison of the whole output shows that nothing
    // else is.
    EXPECT_THROW(get_playlists_from_config(spotify(), tidal(), unknown), TidalUnknownId);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error getting Tidal playlist no-such-playlist\n");
}

// Calls the sync of a single playlist directly, so that the playlist's JSON can be altered between
// reading it and syncing it.
TEST_F(FlowTest, APlaylistWithoutDescriptionOrTracksWithoutIsrcIsCreatedAndFilled) {
    struct Case {
        const char* name;
        bool description;
        // Changes a song's JSON after `track()` has made it. TIDAL still has the ISRC, but the
        // Spotify side no longer offers it, so the match has to come from the other data.
        std::function<void(Json&)> isrc_form;
    };
    const Case cases[] = {
        {"no description", false, [](Json&) {}},
        {"no external_ids", true, [](Json& t) { t.erase("external_ids"); }},
        {"external_ids null", true, [](Json& t) { t["external_ids"] = nullptr; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json t1 = track(++n), t2 = track(++n);
        // The counter has gone up twice by now, so the pair is `n - 1` and `n`: songs 1 and 2 in
        // the first case, 3 and 4 in the second. Fresh numbers keep matches of one case from
        // serving the next.
        const std::vector<std::int64_t> wanted = tidal_ids({n - 1, n});
        c.isrc_form(t1);
        c.isrc_form(t2);
        const std::string id = fake_.add_spotify_playlist(
            SpotifyPlaylistSpec{.name = c.name, .description = "d", .items = {t1, t2}});
        Json playlist = spotify()->playlist(id);
        // The key is removed from the answer rather than left out of the fake playlist, so the
        // sync meets a missing key and not an empty text.
        if (!c.description) playlist.erase("description");

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // No TIDAL playlist is passed, so the sync has to create one. The lambda returns the task
        // and the loop runs it to its end before the checks below.
        tasks::run_task_loop([&] {
            return sync_playlist(spotify(), tidal(), playlist, std::nullopt,
                                 {{"max_concurrency", 10}, {"rate_limit", 1000}});
        });
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();

        const auto created = tidal_playlist_named(c.name);
        ASSERT_TRUE(created);
        // A description that is absent and one that is empty both pass where none was given.
        EXPECT_EQ(fake_.tidal_playlist(*created)->description.value_or(""), c.description ? "d" : "");
        EXPECT_EQ(fake_.tidal_playlist(*created)->track_ids(), wanted);
    }
}

// A failure that outlasts the retries ends the whole batch with an exception, unlike a playlist
// that fails on its own and is merely listed as failed.
TEST_F(FlowTest, SpentRetriesEndTheBatchWithoutTheNextPlaylists) {
    const Json t1 = track(1), t2 = track(2);
    const std::string first = fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "First", .items = {t1}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Second", .items = {t2}});
    // Six failures use up the first attempt and its five retries. The prefix names this one
    // playlist, so listing the user's playlists still works and the batch gets as far as starting
    // it.
    fake_.inject(Fault{
        .method = "GET", .path_prefix = "/spotify-api/v1/playlists/" + first, .times = 6, .status = 503});
    std::vector<std::string> progress;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    bool aborted = false;
    try {
        const auto mappings = get_user_playlist_mappings(spotify(), tidal(), {});
        sync_playlists_wrapper(spotify(), tidal(), mappings, {},
                               [&](int, int, const std::string& m) { progress.push_back(m); });
    } catch (const SyncAborted&) {
        aborted = true;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(aborted);
    // One wait before each of the five retries; after the sixth failure there is no further wait.
    EXPECT_EQ(sleeper_.retry_waits.size(), 5u);
    // The first playlist was announced and the second was not, so the batch ended there rather
    // than going on and reporting the failure at the end.
    EXPECT_EQ(progress, (std::vector<std::string>{"Sincronizando: First"}));
    EXPECT_EQ(out.find("SYNCING COMPLETE"), std::string::npos);
    EXPECT_FALSE(tidal_playlist_named("Second"));
    EXPECT_FALSE(tidal_playlist_named("First"));  // TIDAL untouched before the Spotify read succeeded
}

// A success status with a body that is no page must not be taken for the end of a list. Read that
// way, the playlist would seem shorter than it is, and a sync could remove or repeat songs.
TEST_F(FlowTest, APageThatIsNotAPageFailsThePlaylistWithNothingWritten) {
    // A fully synced playlist of 120 tracks: pages of 50 on Spotify, of 20 on TIDAL.
    std::vector<Json> tracks;
    std::vector<std::int64_t> ids;
    // 120 songs take three pages of 50 on Spotify and six of 20 on TIDAL, so there are later pages
    // for a fault to hit.
    for (int n = 1; n <= 120; ++n) {
        tracks.push_back(track(n));
        ids.push_back(tidal_id(n));
    }
    const std::string spotify_id =
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Long", .items = tracks});
    const std::string uuid = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Long", .items = ids});
    const std::string spotify_items = "/spotify-api/v1/playlists/" + spotify_id + "/items";
    const std::string tidal_tracks = "/tidal-api/v1/playlists/" + uuid + "/tracks";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_all().successful, (std::vector<std::string>{"Long"}));  // fills the match cache
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    struct Case {
        const char* name;
        std::vector<Fault> faults;
    };
    // Faults are served in the order they were injected. One that sets nothing but a path lets an
    // answer through unchanged, so it pushes the next fault on to the second page; with `times =
    // 2` it lets two pages pass and the third is hit.
    const Case cases[] = {
        {"Spotify's second page empty",
         {Fault{.method = "GET", .path_prefix = spotify_items},
          Fault{.method = "GET", .path_prefix = spotify_items, .status = 200, .body = ""}}},
        {"Spotify's second page without items",
         {Fault{.method = "GET", .path_prefix = spotify_items},
          Fault{.method = "GET", .path_prefix = spotify_items, .drop_items = true}}},
        {"TIDAL's first page without items",
         {Fault{.method = "GET", .path_prefix = tidal_tracks, .drop_items = true}}},
        {"TIDAL's third page without items",
         {Fault{.method = "GET", .path_prefix = tidal_tracks, .times = 2},
          Fault{.method = "GET", .path_prefix = tidal_tracks, .drop_items = true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults that a failed run did not use up would otherwise strike in the next case and
        // shift which page is hit.
        fake_.clear_faults();
        for (const Fault& f : c.faults) fake_.inject(f);
        fake_.clear_log();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const BatchResult result = run_all();
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // The failure belongs to this playlist alone: the batch returns normally and no exception
        // leaves it.
        EXPECT_EQ(result.failed, (std::vector<std::string>{"Long"}));
        EXPECT_NE(out.find("the answer is not a page"), std::string::npos) << out;
        EXPECT_EQ(fake_.count_requests("POST", "/tidal-api"), 0u);
        EXPECT_EQ(fake_.count_requests("DELETE", "/tidal-api"), 0u);
        // The request counts show that no write was sent; this shows that the 120 ids still stand
        // in their order.
        EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), ids);
        EXPECT_TRUE(sleeper_.retry_waits.empty());  // not retried as a network fault
    }
}

// Uses 60 playlists so that the listing needs a second page, and covers two kinds of trouble: one
// to wait out, one to give up on.
TEST_F(FlowTest, TheUserPlaylistsReadWaitsOutA429AndRefusesAPageThatIsNotAPage) {
    for (int i = 0; i < 60; ++i)
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Empty " + std::to_string(i)});
    const std::string listing = "/spotify-api/v1/me/playlists";
    fake_.inject(
        Fault{.method = "GET", .path_prefix = listing, .times = 2, .status = 429});  // no Retry-After
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(get_user_playlist_mappings(spotify(), tidal(), {}).size(), 60u);
    // Without a hint from the server the wait doubles, from one second to two. The waits are read
    // from the Spotify client's own clock and not from `sleeper_`, and they take no real time.
    EXPECT_EQ(spotify_time_.waits(),
              (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));

    fake_.inject(Fault{.method = "GET", .path_prefix = listing});  // the first page as it is
    fake_.inject(Fault{.method = "GET", .path_prefix = listing, .drop_items = true});
    // The broken second page makes the call throw rather than return the playlists of the first
    // page. A short result would look like a complete one.
    EXPECT_THROW(get_user_playlist_mappings(spotify(), tidal(), {}), http::MalformedPage);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
}

// The names differ only in case and TIDAL has a single playlist for both, so two syncs in one
// batch write to the same place.
TEST_F(FlowTest, TwoPlaylistsMappedToOneTidalPlaylistSeeEachOthersEdits) {
    const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4), t5 = track(5);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Mix", .items = {t1, t2, t3}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "mix", .items = {t4, t5}});
    // A second sync that relied on the state before the batch would go wrong in either case.
    // Starting from empty, it would take 4 and 5 for a plain append and leave 1, 2, 3, 4, 5.
    for (const bool one_before : {false, true}) {
        SCOPED_TRACE(one_before ? "one track there beforehand" : "empty beforehand");
        // Removes the playlist of the previous pass, so the two Spotify names can pair only with
        // the one created next.
        fake_.with_world([](auto& w) { w.tidal.playlists.clear(); });
        const std::string uuid = fake_.add_tidal_playlist(TidalPlaylistSpec{
            .title = "Mix", .items = one_before ? tidal_ids({1}) : std::vector<std::int64_t>{}});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const BatchResult result = run_all();
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // Both map to it; the second sync sees what the first wrote and brings it to its own tracks.
        EXPECT_EQ(result.successful, (std::vector<std::string>{"Mix", "mix"}));
        // The second sync finds 1, 2, 3 and wants 4, 5. The lists share no start, so the content
        // is replaced, and the last playlist in the order decides what remains.
        EXPECT_EQ(fake_.tidal_playlist(uuid)->track_ids(), tidal_ids({4, 5}));
    }
}

// One line per record: "kind/why playlist | id | artists | title | album | duration | next try".
std::vector<std::string> shown(const std::vector<MissingTrack>& missing) {
    // Both tables are indexed by enum value and must keep the enums' order. The first reason is
    // empty, so a record without one reads `not_found/` with nothing after the slash.
    static const char* const kinds[] = {"not_found", "earlier_failure", "cannot_copy"};
    static const char* const whys[] = {"", "local_file", "episode", "duplicate", "invalid"};
    std::vector<std::string> lines;
    lines.reserve(missing.size());
    for (const MissingTrack& m : missing)
        lines.push_back(std::string(kinds[static_cast<int>(m.kind)]) + "/" + whys[static_cast<int>(m.why)] +
                        " " + m.playlist + " | " + m.spotify_id + " | " + m.artists + " | " + m.title +
                        " | " + m.album + " | " + std::to_string(m.duration_ms) + " | " +
                        (m.next_try ? format_local_time(*m.next_try) : "-"));
    return lines;
}

// Follows the same songs through three runs: a song just found missing is reported as not found,
// and a later run reports it as an earlier failure with its retry time.
TEST_F(FlowTest, ARunReturnsTheTracksItMetThatDidNotReachTidalInOrder) {
    const Json t1 = track(1), t3 = track(3), t4 = track(4), t5 = track(5, false);
    // Not added to the fake TIDAL, so it cannot be found. Two artists show how names are joined in
    // the records and in the report file.
    const Json duo = listferry::testing::spotify_track(SpotifyTrackSpec{
        .name = prefix() + " duo", .artists = {"Ada", "Bo"}, .album = "Duo album", .duration_ms = 123000});
    const Json local = listferry::testing::spotify_local_track("Home", "Me", "Tape", 60000);
    const Json episode = listferry::testing::spotify_episode("ep1", "Talk", "Show", 1843000);
    fake_.add_spotify_playlist(
        SpotifyPlaylistSpec{.name = "Mixed", .items = {t1, local, duo, nullptr, episode, t1, t3}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Again", .items = {duo, t4}});
    fake_.add_spotify_saved_track(t5);
    auto id = [](const Json& t) { return t["id"].get<std::string>(); };
    // An earlier run did not find t3: it is passed over until its retry time.
    cache::failure_cache().cache_match_failure(id(t3));
    // Taken before the runs and compared with what they return, so a run that moved the retry time
    // of a song it merely passed over would be noticed. A failure has just been stored, so there
    // is a time to read.
    const std::string t3_retry = format_local_time(*cache::failure_cache().retry_time(id(t3)));
    // The report file keeps what earlier runs wrote; none of it is this run's.
    const std::string earlier =
        "==========================\nPlaylist: Old\n"
        "==========================\nxyz: Someone - Gone\n";
    std::ofstream("songs not found.txt") << earlier;

    // Runs one mode and returns the records as text. Caches and report file carry over from call
    // to call, so the order of the calls below is part of the test.
    auto run = [&](SyncMode mode) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const SyncResults results =
            run_sync({mode, ""}, {{"max_concurrency", 10}, {"rate_limit", 1000}}, spotify(), tidal());
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return shown(results.missing);
    };
    // Builds the expected record from the song's own JSON in the layout that `shown` uses. Artists
    // are joined with a comma and a space here.
    auto line = [&](const std::string& head, const std::string& playlist, const Json& t,
                    const std::string& next = "-") {
        std::string artists;
        for (const Json& a : t["artists"])
            artists += (artists.empty() ? "" : ", ") + a["name"].get<std::string>();
        return head + " " + playlist + " | " + id(t) + " | " + artists + " | " +
               t["name"].get<std::string>() + " | " + t["album"]["name"].get<std::string>() + " | " +
               std::to_string(t["duration_ms"].get<int>()) + " | " + next;
    };
    // A local file has no Spotify id, so that place stays empty. The episode below has an id but
    // neither artists nor album.
    const std::string local_line = "cannot_copy/local_file Mixed |  | Me | Home | Tape | 60000 | -";
    const std::string episode_line = "cannot_copy/episode Mixed | ep1 |  | Talk |  | 1843000 | -";

    // The order within a playlist follows the work: entries that cannot be copied, songs passed
    // over, songs searched in vain, then repeats. So duo comes after song 3 here although it
    // stands before it in the playlist. The removed entry leaves no record.
    EXPECT_EQ(run(SyncMode::all), (std::vector<std::string>{
                                      local_line,
                                      episode_line,
                                      line("earlier_failure/", "Mixed", t3, t3_retry),
                                      line("not_found/", "Mixed", duo),
                                      line("cannot_copy/duplicate", "Mixed", t1),
                                      // Passed over for the failure this run just recorded.
                                      line("not_found/", "Again", duo),
                                  }));
    // The saved songs are a run of their own: song 5 was not among the results above. The records
    // use the Spanish label, while the report file writes `Favorites`.
    EXPECT_EQ(run(SyncMode::favorites), (std::vector<std::string>{line("not_found/", "Favoritos", t5)}));
    const std::string report = read_file("songs not found.txt");
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the file still begins with the old text and the new blocks were added behind it.
    EXPECT_EQ(report.rfind(earlier, 0), 0u) << report;
    EXPECT_NE(report.find("\n" + id(duo) + ": Ada,Bo - " + prefix() + " duo\n"), std::string::npos) << report;

    // The next run searches nothing again: its not-found tracks are the earlier failures now.
    const std::string duo_retry = format_local_time(*cache::failure_cache().retry_time(id(duo)));
    // With nothing searched, duo and song 3 are both passed over and come in the order of the
    // playlist. Compare the first run, where duo was searched and so came later.
    EXPECT_EQ(run(SyncMode::all), (std::vector<std::string>{
                                      local_line,
                                      episode_line,
                                      line("earlier_failure/", "Mixed", duo, duo_retry),
                                      line("earlier_failure/", "Mixed", t3, t3_retry),
                                      line("cannot_copy/duplicate", "Mixed", t1),
                                      line("earlier_failure/", "Again", duo, duo_retry),
                                  }));
}

// Checks the numbers given to the progress callback, and that it is called on the thread that
// started the run.
TEST_F(FlowTest, SearchProgressCountsEachListsSearchesOnTheRunsThread) {
    const Json t1 = track(1), t2 = track(2, false), t3 = track(3), t4 = track(4), t5 = track(5);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Three", .items = {t1, t2, t3}});
    // Paired with its TIDAL copy: nothing to search.
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Known", .items = {t4, t5}});
    fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Known", .items = tidal_ids({4, 5})});
    fake_.add_spotify_saved_track(track(6));
    fake_.add_spotify_saved_track(track(7, false));

    // Filled without a lock, which is sound as long as the calls come on the test's own thread;
    // the flag below checks just that.
    std::vector<std::pair<int, int>> calls;
    bool elsewhere = false;
    // The thread id is captured when the options are made, on the test's own thread. Reading it
    // inside the callback would compare a thread with itself.
    const RunOptions options{
        .search_progress = [&calls, &elsewhere, here = std::this_thread::get_id()](int done, int total) {
            calls.emplace_back(done, total);
            // Stays true once set, so a single call from another thread in one of the three runs
            // is enough to fail the test.
            elsewhere = elsewhere || std::this_thread::get_id() != here;
        }};
    auto run = [&](SyncMode mode) {
        calls.clear();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        run_sync({mode, ""}, {{"max_concurrency", 10}, {"rate_limit", 1000}}, spotify(), tidal(), {},
                 options);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return calls;
    };
    using Calls = std::vector<std::pair<int, int>>;
    // A first call with 0 announces the total, then one call follows for each search that ends.
    // Song 2 is not found and counts like the rest. The paired playlist adds nothing to the total
    // and makes no calls.
    EXPECT_EQ(run(SyncMode::all), (Calls{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(run(SyncMode::favorites), (Calls{{0, 2}, {1, 2}, {2, 2}}));
    // With nothing to search the callback is not called at all, not even with a total of 0.
    EXPECT_EQ(run(SyncMode::all), Calls{});  // all known now, or failed recently
    EXPECT_FALSE(elsewhere);
}

// The listing alone must supply id, name and count, in the order in which a run would take the
// playlists.
TEST_F(FlowTest, OwnPlaylistsAreListedInTheRunsOrderWithTheListingsCounts) {
    // More than one page of the listing, with a followed playlist and an unlisted one among them.
    std::vector<OwnPlaylist> wanted;
    for (int i = 0; i < 53; ++i) {
        const std::string name = "Own " + std::to_string(i);
        // Makes playlists of 0 to 3 entries without a song in them. The number comes from the
        // listing and not from reading the songs, so empty entries count as well.
        const std::vector<Json> entries(static_cast<std::size_t>(i % 4), nullptr);  // counted all the same
        wanted.push_back(
            {fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = name, .items = entries}), name, i % 4});
        // These two stand amid the others and are not added to `wanted`, so taking one up by
        // mistake would shift the lines after it.
        if (i == 20)
            fake_.add_spotify_playlist(
                SpotifyPlaylistSpec{.name = "Followed", .owner_id = "someone", .items = {track(1)}});
        if (i == 30) fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Unlisted", .listed = false});
    }
    auto listed = [&] {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::vector<std::string> lines;
        for (const OwnPlaylist& p : list_own_playlists(spotify()))
            lines.push_back(p.id + " " + p.name + " " + std::to_string(p.tracks));
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return lines;
    };
    std::vector<std::string> expected;
    expected.reserve(wanted.size());
    for (const OwnPlaylist& p : wanted)
        expected.push_back(p.id + " " + p.name + " " + std::to_string(p.tracks));
    EXPECT_EQ(listed(), expected);

    // The listing of older answers counts under "tracks".
    fake_.with_world([](auto& w) { w.spotify.settings.entry_keys = listferry::testing::EntryKeys::track; });
    // Same expectation, although the fake now answers in its other form: the count has to be found
    // under either key.
    EXPECT_EQ(listed(), expected);

    // A listing without either count.
    const std::string user = fake_.snapshot().spotify.user_id;
    // The owner must be the user, or the entry would be skipped before its count mattered. `next`
    // is null, so the reading ends with this page and the other playlists do not appear.
    const Json page = {
        {"href", "x"}, {"items", {{{"id", wanted[5].id}, {"name", "Bare"}, {"owner", {{"id", user}}}}}},
        {"limit", 50}, {"next", nullptr},
        {"offset", 0}, {"previous", nullptr},
        {"total", 1}};
    fake_.inject(Fault{
        .method = "GET", .path_prefix = "/spotify-api/v1/me/playlists", .status = 200, .body = page.dump()});
    // An unknown count is given as -1, which keeps it apart from a playlist that has no tracks and
    // counts 0.
    EXPECT_EQ(listed(), std::vector<std::string>{wanted[5].id + " Bare -1"});
}

// Shows that matches are stored on disk and serve other lists than the one they were found for.
TEST_F(FlowTest, MatchesOfEarlierRunsSpareEverySearchInANewProcess) {
    const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "First", .items = {t1, t2, t3, t4}});
    run_all_quietly();
    // Makes the zero further down mean something: the first run did have to search for these
    // songs.
    ASSERT_GT(searches(), 0u);

    // A new process syncs the saved tracks, then only a new playlist: no TIDAL list to pair with
    // holds these tracks, so only the stored matches can spare the searches.
    restart();
    for (const Json& t : {t1, t3}) fake_.add_spotify_saved_track(t);  // t1 saved last
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Second", .items = {t4, t2}});
    fake_.clear_log();
    sync_favourites_quietly();
    const SyncConfig config = {{"max_concurrency", 10}, {"rate_limit", 1000}};
    auto mappings = get_user_playlist_mappings(spotify(), tidal(), config);
    // Leaves out First, whose TIDAL copy holds these very songs. Pairing with it could spare the
    // searches too and hide a match that had not been stored.
    std::erase_if(mappings, [](const PlaylistMapping& m) { return m.spotify["name"] != "Second"; });
    ::testing::internal::CaptureStdout();
    const BatchResult result = sync_playlists_wrapper(spotify(), tidal(), mappings, config);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(searches(), 0u);
    EXPECT_EQ(result.successful, (std::vector<std::string>{"Second"}));
    const auto second = tidal_playlist_named("Second");
    ASSERT_TRUE(second);
    // The new playlist takes its own order, 4 and then 2, although the matches were found in the
    // order of another list.
    EXPECT_EQ(fake_.tidal_playlist(*second)->track_ids(), tidal_ids({4, 2}));
    std::vector<std::int64_t> favourites;
    for (const auto& f : fake_.tidal_favorites()) favourites.push_back(f.track_id);
    // Song 1 was saved last, so it is added last.
    EXPECT_EQ(favourites, tidal_ids({3, 1}));
}

// A stored match can go stale. The run that meets it fails that playlist and drops the match, so
// that the next run can repair it by a search.
TEST_F(FlowTest, ATrackTidalNoLongerHasFailsThePlaylistIsForgottenAndSearchedAgainNextRun) {
    const Json t1 = track(1), t2 = track(2);
    const std::string gone_id = t2["id"].get<std::string>();
    const TidalId GONE = "990001";  // what an earlier run matched t2 to; TIDAL has it no more
    // Writes to the cache file directly, behind the back of the caches already loaded. Without the
    // restart that follows, the run would not see this match and would search for the song.
    cache::TrackMatchDatabase((dir_.path() / ".cache.db").string())
        .store_matches({{gone_id, GONE, cache::MatchKind::isrc}});
    restart();
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Mix", .items = {t1, t2}});

    std::string out;
    const BatchResult first = run_all_quietly(&out);

    // Song 1 is in order, yet the playlist counts as failed: a song that vanished is not silently
    // left out.
    EXPECT_EQ(first.failed, (std::vector<std::string>{"Mix"}));
    EXPECT_NE(out.find("❌ ERROR syncing playlist 'Mix': TIDAL no longer has the track \"" +
                       t2["name"].get<std::string>() + "\" (TIDAL track 990001)"),
              std::string::npos)
        << out;
    // First the running process has to have dropped the match. The same check after the restart
    // shows that it is gone from the file too; otherwise the next process would fail in the same
    // way.
    EXPECT_FALSE(cache::track_match_cache().get(gone_id));
    restart();
    EXPECT_FALSE(cache::track_match_cache().get(gone_id));

    fake_.clear_log();
    const BatchResult next = run_all_quietly();
    EXPECT_EQ(next.successful, (std::vector<std::string>{"Mix"}));
    // The match was dropped without the song being recorded as a failure, so this run is free to
    // search for it at once.
    EXPECT_GT(searches(), 0u);
    const auto mix = tidal_playlist_named("Mix");
    ASSERT_TRUE(mix);
    // Whatever the failed run had already done on TIDAL, the playlist ends with both songs once
    // and in order.
    EXPECT_EQ(fake_.tidal_playlist(*mix)->track_ids(), tidal_ids({1, 2}));
}

// The same recovery for favourites, with a match that came from pairing two lists and not from an
// ISRC.
TEST_F(FlowTest, AFavouriteTidalNoLongerHasIsForgottenAndSearchedAgainNextRun) {
    const Json t1 = track(1);
    const std::string gone_id = t1["id"].get<std::string>();
    cache::TrackMatchDatabase((dir_.path() / ".cache.db").string())
        .store_matches({{gone_id, "990002", cache::MatchKind::paired}});
    restart();
    fake_.add_spotify_saved_track(t1);

    // There is no list of failed playlists to put this in, so the failure reaches the caller as an
    // exception.
    EXPECT_THROW(sync_favourites_quietly(), TrackGone);
    restart();
    EXPECT_FALSE(cache::track_match_cache().get(gone_id));

    sync_favourites_quietly();
    std::vector<std::int64_t> favourites;
    for (const auto& f : fake_.tidal_favorites()) favourites.push_back(f.track_id);
    EXPECT_EQ(favourites, tidal_ids({1}));
}

// Tests the decision alone, with no services involved. An append needs the old list to be the
// start of the new one; another difference in an existing playlist means a rewrite.
TEST(PlanPlaylistChange, TheSmallestWriteWithMultisetCounts) {
    using Action = PlannedChange::Action;
    struct Case {
        const char* name;
        bool exists;
        std::vector<std::int64_t> old_ids, new_ids;
        PlannedChange change;
    };
    // Expected values are action, name, final length, added, removed. In the case with repeats, 1
    // 7 7 2 becomes 1 2 7 3: one 7 stays and the other leaves, 3 is new, so one is added and one
    // removed. A created playlist reports its songs in the length and 0 as added.
    const Case cases[] = {
        {"missing playlist", false, {}, {1, 2}, {Action::create, "P", 2, 0, 0}},
        {"missing playlist, no tracks", false, {}, {}, {Action::create, "P", 0, 0, 0}},
        {"same list", true, {1, 2}, {1, 2}, {Action::unchanged, "P", 2, 0, 0}},
        {"empty and empty", true, {}, {}, {Action::unchanged, "P", 0, 0, 0}},
        {"tail added", true, {1, 2}, {1, 2, 3, 4}, {Action::append, "P", 4, 2, 0}},
        {"empty playlist filled", true, {}, {1}, {Action::append, "P", 1, 1, 0}},
        {"order alone", true, {2, 1}, {1, 2}, {Action::rewrite, "P", 2, 0, 0}},
        {"shorter", true, {1, 2, 3}, {1, 2}, {Action::rewrite, "P", 2, 0, 1}},
        {"repeats leave one by one", true, {1, 7, 7, 2}, {1, 2, 7, 3}, {Action::rewrite, "P", 4, 1, 1}},
        {"all new", true, {5, 5}, {1, 2, 3}, {Action::rewrite, "P", 3, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TIDAL ids are text in the code under test; the table keeps them as numbers to stay
        // readable.
        const auto text = [](const std::vector<std::int64_t>& ids) {
            std::vector<TidalId> out;
            for (const std::int64_t id : ids) out.push_back(std::to_string(id));
            return out;
        };
        const PlannedChange change = plan_playlist_change("P", c.exists, text(c.old_ids), text(c.new_ids));
        EXPECT_EQ(change, c.change);
        EXPECT_EQ(static_cast<std::size_t>(change.tracks), c.new_ids.size());
    }
}

// A preview of every kind of change reads and searches as a run does, sends TIDAL no write and
// announces exactly what the run after it then does, without searching again.
TEST_F(FlowTest, APreviewWritesNothingAndTheRunAfterItDoesWhatItAnnounced) {
    using Action = PlannedChange::Action;
    const Json t1 = track(1), t2 = track(2), t3 = track(3, false), t4 = track(4), t5 = track(5);
    const Json t6 = track(6), t7 = track(7), t8 = track(8), t9 = track(9), t10 = track(10);
    const Json t11 = track(11), t12 = track(12), t14 = track(14), t15 = track(15), t16 = track(16, false);
    // Called for its effect on the fake alone. The Spotify song it returns is dropped, since no
    // Spotify playlist may contain it.
    track(13);  // on TIDAL only
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Fresh", .items = {t1, t2, t3}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Same", .items = {t4, t5}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Grown", .items = {t6, t7, t8}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Shuffled", .items = {t9, t10, t11, t12}});
    fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Same", .items = tidal_ids({4, 5})});
    fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Grown", .items = tidal_ids({6})});
    // Wanted are 9, 10, 11, 12. The songs 11 and 12 are missing and 13 has to go twice, hence the
    // two added and two removed in the plan below.
    fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Shuffled", .items = tidal_ids({10, 9, 13, 13})});
    for (const Json& t : {t14, t15, t16}) fake_.add_spotify_saved_track(t);
    fake_.add_tidal_favorite(tidal_id(14));
    const SyncConfig config = {{"max_concurrency", 10}, {"rate_limit", 1000}};
    auto run = [&](SyncMode mode, bool preview) {
        const testing::QuietOutput quiet;
        return run_sync({mode, "", preview}, config, spotify(), tidal());
    };

    const SyncResults playlists = run(SyncMode::all, true);
    const SyncResults favourites = run(SyncMode::favorites, true);

    // Counts every method but GET, so a kind of write that nobody thought of would show up as
    // well.
    std::size_t tidal_writes = 0;
    for (const auto& request : fake_.requests())
        if (request.method != "GET" && request.path.starts_with("/tidal-api")) ++tidal_writes;
    EXPECT_EQ(tidal_writes, 0u);
    // The preview must really have searched, since the run after it is expected to manage without.
    EXPECT_GT(searches(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / NOT_FOUND_FILE));
    EXPECT_TRUE(playlists.preview);
    EXPECT_EQ(playlists.successful, (std::vector<std::string>{"Fresh", "Same", "Grown", "Shuffled"}));
    const std::vector<PlannedChange> plan = {{Action::create, "Fresh", 2, 0, 0},
                                             {Action::unchanged, "Same", 2, 0, 0},
                                             {Action::append, "Grown", 3, 2, 0},
                                             {Action::rewrite, "Shuffled", 4, 2, 2}};
    EXPECT_EQ(playlists.plan, plan);
    // Song 14 is a favourite already and song 16 is not on TIDAL, so just song 15 is left to add.
    // The length stays 0 for favourites.
    EXPECT_EQ(favourites.plan, (std::vector<PlannedChange>{{Action::add_favorites, "Favoritos", 0, 1, 0}}));
    auto not_found = [](const SyncResults& results) {
        std::vector<std::string> lines;
        for (const MissingTrack& m : results.missing)
            if (m.kind == MissingTrack::Kind::not_found) lines.push_back(m.playlist + ": " + m.spotify_id);
        return lines;
    };
    EXPECT_EQ(not_found(playlists), std::vector<std::string>{"Fresh: " + t3["id"].get<std::string>()});
    EXPECT_EQ(not_found(favourites), std::vector<std::string>{"Favoritos: " + t16["id"].get<std::string>()});

    // From here the log holds the requests of the writing runs alone, so the zero searches below
    // speak for them and not for the previews.
    fake_.clear_log();
    const SyncResults written = run(SyncMode::all, false);
    run(SyncMode::favorites, false);
    EXPECT_EQ(searches(), 0u);
    EXPECT_FALSE(written.preview);
    // A plan belongs to a preview. A run that writes leaves it empty, and what it did is checked
    // on the fake instead.
    EXPECT_TRUE(written.plan.empty());
    for (const PlannedChange& change : plan) {
        SCOPED_TRACE(change.playlist);
        const auto uuid = tidal_playlist_named(change.playlist);
        ASSERT_TRUE(uuid);
        // Compares the final length announced by the preview with what now stands on TIDAL, also
        // for the playlist that needed no change.
        EXPECT_EQ(fake_.tidal_playlist(*uuid)->track_ids().size(), static_cast<std::size_t>(change.tracks));
    }
    EXPECT_EQ(fake_.tidal_favorites().size(), 2u);
}

// A stop asked while a new playlist's tracks are searched ends the searches at once, also one that
// waits to be tried again, and nothing is written: the playlist under way and those after it are
// listed as not reached.
TEST_F(FlowTest, AStopDuringTheSearchesEndsThemAndWritesNothing) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Fault fault;
        bool real_waits;  // the search's retry waits (1, 10, 60 s ...) are waited for real
    };
    // A count of 1000 outlasts the searches of three songs, so no search gets through by luck. The
    // first case holds a search inside a request, the second between two attempts.
    const std::vector<Case> cases = {
        {"slow searches", Fault{.path_prefix = "/tidal-api/v1/search", .times = 1000, .delay = 10s}, false},
        {"a retry wait", Fault{.path_prefix = "/tidal-api/v1/search", .times = 1000, .status = 503}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_faults();
        fake_.inject(c.fault);
        const std::string first = prefix() + " first " + c.name;
        const Json a = track(++n), b = track(++n), d = track(++n);
        const std::string id =
            fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = first, .items = {a, b, d}});
        // No TIDAL playlist is given, so the sync would have to create one. That makes any write
        // easy to see.
        const std::vector<PlaylistMapping> mappings = {{spotify()->playlist(id), std::nullopt}};
        // The recording sleeper would cut the retry waits to a millisecond, and the retries would
        // be spent before the stop came. Real sleeping keeps the search waiting long enough to be
        // interrupted.
        if (c.real_waits) tasks::set_sleeper(nullptr);
        fake_.clear_log();
        std::stop_source stop;
        // The sync blocks the test's thread until it ends, so the stop has to be asked from
        // another one.
        std::thread asker([&] {
            // A slow answer is logged once it is sent: by a second, the searches are under way.
            const auto began = std::chrono::steady_clock::now();
            // A 503 is logged quickly and ends the loop early. A slow answer does not show within
            // the second, so there the time limit ends it.
            while (searches() == 0 && std::chrono::steady_clock::now() - began < 1s)
                std::this_thread::sleep_for(5ms);
            // A little more time lets a search that just got its 503 go on into the wait before
            // its next attempt, the state this case is about.
            std::this_thread::sleep_for(100ms);
            stop.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        BatchResult result;
        {
            const testing::QuietOutput quiet;
            result =
                sync_playlists_wrapper(spotify(), tidal(), mappings,
                                       {{"max_concurrency", 10}, {"rate_limit", 1000}}, {}, stop.get_token());
        }
        // Joined before the next pass, because the thread uses this pass's stop source and the
        // shared fake.
        asker.join();
        // Put back for the next case, which may rely on the recorded waits, and after the sync has
        // ended, so no wait changes its sleeper midway.
        tasks::set_sleeper(&sleeper_);
        // Far less than the slow answers or the waits would have taken.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        // A playlist cut short counts as not reached. It is neither a success nor a failure.
        EXPECT_EQ(result.not_reached, std::vector<std::string>{first});
        EXPECT_TRUE(result.successful.empty());
        EXPECT_EQ(fake_.count_requests("POST", "/tidal-api"), 0u);
        EXPECT_EQ(fake_.count_requests("DELETE", "/tidal-api"), 0u);
        EXPECT_FALSE(tidal_playlist_named(first));
    }
}

// While one playlist is slow to read, the next ones are read and searched meanwhile; still each is
// written on its turn, and what the run shows, reports and returns keeps the playlists' order.
TEST_F(FlowTest, PlaylistsAfterASlowOneAreSearchedMeanwhileYetShownAndWrittenInOrder) {
    using namespace std::chrono_literals;
    const Json t1 = track(1), t2 = track(2), t3 = track(3), t4 = track(4, false), t5 = track(5, false);
    const std::string one = fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "One", .items = {t1, t4}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Two", .items = {t2, t5}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Three", .items = {t3}});
    // Holds back the songs of the first playlist alone, long enough for the other two to be read
    // and searched in the meantime.
    fake_.inject(
        Fault{.method = "GET", .path_prefix = "/spotify-api/v1/playlists/" + one + "/items", .delay = 600ms});

    std::vector<std::string> progress;
    auto report = [&progress](int done, int total, const std::string& message) {
        progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + message);
    };
    // The steps told to the window, each as "<step> <playlist> [detail]".
    std::vector<std::string> steps;
    RunOptions options;
    // Turns each event into one line of text, so that the whole sequence can be compared at once,
    // including events that come too early or belong to another playlist.
    options.on_event = [&steps](const RunEvent& event) {
        using Kind = RunEvent::Kind;
        switch (event.kind) {
            case Kind::playlist_started:
                steps.push_back("started " + event.playlist + " " + std::to_string(event.index) + "/" +
                                std::to_string(event.total));
                break;
            case Kind::tracks_read:
                steps.push_back("read " + event.playlist + " " + std::to_string(event.count));
                break;
            case Kind::searched:
                steps.push_back("placed " + event.playlist + " " + std::to_string(event.count) + "/" +
                                std::to_string(event.total));
                break;
            case Kind::track_missing:
                steps.push_back("missing " + event.playlist + " " + event.missing.title);
                break;
            case Kind::written:
                steps.push_back("written " + event.playlist + " " + std::to_string(event.change.tracks));
                break;
            case Kind::playlist_done:
                steps.push_back("done " + event.playlist);
                break;
            // A kind of event not expected here still leaves a line, which then breaks the
            // comparison instead of passing unseen.
            default:
                steps.push_back("other " + event.playlist);
        }
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const SyncResults results = run_sync({SyncMode::all, ""}, {{"max_concurrency", 10}, {"rate_limit", 1000}},
                                         spotify(), tidal(), report, options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    // Two's and Three's tracks were searched before One's first write.
    const std::vector<testing::RecordedRequest> requests = fake_.requests();
    // The first request to TIDAL that is not a GET divides the log: what stands before it happened
    // before a playlist was changed.
    const auto first_write = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.method != "GET" && r.path.starts_with("/tidal-api");
    });
    ASSERT_NE(first_write, requests.end());
    // Songs 2 and 5 belong to Two, song 3 to Three. Their albums carry their numbers, so the
    // search text tells which song a request was for.
    for (const int n : {2, 5, 3}) {
        const std::string album = prefix() + " album " + std::to_string(n);
        const bool searched_before = std::any_of(requests.begin(), first_write, [&album](const auto& r) {
            return r.path == "/tidal-api/v1/search" && r.query_value("query").value_or("").find(album) == 0;
        });
        EXPECT_TRUE(searched_before) << "track " << n;
    }

    // Yet everything keeps the playlists' order.
    EXPECT_EQ(results.successful, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(fake_.tidal_playlist(*tidal_playlist_named("One"))->track_ids(), tidal_ids({1}));
    // The first number counts the playlists finished so far, so it starts at 0 and the closing
    // message has 3 of 3. Work done ahead for later playlists is not counted.
    EXPECT_EQ(progress,
              (std::vector<std::string>{"0/3 Sincronizando: One", "1/3 Sincronizando: Two",
                                        "2/3 Sincronizando: Three", "3/3 Sincronización completada"}));
    std::vector<std::string> missing_from;
    missing_from.reserve(results.missing.size());
    for (const MissingTrack& m : results.missing) missing_from.push_back(m.playlist + " " + m.title);
    EXPECT_EQ(missing_from, (std::vector<std::string>{"One " + t4["name"].get<std::string>(),
                                                      "Two " + t5["name"].get<std::string>()}));
    // The window is told each playlist's steps whole and in the playlists' order too.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "started One 1/3", "read One 2", "missing One " + t4["name"].get<std::string>(),
                         "placed One 1/2", "written One 1", "done One", "started Two 2/3", "read Two 2",
                         "missing Two " + t5["name"].get<std::string>(), "placed Two 1/2", "written Two 1",
                         "done Two", "started Three 3/3", "read Three 1", "placed Three 1/1",
                         "written Three 1", "done Three"}));
    const std::string report_file = read_file("songs not found.txt");
    EXPECT_LT(report_file.find("Playlist: One\n"), report_file.find("Playlist: Two\n")) << report_file;
    // Each playlist's lines come whole, after its heading and before the next one's, each first seen there.
    const std::vector<std::string> in_order = {"[1/3] Processing playlist: 'One'",
                                               "Loading tracks from Spotify playlist 'One'",
                                               "Could not find the track " + t4["id"].get<std::string>(),
                                               "✓ Successfully synced playlist 'One'",
                                               "[2/3] Processing playlist: 'Two'",
                                               "Loading tracks from Spotify playlist 'Two'",
                                               "Could not find the track " + t5["id"].get<std::string>(),
                                               "✓ Successfully synced playlist 'Two'",
                                               "[3/3] Processing playlist: 'Three'",
                                               "Loading tracks from Spotify playlist 'Three'",
                                               "✓ Successfully synced playlist 'Three'",
                                               "✓ SYNCING COMPLETE"};
    std::size_t last = 0;
    // Looks for the first occurrence of each line and asks that it not come before the previous
    // one. A line of Two printed while One was still under way would be found too early and fail
    // here.
    for (const std::string& line : in_order) {
        const std::size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
        EXPECT_GE(at, last) << line << "\n" << out;
        last = at;
    }
}

// A run that writes leaves a record of what changed in each playlist; a preview leaves none, and a
// failed run is recorded with its failure.
TEST_F(FlowTest, ARunThatWritesIsKeptInTheHistory) {
    // Song 3 has no counterpart on TIDAL, so the record has a song not found as well as songs
    // added.
    const Json t1 = track(1), t2 = track(2), t3 = track(3, false);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "New", .items = {t1, t3}});
    const std::string kept = fake_.add_tidal_playlist(TidalPlaylistSpec{.title = "Kept", .items = {}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Kept", .items = {t2}});
    const SyncConfig config{{"max_concurrency", 10}, {"rate_limit", 1000}};
    RunOptions options;
    // The preview below is given the same options, so it is the preview that keeps the history
    // empty and not a missing setting.
    options.record_history = true;
    {
        const testing::QuietOutput quiet;
        run_sync({SyncMode::all, "", true}, config, spotify(), tidal(), {}, options);  // a preview
        EXPECT_TRUE(load_history().empty());
        run_sync({SyncMode::all, ""}, config, spotify(), tidal(), {}, options);
    }
    const std::vector<RunHistoryEntry> runs = load_history();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].mode, "all");
    EXPECT_EQ(runs[0].ending, RunHistoryEntry::Ending::done);
    // The start time is in seconds since the epoch. Two minutes of leeway allow for a slow machine
    // and still catch a wrong unit.
    EXPECT_NEAR(static_cast<double>(runs[0].started_at),
                static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()),
                120.0);
    // New was created and got one of its two songs. Kept existed and was empty, so it counts as
    // changed without being created.
    EXPECT_EQ(runs[0].playlists,
              (std::vector<PlaylistOutcome>{{.name = "New", .created = true, .added = 1, .not_found = 1},
                                            {.name = "Kept", .added = 1}}));
    // The totals are sums over the playlists: 1 + 1 added and 1 + 0 not found, with both playlists
    // changed.
    EXPECT_EQ(runs[0].added(), 2);
    EXPECT_EQ(runs[0].not_found(), 1);
    EXPECT_EQ(runs[0].changed_playlists(), 2);

    // A run that fails is kept too, with what failed.
    fake_.inject(Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .times = 1000, .status = 404});
    {
        const testing::QuietOutput quiet;
        // The fault covers all paths that begin with the user's own, so the run cannot get going.
        // The exception still reaches the caller, and the record is written nonetheless.
        EXPECT_ANY_THROW(run_sync({SyncMode::all, ""}, config, spotify(), tidal(), {}, options));
    }
    const std::vector<RunHistoryEntry> after = load_history();
    // The failed run is added behind the successful one, so the older entry stays first and the
    // new one is at index 1.
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[1].ending, RunHistoryEntry::Ending::failed);
    EXPECT_FALSE(after[1].failure.empty());
    static_cast<void>(kept);
}

// Tracks of one album, in two playlists, share one album search and one listing of the album.
TEST_F(FlowTest, TracksOfOneAlbumShareItsSearchAndListingAcrossTheRun) {
    // One album name for four songs, unlike `track()`, which gives each song an album of its own
    // and so leaves nothing to share.
    const std::string album = prefix() + " album";
    std::vector<TidalTrackSpec> on_tidal;
    std::vector<Json> on_spotify;
    for (int n = 1; n <= 4; ++n) {
        const std::string name = prefix() + " song " + std::to_string(n);
        const std::string isrc = "SH" + std::to_string(n) + prefix();
        on_tidal.push_back(TidalTrackSpec{
            .id = tidal_id(n), .title = name, .isrc = isrc, .duration = 200, .artists = {"Ada"}});
        // Number and length of the album match the TIDAL side, so all four songs can be placed
        // from one listing of that album.
        on_spotify.push_back(listferry::testing::spotify_track(SpotifyTrackSpec{.name = name,
                                                                                .artists = {"Ada"},
                                                                                .album = album,
                                                                                .isrc = isrc,
                                                                                .duration_ms = 200000,
                                                                                .track_number = n,
                                                                                .album_tracks = 4}));
    }
    fake_.add_tidal_album(
        TidalAlbumSpec{.id = album_id(1), .title = album, .artists = {"Ada"}, .tracks = on_tidal});
    // The album is split between two playlists, so the sharing has to work across playlists and
    // not just within one.
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "One", .items = {on_spotify[0], on_spotify[1]}});
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Two", .items = {on_spotify[2], on_spotify[3]}});

    const BatchResult result = run_all_quietly();

    EXPECT_EQ(result.successful, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(fake_.tidal_playlist(*tidal_playlist_named("Two"))->track_ids(), tidal_ids({3, 4}));
    // Four songs would take at least four searches one by one. A single search shows that songs
    // looked up at the same time wait for one result rather than each asking for it.
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/albums/" + std::to_string(album_id(1)) + "/tracks"),
              1u);
}

}  // namespace
}  // namespace listferry::sync
