// What the window accepts as a playlist to copy, before any request is made; and how the user's
// playlists are listed from Spotify (through the real client against the fake services).
#include "engine/sync/playlist_selection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sync/retry.h"
#include "fakes/fake_services.h"
#include "fakes/ports.h"
#include "fakes/sandbox_world.h"
#include "platform/browser/browser.h"
#include "quiet_output.h"

namespace listferry::sync {
namespace {

TEST(PlaylistReference, LinksUrisAndBareIdsOfTwentyTwoBase62Characters) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"fJBd0Kh8oOOL8dKLzdocJ2", true},
        {"  fJBd0Kh8oOOL8dKLzdocJ2\t\n", true},
        {"spotify:playlist:fJBd0Kh8oOOL8dKLzdocJ2", true},
        {"https://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2", true},
        {"https://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2?si=a1b2c3d4e5f6", true},
        {"https://open.spotify.com/intl-de/playlist/fJBd0Kh8oOOL8dKLzdocJ2?si=a1b2", true},
        {"http://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2", true},
        {"open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2", true},
        {" https://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2 ", true},
        {"", false},
        {"   ", false},
        {"fJBd0Kh8oOOL8dKLzdocJ", false},    // 21 characters
        {"fJBd0Kh8oOOL8dKLzdocJ2x", false},  // 23
        {"fJBd0Kh8oOOL8dKLzdoc-2", false},   // not base-62
        {"fJBd0Kh8oOOL8dKL docJ2", false},
        {"spotify:track:fJBd0Kh8oOOL8dKLzdocJ2", false},
        {"spotify:album:fJBd0Kh8oOOL8dKLzdocJ2", false},
        {"spotify:playlist:ABC123", false},
        {"https://open.spotify.com/track/fJBd0Kh8oOOL8dKLzdocJ2", false},
        {"https://open.spotify.com/album/fJBd0Kh8oOOL8dKLzdocJ2?si=1", false},
        {"https://open.spotify.com/playlist/ABC123?si=x7", false},
        {"https://open.spotify.com/playlist/", false},
        {"https://example.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2", false},
        {"https://open.spotify.com.example.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2", false},
        {"https://spotify.link/AbCdEf123", false},
        {"https://open.spotify.com/playlist/fJBd0Kh8oOOL8dKLzdocJ2/extra", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(is_playlist_reference(c.text), c.accepted);
    }
}

TEST(PlaylistReference, TheSandboxPlaylistsPass) {
    testing::World world;
    testing::build_sandbox_world(world, 1);
    ASSERT_FALSE(world.spotify.playlists.empty());
    for (const testing::SpotifyPlaylistSpec& playlist : world.spotify.playlists) {
        SCOPED_TRACE(playlist.name);
        EXPECT_TRUE(is_playlist_reference(playlist.id));
        EXPECT_TRUE(is_playlist_reference("https://open.spotify.com/playlist/" + playlist.id + "?si=s"));
    }
}

// Records the engine's retry waits instead of waiting.
class RecordingSleeper final : public tasks::Sleeper {
public:
    tasks::Task<void> pause(std::chrono::microseconds d) override {
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
        co_return;
    }
    std::vector<std::chrono::seconds> waits;
};

class PlaylistListingTest : public ::testing::Test {
protected:
    PlaylistListingTest() {
        browser::set_opener([this](const std::string& url) { return fake_.open_in_browser(url); });
        tasks::set_sleeper(&sleeper_);
    }
    ~PlaylistListingTest() override {
        tasks::set_sleeper(nullptr);
        browser::set_opener({});
    }

    SpotifySession spotify() {
        spotify::OAuthOptions options;
        options.client_id = listferry::testing::DEFAULT_SPOTIFY_CLIENT_ID;
        options.redirect_uri =
            "http://127.0.0.1:" + std::to_string(listferry::testing::free_loopback_port()) + "/callback";
        options.scope = "playlist-read-private user-library-read";
        const spotify::Endpoints endpoints{fake_.spotify_accounts_url(), fake_.spotify_api_url()};
        auto session = std::make_shared<spotify::SpotifyClient>(
            std::make_shared<spotify::OAuthManager>(options, endpoints), endpoints);
        session->auth().get_access_token();
        return session;
    }
    void add_playlists(int count) {
        for (int i = 0; i < count; ++i)
            fake_.add_spotify_playlist(
                listferry::testing::SpotifyPlaylistSpec{.name = "P" + std::to_string(i)});
    }

