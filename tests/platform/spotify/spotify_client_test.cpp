#include <gtest/gtest.h>

#include <functional>

#include "platform/spotify/client.h"
#include "platform/spotify/spotify_test_fixture.h"

namespace listferry::spotify {
namespace {

using listferry::testing::Fault;
using listferry::testing::spotify_track;
using listferry::testing::SpotifyPlaylistSpec;
using listferry::testing::SpotifyTest;
using listferry::testing::SpotifyTrackSpec;
using namespace std::chrono_literals;

TEST_F(SpotifyTest, TrackPagesCarryTheRecordUnderItemWhateverKeyTheServiceUsed) {
    const Json song =
        spotify_track(SpotifyTrackSpec{.name = "Song", .artists = {"Ada"}, .album = "Blue", .isrc = "X1"});
    const std::string playlist = fake_.add_spotify_playlist(SpotifyPlaylistSpec{
        .name = "Mix",
        .items = {song, nullptr, listferry::testing::spotify_local_track("Home", "Me", "Tape", 60000)}});
    fake_.add_spotify_saved_track(song);
    SpotifyClient client = logged_in_client();

    for (const auto keys : {listferry::testing::EntryKeys::item, listferry::testing::EntryKeys::track,
                            listferry::testing::EntryKeys::both}) {
        fake_.with_world([keys](auto& w) { w.spotify.settings.entry_keys = keys; });
        const Json page = client.playlist_items(playlist, 0);
        ASSERT_EQ(page["items"].size(), 3u);
        EXPECT_EQ(page["items"][0]["item"]["name"], "Song");
        EXPECT_TRUE(page["items"][1]["item"].is_null());
        EXPECT_TRUE(page["items"][2]["item"]["id"].is_null());  // local file passes through
    }
    const Json saved = client.current_user_saved_tracks(0);  // the service answers with "track"
    ASSERT_EQ(saved["items"].size(), 1u);
    EXPECT_EQ(saved["items"][0]["item"]["name"], "Song");
}

TEST_F(SpotifyTest, PagedReadsAskForTheLargestPageSize) {
    std::vector<Json> items;
    for (int i = 0; i < 120; ++i)
        items.push_back(spotify_track(SpotifyTrackSpec{.name = "T" + std::to_string(i), .artists = {"A"}}));
    const std::string playlist =
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Big", .items = items});
    for (const Json& item : items) fake_.add_spotify_saved_track(item);
    for (int i = 0; i < 59; ++i)
        fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "P" + std::to_string(i)});
    SpotifyClient client = logged_in_client();
    fake_.clear_log();

    struct Read {
        const char* name;
        std::function<Json(int)> at;
        int total;
    };
    const Read reads[] = {
        {"playlist items", [&](int offset) { return client.playlist_items(playlist, offset); }, 120},
        {"saved tracks", [&](int offset) { return client.current_user_saved_tracks(offset); }, 120},
        {"user playlists", [&](int offset) { return client.current_user_playlists(offset); }, 60},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        const Json first = read.at(0);
        EXPECT_EQ(first["total"], read.total);
        EXPECT_EQ(first["limit"], PAGE_SIZE);
        EXPECT_EQ(first["items"].size(), 50u);
        const Json last = read.at(100);
        EXPECT_EQ(last["items"].size(), static_cast<std::size_t>(read.total > 100 ? read.total - 100 : 0));
    }
    for (const auto& r : fake_.requests()) {
        SCOPED_TRACE(r.endpoint);
        EXPECT_EQ(r.query_value("limit"), "50");
        // The first page of the user's playlists goes without an offset.
        if (r.endpoint == "/me/playlists") {
            EXPECT_EQ(r.query_value("offset").has_value(), r.query.size() == 2);
        } else {
            EXPECT_TRUE(r.query_value("offset"));
        }
    }
    EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/me/playlists"), 2u);
}

