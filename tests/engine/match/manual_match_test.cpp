// Matches set by hand: the TIDAL search the user picks from, the checks of typed ids, and how a kept
// or forgotten match steers the next run (through the real clients against the fake services).
#include "engine/match/manual_match.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/store/cache.h"
#include "engine/sync/playlist_selection.h"
#include "engine/sync/playlist_sync.h"
#include "engine/sync/quiet_output.h"
#include "engine/tidal_test_support.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/temp_dir.h"
#include "platform/browser/browser.h"

namespace listferry::sync {
namespace {

using listferry::testing::CwdGuard;
using listferry::testing::FakeServices;
using listferry::testing::Fault;
using listferry::testing::SpotifyPlaylistSpec;
using listferry::testing::SpotifyTrackSpec;
using listferry::testing::TempDir;
using listferry::testing::TidalAlbumSpec;
using listferry::testing::TidalTrackSpec;

class ManualMatchTest : public ::testing::Test {
protected:
    ManualMatchTest() {
        cache::start_caches((dir_.path() / ".cache.db").string());
        browser::set_opener([this](const std::string& url) { return fake_.open_in_browser(url); });
        // A Spotify track whose ISRC finds TIDAL_FOUND, and a TIDAL track the search would not pick.
        fake_.add_tidal_album(TidalAlbumSpec{
            .id = base_ + 500,
            .title = "Harbour Lights",
            .artists = {"Ada"},
            .tracks = {
                TidalTrackSpec{.id = found_id(), .title = "Harbour Song", .isrc = isrc(), .artists = {"Ada"}},
                TidalTrackSpec{
                    .id = chosen_id(), .title = "Harbour Song", .version = "Live", .artists = {"Ada"}}}});
        track_ = listferry::testing::spotify_track(SpotifyTrackSpec{
            .name = "Harbour Song", .artists = {"Ada"}, .album = "Harbour Lights", .isrc = isrc()});
        spotify_id_ = track_["id"].get<std::string>();
    }
    ~ManualMatchTest() override { browser::set_opener({}); }

    // Ids carry the test's name so the process-wide match cache never mixes tests.
    std::int64_t found_id() const { return base_ + 1; }
    std::int64_t chosen_id() const { return base_ + 2; }
    std::string isrc() const { return "MM" + std::to_string(base_); }

    SpotifySession spotify() {
        if (!spotify_) {
            spotify::OAuthOptions options;
            options.client_id = listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID;
            options.redirect_uri =
                "http://127.0.0.1:" + std::to_string(listferry::testing::free_loopback_port()) + "/callback";
            options.scope = "playlist-read-private user-library-read";
            const spotify::Endpoints endpoints{fake_.spotify_accounts_url(), fake_.spotify_api_url()};
            spotify_ = std::make_shared<spotify::SpotifyClient>(
                std::make_shared<spotify::OAuthManager>(options, endpoints), endpoints);
            spotify_->auth().get_access_token();
        }
        return spotify_;
    }
    TidalSession tidal() {
        if (!tidal_) tidal_ = testing::logged_in_tidal_session(fake_);
        return tidal_;
    }
    // Syncs every playlist of the user's; the TIDAL playlist `title` then holds these ids.
    std::vector<std::int64_t> run_and_read(const std::string& title) {
        const SyncConfig config = {{"max_concurrency", 10}, {"rate_limit", 1000}};
        {
            const testing::QuietOutput quiet;
            sync_playlists_wrapper(spotify(), tidal(), get_user_playlist_mappings(spotify(), tidal(), config),
                                   config);
        }
        for (const auto& p : fake_.tidal_playlists())
            if (p.title == title) return p.track_ids();
        return {};
    }
    // What a new process on the same working directory starts with.
    void restart() { cache::start_caches((dir_.path() / ".cache.db").string()); }
    std::size_t searches() const { return fake_.count_requests("GET", "/tidal-api/v1/search"); }

    TempDir dir_;
    CwdGuard cwd_{dir_.path()};
    FakeServices fake_;
    SpotifySession spotify_;
    TidalSession tidal_;
    std::int64_t base_ =
        600000 +
        1000 * static_cast<std::int64_t>(
                   std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                   1000);
    Json track_;
    std::string spotify_id_;
};

// TIDAL's own order (fewest words left unused first), unavailable tracks too, with album and version;
// the query is trimmed, and a blank one asks nothing.
TEST_F(ManualMatchTest, SearchGivesTidalsTracksInItsOrderWithAlbumAndVersion) {
    fake_.add_tidal_track(
        TidalTrackSpec{.id = base_ + 3, .title = "Harbour Song", .artists = {"Ada"}, .available = false});
    const std::vector<TidalTrack> found = search_tidal_tracks(tidal(), "  harbour song ada\t");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, std::to_string(found_id()));
    EXPECT_EQ(found[0].album, "Harbour Lights");
    EXPECT_EQ(found[1].id, std::to_string(base_ + 3));
    EXPECT_FALSE(found[1].available);
    EXPECT_EQ(found[1].album, "");
    EXPECT_EQ(found[2].id, std::to_string(chosen_id()));
    EXPECT_EQ(found[2].version, "Live");
    EXPECT_EQ(found[2].album, "Harbour Lights");
    const auto asked = fake_.requests().back();
    EXPECT_EQ(asked.query_value("query"), "harbour song ada");
    EXPECT_EQ(asked.query_value("types"), "TRACKS");

