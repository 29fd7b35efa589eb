/*
 * Runs search_new_tracks_on_tidal on a task loop against a fake TIDAL server and compares its
 * effects: the returned lines, the captured terminal text, the report file, the caches and the
 * requests sent. The fixture's run() is the usual way in, and sleeper_ shows which retry waits
 * were asked for. The RateLimiter tests at the end leave the server out: they check the rounding
 * in permits_for, then drive the releaser with a scripted sleeper that moves a fake clock, so a
 * stall of a minute or a clock set back takes no real time.
 */
#include "engine/match/batch_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/match/album_shelf.h"
#include "engine/store/cache.h"
#include "engine/sync/run_record.h"
#include "engine/tidal_test_support.h"

namespace listferry::sync {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::searches;
using testing::SpotifyTrackSpec;

const std::string RULE(26, '=');

// The block that opens a batch in the report. Batches append to the same file, so an expected
// report is a concatenation of these headers, each followed by its own not-found lines.
std::string header(const std::string& playlist) {
    return RULE + "\nPlaylist: " + playlist + "\n" + RULE + "\n";
}

// Builds the track as the fake's Spotify answer and parses it with spotify::read_track, so the
// tests use tracks as the reader produces them. No test adds a TIDAL album called "Nowhere Album",
// so these tracks cannot be matched through an album listing.
SpotifyTrack spotify(const std::string& id, const std::string& name, std::vector<std::string> artists,
                     const std::string& isrc = "") {
    SpotifyTrackSpec s;
    s.id = id;
    s.name = name;
    s.artists = std::move(artists);
    s.album = "Nowhere Album";
    s.isrc = isrc;
    return spotify::read_track(testing::spotify_track(s));
}

// Found on TIDAL (as track 900) by the title search.
SpotifyTrack findable(const std::string& id) { return spotify(id, "Tide", {"Ada"}, "ESA012500001"); }

// A file that cannot be opened gives an empty string, just like an empty file. Tests that expect
// no report must therefore ask report_exists() instead of comparing report() with "".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class BatchSearchTest : public testing::TidalEngineTest {
protected:
    // Title, artist and ISRC are those of findable(), which is why tests expect "900" as the match
    // of such a track. Changing one side alone breaks that link.
    BatchSearchTest() {
        testing::TidalTrackSpec tide;
        tide.id = 900;
        tide.title = "Tide";
        tide.artists = {"Ada"};
        tide.isrc = "ESA012500001";
        fake_.add_tidal_track(tide);
    }

    // Two kinds of "nothing missing" must be kept apart: nullopt means that no track needed a
    // search, an empty vector means that tracks were searched and all were found. An exception
    // from the batch comes out of this call. The lambda may capture by reference because the loop
    // has finished by the time run() returns.
    std::optional<std::vector<std::string>> run(const std::vector<SpotifyTrack>& tracks,
                                                const std::string& playlist,
                                                SyncConfig config = Json::object()) {
        return tasks::run_task_loop(
            [&] { return search_new_tracks_on_tidal(session_, tracks, playlist, config); });
    }

    static std::string report() { return read_file(NOT_FOUND_FILE); }
    static bool report_exists() { return std::filesystem::exists(NOT_FOUND_FILE); }
};

