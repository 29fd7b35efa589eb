// records.h: the views of TIDAL objects that our TIDAL client builds from the service's JSON (tracks,
// albums, artists, playlists, the user and the user's favourites). A playlist, the user and the
// favourites keep the session they were read through, which reads and edits them further.
// Threads: plain values; copy freely, share for reading only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace listferry::tidal {

class Session;

struct Artist {
    std::string name{};
    bool featured = false;  // credited as a featured artist ("type": "FEATURED"), not a main one
};

struct Track {
    std::int64_t id = 0;
    std::string name;                      // title without the version label
    std::optional<std::string> version{};  // e.g. a remix or instrumental label
    std::string isrc{};   // empty when the record has none (unavailable tracks often come without)
    double duration = 0;  // seconds
    std::vector<Artist> artists{};
    bool available = true;
    // The service's explicit flag: true for the explicit edit, false for a clean or never-explicit
    // one; nothing when the record does not say.
    std::optional<bool> explicit_content{};
    // Its place on its album: volumes count from 1 and the numbers restart on each volume. A record
    // without volumeNumber is on volume 1; one without trackNumber has number 0.
    int volume_number = 1;
    int track_number = 0;
    std::string album{};  // the album's title; empty when the record has none
};

struct Album {
    std::int64_t id = 0;
    std::string name{};
    int num_tracks = 0;  // as the search result states it
    std::vector<Artist> artists{};
};

// A TIDAL playlist; TIDAL playlist ids are text (uuids). Read and edited through `session`.
struct Playlist {
    std::string id{};
    std::string name{};
    int num_tracks = 0;  // as of the last read; current after each edit
    std::string description{};
    std::string etag{};                  // version tag of the last read, sent back on writes
    int num_videos = 0;                  // videos count in the positions of the playlist
    std::shared_ptr<Session> session{};  // the session it was read through
};

// The user's favourite tracks; read and added to through `session`.
struct Favorites {
    std::int64_t user_id = 0;
    std::shared_ptr<Session> session{};
};

struct User {
    std::int64_t id = 0;
    std::string country_code{};
    Favorites favorites{};
    std::shared_ptr<Session> session{};
};

}  // namespace listferry::tidal
