// tidal.h: the views of TIDAL objects that the engine reads. The TIDAL client fills them from the
// service's JSON; the engine never asks the service for anything through them except via the client.
// Threads: plain values; copy freely, share for reading only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listferry {

namespace tidal {
class Session;
}

struct TidalArtist {
    std::string name{};
};

struct TidalTrack {
    std::int64_t id = 0;
    std::string name;                      // title without the version label
    std::optional<std::string> version{};  // e.g. a remix or instrumental label
    std::string isrc{};
    double duration = 0;  // seconds
    std::vector<TidalArtist> artists{};
    bool available = true;
};

struct TidalAlbum {
    std::int64_t id = 0;
    std::string name{};
    int num_tracks = 0;  // as the search result states it
    std::vector<TidalArtist> artists{};
};

// A TIDAL playlist; TIDAL playlist ids are text (uuids). Read and edited through `session`.
struct TidalPlaylist {
    std::string id{};
    std::string name{};
    int num_tracks = 0;  // as of the last read; current after each edit
    std::string description{};
    std::string etag{};                         // version tag of the last read, sent back on writes
    int num_videos = 0;                         // videos count in the positions of the playlist
    std::shared_ptr<tidal::Session> session{};  // the session it was read through
};

// The user's favourite tracks; read and added to through `session`.
struct TidalFavorites {
    std::int64_t user_id = 0;
    std::shared_ptr<tidal::Session> session{};
};

struct TidalUser {
    std::int64_t id = 0;
    std::string country_code{};
    TidalFavorites favorites{};
    std::shared_ptr<tidal::Session> session{};
};

}  // namespace listferry