TEST_F(BatchSearchTest, StoresMatchesAndReportsTheOthersInOrder) {
    const std::vector<SpotifyTrack> tracks = {
        spotify("id123", "Song", {"Ada", "Bo"}),
        findable("b-found"),
        spotify("id123", "Song", {"Ada", "Bo"}),  // a repeat is searched and reported again
        spotify("b-utf8", "Añoranza (En vivo)", {"Zoë"}),
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto not_found = run(tracks, "Mix");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = {"id123: Ada,Bo - Song", "id123: Ada,Bo - Song",
                                            "b-utf8: Zoë - Añoranza (En vivo)"};
    ASSERT_TRUE(not_found);
    EXPECT_EQ(*not_found, lines);
    // Code 91 switches the terminal to bright red and 0 resets it. The lines are expected in input
    // order, although the searches may finish in another one.
    std::string red;
    for (const auto& line : lines) red += "\x1b[91mCould not find the track " + line + "\x1b[0m\n";
    EXPECT_EQ(out, red);
    EXPECT_EQ(report(), header("Mix") + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    EXPECT_EQ(cache::track_match_cache().get("b-found"), "900");
    EXPECT_FALSE(cache::track_match_cache().get("id123"));
    // (id123's second failure in a row sets its retry time from its first one, moments ago.)
    EXPECT_TRUE(cache::failure_cache().has_match_failure("b-utf8"));
    // The counted query holds the title and the first artist, without Bo. Two such requests for
    // two equal entries show that duplicates in a playlist are not merged before searching.
    std::size_t song_searches = 0;
    for (const auto& r : searches(fake_, "TRACKS")) song_searches += r.query_value("query") == "Song Ada";
    EXPECT_EQ(song_searches, 2u);
}

TEST_F(BatchSearchTest, AnUnstreamableTrackIsReportedNotPlacedAndAStandInIsToldEveryRun) {
    testing::TidalTrackSpec gone;
    gone.id = 901;
    gone.title = "Gone";
    gone.artists = {"Ada"};
    // The same ISRC as b-gone, so the search does find this track, and its availability alone
    // keeps it from being placed.
    gone.isrc = "ESA012500009";
    gone.available = false;
    fake_.add_tidal_track(gone);
    testing::TidalTrackSpec studio;  // TIDAL has no live take of «Sea»
    studio.id = 903;
    studio.title = "Sea";
    studio.artists = {"Ada"};
    studio.duration = 200;
    fake_.add_tidal_track(studio);
    SpotifyTrackSpec live;
    live.id = "b-live";
    live.name = "Sea - Live";
    live.artists = {"Ada"};
    live.album = "Nowhere Album";
    live.duration_ms = 236000;
    const std::vector<SpotifyTrack> tracks = {spotify("b-gone", "Gone", {"Ada"}, "ESA012500009"),
                                              spotify::read_track(testing::spotify_track(live))};
    using Kind = MissingTrack::Kind;
    // Both passes share the caches: the first fills them and the second must answer from them.
    // Hence b-gone changes from unstreamable with ID 901 to earlier_failure with an empty ID,
    // while b-live is other_version with 903 both times.
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        RunRecord record;
        // A fresh record for each pass keeps the entries of the first out of the second. The scope
        // is declared after the record, so it is destroyed first and does not outlive what it
        // refers to.
        const RunRecordScope scope(record);
        ::testing::internal::CaptureStdout();
        const auto not_found = run(tracks, "Mix");
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::vector<std::pair<Kind, TidalId>> kinds;
        for (const MissingTrack& m : record.missing) kinds.emplace_back(m.kind, m.tidal_id);
        const MissingTrack& stand_in = record.missing.back();
        EXPECT_EQ(stand_in.tidal_title, "Sea");
        EXPECT_TRUE(stand_in.wanted.live);
        EXPECT_FALSE(stand_in.placed.live);
        EXPECT_EQ(cache::track_match_cache().get("b-live"), "903");
        EXPECT_FALSE(cache::track_match_cache().get("b-gone"));
        if (run_number == 1) {
            EXPECT_EQ(kinds, (std::vector<std::pair<Kind, TidalId>>{{Kind::unstreamable, "901"},
                                                                    {Kind::other_version, "903"}}));
            ASSERT_TRUE(not_found);
            EXPECT_EQ(*not_found, std::vector<std::string>{"b-gone: Ada - Gone"});  // placed tracks stay out
            EXPECT_NE(out.find("not streamable in your country: b-gone"), std::string::npos) << out;
            EXPECT_NE(
                out.find("Another version placed for b-live: Ada - Sea - Live: Sea (studio instead of live"),
                std::string::npos)
                << out;
        } else {
            // Nothing searched again: the failure waits, the stand-in is remembered and told again.
            EXPECT_EQ(kinds, (std::vector<std::pair<Kind, TidalId>>{{Kind::earlier_failure, ""},
                                                                    {Kind::other_version, "903"}}));
            // With both tracks settled by the caches there is nothing to search, so the result is
            // nullopt and not an empty list. For the same reason the report checked below holds
            // one header after two runs.
            EXPECT_FALSE(not_found);
        }
    }
    EXPECT_EQ(report(), header("Mix") + "b-gone: Ada - Gone\n");
}

TEST_F(BatchSearchTest, ControlCharactersInNamesNeitherForgeLinesNorReachTheTerminal) {
    // U+FFFD, the replacement character, is expected once for each control character, whatever its
    // length in bytes.
    const std::string mark = "\uFFFD";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto not_found =
        run({spotify("b-ctl", "Song\r\n\x1b[2Jb-forged: X - Y", {"Ada\u009b6n"})}, "Mix\nPlaylist: Other");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    // Carriage return, line feed and escape give three marks, and the "[2J" after them stays as
    // harmless text. U+009B, which takes two bytes in UTF-8 and can start a terminal sequence by
    // itself, gives one mark between "Ada" and "6n".
    const std::string line = "b-ctl: Ada" + mark + "6n - Song" + mark + mark + mark + "[2Jb-forged: X - Y";
    ASSERT_TRUE(not_found);
    EXPECT_EQ(*not_found, std::vector<std::string>{line});
    EXPECT_EQ(out, "\x1b[91mCould not find the track " + line + "\x1b[0m\n");  // the program's own colour
    EXPECT_EQ(report(), header("Mix" + mark + "Playlist: Other") + line + "\n");
}

TEST_F(BatchSearchTest, LaterRunsAppendAndAnAllFoundBatchStillWritesItsHeader) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run({spotify("b-first", "Song", {"Ada", "Bo"})}, "Mix");
    const auto second = run({findable("b-found-later")}, "Favorites");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(second);
    EXPECT_TRUE(second->empty());
    EXPECT_EQ(report(), header("Mix") + "b-first: Ada,Bo - Song\n" + header("Favorites"));
}