    fake_.clear_log();
    EXPECT_TRUE(search_tidal_tracks(tidal(), " \t ").empty());
    EXPECT_EQ(fake_.requests().size(), 0u);
}

// The hand-set match is copied instead of what the search would find, without a search, also in a
// new process; the failure record that kept the track from being searched is gone.
TEST_F(ManualMatchTest, AManualMatchWinsOverTheSearchAndRemovesTheFailureRecord) {
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Harbour", .items = {track_}});
    cache::failure_cache().cache_match_failure(spotify_id_);

    set_manual_match(spotify_id_, std::to_string(chosen_id()));

    EXPECT_FALSE(cache::failure_cache().retry_time(spotify_id_));
    restart();
    EXPECT_EQ(cache::track_match_cache().found_by(spotify_id_), cache::MatchKind::manual);
    fake_.clear_log();
    EXPECT_EQ(run_and_read("Harbour"), std::vector<std::int64_t>{chosen_id()});
    EXPECT_EQ(searches(), 0u);
}

// A match set by hand, then forgotten (with a failure recorded meanwhile): the next process searches
// the track again and copies what the search finds.
TEST_F(ManualMatchTest, AForgottenMatchIsSearchedAgainByTheNextRun) {
    fake_.add_spotify_playlist(SpotifyPlaylistSpec{.name = "Harbour", .items = {track_}});
    set_manual_match(spotify_id_, std::to_string(chosen_id()));
    cache::failure_cache().cache_match_failure(spotify_id_);

    forget_match(spotify_id_);
    forget_match(spotify_id_);  // nothing left to forget is no error

    EXPECT_FALSE(cache::track_match_cache().get(spotify_id_));
    EXPECT_FALSE(cache::failure_cache().retry_time(spotify_id_));
    restart();
    EXPECT_FALSE(cache::track_match_cache().get(spotify_id_));
    fake_.clear_log();
    EXPECT_EQ(run_and_read("Harbour"), std::vector<std::int64_t>{found_id()});
    EXPECT_GT(searches(), 0u);
}

TEST_F(ManualMatchTest, CheckMatchIdsAsksEachServiceOnceAndNamesABadId) {
    fake_.add_spotify_saved_track(track_);
    const std::string chosen = std::to_string(chosen_id());
    const std::string unknown_spotify = listferry::testing::spotify_id("no such track");
    enum class Outcome { checked, unknown, other_failure };
    struct Case {
        const char* what;
        std::string spotify_id;
        std::string tidal_id;
        Outcome outcome;
        std::string says;      // in the failure's message
        std::size_t requests;  // to both services
        std::optional<Fault> fault{};
    };
    const Case cases[] = {
        {"good pair", spotify_id_, chosen, Outcome::checked, "", 2},
        {"spotify id too short", spotify_id_.substr(1), chosen, Outcome::unknown,
         "'" + spotify_id_.substr(1) + "'", 0},
        {"spotify uri", "spotify:track:" + spotify_id_, chosen, Outcome::unknown, "spotify:track:", 0},
        {"unknown spotify id", unknown_spotify, chosen, Outcome::unknown, "'" + unknown_spotify + "'", 1},
        {"spotify refuses the id", spotify_id_, chosen, Outcome::unknown, "'" + spotify_id_ + "'", 1,
         Fault{.method = "GET",
               .path_prefix = "/spotify-api/v1/tracks/",
               .status = 400,
               .body = R"({"error":{"status":400,"message":"Invalid base62 id"}})"}},
        {"tidal id with a letter", spotify_id_, "12a", Outcome::unknown, "'12a'", 0},
        {"tidal id zero", spotify_id_, "0", Outcome::unknown, "'0'", 0},
        {"tidal id negative", spotify_id_, "-5", Outcome::unknown, "'-5'", 0},
        {"tidal id past 64 bits", spotify_id_, "9223372036854775808", Outcome::unknown,
         "'9223372036854775808'", 0},
        {"unknown tidal id", spotify_id_, "424242", Outcome::unknown, "424242", 2},
        {"spotify server trouble", spotify_id_, chosen, Outcome::other_failure, "503", 1,
         Fault{.method = "GET", .path_prefix = "/spotify-api/v1/tracks/", .status = 503}},
        {"tidal server trouble", spotify_id_, chosen, Outcome::other_failure, "503", 2,
         Fault{.method = "GET", .path_prefix = "/tidal-api/v1/tracks/", .status = 503}},
    };
    spotify();
    tidal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.clear_log();
        if (c.fault) fake_.inject(*c.fault);
        try {
            const TidalTrack track = check_match_ids(spotify(), tidal(), c.spotify_id, c.tidal_id);
            EXPECT_EQ(c.outcome, Outcome::checked);
            EXPECT_EQ(track.id, std::to_string(chosen_id()));
            EXPECT_EQ(track.version, "Live");
        } catch (const UnknownTrack& e) {
            EXPECT_EQ(c.outcome, Outcome::unknown);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        } catch (const http::RequestError& e) {
            EXPECT_EQ(c.outcome, Outcome::other_failure);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(fake_.count_requests("GET", "/spotify-api/v1/tracks/") +
                      fake_.count_requests("GET", "/tidal-api/v1/tracks/"),
                  c.requests);
    }
}

}  // namespace
}  // namespace listferry::sync
