#include "engine/match/tidal_search.h"

#include <gtest/gtest.h>

#include "engine/match/album_shelf.h"
#include "engine/store/cache.h"
#include "engine/tidal_test_support.h"

namespace listferry::sync {
namespace {

// A Spotify track object as the service sends it; the client reads it into a record.
using SpotifyJson = Json;

using testing::Fault;
using testing::searches;
using testing::SpotifyTrackSpec;
using testing::TidalAlbumSpec;
using testing::TidalTrackSpec;
using testing::World;

TidalTrackSpec tidal_track(std::int64_t id, std::string title, std::string isrc, int duration = 200,
                           std::vector<std::string> artists = {"Ada"}) {
    TidalTrackSpec t;
    t.id = id;
    t.title = std::move(title);
    t.isrc = std::move(isrc);
    t.duration = duration;
    t.artists = std::move(artists);
    return t;
}

TidalAlbumSpec tidal_album(std::int64_t id, std::string title, std::vector<TidalTrackSpec> tracks,
                           std::vector<std::string> artists = {"Ada"}) {
    TidalAlbumSpec a;
    a.id = id;
    a.title = std::move(title);
    a.artists = std::move(artists);
    a.tracks = std::move(tracks);
    return a;
}

// «Tide» by Ada, track 2 of «Harbour Lights» by Ada.
SpotifyJson spotify_tide(const std::string& id, int track_number = 2) {
    SpotifyTrackSpec s;
    s.id = id;
    s.name = "Tide";
    s.artists = {"Ada"};
    s.album = "Harbour Lights";
    s.isrc = "ESA012500001";
    s.track_number = track_number;
    return testing::spotify_track(s);
}

// A filler track that matches no Spotify track of these tests.
TidalTrackSpec filler(std::int64_t id) { return tidal_track(id, "Filler " + std::to_string(id), "", 333); }

class TidalSearchTest : public testing::TidalEngineTest {
protected:
    // Runs one tidal_search with `permits` permits and returns the track it found; permits_used_
    // tells how many it took, found_by_ how it found the track.
    std::optional<TidalTrack> search(const SpotifyJson& track, long permits = 10) {
        tasks::Semaphore semaphore(permits);
        auto result = tasks::run_task_loop(
            [&] { return tidal_search(spotify::read_track(track), &semaphore, session_); });
        permits_used_ = permits - semaphore.count();
        found_by_.reset();
        stand_in_.reset();
        if (!result) return std::nullopt;
        found_by_ = result->found_by;
        stand_in_ = result->stand_in;
        return std::move(result->track);
    }
    std::size_t listings() const { return testing::tidal_requests(fake_, "GET", "/albums/").size(); }
    void clear_catalogue() {
        fake_.with_world([](World& w) {
            w.tidal.tracks.clear();
            w.tidal.track_order.clear();
            w.tidal.track_words.clear();
            w.tidal.albums.clear();
            w.tidal.album_order.clear();
            w.tidal.album_words.clear();
        });
    }