TEST_F(BatchSearchTest, TheReportIsPrivateAndNeverWrittenThroughAPlantedName) {
    // With an umask of 0 the file gets exactly the mode its creator asks for. Under a common umask
    // such as 077, the check for 0600 would also pass for a file created with 0666. The old value
    // is put back right after the run because the umask belongs to the whole process.
    const mode_t umask = ::umask(0);
    ::testing::internal::CaptureStdout();
    run({spotify("b-first", "Song", {"Ada", "Bo"})}, "Mix");
    ::umask(umask);
    struct stat info {};
    // lstat does not follow links, so the mode is that of the name itself. The mask 07777 also
    // covers the setuid, setgid and sticky bits.
    ASSERT_EQ(::lstat(NOT_FOUND_FILE, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    std::ofstream("victim") << "theirs\n";
    std::filesystem::remove(NOT_FOUND_FILE);
    std::filesystem::create_symlink("victim", NOT_FOUND_FILE);
    // The runs use new IDs on purpose. The failure of b-first is cached by now, so searching it
    // again would be skipped, no report would be opened and nothing would throw.
    EXPECT_THROW(run({spotify("b-second", "Song", {"Ada", "Bo"})}, "Mix"), std::runtime_error);
    std::filesystem::remove(NOT_FOUND_FILE);
    ASSERT_EQ(::mkfifo(NOT_FOUND_FILE, 0600), 0);  // with no reader an open to write would wait
    EXPECT_THROW(run({spotify("b-third", "Song", {"Ada", "Bo"})}, "Mix"), std::runtime_error);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("victim"), "theirs\n");
}

TEST_F(BatchSearchTest, NothingToSearchSendsPrintsAndWritesNothing) {
    // The three tracks passed below are left out for different reasons: a stored match, a recent
    // failure and an empty ID. The last would otherwise be findable, so the missing ID alone
    // excludes it.
    cache::track_match_cache().insert({"b-known", "77"}, cache::MatchKind::isrc);
    cache::failure_cache().cache_match_failure("b-failed-recently");
    SpotifyTrack no_id = findable("x");
    no_id.id.clear();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto result = run({findable("b-known"), findable("b-failed-recently"), no_id}, "Mix");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_FALSE(result);
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(report_exists());
}

TEST_F(BatchSearchTest, ProgressDescriptionCountsTheTracksPassedIn) {
    std::vector<SpotifyTrack> tracks;
    for (int i = 0; i < 120; ++i) {
        const std::string id = "b-mix-" + std::to_string(i);
        // Multiples of 24 below 120 are 0, 24, 48, 72 and 96, so five tracks have no stored match.
        // The description shows 5/120, while the bar itself counts to the five that are searched.
        if (i % 24 != 0)
            cache::track_match_cache().insert({id, std::to_string(1000 + i)}, cache::MatchKind::isrc);
        tracks.push_back(spotify(id, "Song " + std::to_string(i), {"Ada"}));
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run(tracks, "Mix");
    const std::string bar = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();

    EXPECT_NE(bar.find("Searching Tidal for 5/120 tracks in Spotify playlist 'Mix'"), std::string::npos)
        << bar;
    EXPECT_NE(bar.find("5/5"), std::string::npos) << bar;
}

// The error must quote the key and end with the refused value in its JSON form, which is why the
// string case expects x within double quotes. A request or a report left behind would mean that
// the settings were read too late.
TEST_F(BatchSearchTest, BadPacingSettingsAreRefusedBeforeAnyRequest) {
    struct Case {
        const char* key;
        Json value;
        const char* shown;
    };
    const Case cases[] = {
        {"max_concurrency", 2, "2"}, {"max_concurrency", 2.5, "2.5"}, {"max_concurrency", "x", "\"x\""},
        {"rate_limit", 0, "0"},      {"rate_limit", -1, "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.shown);
        const SyncConfig config = {{c.key, c.value}};
        try {
            run({findable("b-settings")}, "Mix", config);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(std::string("'") + c.key + "'"), std::string::npos) << message;
            EXPECT_TRUE(message.ends_with(c.shown)) << message;
        }
    }
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(report_exists());

    // 3 is accepted while 2 is refused. The releaser adds a quarter of max_concurrency at a
    // punctual wake-up: 3 / 4 = 0.75 rounds to 1, but 2 / 4 = 0.5 is a tie that rounds to 0, so no
    // permit would be added. The rate may be a fraction as long as it is above 0.
    const RateSettings lowest = read_rate_settings({{"max_concurrency", 3}, {"rate_limit", 0.5}});
    EXPECT_EQ(lowest.max_concurrency, 3);
    EXPECT_EQ(lowest.rate_limit, 0.5);
}

TEST_F(BatchSearchTest, TooManyRequestsIsRetriedAfterAVirtualWait) {
    fake_.inject(Fault{.method = "GET", .path_prefix = "/tidal-api/v1/search", .status = 429});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto not_found = run({findable("b-throttled")}, "Mix");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(not_found);
    EXPECT_TRUE(not_found->empty());
    EXPECT_NE(out.find("HTTP 429 (too many requests) occurred, repeating it in 1 s"), std::string::npos)
        << out;
    // A single recorded wait shows that the second attempt succeeded. The second is asked of
    // sleeper_, so the test does not spend it.
    EXPECT_EQ(sleeper_.retry_waits(), (std::vector<std::chrono::seconds>{1s}));
    EXPECT_EQ(cache::track_match_cache().get("b-throttled"), "900");
}

TEST_F(BatchSearchTest, ABrokenSearchAnswerIsRetriedAndNeverReportedAsNotFound) {
    fake_.with_world([](testing::World& w) { w.tidal.settings.broken_searches = 1; });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto not_found = run({findable("b-broken-answer")}, "Mix");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(not_found);
    EXPECT_TRUE(not_found->empty());
    EXPECT_NE(out.find("occurred, repeating it in 1 s"), std::string::npos) << out;
    EXPECT_EQ(sleeper_.retry_waits(), (std::vector<std::chrono::seconds>{1s}));
    EXPECT_EQ(cache::track_match_cache().get("b-broken-answer"), "900");
    // A broken answer says nothing about whether the track exists. Caching it as a failure would
    // keep the track out of the next runs, as happens to b-gone in the test with two runs.
    EXPECT_FALSE(cache::failure_cache().has_match_failure("b-broken-answer"));
    EXPECT_EQ(report(), header("Mix"));
}

TEST_F(BatchSearchTest, TracksOfOneAlbumShareOneRepeatOfItsFailedListing) {
    // Three tracks of «Harbour Lights», each at its place; the album's one listing fails once.
    testing::TidalAlbumSpec album;
    album.id = 10;
    album.title = "Harbour Lights";
    album.artists = {"Ada"};
    std::vector<SpotifyTrack> tracks;
    const char* titles[] = {"Tide", "Wave", "Shore"};
    // Listing and playlist agree in title, ISRC and position: for i = 1 that is "Wave",
    // ESA012500101, TIDAL ID 102 and track number 2. Each track can thus be matched from the album
    // listing, without a title search.
    for (int i = 0; i < 3; ++i) {
        testing::TidalTrackSpec listed;
        listed.id = 101 + i;
        listed.title = titles[i];
        listed.artists = {"Ada"};
        listed.isrc = "ESA01250010" + std::to_string(i);
        album.tracks.push_back(listed);
        SpotifyTrackSpec s;
        s.id = std::string("b-shelf-") + titles[i];
        s.name = titles[i];
        s.artists = {"Ada"};
        s.album = "Harbour Lights";
        s.isrc = listed.isrc;
        s.track_number = i + 1;
        tracks.push_back(spotify::read_track(testing::spotify_track(s)));
    }
    fake_.add_tidal_album(album);
    fake_.inject(Fault{.method = "GET", .path_prefix = "/tidal-api/v1/albums/10/", .status = 503});
    // The shelf must outlive its scope, so it is declared first. It lives for this one batch,
    // which lets the counts below show what the three tracks share.
    AlbumShelf shelf;
    const AlbumShelfScope shelving(shelf);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto not_found = run(tracks, "Mix");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(not_found);
    EXPECT_TRUE(not_found->empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cache::track_match_cache().get(std::string("b-shelf-") + titles[i]),
                  std::to_string(101 + i))
            << titles[i];
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/albums/10/"), 2u);  // the failure, its one repeat
    // One album search serves all three tracks, and with every match taken from its listing no
    // title search is sent. Separate work for each track would raise these counts and the number
    // of waits.
    EXPECT_EQ(searches(fake_, "ALBUMS").size(), 1u);
    EXPECT_TRUE(searches(fake_, "TRACKS").empty());
    EXPECT_EQ(sleeper_.retry_waits(), (std::vector<std::chrono::seconds>{1s}));  // one wait, not one a track
    EXPECT_EQ(report(), header("Mix"));
}

TEST_F(BatchSearchTest, AfterAFailureTheOtherSearchesNeitherRetryNorWait) {
    // b-lost's listing is refused (403) at once; b-slow's listing, if it was sent before that, fails
    // (503) only later, when the batch has failed already.
    for (const std::int64_t album : {77, 88}) {
        testing::TidalAlbumSpec listed;
        listed.id = album;
        listed.title = album == 77 ? "Lost Album" : "Slow Album";
        listed.artists = {"Ada"};
        testing::TidalTrackSpec track;
        track.id = album * 10 + 1;
        track.title = "Gone";
        track.artists = {"Ada"};
        listed.tracks = {track};
        fake_.add_tidal_album(listed);
    }
    fake_.inject(Fault{.method = "GET", .path_prefix = "/tidal-api/v1/albums/77/", .status = 403});
    // The delay lets the refusal of album 77 end the batch while this answer is still pending. The
    // fault is set for ten times so that a repeat would fail as well and show up in the request
    // count, not pass unnoticed.
    fake_.inject(Fault{.method = "GET",
                       .path_prefix = "/tidal-api/v1/albums/88/",
                       .times = 10,
                       .status = 503,
                       .delay = 150ms});
    std::vector<SpotifyTrack> tracks;
    for (const char* album : {"Lost Album", "Slow Album"}) {
        SpotifyTrackSpec s;
        s.id = std::string("b-") + album;
        s.name = "Gone";
        s.artists = {"Ada"};
        s.album = album;
        tracks.push_back(spotify::read_track(testing::spotify_track(s)));
    }

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    long status = 0;
    try {
        run(tracks, "Mix");
    } catch (const tidal::RequestFailed& e) {
        // 0 stands for a failure without a response, and also for no exception at all. Expecting
        // 403 therefore proves both that the batch failed and that it reports the refusal, not the
        // later 503.
        status = e.response ? e.response->status : 0;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 403);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(sleeper_.retry_waits().empty());
    // Whether b-slow's listing went out before the refusal depends on timing; it is never repeated.
    EXPECT_LE(fake_.count_requests("GET", "/tidal-api/v1/albums/88/"), 1u);
}

TEST_F(BatchSearchTest, AFailureThatIsNotRetriedEndsTheBatchWithoutMatchesOrReport) {
    // b-lost's album is found, but its listing is refused (403) after the other track was found.
    testing::TidalAlbumSpec lost;
    lost.id = 77;
    lost.title = "Lost Album";
    lost.artists = {"Ada"};
    testing::TidalTrackSpec gone;
    gone.id = 771;
    gone.title = "Gone";
    gone.artists = {"Ada"};
    lost.tracks = {gone};
    fake_.add_tidal_album(lost);
    // The 60 ms give the other search time to finish first. This makes the checks below
    // meaningful: a match was at hand when the batch failed.
    fake_.inject(Fault{.method = "GET",
                       .path_prefix = "/tidal-api/v1/albums/77/",
                       .times = 10,
                       .status = 403,
                       .delay = 60ms});
    SpotifyTrackSpec s;
    s.id = "b-lost";
    s.name = "Gone Away";
    s.artists = {"Ada"};
    s.album = "Lost Album";

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(run({findable("b-found-first"), spotify::read_track(testing::spotify_track(s))}, "Mix"),
                 tidal::RequestFailed);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, "");  // neither retry messages nor red lines
    EXPECT_TRUE(sleeper_.retry_waits().empty());
    EXPECT_EQ(fake_.count_requests("GET", "/tidal-api/v1/albums/77/"), 1u);
    // Matches are not stored as they are found: had b-found-first been written at once, it would
    // be in the cache here. A failed batch leaves neither a match nor a report header.
    EXPECT_FALSE(cache::track_match_cache().get("b-found-first"));
    EXPECT_FALSE(report_exists());
}

TEST_F(BatchSearchTest, TheReleaserHasStoppedWhenTheBatchReturns) {
    // The releaser's semaphore lives in the batch's frame: the releaser must be gone before it.
    struct Case {
        const char* name;
        SpotifyTrack track;
        bool refused;  // the search is refused (403): the batch fails
    };
    const Case cases[] = {{"success", findable("b-releaser-ok"), false},
                          {"failure", findable("b-releaser-fails"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused)
            fake_.inject(Fault{.method = "GET", .path_prefix = "/tidal-api/v1/search", .status = 403});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The count is read inside the coroutine that awaited the batch, directly after it ends.
        // Reading it after run_task_loop would be too late, since the loop's end could hide a
        // releaser that was still sleeping. The exception is swallowed because the count matters
        // in the failing case too.
        auto outer = [&]() -> tasks::Task<int> {
            auto batch = search_new_tracks_on_tidal(session_, {c.track}, "Mix", Json::object());
            try {
                co_await std::move(batch);
            } catch (const std::exception&) {
            }
            co_return sleeper_.pausing();
        };
        const int pausing = tasks::run_task_loop(outer);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(pausing, 0);
    }
}

// The expected number is rate times elapsed seconds, rounded to the nearest integer with ties
// going to the even one. std::lround would not do: it rounds ties away from zero and gives 3 for
// the 2.5 of the first row.
TEST(RateLimiter, PermitsForAWakeUpRoundHalfToEvenAndNeverGoNegative) {
    struct Case {
        double rate, elapsed;
        long permits;
    };
    const Case cases[] = {
        {10, 0.25, 2},     // on time: 2.5 rounds to 2
        {10, 0.2504, 3},   // 0.4 ms late: 2.504
        {10, 0.35, 4},     // 3.5 rounds to 4
        {10, 0.45, 4},     // 4.5 rounds to 4
        {10, 60.25, 602},  // a stall: 602.5 rounds to 602
        {10, -3600, 0},    // clock set back
        {10, 0, 0},        //
        {100, 0.025, 2},   // 2.5
        {0.5, 3.0, 2},     // 1.5 rounds to 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " x " + std::to_string(c.elapsed));
        EXPECT_EQ(permits_for(c.rate, c.elapsed), c.permits);
    }
}

// What the n-th task sleep does to the clock, given the length asked for.
using Step = std::function<void(testing::FakeClock&, std::chrono::microseconds)>;

// Sleeps that take the scripted virtual time: the n-th sleep applies step n to the clock (the last
// ones take no time). Notes each sleep's length and the permits the releaser had given by then.
class ScriptedSleeper final : public tasks::Sleeper {
public:
    ScriptedSleeper(testing::FakeClock& clock, const tasks::Semaphore& semaphore, std::vector<Step> steps)
        : clock_(clock), semaphore_(semaphore), steps_(std::move(steps)) {}
    tasks::Task<void> pause(std::chrono::microseconds duration) override {
        lengths.push_back(duration);
        // The count is taken before the clock moves, so counts[0] is the state before any release
        // and counts[n] the state after n wake-ups.
        counts.push_back(semaphore_.count());
        // The length was pushed above, so the size is the number of this sleep counted from 1, and
        // its step sits one index lower. Past the last step the clock stands still.
        if (lengths.size() <= steps_.size()) steps_[lengths.size() - 1](clock_, duration);
        // Posting hands control back to the loop without waiting in real time. Without this
        // suspension the releaser would go round and round, and the coroutine that watches counts
        // would not get its turn.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    std::vector<std::chrono::microseconds> lengths;
    std::vector<long> counts;

private:
    testing::FakeClock& clock_;
    const tasks::Semaphore& semaphore_;
    std::vector<Step> steps_;
};

// per_wake_up has one entry for each scripted step, and period is the length of the first sleep
// the releaser asked for.
struct Releases {
    std::vector<long> per_wake_up;
    std::chrono::microseconds period{0};
};

// Runs the releaser on a semaphore of 0 permits through `steps` and returns what each wake-up added.
Releases run_releaser(const SyncConfig& config, std::vector<Step> steps) {
    testing::FakeClock clock(testing::at("2025-03-01 12:00:00"));
    tasks::Semaphore semaphore(0);
    const std::size_t wake_ups = steps.size();
    ScriptedSleeper sleeper(clock, semaphore, std::move(steps));
    // These set raw pointers to local objects for all task code. They must be reset before this
    // function returns, or later tests would use a destroyed clock and sleeper.
    tasks::set_clock(&clock);
    tasks::set_sleeper(&sleeper);
    // Starts the releaser beside this coroutine and yields until wake_ups + 1 sleeps are noted.
    // The extra one is needed because the permits of a wake-up become visible when the next sleep
    // begins: six steps need seven counts.
    auto drive = [&]() -> tasks::Task<void> {
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, _run_rate_limiter(&semaphore, config), asio::detached);
        while (sleeper.counts.size() <= wake_ups) co_await asio::post(executor, asio::use_awaitable);
    };
    tasks::run_task_loop(drive);
    tasks::set_sleeper(nullptr);
    tasks::set_clock(nullptr);
    Releases out;
    for (std::size_t i = 1; i <= wake_ups; ++i)
        out.per_wake_up.push_back(sleeper.counts[i] - sleeper.counts[i - 1]);
    out.period = sleeper.lengths.front();
    return out;
}

// Moves the clock by a fixed amount whatever length was asked for, which allows late wake-ups,
// stalls and, with a negative value, a clock set back.
Step later(std::chrono::microseconds d) {
    return [d](testing::FakeClock& c, std::chrono::microseconds) { c.advance(d); };
}

Step on_time() {
    return [](testing::FakeClock& c, std::chrono::microseconds asked) { c.advance(asked); };
}

TEST(RateLimiter, ReleasesByTheWallClockAndDropsTheFraction) {
    // The empty config takes the defaults, which act like a rate of 10. Two sleeps of 250 ms are
    // worth 2.5 permits each and give 2 + 2; carrying the half over would give 3 the second time.
    // After the step back of an hour the releaser measures from the new time, so the next 250 ms
    // yield 2 again and not 0 until the hour is made up.
    const Releases got = run_releaser(Json::object(), {
                                                          later(250ms),     // on time
                                                          later(250ms),     // the half is not carried
                                                          later(250400us),  // 0.4 ms late
                                                          later(-1h),       // clock set back
                                                          later(250ms),     // measured from the new time
                                                          later(60250ms),   // a 60.25 s stall
                                                      });
    EXPECT_EQ(got.per_wake_up, (std::vector<long>{2, 2, 3, 0, 2, 602}));
    EXPECT_EQ(got.period, 250ms);
}

TEST(RateLimiter, PeriodIsAQuarterOfMaxConcurrencyOverRate) {
    struct Case {
        int max_concurrency;
        double rate;
        std::chrono::microseconds period;
        long permits;  // max_concurrency / 4, rounded half to even
    };
    // For 20 and 10 a quarter is 5 permits, and 5 / 10 per second is 500 ms. The rate cancels out
    // of the permits: 10 at a rate of 10 and 10 at a rate of 100 both release 2.5, rounded to 2,
    // but every 250 ms and every 25 ms. With 6 the quarter is 1.5, which rounds up to 2.
    const Case cases[] = {
        {10, 10, 250ms, 2}, {20, 10, 500ms, 5}, {3, 10, 75ms, 1}, {6, 10, 150ms, 2}, {10, 100, 25ms, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.max_concurrency) + "/" + std::to_string(c.rate));
        const Releases got =
            run_releaser({{"max_concurrency", c.max_concurrency}, {"rate_limit", c.rate}}, {on_time()});
        EXPECT_EQ(got.period, c.period);
        // The wake-up after a sleep of exactly the period it asked for.
        EXPECT_EQ(got.per_wake_up, (std::vector<long>{c.permits}));
    }
}

}  // namespace
}  // namespace listferry::sync
