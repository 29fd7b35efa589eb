// matching.h: decides whether a TIDAL track is the same recording as a Spotify track, and whether a
// TIDAL album is the album of a Spotify track. Pure functions over UTF-8 text; every length, position
// and split counts code points. Ill-formed UTF-8 reads as U+FFFD.
// Failures: a Spotify map lacking a key that a step reads throws MissingKey; a null where text is
// read throws WrongType (except the track's `id`, whose null makes `match` false).
// Threads: any thread, any number at once.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/type/spotify.h"
#include "engine/type/tidal.h"

namespace listferry::sync {

// NFD, then every code point above 127 dropped: "Élan" -> "Elan", "Straße" -> "Strae".
std::string normalize(std::string_view text);

// The part before the first "-", then before "(", then before "[", each cut followed by trimming.
std::string simple(std::string_view text);

// Whether the Spotify track's external_ids has "isrc" and it equals the TIDAL isrc exactly.
bool isrc_match(const TidalTrack& tidal, const SpotifyTrack& spotify);

// |tidal.duration - duration_ms / 1000| < tolerance, compared exactly.
bool duration_match(const TidalTrack& tidal, const SpotifyTrack& spotify, double tolerance = 2);

// True when exactly one side (Spotify title; TIDAL title or version) contains `pattern`, lower-cased.
bool exclusion_rule(std::string_view pattern, const TidalTrack& tidal, const SpotifyTrack& spotify);

// Title test: no exclusion fires and the reduced Spotify title is contained in the TIDAL title.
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
bool match(const TidalTrack& tidal, const SpotifyTrack& spotify);

// Whether the simple()'d album names reach `threshold` similarity and the artists match.
bool test_album_similarity(const SpotifyAlbum& spotify_album, const TidalAlbum& tidal_album,
                           double threshold = 0.6);

double similarity_ratio(std::string_view a, std::string_view b);  // Ratcliff/Obershelp on code points

}  // namespace listferry::sync
