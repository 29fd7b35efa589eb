// prepared_match.h: match() for many pairs at once. Each track's reduced texts (lower-cased and
// normalized titles, exclusion marks, artist pieces, exact duration) are computed once, so pairing n
// Spotify tracks with m TIDAL tracks costs n + m reductions instead of n x m. prepared_match gives
// exactly what match() gives for the same pair.
// Threads: any; prepared tracks are plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sync/matching.h"
#include "engine/type/spotify.h"
#include "engine/type/tidal.h"

namespace listferry::sync {

// Fields that most pairs are decided on come first, so they share a cache line.
struct PreparedSpotifyTrack {
    bool has_id = false;
    bool duration_whole = false;  // duration_ms is a whole number, held exactly in duration_ms_whole
    std::array<bool, EXCLUDED_TITLE_WORDS.size()> excluded{};  // title holds each EXCLUDED_TITLE_WORDS
    bool reduced_title_ascii = true;
    bool artists_ascii = true;
    std::size_t isrc_hash = 0;
    std::int64_t duration_ms_whole = 0;
    std::uint64_t reduced_title_bytes = 0;  // which bytes occur (bit b % 64), to rule out containment fast
    std::uint64_t normalized_reduced_title_bytes = 0;
    long double duration_ms = 0;
    std::optional<std::string> isrc;  // well-formed UTF-8; nothing when the track has no ISRC
    std::string reduced_title;        // R of the title test
    std::string normalized_reduced_title;
    std::vector<std::string> artists;             // reduced pieces
    std::vector<std::string> normalized_artists;  // reduced pieces of the normalized names
};

struct PreparedTidalTrack {
    bool duration_whole = false;
    std::array<bool, EXCLUDED_TITLE_WORDS.size()> excluded{};  // title or version holds each word
    bool title_ascii = true;
    bool artists_ascii = true;
    std::size_t isrc_hash = 0;
    std::int64_t duration_ms_whole = 0;
    std::uint64_t lowered_title_bytes = 0;
    std::uint64_t normalized_lowered_title_bytes = 0;
    long double duration_ms = 0;
    std::string isrc;  // well-formed UTF-8; empty when the track has none
    std::string lowered_title;
    std::string normalized_lowered_title;
    std::vector<std::string> artists;
    std::vector<std::string> normalized_artists;
};

// The reductions of a Spotify track, or nothing when reading it fails (a missing key, a wrong kind):
// such a track must be matched with match() itself, which fails at the same step.
std::optional<PreparedSpotifyTrack> prepare_spotify_track(const SpotifyTrack& track);

PreparedTidalTrack prepare_tidal_track(const TidalTrack& track);

// match() of the two tracks the prepared values came from.
bool prepared_match(const PreparedTidalTrack& tidal, const PreparedSpotifyTrack& spotify);

}  // namespace listferry::sync