    long permits_used_ = 0;
    std::optional<cache::MatchKind> found_by_;
    std::optional<cache::StandIn> stand_in_;
};

TEST_F(TidalSearchTest, TheBestCandidateOfBothStepsIsChosen) {
    // «Tide» (Live) by Ada, explicit, track 2 of «Harbour Lights». TIDAL's album has the studio take at
    // that place; the title search also finds an unavailable live copy, a clean live copy, a remix and
    // the explicit live take on a live album.
    TidalTrackSpec studio = tidal_track(102, "Tide", "", 200);
    studio.explicit_content = true;
    fake_.add_tidal_album(tidal_album(10, "Harbour Lights", {filler(101), studio}));
    TidalTrackSpec gone = tidal_track(301, "Tide", "", 260);
    gone.version = "Live";
    gone.explicit_content = true;
    gone.available = false;
    TidalTrackSpec clean = gone;
    clean.id = 302;
    clean.available = true;
    clean.explicit_content = false;
    TidalTrackSpec remix = clean;
    remix.id = 303;
    remix.version = "Live Remix";
    TidalTrackSpec live = gone;
    live.id = 304;
    live.available = true;
    live.duration = 262;
    for (const auto& t : {gone, clean, remix}) fake_.add_tidal_track(t);
    fake_.add_tidal_album(tidal_album(30, "Live in Lisbon", {filler(305), live}));
    SpotifyTrackSpec s;
    s.id = "sp-best";
    s.name = "Tide - Live";
    s.artists = {"Ada"};
    s.album = "Harbour Lights";
    s.isrc = "ESA099900001";
    s.duration_ms = 261000;
    s.explicit_content = true;
    s.track_number = 2;

    auto found = search(testing::spotify_track(s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "304");
    EXPECT_EQ(permits_used_, 2);
    EXPECT_FALSE(stand_in_);

    // Without the live take, the same edit comes before the same take: the explicit studio take;
    // without that, the clean live copy. Both are placed as another version.
    fake_.with_world([](World& w) { w.tidal.tracks[304].licensed = false; });
    found = search(testing::spotify_track(s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "102");
    ASSERT_TRUE(stand_in_);
    EXPECT_TRUE(stand_in_->wanted.live);
    EXPECT_FALSE(stand_in_->placed.live);
    EXPECT_FALSE(stand_in_->placed.explicit_content);  // the same edit: not part of the difference
    fake_.with_world([](World& w) { w.tidal.tracks[102].licensed = false; });
    found = search(testing::spotify_track(s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "302");
    ASSERT_TRUE(stand_in_);
    EXPECT_EQ(stand_in_->tidal_title, "Tide (Live)");
    EXPECT_EQ(stand_in_->placed.explicit_content, false);
}

TEST_F(TidalSearchTest, OnlyAnUnstreamableCopyGivesItUnavailableAndRecordsAFailure) {
    TidalTrackSpec gone = tidal_track(401, "Tide", "ESA012500001");
    gone.available = false;
    fake_.add_tidal_track(gone);
    const auto found = search(spotify_tide("sp-unstreamable"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "401");
    EXPECT_FALSE(found->available);
    EXPECT_TRUE(cache::failure_cache().has_match_failure("sp-unstreamable"));

    TidalTrackSpec copy = gone;  // the same ISRC, streamable, on another release
    copy.id = 402;
    copy.available = true;
    fake_.add_tidal_track(copy);
    const auto again = search(spotify_tide("sp-unstreamable"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "402");
    EXPECT_FALSE(cache::failure_cache().has_match_failure("sp-unstreamable"));
}

TEST_F(TidalSearchTest, SaysWhetherTheIsrcTheAlbumOrTheTitleSearchFoundTheTrack) {
    using cache::MatchKind;
    struct Case {
        const char* name;
        bool on_album;     // the track sits on a similar album (else it is only found by title)
        std::string isrc;  // TIDAL's ISRC; another one still matches by title, artists and duration
        MatchKind found_by;
    };
    const Case cases[] = {
        {"album, same ISRC", true, "ESA012500001", MatchKind::isrc},
        {"album, no ISRC", true, "", MatchKind::album},
        {"title, same ISRC", false, "ESA012500001", MatchKind::isrc},
        {"title, other ISRC", false, "ESA099999999", MatchKind::title},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_catalogue();
        if (c.on_album)
            fake_.add_tidal_album(
                tidal_album(10, "Harbour Lights", {filler(101), tidal_track(102, "Tide", c.isrc)}));
        else
            fake_.add_tidal_track(tidal_track(900, "Tide", c.isrc));

        const auto found = search(spotify_tide(std::string("sp-kind-") + c.name));

        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, c.on_album ? "102" : "900");
        EXPECT_EQ(found_by_, c.found_by);
    }
}

TEST_F(TidalSearchTest, FoundOnItsAlbumCostsOnePermitAndNoTrackSearch) {
    fake_.add_tidal_album(tidal_album(10, "Harbour Lights",
                                      {filler(101), tidal_track(102, "Tide", "ESA012500001"), filler(103)}));
    fake_.add_tidal_track(tidal_track(900, "Tide", "ESA012500001"));  // the standalone hit, never asked

    const auto found = search(spotify_tide("sp-album-path"));

    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "102");
    EXPECT_EQ(permits_used_, 1);
    ASSERT_EQ(searches(fake_, "ALBUMS").size(), 1u);
    EXPECT_EQ(searches(fake_, "ALBUMS")[0].query_value("query"), "Harbour Lights Ada");
    EXPECT_TRUE(searches(fake_, "TRACKS").empty());
    EXPECT_EQ(listings(), 1u);
}

TEST_F(TidalSearchTest, QueriesUseTheTitlesWithoutTheirVersionPartsAndTheFirstArtists) {
    // Neither search finds anything; only the queries sent matter here.
    SpotifyTrackSpec s;
    s.id = "sp-queries";
    s.name = "Song - Live";
    s.artists = {"Kay-Zed", "Lu"};
    s.album = "Blue Harbour (Remastered)";
    s.album_artists = {"Ada & Bo", "Cy"};
    search(testing::spotify_track(s));

    ASSERT_EQ(searches(fake_, "ALBUMS").size(), 1u);
    EXPECT_EQ(searches(fake_, "ALBUMS")[0].query_value("query"), "Blue Harbour Ada & Bo");
    ASSERT_EQ(searches(fake_, "TRACKS").size(), 1u);
    EXPECT_EQ(searches(fake_, "TRACKS")[0].query_value("query"), "Song Kay-Zed");
}

TEST_F(TidalSearchTest, WithoutAlbumArtistsTheAlbumStepStillTakesAPermitButSendsNothing) {
    fake_.add_tidal_track(tidal_track(900, "Tide", "ESA012500001"));
    struct Case {
        const char* name;
        std::function<void(SpotifyJson&)> change;
    };
    const Case cases[] = {
        {"no album", [](SpotifyJson& t) { t.erase("album"); }},
        {"album without artists", [](SpotifyJson& t) { t["album"].erase("artists"); }},
        {"empty album artists", [](SpotifyJson& t) { t["album"]["artists"] = Json::array(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_log();
        SpotifyJson track = spotify_tide(std::string("sp-") + c.name);
        c.change(track);

        const auto found = search(track);

        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, "900");
        EXPECT_EQ(permits_used_, 2);
        EXPECT_TRUE(searches(fake_, "ALBUMS").empty());
        EXPECT_EQ(searches(fake_, "TRACKS").size(), 1u);
    }
}

TEST_F(TidalSearchTest, AnAlbumTooShortForThePositionIsSkipped) {
    struct Case {
        const char* name;
        std::optional<int> stated_tracks;  // numberOfTracks of the search answer
        std::size_t listings;
    };
    // The listing holds 2 tracks; the Spotify track is number 3.
    const Case cases[] = {
        {"stated too few: no listing request", std::nullopt, 0},
        {"listing too short: skipped without error", 5, 1},
    };
    fake_.add_tidal_track(tidal_track(900, "Tide", "ESA012500001"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidalAlbumSpec album = tidal_album(10, "Harbour Lights", {filler(101), filler(102)});
        album.number_of_tracks = c.stated_tracks;
        fake_.add_tidal_album(album);
        fake_.clear_log();

        const auto found = search(spotify_tide(std::string("sp-short-") + c.name, 3));

        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, "900");  // by the standalone search
        EXPECT_EQ(permits_used_, 2);
        EXPECT_EQ(listings(), c.listings);
    }
}

TEST_F(TidalSearchTest, EveryListedTrackIsComparedAndAnExactHitEndsTheSearch) {
    // Album 10 has another recording at position 2 and the wanted one at position 3; album 20 has it
    // at position 2. Both answer the same query, album 10 first.
    fake_.add_tidal_album(tidal_album(10, "Harbour Lights",
                                      {filler(101), tidal_track(102, "Tide", "ESA099999999", 300),
                                       tidal_track(103, "Tide", "ESA012500001")}));
    fake_.add_tidal_album(
        tidal_album(20, "Harbour Lights", {filler(201), tidal_track(202, "Tide", "ESA012500001")}));

    const auto found = search(spotify_tide("sp-next-album"));

    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "103");
    EXPECT_EQ(permits_used_, 1);
    const auto listed = testing::tidal_requests(fake_, "GET", "/albums/");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].endpoint, "/albums/10/tracks");
}

TEST_F(TidalSearchTest, TheAlbumEntryIsTheOneWithTheDiscAndTrackNumber) {
    // The wanted recording is «Tide» by Ada; the standalone search would find it too, so a miss of
    // the album step shows as a track search.
    struct Case {
        const char* name;
        std::vector<TidalTrackSpec> tracks;  // album order
        std::optional<Json> disc;            // disc_number of the Spotify track; nothing: absent
        int number;                          // its track_number
        std::int64_t wanted;
    };
    // Country gaps: 16 tracks, the listing holds 2, 4, 5, 6, 8, 10, 11, 12 and 16 only.
    std::vector<TidalTrackSpec> gapped;
    for (int n = 1; n <= 16; ++n) {
        TidalTrackSpec t = n == 6 ? tidal_track(106, "Tide", "ESA012500001") : filler(100 + n);
        t.licensed =
            n == 2 || n == 4 || n == 5 || n == 6 || n == 8 || n == 10 || n == 11 || n == 12 || n == 16;
        gapped.push_back(t);
    }
    // Two volumes of three tracks, numbered 1..3 on each; track `tide` is the recording and its
    // namesake on the other volume is another one (longer), with no ISRC on either.
    auto two_volumes = [](std::int64_t tide) {
        std::vector<TidalTrackSpec> tracks;
        for (int volume = 1; volume <= 2; ++volume) {
            for (int n = 1; n <= 3; ++n) {
                const std::int64_t id = 100 * volume + n;
                TidalTrackSpec t =
                    id % 100 == tide % 100 ? tidal_track(id, "Tide", "", id == tide ? 200 : 300) : filler(id);
                t.volume_number = volume;
                tracks.push_back(t);
            }
        }
        return tracks;
    };
    const Case cases[] = {
        {"country gaps", gapped, Json(1), 6, 106},
        {"second volume", two_volumes(202), Json(2), 2, 202},
        {"no disc_number counts as disc 1", two_volumes(102), std::nullopt, 2, 102},
        {"a disc_number out of range counts as disc 1", two_volumes(102), Json(1e300), 2, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_catalogue();
        fake_.add_tidal_album(tidal_album(10, "Harbour Lights", c.tracks));
        fake_.clear_log();
        SpotifyJson track = spotify_tide(std::string("sp-numbers-") + c.name, c.number);
        if (c.disc) {
            track["disc_number"] = *c.disc;
        } else {
            track.erase("disc_number");
        }

        const auto found = search(track);

        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, std::to_string(c.wanted));
        EXPECT_EQ(permits_used_, 1);
        EXPECT_TRUE(searches(fake_, "TRACKS").empty());
    }
}

TEST_F(TidalSearchTest, AnAlbumWithoutTheTrackNumberGivesNothingAndTheNextAlbumIsTried) {
    // Album 10 lists numbers 1 and 3 (2 is not licensed here), album 20 lists 1 and 2.
    TidalTrackSpec unlicensed = tidal_track(102, "Tide", "ESA012500001");
    unlicensed.licensed = false;
    fake_.add_tidal_album(tidal_album(10, "Harbour Lights", {filler(101), unlicensed, filler(103)}));
    fake_.add_tidal_album(
        tidal_album(20, "Harbour Lights", {filler(201), tidal_track(202, "Tide", "ESA012500001")}));

    const auto found = search(spotify_tide("sp-gap-next-album"));

    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "202");
    EXPECT_EQ(listings(), 2u);
    EXPECT_TRUE(searches(fake_, "TRACKS").empty());
}

TEST_F(TidalSearchTest, AnAlbumThatIsNotSimilarCostsNoListing) {
    // Found by the query, but another artist's album: not similar, so never listed.
    fake_.add_tidal_album(tidal_album(10, "Harbour Lights Ada", {filler(101), filler(102)}, {"Zed"}));
    fake_.add_tidal_track(tidal_track(900, "Tide", "ESA012500001"));

    const auto found = search(spotify_tide("sp-not-similar"));

    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "900");
    EXPECT_EQ(searches(fake_, "ALBUMS").size(), 1u);
    EXPECT_EQ(listings(), 0u);
}

TEST_F(TidalSearchTest, SuccessByEitherSearchRemovesTheFailureRecord) {
    fake_.add_tidal_album(
        tidal_album(10, "Harbour Lights", {filler(101), tidal_track(102, "Tide", "ESA012500001")}));
    fake_.add_tidal_track(tidal_track(900, "Song", "ESA012500002"));
    SpotifyTrackSpec by_title;
    by_title.id = "sp-known-failure-2";
    by_title.name = "Song";
    by_title.artists = {"Ada"};
    by_title.album = "Elsewhere";
    by_title.isrc = "ESA012500002";

    const std::vector<SpotifyJson> tracks = {spotify_tide("sp-known-failure-1"),
                                             testing::spotify_track(by_title)};
    for (const SpotifyJson& track : tracks) {
        const std::string id = track["id"];
        SCOPED_TRACE(id);
        cache::failure_cache().cache_match_failure(id);
        ASSERT_TRUE(cache::failure_cache().has_match_failure(id));

        ASSERT_TRUE(search(track));
        EXPECT_FALSE(cache::failure_cache().has_match_failure(id));
    }
}

TEST_F(TidalSearchTest, BothSearchesEmptyRecordsAFailureAndGivesNothing) {
    const auto found = search(spotify_tide("sp-nowhere"));

    EXPECT_FALSE(found);
    EXPECT_EQ(permits_used_, 2);
    EXPECT_EQ(searches(fake_, "ALBUMS").size(), 1u);
    EXPECT_EQ(searches(fake_, "TRACKS").size(), 1u);
    EXPECT_TRUE(cache::failure_cache().has_match_failure("sp-nowhere"));
}

TEST_F(TidalSearchTest, CandidatesThatDoNotMatchGiveNothing) {
    // Both searches find candidates, none of them the recording.
    fake_.add_tidal_album(
        tidal_album(10, "Harbour Lights", {filler(101), tidal_track(102, "Tide", "X1", 300)}));
    fake_.add_tidal_track(tidal_track(900, "Tide", "X2", 260));

    EXPECT_FALSE(search(spotify_tide("sp-no-match")));
    EXPECT_EQ(listings(), 1u);
    EXPECT_TRUE(cache::failure_cache().has_match_failure("sp-no-match"));
}

// A search request that fails in passing is repeated alone, in place, after the session's first
// step (or the 429's Retry-After): the step before it is not asked again, no further permit is taken.
TEST_F(TidalSearchTest, ASearchRequestThatFailsInPassingIsRepeatedAloneWithItsPermit) {
    using std::chrono::seconds;
    fake_.add_tidal_album(
        tidal_album(10, "Harbour Lights", {filler(101), tidal_track(102, "Tide", "ESA012500001")}));
    struct Case {
        const char* name;
        Fault fault;
        seconds wait;
    };
    const Case cases[] = {
        {"service unavailable", Fault{.status = 503}, seconds(1)},
        {"too many requests", Fault{.status = 429, .retry_after = 2}, seconds(2)},
        {"cut transfer", Fault{.drop_connection = true}, seconds(1)},
    };
    // The album search, or (for a track without an album) the title search, fails once.
    for (const bool album_step : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(album_step ? "album search, " : "title search, ") + c.name);
            fake_.clear_log();
            Fault fault = c.fault;
            fault.method = "GET";
            fault.path_prefix = "/tidal-api/v1/search";
            fake_.inject(fault);
            SpotifyJson track =
                spotify_tide(std::string("sp-repeated-") + (album_step ? "a-" : "t-") + c.name);
            if (!album_step) track.erase("album");
            const std::size_t waits_before = sleeper_.retry_waits().size();
            ::testing::internal::CaptureStdout();
            const auto found = search(track);
            const std::string out = ::testing::internal::GetCapturedStdout();

            ASSERT_TRUE(found);
            EXPECT_EQ(found->id, "102");
            EXPECT_EQ(searches(fake_, "ALBUMS").size(), album_step ? 2u : 0u);
            EXPECT_EQ(searches(fake_, "TRACKS").size(), album_step ? 0u : 2u);
            EXPECT_EQ(listings(), album_step ? 1u : 0u);
            EXPECT_EQ(permits_used_, album_step ? 1 : 2);  // as without the failure
            const auto waits = sleeper_.retry_waits();
            EXPECT_EQ(std::vector<seconds>(waits.begin() + static_cast<long>(waits_before), waits.end()),
                      std::vector<seconds>{c.wait});
            EXPECT_NE(out.find("occurred, repeating it in " + std::to_string(c.wait.count()) + " s"),
                      std::string::npos)
                << out;
        }
    }
}

