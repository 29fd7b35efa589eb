// sandbox_world.h: a generated, realistic-looking library for the sandbox program, benchmarks and
// end-to-end tests. The same seed always gives the same world.
//
// Spotify: one user owning twelve playlists (5 to 400 entries, about 1,500 in all, some tracks in
// several playlists, a few local files, episodes and null entries, one track listed twice), three
// followed playlists of other people, and 200 saved tracks; one public app accepting any loopback
// redirect. TIDAL: a catalogue in which about 92% of the Spotify tracks can be found (most with the
// same ISRC; some only by title, artists and duration, under names that differ in accents, letter
// case, "feat." or a version moved out of the title; a few Spotify tracks without an ISRC, or
// without external_ids), a few unavailable tracks (without ISRC), tracks not licensed in the user's
// country (left out of album listings, leaving gaps in the track numbers), albums on two discs,
// look-alike versions (Remix, Instrumental, Live) with other ISRCs and lengths, and three playlists of the
// user: one with a Spotify playlist's name holding a prefix of its tracks, one with another's name
// holding its tracks reordered, and one of its own with a video. The device login confirms after
// two polls.
// Threads: none of its own; build into a world under its lock (FakeServices::with_world).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_world.h"

namespace listferry::testing {

struct SandboxSummary {
    std::string spotify_client_id{};
    std::string spotify_user_id{};
    std::int64_t tidal_user_id = 0;
    int owned_playlists = 0;
    int followed_playlists = 0;
    int playlist_entries = 0;  // entries of the owned playlists, every kind
    int spotify_tracks = 0;    // distinct catalogue tracks in owned playlists and saved tracks
    int findable_tracks = 0;   // of those, how many TIDAL search can find by the rules
    int saved_tracks = 0;
    int tidal_catalogue_tracks = 0;
    std::vector<std::string> owned_playlist_names{};  // in the order /me/playlists lists them
};

// Replaces `world` with the generated one for `seed`.
SandboxSummary build_sandbox_world(World& world, std::uint64_t seed);

}  // namespace listferry::testing
