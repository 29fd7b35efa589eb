// match_rules.h: the reductions that match() and the prepared fast path (prepared_match.h) share, so
// both apply one definition of each rule. For the matching code only; callers use matching.h.
// Threads: any; pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/type/spotify.h"
#include "engine/type/tidal.h"

namespace listferry::sync::rules {

// The reduced artist name pieces of one side, in artist order (duplicates do no harm).
using Pieces = std::vector<std::string>;

bool contains(std::string_view haystack, std::string_view needle);

// The text up to the first `mark`, or all of it.
std::string_view before(std::string_view text, std::string_view mark);

// simple() as a view into `text`. REQUIRES: `text` is well-formed UTF-8.
std::string_view simple_view(std::string_view text);

// The Spotify track's duration_ms, exactly. Throws MissingKey, or WrongType when it is not a number.
long double read_duration_ms(const SpotifyTrack& spotify);

// The Spotify track's ISRC: the text under external_ids.isrc, or nullptr when it has none (no
// external_ids, external_ids null, no isrc, an isrc that is not text or is empty). Throws WrongType
// when external_ids is something other than a map or null.
const std::string* spotify_isrc(const SpotifyTrack& spotify);

// Whether |x - y| < limit holds for the exact values (no rounding decides the boundary).
bool exactly_within(long double x, long double y, long double limit);

// The artist pieces of a TIDAL track or album, or of a Spotify record's "artists"; `all_ascii`, when
// given, is cleared if a name is not ASCII. The Spotify form throws MissingKey/WrongType.
Pieces tidal_pieces(const std::vector<TidalArtist>& artists, bool do_normalize, bool* all_ascii = nullptr);
Pieces spotify_pieces(const Json& spotify, bool do_normalize, bool* all_ascii = nullptr);

// Whether the two sides share a piece.
bool share_a_piece(const Pieces& a, const Pieces& b);

}  // namespace listferry::sync::rules
