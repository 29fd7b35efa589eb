// What the window accepts as a playlist to copy, before any request is made.
#include "engine/sync/playlist_selection.h"

#include <gtest/gtest.h>

#include "fakes/sandbox_world.h"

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

}  // namespace
}  // namespace listferry::sync