    listferry::testing::FakeServices fake_;
    RecordingSleeper sleeper_;
};

// A 503 or a cut connection on the profile or on any page of the playlist list is repeated after
// the engine's retry wait, and the listing is whole.
TEST_F(PlaylistListingTest, ThePlaylistListAndTheProfileSurviveAPassingFailure) {
    using listferry::testing::Fault;
    const std::string listing = "/spotify-api/v1/me/playlists";
    const std::string profile = "/spotify-api/v1/me";
    // Serves the listing as it is, so that a fault below /me that comes after it meets the profile.
    const Fault listing_as_it_is{.method = "GET", .path_prefix = listing, .times = 100};
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        const std::string* failing;
    };
    const Case cases[] = {
        {"503 on the first page", {Fault{.method = "GET", .path_prefix = listing, .status = 503}}, &listing},
        {"cut on the first page",
         {Fault{.method = "GET", .path_prefix = listing, .drop_connection = true}},
         &listing},
        {"503 on the second page",
         {Fault{.method = "GET", .path_prefix = listing},
          Fault{.method = "GET", .path_prefix = listing, .status = 503}},
         &listing},
        {"503 on the profile",
         {listing_as_it_is, Fault{.method = "GET", .path_prefix = profile, .status = 503}},
         &profile},
        {"cut on the profile",
         {listing_as_it_is, Fault{.method = "GET", .path_prefix = profile, .drop_connection = true}},
         &profile},
    };
    add_playlists(60);
    const SpotifySession session = spotify();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sleeper_.waits.clear();
        fake_.clear_log();
        for (const Fault& fault : c.faults) fake_.inject(fault);
        std::vector<OwnPlaylist> own;
        {
            const listferry::testing::QuietOutput quiet;
            own = list_own_playlists(session);
        }
        EXPECT_EQ(own.size(), 60u);
        EXPECT_EQ(sleeper_.waits, std::vector<std::chrono::seconds>{retry_wait(DEFAULT_RETRIES)});
        const auto log = fake_.requests();
        const auto failed = std::count_if(log.begin(), log.end(), [&](const auto& r) {
            return r.faulted && r.path == *c.failing && (r.dropped || r.status == 503);
        });
        EXPECT_EQ(failed, 1);
        fake_.clear_faults();
    }
}

// The pages after the first are read a few at a time: a page request starts only once one of the
// four before it has been answered.
TEST_F(PlaylistListingTest, AtMostFourPlaylistPagesAreReadAtOnce) {
    const auto latency = std::chrono::milliseconds(100);
    add_playlists(9 * spotify::PAGE_SIZE + 1);  // nine pages after the first
    const SpotifySession session = spotify();
    fake_.clear_log();
    fake_.add_latency("GET", "/spotify-api/v1/me/playlists", latency);
    std::vector<OwnPlaylist> own;
    {
        const listferry::testing::QuietOutput quiet;
        own = list_own_playlists(session);
    }
    EXPECT_EQ(own.size(), 9u * spotify::PAGE_SIZE + 1);
    std::vector<std::chrono::steady_clock::time_point> started;
    for (const auto& r : fake_.requests())
        if (r.endpoint == "/me/playlists" && r.query_value("offset")) started.push_back(r.received);
    ASSERT_EQ(started.size(), 9u);
    std::sort(started.begin(), started.end());
    // The fake answers `latency` after a request arrives: with at most four in flight, the fifth
    // arrives only after the first of the four before it was answered.
    for (std::size_t i = PAGE_READS_IN_FLIGHT; i < started.size(); ++i)
        EXPECT_GE(started[i] - started[i - PAGE_READS_IN_FLIGHT], latency) << "page request " << i;
}

}  // namespace
}  // namespace listferry::sync
