// tidal.h: the views of TIDAL objects that the engine reads. The TIDAL client fills them from the
// service's JSON; the engine never asks the service for anything through them except via the client.
// Threads: plain values; copy freely, share for reading only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace listferry {

struct TidalArtist {
    std::string name;
};

struct TidalTrack {
    std::int64_t id = 0;
    std::string name;                    // title without the version label
    std::optional<std::string> version;  // e.g. a remix or instrumental label
    std::string isrc;
    double duration = 0;  // seconds
    std::vector<TidalArtist> artists;
    bool available = true;
};

struct TidalAlbum {
    std::int64_t id = 0;
    std::string name;
    int num_tracks = 0;  // as the search result states it
    std::vector<TidalArtist> artists;
};

// A TIDAL playlist; TIDAL playlist ids are text (uuids).
struct TidalPlaylist {
    std::string id;
    std::string name;
    std::string description;
    int num_tracks = 0;  // current after each edit
};

// The user's favourites; the client provides the operations on them.
struct TidalFavorites {
    std::int64_t user_id = 0;
};

struct TidalUser {
    std::int64_t id = 0;
    std::string country_code;
    TidalFavorites favorites;
};

}  // namespace listferry
