// spotify.h: the Spotify records under the engine's names. Tracks, their albums and artists, and
// pages of tracks are read once, at our Spotify client, into records (platform/spotify/records.h);
// playlists are still the parsed JSON maps the client delivers, read by key.
// Threads: records are values; share a record between threads only for reading.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/spotify/records.h"

namespace listferry {

using Json = nlohmann::json;

// Spotify object ids (tracks, playlists, users) and TIDAL playlist ids are text.
using SpotifyID = std::string;
using TidalID = std::string;

// The records of tracks, read at the client.
using SpotifyArtist = spotify::Artist;
using SpotifyAlbum = spotify::Album;
using SpotifyTrack = spotify::Track;
using SpotifyTrackPage = spotify::Page<spotify::Track>;

// Playlists, each a JSON object map; any value may be null.
using SpotifyPlaylist = Json;

// A key that a step must read is absent from a record (or the record is not a map).
struct MissingKey : std::runtime_error {
    MissingKey(std::string key_name, const std::string& what)
        : std::runtime_error(what), key(std::move(key_name)) {}
    std::string key;
};

// A value was read as text (or another kind) but holds something else, null included.
struct WrongType : std::runtime_error {
    WrongType(std::string key_name, const std::string& what)
        : std::runtime_error(what), key(std::move(key_name)) {}
    std::string key;
};

// The value under `key`. Throws MissingKey when `record` is not a map or lacks the key.
const Json& read_required(const Json& record, std::string_view key);

// The text under `key`. Throws MissingKey when absent, WrongType when not text (null included).
const std::string& read_text(const Json& record, std::string_view key);

// The value under `key`, or `fallback` when the key is absent or null.
template <class T>
T read_or(const Json& record, std::string_view key, T fallback) {
    if (!record.is_object()) return fallback;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return fallback;
    return it->template get<T>();
}

}  // namespace listferry
