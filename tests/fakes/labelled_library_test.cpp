#include "fakes/labelled_library.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace listferry::testing {
namespace {

// What the labels name must hold whatever any rule set does: a wanted, equally right or accepted
// track exists and can be streamed, a case offers other versions only when the recording itself is
// missing, and no streamable copy of the Spotify track's own ISRC is left out of the right answers.
TEST(LabelledLibrary, LabelsNameStreamableTracksAndMissNoCopyOfTheSameIsrc) {
    World world;
    const std::vector<LabelledCase> cases = build_labelled_library(world);
    std::map<std::string, const Json*> tracks;
    std::map<std::string, std::string> playlist_of;
    for (const auto& playlist : world.spotify.playlists)
        for (const Json& item : playlist.items) {
            tracks[item["id"]] = &item;
            playlist_of[item["id"]] = playlist.name;
        }

    std::set<std::string> seen;
    std::map<std::string, int> per_phenomenon;
    for (const LabelledCase& c : cases) {
        SCOPED_TRACE(c.phenomenon + ": " + c.note);
        EXPECT_TRUE(seen.insert(c.spotify_id).second) << "one case per Spotify track";
        ASSERT_EQ(tracks.count(c.spotify_id), 1u);
        EXPECT_EQ(playlist_of[c.spotify_id], c.phenomenon);
        ++per_phenomenon[c.phenomenon];

        std::vector<std::int64_t> named = c.also;
        named.insert(named.end(), c.stand_in.begin(), c.stand_in.end());
        if (c.want) named.push_back(*c.want);
        for (const std::int64_t id : named) {
            const auto it = world.tidal.tracks.find(id);
            ASSERT_NE(it, world.tidal.tracks.end()) << id;
            EXPECT_TRUE(it->second.available && it->second.licensed) << id;
        }
        EXPECT_TRUE(c.want || c.also.empty());
        EXPECT_TRUE(!c.want || c.stand_in.empty());

        const Json& track = *tracks[c.spotify_id];
        const std::string isrc = track["external_ids"].value("isrc", "");
        for (const auto& [id, tidal] : world.tidal.tracks) {
            if (isrc.empty() || tidal.isrc != isrc || !tidal.available || !tidal.licensed) continue;
            const bool right = id == c.want || std::find(c.also.begin(), c.also.end(), id) != c.also.end();
            EXPECT_TRUE(right) << "streamable copy " << id << " of the same ISRC is not labelled right";
        }
    }
    EXPECT_GE(cases.size(), 150u);
    for (const auto& [phenomenon, count] : per_phenomenon) EXPECT_GE(count, 5) << phenomenon;
    EXPECT_EQ(world.tidal.settings.search_style, SearchStyle::relevance);
}

}  // namespace
}  // namespace listferry::testing
