// labelled_library.h: a Spotify library and a TIDAL catalogue built to measure how well matching
// chooses, with the TIDAL track a careful listener would pick for every Spotify track (or none).
//
// The Spotify user owns one playlist per phenomenon (other scripts, a title that holds another,
// typographic forms, versions and edits, unstreamable copies, songs TIDAL lacks, ...), written as
// Spotify writes titles ("Song - 2011 Remaster", "Song - Live at X", "Song (feat. Y)"). The TIDAL
// catalogue holds what a real one puts in the way: deluxe and remastered albums, compilations whose
// copies carry another ISRC, both edits of an album as separate albums, copies TIDAL cannot stream,
// live albums, remixes, karaoke and cover versions, and other songs of the same artists, with the
// version in TIDAL's `version` field and durations in whole seconds. Search answers by relevance
// (SearchStyle::relevance), as the real service does.
//
// The labels say what a careful person would choose, whatever any rule set does with them.
// Threads: none of its own; build into a world under its lock (FakeServices::with_world).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_world.h"

namespace listferry::testing {

struct LabelledCase {
    std::string phenomenon{};  // the name of the Spotify playlist that holds the track
    std::string spotify_id{};
    // The TIDAL track of the same recording that can be streamed; none when TIDAL lacks one.
    std::optional<std::int64_t> want{};
    // Other streamable copies of the same recording (the same ISRC on another release): as right as
    // `want`.
    std::vector<std::int64_t> also{};
    // Other versions a careful person would accept in its place (another edit, a live take, a
    // remaster); only where `want` is none.
    std::vector<std::int64_t> stand_in{};
    std::string note{};  // what the case is about, in a few words
};

// Replaces `world`'s Spotify playlists and TIDAL catalogue with the library and turns on the
// relevance search; returns the cases in playlist order. The Spotify user, apps and logins are
// left as they are.
std::vector<LabelledCase> build_labelled_library(World& world);

}  // namespace listferry::testing
