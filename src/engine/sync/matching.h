// matching.h: decides whether a TIDAL track is the same recording as a Spotify track, and whether a
// TIDAL album is the album of a Spotify track. Pure functions over UTF-8 text; every length, position
// and split counts code points. Ill-formed UTF-8 reads as U+FFFD. Lower-casing is Unicode's full
// default mapping; trimming removes Unicode white space.
// Failures: a Spotify map lacking a key that a step reads throws MissingKey; a null or another kind
// where text, a number or a list is read throws WrongType (except the track's `id`, whose null makes
// `match` false). Both name the key.
// Threads: any thread, any number at once.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/type/spotify.h"
#include "engine/type/tidal.h"

namespace listferry::sync {

// match()'s duration tolerance, in seconds.
inline constexpr double DURATION_TOLERANCE = 2;

// Title words whose presence must agree on both sides (the exclusion rules of the title test).
inline constexpr std::array<std::string_view, 3> EXCLUDED_TITLE_WORDS = {"instrumental", "acapella", "remix"};

// NFD, then every code point above 127 dropped: "Élan" -> "Elan", "Straße" -> "Strae".
std::string normalize(std::string_view text);

// The part before the first "-", then before "(", then before "[", each cut followed by trimming.
std::string simple(std::string_view text);

// Whether both tracks have an ISRC and they are equal. A track without one (Spotify: no external_ids,
// external_ids null, an absent or empty isrc; TIDAL: an empty isrc) matches nothing by ISRC. Throws
// WrongType when external_ids is neither a map nor null.
bool isrc_match(const TidalTrack& tidal, const SpotifyTrack& spotify);

// |tidal.duration - duration_ms / 1000| < tolerance (seconds), on the exact values: no rounding,
// so a difference of exactly `tolerance` fails. Throws when duration_ms is missing or not a number.
bool duration_match(const TidalTrack& tidal, const SpotifyTrack& spotify,
                    double tolerance = DURATION_TOLERANCE);

// True when exactly one side (Spotify title; TIDAL title or version) contains `pattern`, lower-cased.
bool exclusion_rule(std::string_view pattern, const TidalTrack& tidal, const SpotifyTrack& spotify);

// Title test: no exclusion fires ("instrumental", "acapella", "remix") and the Spotify title, lower-cased,
// simple()'d and cut before "feat.", is contained in the lower-cased TIDAL title (else after normalize).
bool name_match(const TidalTrack& tidal, const SpotifyTrack& spotify);

// Splits at every "&", else at every ",", keeping empty pieces.
std::vector<std::string> split_artist_name(std::string_view artist);

// The artists' name pieces, trimmed, lower-cased and reduced by `simple` (normalized first if asked).
std::set<std::string> get_tidal_artists(const TidalTrack& tidal, bool do_normalize = false);
std::set<std::string> get_tidal_artists(const TidalAlbum& tidal, bool do_normalize = false);
std::set<std::string> get_spotify_artists(const Json& spotify, bool do_normalize = false);

// Whether the artist sets share an element, plain first, then normalized.
bool artist_match(const TidalTrack& tidal, const Json& spotify);
bool artist_match(const TidalAlbum& tidal, const Json& spotify);

// Same recording: the Spotify id is present and (ISRC equal, or duration, title and artists agree).
// Stops at the first test that decides, so a later test's keys are read only when it is reached.
bool match(const TidalTrack& tidal, const SpotifyTrack& spotify);

// Whether the simple()'d album names (case kept) reach `threshold` similarity and the artists match;
// the artists are read only when the names pass.
bool test_album_similarity(const SpotifyAlbum& spotify_album, const TidalAlbum& tidal_album,
                           double threshold = 0.6);

// Ratcliff/Obershelp on code points: 2 * matched / (|a| + |b|), 1 when both are empty. Ties between
// longest common runs go to the earliest in `a`, then in `b`; no code point is skipped as too frequent.
double similarity_ratio(std::string_view a, std::string_view b);

}  // namespace listferry::sync