TEST_F(SpotifyTest, FailureKindsFollowTheAnswer) {
    std::vector<std::chrono::seconds> waits;
    SpotifyClient client = logged_in_client({.sleep = [&](std::chrono::seconds s) { waits.push_back(s); }});
    // A short 429 is waited out here, at most three times.
    fake_.inject(Fault{
        .method = "GET", .path_prefix = "/spotify-api/v1/me", .times = 2, .status = 429, .retry_after = 3});
    EXPECT_NO_THROW(client.current_user());
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{3s, 3s}));
    fake_.inject(Fault{
        .method = "GET", .path_prefix = "/spotify-api/v1/me", .times = 4, .status = 429, .retry_after = 1});
    try {
        client.current_user();
        FAIL() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.http_status, 429);
    }
    fake_.clear_faults();
    // Without Retry-After (as the service sometimes answers): 1, 2 and 4 s, then to the caller.
    for (const int times : {3, 4}) {
        SCOPED_TRACE(times);
        waits.clear();
        fake_.inject(Fault{
            .method = "GET", .path_prefix = "/spotify-api/v1/me/playlists", .times = times, .status = 429});
        if (times == 3) {
            EXPECT_NO_THROW(client.current_user_playlists());
        } else {
            EXPECT_THROW(client.current_user_playlists(), ApiError);
        }
        EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 2s, 4s}));
        fake_.clear_faults();
    }
    // A long one goes to the caller at once.
    waits.clear();
    fake_.inject(
        Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .status = 429, .retry_after = 3600});
    EXPECT_THROW(client.current_user(), ApiError);
    EXPECT_TRUE(waits.empty());

    try {
        client.playlist("0000000000000000000000");
        FAIL() << "no failure";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.http_status, 404);
        EXPECT_FALSE(e.message.empty());
    }
    fake_.inject(Fault{.method = "GET", .path_prefix = "/spotify-api/v1/me", .drop_connection = true});
    try {
        client.current_user();
        FAIL() << "no failure";
    } catch (const http::RequestError& e) {
        EXPECT_FALSE(e.response);
        EXPECT_TRUE(e.is_transient());
    }
}

TEST(PlaylistReference, ReducesEveryKnownFormToTheId) {
    struct Case {
        const char* in;
        const char* id;  // nullptr: refused
    };
    const Case cases[] = {
        {"fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"spotify:playlist:fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"spotify:user:lucia:playlist:fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"https://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2?si=a1b2c3", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"https://open.spotify.com/intl-de/playlist/fJBd0Kh8oOOL8dKLzdocJ2", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2#x", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"  fJBd0Kh8oOOL8dKLzdocJ2 ", "fJBd0Kh8oOOL8dKLzdocJ2"},
        {"spotify:album:fJBd0Kh8oOOL8dKLzdocJ2", nullptr},
        {"https://open.spotify.com/album/fJBd0Kh8oOOL8dKLzdocJ2", nullptr},
        {"https://spotify.link/AbCdEf123", nullptr},
        {"https://evil.example/playlist/fJBd0Kh8oOOL8dKLzdocJ2", nullptr},
        {"../../me", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto id = playlist_id_from_reference(c.in);
        if (c.id == nullptr) {
            EXPECT_FALSE(id);
        } else {
            EXPECT_EQ(id.value_or("<none>"), c.id);
        }
    }
}

TEST_F(SpotifyTest, ABadReferenceFailsWithoutARequest) {
    SpotifyClient client = logged_in_client();
    fake_.clear_log();
    EXPECT_THROW(client.playlist("../../me?x=1"), ApiError);
    EXPECT_EQ(fake_.count_requests("", "/spotify-api"), 0u);
}

// Any track the user's library holds is read by id; the service refuses an id of the wrong length
// (400) and answers 404 for one it does not know; an id that cannot be a path segment is not sent.
TEST_F(SpotifyTest, OneTrackIsReadByIdAndBadIdsAreRefused) {
    const Json saved = spotify_track(SpotifyTrackSpec{.name = "Saved", .artists = {"Ada"}, .album = "A"});
    const Json listed = spotify_track(SpotifyTrackSpec{.name = "Listed", .artists = {"Bo"}, .album = "B"});
    fake_.add_spotify_saved_track(saved);
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Mix", .items = {listed}});
    SpotifyClient client = logged_in_client();
    for (const Json& record : {saved, listed})
        EXPECT_EQ(client.track(record["id"].get<std::string>()), record);

    const struct {
        std::string id;
        long status;
    } refused[] = {
        {listferry::testing::spotify_id("nowhere"), 404},
        {saved["id"].get<std::string>().substr(1), 400},
        {saved["id"].get<std::string>() + "0", 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.id);
        try {
            client.track(c.id);
            ADD_FAILURE() << "read";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.http_status, c.status);
        }
    }
    fake_.clear_log();
    EXPECT_THROW(client.track("../me"), ApiError);
    EXPECT_THROW(client.track(""), ApiError);
    EXPECT_EQ(fake_.count_requests("", "/spotify-api"), 0u);
}

}  // namespace
}  // namespace listferry::spotify