// A search request refused for good ends the search at once; one that keeps failing in passing ends
// it once the session's schedule is spent (1, 2, 4, 8, 16 and 29 s). Neither writes a failure record.
TEST_F(TidalSearchTest, ASearchRequestThatKeepsFailingEndsTheSearchWithoutAFailureRecord) {
    using std::chrono::seconds;
    struct Case {
        const char* name;
        Fault fault;
        long status;
        std::vector<seconds> waits;
    };
    const Case cases[] = {
        {"refused", Fault{.status = 403}, 403, {}},
        {"unavailable throughout",
         Fault{.times = 100, .status = 500},
         500,
         {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(29)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_faults();
        fake_.clear_log();
        Fault fault = c.fault;
        fault.method = "GET";
        fault.path_prefix = "/tidal-api/v1/search";
        fake_.inject(fault);
        const std::string id = std::string("sp-failing-") + c.name;
        const std::size_t waits_before = sleeper_.retry_waits().size();
        long status = 0;
        ::testing::internal::CaptureStdout();
        try {
            search(spotify_tide(id));
            ADD_FAILURE() << "no failure";
        } catch (const tidal::RequestFailed& e) {
            status = e.response ? e.response->status : 0;
        }
        ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(status, c.status);
        EXPECT_EQ(searches(fake_, "ALBUMS").size(), c.waits.size() + 1);
        EXPECT_TRUE(searches(fake_, "TRACKS").empty());
        const auto waits = sleeper_.retry_waits();
        EXPECT_EQ(std::vector<seconds>(waits.begin() + static_cast<long>(waits_before), waits.end()),
                  c.waits);
        EXPECT_FALSE(cache::failure_cache().has_match_failure(id));
    }
}

TEST_F(TidalSearchTest, AListingThatFailsInPassingIsReadAgainAloneNotTheWholeSearch) {
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"service unavailable", Fault{.status = 503}},
        {"too many requests", Fault{.status = 429, .retry_after = 1}},
        {"cut transfer", Fault{.drop_connection = true}},
    };
    fake_.add_tidal_album(
        tidal_album(10, "Harbour Lights", {filler(101), tidal_track(102, "Tide", "ESA012500001")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_log();
        Fault fault = c.fault;
        fault.method = "GET";
        fault.path_prefix = "/tidal-api/v1/albums/10/";
        fake_.inject(fault);
        const std::size_t waits_before = sleeper_.retry_waits().size();
        ::testing::internal::CaptureStdout();
        const auto found = search(spotify_tide(std::string("sp-relisted-") + c.name));
        const std::string out = ::testing::internal::GetCapturedStdout();

        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, "102");
        EXPECT_EQ(listings(), 2u);
        EXPECT_EQ(searches(fake_, "ALBUMS").size(), 1u);  // the album search is not repeated
        EXPECT_TRUE(searches(fake_, "TRACKS").empty());
        EXPECT_EQ(permits_used_, 1);
        const auto waits = sleeper_.retry_waits();
        EXPECT_EQ(
            std::vector<std::chrono::seconds>(waits.begin() + static_cast<long>(waits_before), waits.end()),
            std::vector<std::chrono::seconds>{std::chrono::seconds(1)});
        EXPECT_NE(out.find("occurred, repeating it in 1 s"), std::string::npos) << out;
    }
}

TEST_F(TidalSearchTest, AListingRefusedForGoodEndsTheSearchAtOnce) {
    fake_.add_tidal_album(
        tidal_album(10, "Harbour Lights", {filler(101), tidal_track(102, "Tide", "ESA012500001")}));
    fake_.inject(Fault{.method = "GET", .path_prefix = "/tidal-api/v1/albums/10/", .status = 403});

    EXPECT_THROW(search(spotify_tide("sp-refused")), tidal::RequestFailed);
    EXPECT_EQ(listings(), 1u);
    EXPECT_TRUE(sleeper_.retry_waits().empty());
    EXPECT_FALSE(cache::failure_cache().has_match_failure("sp-refused"));
}

TEST_F(TidalSearchTest, ABrokenSearchAnswerIsATransientFailureNotAMiss) {
    using testing::BrokenSearch;
    fake_.add_tidal_track(tidal_track(900, "Tide", "ESA012500001"));
    struct Case {
        const char* name;
        BrokenSearch broken;
        bool album_step;  // false: the track has no album, so the track search comes first
    };
    const Case cases[] = {
        {"albums section missing", BrokenSearch::no_section, true},
        {"albums without items", BrokenSearch::no_items, true},
        {"album items not a list", BrokenSearch::items_not_list, true},
        {"tracks section missing", BrokenSearch::no_section, false},
        {"tracks without items", BrokenSearch::no_items, false},
        {"track items not a list", BrokenSearch::items_not_list, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Broken at every try: the repeats in place do not cure it either.
        fake_.with_world([&](World& w) {
            w.tidal.settings.broken_searches = 100;
            w.tidal.settings.broken_search = c.broken;
        });
        const std::string id = std::string("sp-broken-") + c.name;
        SpotifyJson track = spotify_tide(id);
        if (!c.album_step) track.erase("album");

        bool transient = false;
        ::testing::internal::CaptureStdout();
        try {
            search(track);
            ADD_FAILURE() << "no failure";
        } catch (const http::IncompleteAnswer& e) {
            transient = e.is_transient();
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(transient);
        EXPECT_FALSE(cache::failure_cache().has_match_failure(id));
    }
}

TEST_F(TidalSearchTest, WaitsForAPermitBeforeEachSearch) {
    fake_.add_tidal_track(tidal_track(900, "Tide", "ESA012500001"));
    const SpotifyJson track = spotify_tide("sp-waits");
    tasks::Semaphore semaphore(0);
    std::vector<std::size_t> requests_seen;  // requests answered when each permit was given
    auto drive = [&]() -> tasks::Task<std::optional<FoundTrack>> {
        auto executor = co_await asio::this_coro::executor;
        auto pending = std::make_shared<std::optional<FoundTrack>>();
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(executor, tidal_search(spotify::read_track(track), &semaphore, session_),
                       [pending, done](std::exception_ptr, std::optional<FoundTrack> r) {
                           *pending = std::move(r);
                           *done = true;
                       });
        while (!*done) {
            // Give a permit once the search waits for one, and note how many requests it had made.
            if (semaphore.waiting() > 0) {
                requests_seen.push_back(fake_.requests().size());
                semaphore.release(1);
            }
            co_await tasks::real_sleep(std::chrono::milliseconds(1));
        }
        co_return *pending;
    };
    const auto found = tasks::run_task_loop(drive);

    ASSERT_TRUE(found);
    EXPECT_EQ(requests_seen, (std::vector<std::size_t>{0, 1}));
}

// Two tracks of one album ask the shelf for its listing at once; the first asker's listing answers
// (or fails) after a short task sleep.
TEST(AlbumShelf, AListingUnderWayIsWaitedForAndOnlyItsAnswerIsShared) {
    struct Case {
        const char* name;
        bool first_fails;
        std::vector<TidalId> first_gets;  // empty: the failure
        std::vector<TidalId> second_gets;
        int listings;
    };
    const Case cases[] = {
        {"answered", false, {"1"}, {"1"}, 1},
        {"failed", true, {}, {"2"}, 2},  // the waiter lists the album itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlbumShelf shelf;
        int listings = 0;
        auto listing = [&listings](std::int64_t id, bool fails) {
            return std::function<tasks::Task<std::vector<TidalTrack>>()>(
                [&listings, id, fails]() -> tasks::Task<std::vector<TidalTrack>> {
                    ++listings;
                    co_await tasks::real_sleep(std::chrono::milliseconds(5));
                    if (fails) throw std::runtime_error("listing failed");
                    TidalTrack track;
                    track.id = std::to_string(id);
                    co_return std::vector<TidalTrack>{track};
                });
        };
        // The ids an asker got, or nothing after a failure.
        auto ask = [&shelf](std::function<tasks::Task<std::vector<TidalTrack>>()> list)
            -> tasks::Task<std::vector<TidalId>> {
            std::vector<TidalId> ids;
            try {
                const std::vector<TidalTrack> listed = co_await shelf.album_tracks("7", std::move(list));
                for (const TidalTrack& t : listed) ids.push_back(t.id);
            } catch (const std::runtime_error&) {
            }
            co_return ids;
        };
        const auto got = tasks::run_task_loop([&] {
            std::vector<tasks::Task<std::vector<TidalId>>> askers;
            askers.push_back(ask(listing(1, c.first_fails)));
            askers.push_back(ask(listing(2, false)));
            return tasks::gather(std::move(askers));
        });
        EXPECT_EQ(got[0], c.first_gets);
        EXPECT_EQ(got[1], c.second_gets);
        EXPECT_EQ(listings, c.listings);
    }
}

}  // namespace
}  // namespace listferry::sync
